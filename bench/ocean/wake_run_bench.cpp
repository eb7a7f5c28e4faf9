// The ocean wake run end to end on the application stand-in: an ocean with a
// 256 x 256 wake grid and one moving box hull, simulated over a frame range
// through the run's worker and writer threads and the message loop. Prints
// the frames per second without a device (flat frames: the run's own cost)
// and with the emulated CUDA device (the wake kernels on the CPU).
//
//   wake_run_bench [--frames N] [--cache-folder PATH]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ocean/OceanObject.h"
#include "ocean/OceanParamIds.h"
#include "ocean/OceanWakeRun.h"
#include "platform/cuda/EmulatedDevice.h"
#include "platform/max/Primitives.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "resources/Module.h"

namespace {

double RunOnce(int frames, const std::wstring& folder, bool device, std::wstring& summary) {
    GetCOREInterface()->ResetScene();
    auto* ocean = static_cast<QKOceanObject*>(GetOceanDesc()->Create(FALSE));
    IParamBlock2* block = ocean->pblock2;
    block->SetValue(df::kOceanAngularSegs, 0, 16);
    block->SetValue(df::kOceanRadialRings, 0, 16);
    block->SetValue(df::kOceanWakeRes, 0, 0);
    block->SetValue(df::kOceanCacheDir, 0, folder.c_str());
    block->SetValue(df::kOceanStartFrame, 0, 0);
    block->SetValue(df::kOceanEndFrame, 0, frames - 1);
    block->SetValue(df::kOceanRangeSet, 0, 1);
    INode* sea = GetCOREInterface()->CreateObjectNode(ocean, L"Sea");
    auto* box = static_cast<SimpleObject2*>(GetBoxObjDesc()->Create(FALSE));
    box->GetParamBlock(0)->SetValue(kBoxLength, 0, 220.0f);
    box->GetParamBlock(0)->SetValue(kBoxWidth, 0, 800.0f);
    box->GetParamBlock(0)->SetValue(kBoxHeight, 0, 150.0f);
    INode* hull = GetCOREInterface()->CreateObjectNode(box, L"Hull");
    std::vector<INode::TransformKey> keys;
    for (int f : {0, frames}) {
        Matrix3 tm(1);
        tm.SetTrans(Point3(-400.0f + 30.0f * float(f), 0.0f, -60.0f));
        keys.push_back({f * 160, tm});
    }
    hull->SetTransformKeys(std::move(keys));
    theHold.Suspend();
    block->SetValue(df::kOceanBoatNode, 0, hull);
    theHold.Resume();

    if (device)
        cuda_emulation::SetDeviceCount(1);
    const auto start = std::chrono::steady_clock::now();
    simulateOceanWake(sea);
    win32host::PumpUntil([] { return !isOceanSimulating(); }, 600000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cuda_emulation::SetDeviceCount(0);
    summary = LastOceanWakeSummary();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 24;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "ondrix_wake_run_bench";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--cache-folder") == 0 && i + 1 < argc)
            folder = argv[++i];
    }
    static int module;
    AttachPluginModule(reinterpret_cast<HINSTANCE>(&module));
    ClassDirectory::Get().Add(GetOceanDesc());
    ClassDirectory::Get().Add(GetBoxObjDesc());
    SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
    SetFrameRate(30);
    SetTicksPerFrame(160);
    win32host::SetQuietMode(true);
    std::filesystem::create_directories(folder);
    const std::wstring cache = win32host::Utf8ToWide(folder.string()) + L"/";
    for (bool device : {false, true}) {
        std::wstring summary;
        const double seconds = RunOnce(frames, cache, device, summary);
        std::printf("wake run N=256 %-16s %3d frames in %6.2f s: %6.1f frames/s\n  %s\n",
                    device ? "emulated device" : "no device", frames, seconds, frames / seconds,
                    win32host::WideToUtf8(summary).c_str());
    }
    GetCOREInterface()->ResetScene();
    std::filesystem::remove_all(folder);
    return 0;
}
