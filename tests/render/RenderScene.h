/*
 * Gives each test a fresh scene holding one simulator node, with its cache output pointed at a
 * temporary folder. SetUpTestSuite registers the plugin classes that SetUp then instantiates. A
 * test typically writes frames with WriteFrame, asks NewInstance for a render instance bound to
 * core, and hands it back through Delete before TearDown resets the scene.
 */
#pragma once
// A scene with a liquid simulator whose cache lives in a private folder, a
// renderer core with its ray server, and helpers to write cache frames.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/max/Interface.h"
#include "platform/vray/VRayCore.h"
#include "platform/win32/Text.h"
#include "render/LiquidRenderInstance.h"
#include "render/SimulatorRendering.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/LiquidSource.h"
#include "simulator/PluginFilePath.h"
#include "surface/CacheFile.h"

class RenderSceneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetLiquidSimulatorDesc());
        ClassDirectory::Get().Add(GetLiquidSourceDesc());
        InstallSimulatorRendering();
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        SetFrameRate(30);
        SetTicksPerFrame(160);
        // The process id keeps test runs side by side apart. Parameterised test names contain
        // slashes, which would otherwise create nested folders.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "ondrix_render_test_" + std::to_string(::getpid()) + "_" + info->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        sandbox_ = std::filesystem::temp_directory_path() / name;
        // Clears leftovers of an earlier run that had the same process id.
        std::filesystem::remove_all(sandbox_);
        std::filesystem::create_directories(sandbox_);
        auto* sim = static_cast<QKLiquidSimulator*>(GetLiquidSimulatorDesc()->Create(FALSE));
        node = GetCOREInterface()->CreateObjectNode(sim, L"Liquid");
        block = sim->pblock2;
        block->SetValue(kSimOutput, 0, (win32host::Utf8ToWide(sandbox_.string()) + L"\\").c_str());
        block->SetValue(kSimCacheName, 0, L"Render");
        block->SetValue(kSimSmoothMesh, 0, 0);
        block->SetValue(kSimViscosity, 0, 0.0f);
        for (ParamID wall : {kSimClosedX, kSimClosedY, kSimClosedBottom, kSimClosedTop})
            block->SetValue(wall, 0, 0);
        core.sequence.rayserver = &server;
    }
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        // The error_code overload does not throw, so a failed removal cannot fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_, ignored);
    }

    // The path is derived from the node and its parameters, so changing the output or cache name
    // beforehand changes where the frame lands. A failed ASSERT leaves only this helper, not the
    // calling test.
    void WriteFrame(int frame, const df::FrameData& data) {
        const std::wstring path = CacheFramePath(node, block, frame);
        ASSERT_FALSE(path.empty());
        std::filesystem::create_directories(FileSystemPath(path).Native().parent_path());
        ASSERT_TRUE(df::WriteCacheFrame(FileSystemPath(path), data));
    }
    // The caller must pass the result to Delete.
    QKLiquidRenderInstance* NewInstance() {
        return static_cast<QKLiquidRenderInstance*>(
            SimulatorOfNode(node)->newRenderInstance(node, &core, 7));
    }
    // A liquid source linked to the simulator.
    INode* AddSource(int colourNumber, Point3 colour, Mtl* material = nullptr) {
        auto* source = static_cast<Object*>(GetLiquidSourceDesc()->Create(FALSE));
        INode* src = GetCOREInterface()->CreateObjectNode(source, L"Source");
        IParamBlock2* sb = source->GetParamBlock(0);
        sb->SetValue(kSrcColorNumber, 0, colourNumber);
        sb->SetValue(kSrcLiquidColor, 0, Color(colour.x, colour.y, colour.z));
        sb->SetValue(kSrcLiquidMaterial, 0, material);
        // Appends, so repeated calls link several sources in call order.
        block->Append(kSimSources, 1, &src);
        return src;
    }
    void Delete(QKLiquidRenderInstance* instance) {
        SimulatorOfNode(node)->deleteRenderInstance(instance);
    }

    INode* node = nullptr;
    IParamBlock2* block = nullptr;
    // Declared before core, which points to it, and therefore destroyed after it.
    VUtils::RayServer server;
    VUtils::VRayCore core;

private:
    std::filesystem::path sandbox_;
};
