#pragma once
// A scene with the liquid simulator class registered, and helpers to make
// simulators and reach their parameter blocks.

#include <gtest/gtest.h>

#include "platform/win32/HostControl.h"
#include "render/SimulatorRendering.h"
#include "resources/Module.h"
#include "simulator/LiquidSimulator.h"

// A stand-in for the ocean object: the only class a simulator links as its
// ocean.
class FakeOcean : public GeomObject {
public:
    Class_ID ClassID() override { return Class_ID(0x6d110007, 0x4a220007); }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
};

// Physical memory the platform reports as available, for one test.
struct AvailableMemory {
    explicit AvailableMemory(ULONGLONG bytes) { win32host::SetAvailablePhysicalMemory(bytes); }
    ~AvailableMemory() { win32host::SetAvailablePhysicalMemory(0); }
    AvailableMemory(const AvailableMemory&) = delete;
    AvailableMemory& operator=(const AvailableMemory&) = delete;
};

// Registers the simulator class and installs its rendering as the plug-in
// does, with a module handle of the test's own.
inline void RegisterSimulatorClass() {
    static int fakeModule;
    AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
    ClassDirectory::Get().Add(GetLiquidSimulatorDesc());
    InstallSimulatorRendering();
}

// A node holding a new liquid simulator.
inline INode* NewLiquidSimulatorNode(const wchar_t* name) {
    return GetCOREInterface()->CreateObjectNode(
        static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), name);
}

class SimulatorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterSimulatorClass(); }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        GetSystemUnitInfo(&unitType_, &unitScale_);
        frameRate_ = GetFrameRate();
        SetFrameRate(30);
        SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
    }
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        SetFrameRate(frameRate_);
        SetSystemUnitInfo(unitType_, unitScale_);
    }

    static QKLiquidSimulator* NewSimulator(bool loading = false) {
        return static_cast<QKLiquidSimulator*>(
            GetLiquidSimulatorDesc()->Create(loading ? TRUE : FALSE));
    }
    static INode* NewSimulatorNode(const wchar_t* name = L"Sim") {
        return GetCOREInterface()->CreateObjectNode(NewSimulator(), name);
    }
    static IParamBlock2* BlockOf(INode* node) { return SimulatorOfNode(node)->pblock2; }
    static INode* NewOceanNode() {
        return GetCOREInterface()->CreateObjectNode(new FakeOcean(), L"Ocean");
    }
    // Stores a value as a scene file would, without the setters' checks.
    // Stores a value outside the parameter's range, as a scene saved by a
    // version with wider ranges holds it: the block refuses such values from
    // every setter, so the range is lifted for the one store.
    static void ForceValue(IParamBlock2* block, ParamID id, float v) {
        ParamEntry entry;
        entry.value.f = v;
        entry.value.i = static_cast<int>(v);
        ParamDef& def = block->GetParamDef(id);
        const bool hadRange = def.has_range;
        def.has_range = false;
        block->SetEntry(id, 0, entry);
        def.has_range = hadRange;
    }

private:
    int unitType_ = UNITS_INCHES;
    float unitScale_ = 1.f;
    int frameRate_ = 30;
};
