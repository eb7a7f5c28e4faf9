#pragma once
// A scene with the simulator and liquid force classes registered, a
// simulator whose cache lies in a test folder, and helpers that write cache
// frames of a liquid block.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "effects/LiquidForce.h"
#include "effects/LiquidSamplerCache.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"
#include "surface/CacheFile.h"

class LiquidForceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetLiquidSimulatorDesc());
        ClassDirectory::Get().Add(GetLiquidForceDesc());
        ClassDirectory::Get().Add(GetLiquidForceModDesc());
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        ClearLiquidSamplerCache();
        RestoreLiquidFrameServices();
        frameRate_ = GetFrameRate();
        SetFrameRate(30);
        folder_ = std::filesystem::temp_directory_path() /
                  ("ondrix_liquid_force_test_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        simulator_ = GetCOREInterface()->CreateObjectNode(
            static_cast<Object*>(GetLiquidSimulatorDesc()->Create(FALSE)), L"Pool");
        SimBlock()->SetValue(kSimOutput, 0, folder_.wstring().c_str());
        SimBlock()->SetValue(kSimCellSize, 0, 1.0f);
    }
    void TearDown() override {
        RestoreLiquidFrameServices();
        ClearLiquidSamplerCache();
        GetCOREInterface()->ResetScene();
        SetFrameRate(frameRate_);
        std::filesystem::remove_all(folder_);
    }

    IParamBlock2* SimBlock() { return SimulatorOfNode(simulator_)->pblock2; }
    std::wstring FramePath(int frame) { return CacheFramePath(simulator_, SimBlock(), frame); }

    // A still block of liquid, `perAxis` particles per axis and unit cell,
    // over [0, size) on each axis of the domain, its velocity `velocity`.
    // Three per axis keep particles off the sampler's cell faces (which lie
    // 1.5 cells beyond the first particle), where the cache's quantised
    // positions would fall either side.
    static df::FrameData LiquidBlock(float sizeX, float sizeY, float sizeZ, int perAxis = 3,
                                     df::Vec3 velocity = {}) {
        df::FrameData frame;
        const float step = 1.0f / float(perAxis);
        for (float z = 0.5f * step; z < sizeZ; z += step)
            for (float y = 0.5f * step; y < sizeY; y += step)
                for (float x = 0.5f * step; x < sizeX; x += step) {
                    frame.particlePositions.push_back({x, y, z});
                    frame.particleVelocities.push_back(velocity);
                }
        return frame;
    }
    bool WriteFrame(int frame, const df::FrameData& data) {
        return df::WriteCacheFrame(FileSystemPath(FramePath(frame)), data);
    }

    INode* NewForceNode(const wchar_t* name, INode* simulator) {
        auto* force = static_cast<QKLiquidForceObject*>(GetLiquidForceDesc()->Create(FALSE));
        INode* node = GetCOREInterface()->CreateObjectNode(force, name);
        force->pblock2->SetValue(kForceSimulator, 0, simulator);
        return node;
    }
    static QKLiquidForceObject* ForceOf(INode* node) { return LiquidForceOfNode(node); }

    std::filesystem::path folder_;
    INode* simulator_ = nullptr;
    int frameRate_ = 30;
};
