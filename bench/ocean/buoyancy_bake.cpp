// The buoyancy bake of a 10 m box hull on a default ocean over 30 frames:
// per frame one spectrum evaluation, 55 samples and the spring model, plus
// the hull analysis and the key writes once per bake. Reported as
// milliseconds per baked frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ocean/BoatModifier.h"
#include "ocean/BuoyancyBake.h"
#include "ocean/OceanObject.h"
#include "platform/max/Primitives.h"
#include "resources/Module.h"

namespace {

constexpr int kFrames = 30;

void BakeBuoyancy(benchmark::State& state) {
    static int fakeModule;
    AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
    ClassDirectory::Get().Add(GetOceanDesc());
    ClassDirectory::Get().Add(GetBoatDesc());
    Interface* ip = GetCOREInterface();
    ip->ResetScene();
    SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
    SetFrameRate(30);
    SetTicksPerFrame(160);
    auto* ocean = static_cast<QKOceanObject*>(GetOceanDesc()->Create(FALSE));
    ocean->pblock2->SetValue(df::kOceanStartFrame, 0, 0);
    ocean->pblock2->SetValue(df::kOceanEndFrame, 0, kFrames - 1);
    ocean->pblock2->SetValue(df::kOceanRangeSet, 0, true);
    INode* oceanNode = ip->CreateObjectNode(ocean, L"Ocean");
    auto* box = static_cast<BoxObject*>(GetBoxObjDesc()->Create(FALSE));
    box->pblock2->SetValue(kBoxWidth, 0, 400.f);
    box->pblock2->SetValue(kBoxLength, 0, 1000.f);
    box->pblock2->SetValue(kBoxHeight, 0, 300.f);
    INode* boat = ip->CreateObjectNode(box, L"Boat");
    ip->AddModifier(*boat, *static_cast<Modifier*>(GetBoatDesc()->Create(FALSE)));
    for (auto _ : state) {
        const std::wstring message = BakeBoatBuoyancy(oceanNode, boat);
        if (message.rfind(L"Baked", 0) != 0)
            state.SkipWithError("the bake failed");
    }
    state.counters["ms_per_frame"] =
        benchmark::Counter(double(state.iterations()) * kFrames / 1000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ip->ResetScene();
}

BENCHMARK(BakeBuoyancy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
