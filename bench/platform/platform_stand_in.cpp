// The stand-in's paths that scene capture and the simulation run hit every
// frame: parameter reads (constant and animated), node transforms, and the
// worker-to-UI message hand-off.

#include <benchmark/benchmark.h>

#include <thread>

#include "platform/max/Max.h"
#include "platform/win32/HostControl.h"

namespace {

// Built on the first call and kept until the program ends, since the parameter blocks of several
// benchmarks are created from it.
ParamBlockDesc2& BenchDesc() {
    static ParamBlockDesc2* desc = [] {
        auto* d = new ParamBlockDesc2(0, L"p", 0, nullptr, 0);
        d->AddParam(0, L"constant", TYPE_FLOAT, P_ANIMATABLE, 0).Default(1.f);
        d->AddParam(1, L"animated", TYPE_FLOAT, P_ANIMATABLE, 0).Default(1.f);
        // Brings the block to 40 parameters, so a read has to find its parameter among many.
        for (ParamID id = 2; id < 40; ++id)
            d->AddParam(id, L"other", TYPE_INT, 0, 0);
        return d;
    }();
    return *desc;
}

void BM_ParamReadConstant(benchmark::State& state) {
    IParamBlock2* block = CreateParameterBlock2(&BenchDesc(), nullptr);
    TimeValue t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block->GetFloat(0, t));
        t += 160;
    }
    block->DeleteMe();
}
BENCHMARK(BM_ParamReadConstant);

void BM_ParamReadAnimated(benchmark::State& state) {
    IParamBlock2* block = CreateParameterBlock2(&BenchDesc(), nullptr);
    // With animation on, setting a value at a time makes a key there. Arg(2) gives keys at 0 and
    // 160 with values 0 and 1. It is switched off again so that later benchmarks set no keys by
    // accident.
    AnimateOn();
    for (int k = 0; k < state.range(0); ++k)
        block->SetValue(1, k * 160, static_cast<float>(k));
    AnimateOff();
    TimeValue t = 0, end = static_cast<TimeValue>(state.range(0)) * 160;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block->GetFloat(1, t));
        // Steps of 37 ticks against keys 160 apart make most reads fall between keys. The range
        // ends one key interval past the last key, so the final reads lie beyond it.
        t = t + 37 < end ? t + 37 : 0;
    }
    block->DeleteMe();
}
BENCHMARK(BM_ParamReadAnimated)->Arg(2)->Arg(100)->Arg(10000);

void BM_NodeObjectTransform(benchmark::State& state) {
    Interface* ip = GetCOREInterface();
    INode* parent = ip->CreateObjectNode(nullptr, L"parent");
    INode* child = ip->CreateObjectNode(nullptr, L"child");
    parent->AttachChild(child);
    AnimateOn();
    child->SetNodeTM(4800, TransMatrix(Point3(10.f, 0.f, 0.f)) * RotateZMatrix(1.f));
    AnimateOff();
    TimeValue t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(child->GetObjectTM(t));
        // Cycles through 30 frames, 0 to 4640, all before the time of 4800 at which the child's
        // transform was set.
        t = (t + 160) % 4800;
    }
    ip->ResetScene();
}
BENCHMARK(BM_NodeObjectTransform);

// Ignores the message and returns 0, so the benchmark times the hand-off and not the handling.
LRESULT CountingProc(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

// A worker posts frame-done messages; the UI thread pumps them.
void BM_PostAndPump(benchmark::State& state) {
    // A message-only window, owned by this thread: whatever the worker posts lands in this
    // thread's queue and has to be pumped here.
    HWND hwnd = CreateWindowExW(0, L"Static", L"BenchMsgWnd", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountingProc));
    const int batch = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::thread worker([&] {
            for (int i = 0; i < batch; ++i)
                PostMessageW(hwnd, WM_APP + 101, i, 0);
        });
        // Joining first means the whole batch is queued before pumping starts. The time therefore
        // includes starting and ending a thread, and posting and pumping do not overlap.
        worker.join();
        benchmark::DoNotOptimize(win32host::PumpMessages());
    }
    state.SetItemsProcessed(state.iterations() * batch);
    DestroyWindow(hwnd);
}
BENCHMARK(BM_PostAndPump)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
