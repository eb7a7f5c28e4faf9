// The simulation run: refusals, the frame range on disk against an
// engine-only run, pause / resume / stop across the worker's states, Esc,
// the bounded write queue, worker failures, failed writes, the live-frame
// queries and the capture of sources, containers, forces and paths.

#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "SimulatorFixture.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "platform/max/Primitives.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "simulator/CacheNaming.h"
#include "simulator/CacheRelocation.h"
#include "simulator/ColliderCapture.h"
#include "simulator/LiquidSource.h"
#include "simulator/PluginFilePath.h"
#include "simulator/Remesh.h"
#include "simulator/RunMemoryCheck.h"
#include "simulator/RunServices.h"
#include "simulator/SceneCapture.h"
#include "simulator/SimSession.h"
#include "simulator/SimSettings.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/DurableFile.h"
#include "solver/ForceFieldGrid.h"
#include "solver/LiquidSolver.h"
#include "solver/MemoryNeed.h"
#include "solver/ShortText.h"
#include "surface/CacheFile.h"

namespace {

namespace fs = std::filesystem;

uint64_t Checksum(const df::FrameData& frame) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&](const void* data, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
    };
    mix(frame.particlePositions.data(), frame.particlePositions.size() * sizeof(df::Vec3));
    mix(frame.particleVelocities.data(), frame.particleVelocities.size() * sizeof(df::Vec3));
    return hash;
}

// Reads a file back through the cache reader; its checksum is comparable
// with a file that the engine-only run wrote.
bool ReadBack(const std::wstring& path, df::FrameData& frame) {
    return df::ReadCacheFrame(FileSystemPath(path), frame);
}

class SimulationRunTest : public SimulatorTest {
protected:
    static void SetUpTestSuite() {
        SimulatorTest::SetUpTestSuite();
        ClassDirectory::Get().Add(GetLiquidSourceDesc());
        ClassDirectory::Get().Add(GetBoxObjDesc());
        RegisterLibNotifications();
    }
    static void TearDownTestSuite() { UnregisterLibNotifications(); }

    void SetUp() override {
        SimulatorTest::SetUp();
        win32host::SetQuietMode(true);
        win32host::SetEscapeDown(false);
        GetCOREInterface()->Log()->Clear();
        GetCOREInterface()->SetCurFilePath(MSTR(L""));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "ondrix_run_test_" + std::to_string(::getpid()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        folder_ = fs::temp_directory_path() / name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        sim_ = NewSimulatorNode(L"Sim");
        block_ = BlockOf(sim_);
        block_->SetValue(kSimSizeX, 0, 40.0f);
        block_->SetValue(kSimSizeY, 0, 40.0f);
        block_->SetValue(kSimSizeZ, 0, 40.0f);
        block_->SetValue(kSimCellSize, 0, 4.0f);
        block_->SetValue(kSimSubsteps, 0, 2);
        block_->SetValue(kSimPressureIters, 0, 20);
        block_->SetValue(kSimWhitewater, 0, 0);
        block_->SetValue(kSimUseCuda, 0, 0);
        block_->SetValue(kSimVpUpdate, 0, 2);
        block_->SetValue(kSimStartFrame, 0, 0);
        block_->SetValue(kSimEndFrame, 0, 3);
        block_->SetValue(kSimOutput, 0, (win32host::Utf8ToWide(folder_.string()) + L"/").c_str());
        block_->SetValue(kSimCacheName, 0, L"Run");
        source_ = AddSource(kShapeBox, Point3(0.0f, 0.0f, 14.0f), 6.0f);
    }
    void TearDown() override {
        FinishSimulation(false);
        SimRunTestHooks() = SimRunHooks{};
        // A test stopped by a failed assertion leaves no write faults behind.
        df::SetDurableFaultCheck({});
        win32host::SetEscapeDown(false);
        SimulatorTest::TearDown();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    INode* AddSource(int shape, const Point3& at, float size) {
        auto* source = static_cast<QKLiquidSource*>(GetLiquidSourceDesc()->Create(FALSE));
        INode* node = GetCOREInterface()->CreateObjectNode(source, L"Source");
        Matrix3 tm(1);
        tm.SetTrans(at);
        node->SetNodeTM(0, tm);
        IParamBlock2* b = source->GetParamBlock(0);
        b->SetValue(kSrcShape, 0, shape);
        b->SetValue(kSrcSize, 0, size);
        const int n = block_->Count(kSimSources);
        block_->SetCount(kSimSources, n + 1);
        block_->SetValue(kSimSources, 0, node, n);
        return node;
    }
    INode* AddBox(const Point3& at, float size) {
        auto* box = static_cast<SimpleObject2*>(GetBoxObjDesc()->Create(FALSE));
        INode* node = GetCOREInterface()->CreateObjectNode(box, L"Box");
        box->GetParamBlock(0)->SetValue(kBoxLength, 0, size);
        box->GetParamBlock(0)->SetValue(kBoxWidth, 0, size);
        box->GetParamBlock(0)->SetValue(kBoxHeight, 0, size);
        Matrix3 tm(1);
        tm.SetTrans(at);
        node->SetNodeTM(0, tm);
        return node;
    }

    // An open-top cube of edge `size` with its floor at `at`: ten triangles.
    static INode* AddCup(const Point3& at, float size) {
        auto* cup = new TriObject();
        Mesh& mesh = cup->GetMesh();
        mesh.setNumVerts(8);
        const float h = size / 2.0f;
        for (int i = 0; i < 8; ++i)
            mesh.setVert(i, Point3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? size : 0.0f));
        const int quads[5][4] = {
            {0, 2, 3, 1}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        mesh.setNumFaces(10);
        for (int q = 0; q < 5; ++q) {
            mesh.faces[2 * q].setVerts(quads[q][0], quads[q][1], quads[q][2]);
            mesh.faces[2 * q + 1].setVerts(quads[q][0], quads[q][2], quads[q][3]);
        }
        INode* node = GetCOREInterface()->CreateObjectNode(cup, L"Cup");
        Matrix3 tm(1);
        tm.SetTrans(at);
        node->SetNodeTM(0, tm);
        return node;
    }

    std::wstring FramePath(int f) const { return CacheFramePath(sim_, block_, f); }
    std::wstring WindowsFolder() const { return win32host::Utf8ToWide(folder_.string()) + L"/"; }
    bool OnDisk(int f) const { return fs::exists(FileSystemPath(FramePath(f)).Native()); }

    // Pumps the message loop until the run ends (the limit only guards a hang).
    static void PumpToEnd() {
        win32host::PumpUntil([] { return !isSimulating(); }, 120000);
        ASSERT_FALSE(isSimulating());
    }
    // Waits, without handling any message, until the worker has finished the
    // frame it holds: its message is then in flight.
    static void WaitForIdleWorker() {
        QKSimSession& s = SimSession();
        std::unique_lock lock(s.handOffMutex);
        while (s.busy) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }

    static bool LogHas(const std::wstring& text) {
        for (const auto& e : GetCOREInterface()->Log()->Entries())
            if (e.text.find(text) != std::wstring::npos)
                return true;
        return false;
    }

    fs::path folder_;
    INode* sim_ = nullptr;
    IParamBlock2* block_ = nullptr;
    INode* source_ = nullptr;
};

struct RefusalCase {
    const char* name;
    int kind;  // 0 no node, 1 wrong class, 2 end before start, 3 a second run
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulateRefusalTest : public SimulationRunTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SimulateRefusalTest, RefusesAndKeepsTheOldCache) {
    fs::create_directories(FileSystemPath(FramePath(0)).Native().parent_path());
    std::ofstream(FileSystemPath(FramePath(1)).Native()) << "old";
    INode* node = sim_;
    switch (GetParam().kind) {
        case 0:
            node = nullptr;
            break;
        case 1:
            node = AddBox(Point3(0, 0, 0), 5.0f);
            break;
        case 2:
            block_->SetValue(kSimStartFrame, 0, 5);
            block_->SetValue(kSimEndFrame, 0, 4);
            break;
        case 3: {
            INode* other = NewSimulatorNode(L"Other");
            BlockOf(other)->SetValue(
                kSimOutput, 0,
                (win32host::Utf8ToWide((folder_ / "other").string()) + L"/").c_str());
            BlockOf(other)->SetValue(kSimSizeX, 0, 20.0f);
            BlockOf(other)->SetValue(kSimSizeY, 0, 20.0f);
            BlockOf(other)->SetValue(kSimSizeZ, 0, 20.0f);
            BlockOf(other)->SetValue(kSimCellSize, 0, 5.0f);
            BlockOf(other)->SetValue(kSimEndFrame, 0, 0);
            ASSERT_TRUE(simulate(other));
            break;
        }
    }
    const bool wasRunning = isSimulating();
    EXPECT_FALSE(simulate(node));
    EXPECT_EQ(isSimulating(), wasRunning);
    EXPECT_FALSE(LastSimulationOutcome().empty());
    PumpToEnd();
    EXPECT_TRUE(OnDisk(1)) << "a refused run deleted the old cache";
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulateRefusalTest,
                         ::testing::Values(RefusalCase{"NoNode", 0}, RefusalCase{"WrongClass", 1},
                                           RefusalCase{"EndBeforeStart", 2},
                                           RefusalCase{"SecondRun", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MemoryRefusalCase {
    const char* name;
    bool quiet;
};

void PrintTo(const MemoryRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class SimulateMemoryRefusalTest : public SimulationRunTest,
                                  public ::testing::WithParamInterface<MemoryRefusalCase> {};

// A run that cannot fit is refused before anything changes: the default cache
// location is not filled in, the cache name is not changed although another
// simulator uses the same files, no folder is made, no old frame deleted, no
// material set up. The refusal says what the run needs and what is there; a
// user sees it in the log and, unless the application is quiet, in a box.
TEST_P(SimulateMemoryRefusalTest, ARunThatCannotFitLeavesTheSceneAndTheDiskAsTheyWere) {
    win32host::SetQuietMode(GetParam().quiet);
    win32host::TakeMessageBoxes();
    // Default location: the cache goes beside the scene file, in Windows form.
    const std::wstring sceneFolder = win32host::Utf8ToWide((folder_ / "scenes").string());
    GetCOREInterface()->SetCurFilePath(MSTR((sceneFolder + L"\\tank.max").c_str()));
    block_->SetValue(kSimOutput, 0, L"");
    block_->SetValue(kSimCacheName, 0, L"");
    INode* twin = NewSimulatorNode(L"Twin");
    BlockOf(twin)->SetValue(kSimOutput, 0, L"");
    BlockOf(twin)->SetValue(kSimCacheName, 0, L"");
    DefaultCacheLocation(BlockOf(twin), twin);
    block_->SetValue(kSimOutput, 0, BlockOf(twin)->GetStr(kSimOutput, 0));
    block_->SetValue(kSimCacheName, 0, BlockOf(twin)->GetStr(kSimCacheName, 0));
    const std::wstring output = block_->GetStr(kSimOutput, 0);
    fs::create_directories(FileSystemPath(FramePath(1)).Native().parent_path());
    std::ofstream(FileSystemPath(FramePath(1)).Native()) << "old";
    const std::wstring cacheName = block_->GetStr(kSimCacheName, 0);

    {
        const AvailableMemory available(100000);
        EXPECT_FALSE(simulate(sim_));
    }
    EXPECT_FALSE(isSimulating());
    const std::wstring outcome = LastSimulationOutcome();
    EXPECT_NE(outcome.find(L"the simulation needs about"), std::wstring::npos) << outcome.c_str();
    EXPECT_NE(outcome.find(L"only 100 kB is available"), std::wstring::npos) << outcome.c_str();
    EXPECT_TRUE(LogHas(outcome));
    EXPECT_EQ(std::wstring(block_->GetStr(kSimCacheName, 0)), cacheName);
    EXPECT_EQ(std::wstring(block_->GetStr(kSimOutput, 0)), output);
    EXPECT_TRUE(OnDisk(1));
    EXPECT_FALSE(OnDisk(0));
    EXPECT_EQ(sim_->GetMtl(), nullptr);
    const auto boxes = win32host::TakeMessageBoxes();
    if (GetParam().quiet) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, L"Ondrix");
        EXPECT_NE(boxes[0].text.find(outcome), std::wstring::npos);
    }

    // With the memory there, the same run goes.
    win32host::SetQuietMode(true);
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    EXPECT_TRUE(OnDisk(0));
}

INSTANTIATE_TEST_SUITE_P(Modes, SimulateMemoryRefusalTest,
                         ::testing::Values(MemoryRefusalCase{"Quiet", true},
                                           MemoryRefusalCase{"Interactive", false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShortDeviceCase {
    const char* name;
    bool quiet;
};

void PrintTo(const ShortDeviceCase& c, std::ostream* os) {
    *os << c.name;
}

class ShortDeviceTest : public SimulationRunTest,
                        public ::testing::WithParamInterface<ShortDeviceCase> {};

// A GPU run whose backend the device cannot hold goes on the CPU, as a run
// whose backend cannot be made does, with a warning that says what it needs
// on the device and what the device has free; only when the host's memory
// allows it.
TEST_P(ShortDeviceTest, ARunTheDeviceCannotHoldGoesOnTheCpu) {
    struct InstalledGpuBackend {
        InstalledGpuBackend() { df::InstallGpuBackend(); }
        ~InstalledGpuBackend() { df::InstallGpuOperations(nullptr); }
    } installed;
    const cuda_emulation::ScopedDevice device;
    cuda_emulation::SetDeviceMemoryLimit(100000);
    win32host::SetQuietMode(GetParam().quiet);
    win32host::TakeMessageBoxes();
    block_->SetValue(kSimUseCuda, 0, 1);
    {
        const AvailableMemory available(100000);
        EXPECT_FALSE(simulate(sim_));
        EXPECT_NE(LastSimulationOutcome().find(L"of memory, but only 100 kB is available"),
                  std::wstring::npos)
            << LastSimulationOutcome();
        win32host::TakeMessageBoxes();
    }
    bool onTheGpu = true;
    SimRunTestHooks().beforeStep = [&](int) {
        onTheGpu = onTheGpu && gActiveSolver->HasActiveGpu();
    };
    ASSERT_TRUE(simulate(sim_));
    win32host::SetQuietMode(true);
    PumpToEnd();
    EXPECT_FALSE(onTheGpu);
    EXPECT_TRUE(LastSimulationOutcome().empty()) << LastSimulationOutcome();
    for (int f = 0; f <= 3; ++f)
        EXPECT_TRUE(OnDisk(f)) << f;
    const std::wstring warning =
        L"on the GPU, but only 100 kB of its 100 kB is free: it runs on "
        L"the CPU instead";
    bool logged = false;
    for (const auto& e : GetCOREInterface()->Log()->Entries())
        logged = logged || (e.type == SYSLOG_WARN &&
                            e.text.find(L"Ondrix: the simulation needs about ") == 0 &&
                            e.text.find(warning) != std::wstring::npos);
    EXPECT_TRUE(logged);
    const auto boxes = win32host::TakeMessageBoxes();
    if (GetParam().quiet) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find(warning), std::wstring::npos);
    }
    EXPECT_EQ(block_->GetInt(kSimUseCuda, 0), 1) << "the scene keeps its GPU option";
}

INSTANTIATE_TEST_SUITE_P(Modes, ShortDeviceTest,
                         ::testing::Values(ShortDeviceCase{"Quiet", true},
                                           ShortDeviceCase{"Interactive", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// How memory runs short during a run: the machine's free memory drops (an
// application started beside it), or the memory limit the application runs
// in is all but used; in quiet mode or with a user at the screen.
struct ShortMemoryCase {
    const char* name;
    bool jobLimit;
    bool quiet;
    bool gpu = false;
};

void PrintTo(const ShortMemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class MemoryRunsShortTest : public SimulationRunTest {
protected:
    void TearDown() override {
        win32host::SetAvailablePhysicalMemory(0);
        win32host::SetJobMemoryLimit(0);
        SimulationRunTest::TearDown();
    }
};

class MemoryShortDuringTheRunTest : public MemoryRunsShortTest,
                                    public ::testing::WithParamInterface<ShortMemoryCase> {};

// A run whose next frame would not fit what is left stops after the frame it
// holds, as the user's Stop stops it: the frames simulated are on disk and
// readable, the log (and a box, unless quiet) says after which frame and
// why, with what the next frame needs and what is available, and the outcome
// reports the stop.
TEST_P(MemoryShortDuringTheRunTest, TheRunStopsCleanlyWithItsFramesKept) {
#if defined(__SANITIZE_THREAD__)
    // The device stand-in's fiber switches wear out the thread checker's
    // clock storage over whole GPU frames (it faults inside its own fiber
    // switch, as in the GPU dam break); the stop's threads meet in the CPU
    // cases.
    if (GetParam().gpu)
        GTEST_SKIP();
#endif
    struct InstalledGpuBackend {
        explicit InstalledGpuBackend(bool install) : installed(install) {
            if (installed)
                df::InstallGpuBackend();
        }
        ~InstalledGpuBackend() {
            if (installed)
                df::InstallGpuOperations(nullptr);
        }
        bool installed;
    } installed(GetParam().gpu);
    std::optional<cuda_emulation::ScopedDevice> device;
    if (GetParam().gpu)
        device.emplace();
    block_->SetValue(kSimUseCuda, 0, GetParam().gpu ? 1 : 0);
    bool onTheGpu = GetParam().gpu;
    win32host::SetQuietMode(GetParam().quiet);
    win32host::TakeMessageBoxes();
    block_->SetValue(kSimEndFrame, 0, 8);
    // While frame 2 is simulated, memory runs short.
    SimRunTestHooks().beforeStep = [&](int frame) {
        onTheGpu = onTheGpu && gActiveSolver->HasActiveGpu();
        if (frame != 2)
            return;
        if (GetParam().jobLimit)
            win32host::SetJobMemoryLimit(1);
        else
            win32host::SetAvailablePhysicalMemory(1000);
    };
    ASSERT_TRUE(simulate(sim_)) << win32host::WideToUtf8(LastSimulationOutcome());
    PumpToEnd();
    EXPECT_EQ(onTheGpu, GetParam().gpu) << "every frame ran where the case says";
    const std::wstring outcome = LastSimulationOutcome();
    EXPECT_EQ(outcome.rfind(L"stopped after frame 2 of 8: frame 3 needs about ", 0), 0u)
        << win32host::WideToUtf8(outcome);
    EXPECT_NE(outcome.find(L"of memory, but only "), std::wstring::npos)
        << win32host::WideToUtf8(outcome);
    if (GetParam().jobLimit)
        EXPECT_NE(outcome.find(L"is available under the memory limit the application runs in"),
                  std::wstring::npos)
            << win32host::WideToUtf8(outcome);
    else
        EXPECT_NE(outcome.find(L"only 1 kB is available"), std::wstring::npos)
            << win32host::WideToUtf8(outcome);
    for (int f = 0; f <= 2; ++f) {
        df::FrameData frame;
        EXPECT_TRUE(ReadBack(FramePath(f), frame)) << f;
        EXPECT_GT(frame.particlePositions.size(), 0u) << f;
    }
    EXPECT_FALSE(OnDisk(3));
    const std::wstring said = L"Ondrix stopped the simulation after frame 2 of 8: frame 3 needs";
    EXPECT_TRUE(LogHas(said));
    const auto boxes = win32host::TakeMessageBoxes();
    if (GetParam().quiet) {
        EXPECT_TRUE(boxes.empty());
    } else {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text.rfind(said, 0), 0u) << win32host::WideToUtf8(boxes[0].text);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryShortDuringTheRunTest,
                         ::testing::Values(ShortMemoryCase{"MachineQuiet", false, true},
                                           ShortMemoryCase{"MachineInteractive", false, false},
                                           ShortMemoryCase{"JobLimitQuiet", true, true},
                                           ShortMemoryCase{"JobLimitInteractive", true, false},
                                           ShortMemoryCase{"JobLimitOnTheGpu", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A paused run asks again on resume whether its next frame fits: memory
// taken by something else during the pause stops the run there, with the
// frames simulated kept, rather than letting the frame run out of it.
TEST_F(MemoryRunsShortTest, AResumeWhoseNextFrameWouldNotFitStopsTheRun) {
    ASSERT_TRUE(simulate(sim_));
    ASSERT_TRUE(pauseSimulation());
    win32host::PumpUntil([] { return SimSession().lastFinishedFrame == 0; }, 60000);
    ASSERT_EQ(SimSession().lastFinishedFrame, 0);
    win32host::SetAvailablePhysicalMemory(1000);
    pauseSimulation();
    PumpToEnd();
    const std::wstring outcome = LastSimulationOutcome();
    EXPECT_EQ(outcome.rfind(L"stopped after frame 0 of 3: frame 1 needs about ", 0), 0u)
        << win32host::WideToUtf8(outcome);
    EXPECT_TRUE(OnDisk(0));
    EXPECT_FALSE(OnDisk(1));
}

// The estimate counts the liquid the start frame brings: the same grid
// without a source fits where the source's fill does not.
TEST_F(SimulationRunTest, TheStartFillCountsInTheEstimate) {
    source_->GetObjectRef()->FindBaseObject()->GetParamBlock(0)->SetValue(kSrcSize, 0, 18.0f);
    const df::SolverSettings settings = ReadSimSettings(block_, 0);
    const df::RunLiquid liquid =
        df::EstimateRunLiquid(settings, CaptureRunStart(sim_, block_, 0, 0).run);
    // A 36-unit cube centred 14 units up in a 40-unit domain of 4-unit
    // cells: the walls keep it 4.08 units off the sides and the floor, so
    // 31.84 x 31.84 x 27.92 units of it fill, one particle per 2-unit
    // half-cell.
    EXPECT_NEAR(double(liquid.firstFill), 31.84 * 31.84 * 27.92 / 8.0, 2.0);
    const uint64_t gridOnly =
        SimulationMemoryNeed(settings, EstimateSimulationMemory(settings, df::RunLiquid()))
            .hostBytes;
    const uint64_t filled =
        SimulationMemoryNeed(settings, EstimateSimulationMemory(settings, liquid)).hostBytes;
    ASSERT_GT(filled, gridOnly);
    {
        const AvailableMemory available((gridOnly + filled) / 2);
        EXPECT_FALSE(simulate(sim_));
        block_->SetCount(kSimSources, 0);
        EXPECT_TRUE(simulate(sim_));
    }
    PumpToEnd();
}

// The liquid the source adds over the range counts: where a run holding
// nine tenths of what 60 frames of the source leave in the domain (run by
// the engine) takes all the memory there is, the 60-frame run is refused,
// though its first fill is small; the first 4 frames of the same source
// still fit.
TEST_F(SimulationRunTest, WhatTheSourceEmitsOverTheRangeCounts) {
    const df::SolverSettings settings = ReadSimSettings(block_, 0);
    df::LiquidSolver engine;
    ASSERT_TRUE(engine.Init(settings));
    df::EmitterDesc e;
    e.centre = {0.0f, 0.0f, 14.0f};
    e.size = {6.0f, 6.0f, 6.0f};
    for (int f = 0; f <= 60; ++f)
        engine.StepFrame({e}, {}, df::ForceFunctor(), nullptr, nullptr);
    // The 60-frame run's liquid, moving as the run's estimate says, but with
    // the particles nine tenths of what the engine holds after 60 frames.
    df::RunLiquid leftAfter60 =
        df::EstimateRunLiquid(settings, CaptureRunStart(sim_, block_, 0, 60).run);
    ASSERT_GT(engine.particles.size(), 4 * leftAfter60.firstFill)
        << "the source must keep emitting";
    leftAfter60.most = engine.particles.size() * 9 / 10;
    const AvailableMemory available(
        SimulationMemoryNeed(settings, EstimateSimulationMemory(settings, leftAfter60)).hostBytes);
    block_->SetValue(kSimEndFrame, 0, 60);
    EXPECT_FALSE(simulate(sim_));
    EXPECT_NE(LastSimulationOutcome().find(L"the simulation needs about"), std::wstring::npos)
        << LastSimulationOutcome();
    block_->SetValue(kSimEndFrame, 0, 3);
    ASSERT_TRUE(simulate(sim_)) << LastSimulationOutcome();
    PumpToEnd();
}

// Every frame of the range is on disk, readable and equal to what the engine
// alone computes from the same settings and source.
TEST_F(SimulationRunTest, WritesEveryFrameEqualToAnEngineOnlyRun) {
    block_->SetValue(kSimShowMesh, 0, 0);
    ASSERT_TRUE(simulate(sim_));
    EXPECT_TRUE(isSimulating());
    PumpToEnd();
    EXPECT_TRUE(LastSimulationOutcome().empty()) << win32host::WideToUtf8(LastSimulationOutcome());
    EXPECT_EQ(block_->GetInt(kSimShowMesh, 0), 1);
    EXPECT_TRUE(LogHas(L"Ondrix Perf (4 frames)"));

    df::LiquidSolver engine;
    ASSERT_TRUE(engine.Init(ReadSimSettings(block_, 0)));
    IParamBlock2* sourceBlock = source_->GetObjectRef()->FindBaseObject()->GetParamBlock(0);
    const std::vector<df::PathFollowDesc> noPaths;
    const std::vector<df::PathFollowSeg> noSegments;
    for (int f = 0; f <= 3; ++f) {
        df::EmitterDesc e;
        e.centre = {0.0f, 0.0f, 14.0f};
        e.size = {6.0f, 6.0f, 6.0f};
        e.prevCentre = f > 0 ? e.centre : df::Vec3{};
        e.hasPrev = f > 0;
        e.flow = sourceBlock->GetFloat(kSrcFlow, 0);
        const uint64_t word = PackSourceColorId(sourceBlock, f * GetTicksPerFrame(), 0);
        e.r = SourceColorChannel(word, 0);
        e.g = SourceColorChannel(word, 1);
        e.b = SourceColorChannel(word, 2);
        e.liquidId = SourceColorChannel(word, 3);
        engine.SetForceField(df::ForceFieldGrid{});
        engine.SetOceanCoupling(df::OceanCoupling{});
        engine.StepFrame({e}, {}, df::ForceFunctor(), &noPaths, &noSegments);
        df::FrameData exported;
        engine.ExportFrameData(exported, true);
        const std::wstring enginePath =
            win32host::Utf8ToWide((folder_ / ("engine_" + std::to_string(f) + ".qkc")).string());
        ASSERT_TRUE(df::WriteCacheFrame(FileSystemPath(enginePath), exported));

        df::FrameData fromRun, fromEngine;
        ASSERT_TRUE(ReadBack(FramePath(f), fromRun)) << "frame " << f;
        ASSERT_TRUE(ReadBack(enginePath, fromEngine));
        EXPECT_GT(fromRun.particlePositions.size(), 0u);
        EXPECT_EQ(fromRun.particlePositions.size(), fromEngine.particlePositions.size());
        EXPECT_EQ(Checksum(fromRun), Checksum(fromEngine)) << "frame " << f;
    }
}

TEST_F(SimulationRunTest, RangeOfOneFrameFinishesWithRefresh) {
    block_->SetValue(kSimStartFrame, 0, 2);
    block_->SetValue(kSimEndFrame, 0, 2);
    block_->SetValue(kSimShowMesh, 0, 0);
    ASSERT_TRUE(simulate(sim_));
    int frame = 0;
    EXPECT_TRUE(GetSimulatedFrame(sim_, frame));
    EXPECT_EQ(frame, 1);
    PumpToEnd();
    EXPECT_TRUE(OnDisk(2));
    EXPECT_FALSE(OnDisk(3));
    EXPECT_EQ(block_->GetInt(kSimShowMesh, 0), 1);
    EXPECT_EQ(SimSession().lastFinishedFrame, 2);
}

// The liquid forces take part in a run through the services the plug-in
// installs: they are reset when the run starts, and a force that asked for a
// frame the run has not reached rewinds the slider to the frame before the one
// being prepared, resets them again and is said in the log.
TEST_F(SimulationRunTest, AForceAheadOfTheRunRewindsTheSliderAndResetsTheForces) {
    static int resets = 0;
    static int requests = 0;
    static TimeValue sliderAtReset = -1;
    resets = 0;
    requests = 0;
    LiquidForceRunServices services;
    services.resetForSimulation = [](INode*) {
        sliderAtReset = GetCOREInterface()->GetTime();
        return ++resets;
    };
    // Asked while frame 2 is prepared, with the slider far ahead of the run.
    services.takePendingFrameRequest = [](INode*) {
        if (++requests != 3)
            return false;
        GetCOREInterface()->SetTime(50 * 160, FALSE);
        return true;
    };
    SetLiquidForceRunServices(services);
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    SetLiquidForceRunServices(LiquidForceRunServices{});

    EXPECT_EQ(requests, 4);
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(sliderAtReset, 1 * 160);
    int told = 0;
    for (const auto& entry : GetCOREInterface()->Log()->Entries())
        told += entry.text.find(L"ahead of the liquid; reset it at frame 2") != std::wstring::npos;
    EXPECT_EQ(told, 1);
    for (int f = 0; f <= 3; ++f)
        EXPECT_TRUE(OnDisk(f)) << f;
}

// An application session may have no log. A run still captures its frames
// (a force ahead of the run, whose reset goes to the log), a remesh asked
// for meanwhile is still refused, and the run's summary is left unsaid.
TEST_F(SimulationRunTest, WithoutALogTheRunAndARefusedRemeshGoOnUnsaid) {
    struct LogMissing {
        LogMissing() { GetCOREInterface()->SetLogAvailable(false); }
        ~LogMissing() { GetCOREInterface()->SetLogAvailable(true); }
    } logMissing;
    static int requests = 0;
    requests = 0;
    LiquidForceRunServices services;
    services.resetForSimulation = [](INode*) { return 1; };
    services.takePendingFrameRequest = [](INode*) { return ++requests == 2; };
    SetLiquidForceRunServices(services);
    ASSERT_TRUE(simulate(sim_));
    EXPECT_FALSE(remesh(sim_));
    PumpToEnd();
    SetLiquidForceRunServices(LiquidForceRunServices{});
    EXPECT_GE(requests, 2);
    for (int f = 0; f <= 3; ++f)
        EXPECT_TRUE(OnDisk(f)) << f;
    EXPECT_TRUE(LastSimulationOutcome().empty());
}

// Pause while the worker computes frame 0: frame 0 is written, frame 1 is
// not prepared; resume prepares frame 1.
TEST_F(SimulationRunTest, PauseWhileBusyHoldsAfterTheFrameAndResumeContinues) {
    ASSERT_TRUE(simulate(sim_));
    ASSERT_TRUE(pauseSimulation());
    EXPECT_TRUE(isPaused());
    win32host::PumpUntil([] { return SimSession().lastFinishedFrame == 0; }, 60000);
    EXPECT_EQ(SimSession().lastFinishedFrame, 0);
    EXPECT_FALSE(SimSession().frameOutstanding);
    EXPECT_EQ(SimSession().inputFrame, 0);
    EXPECT_TRUE(isSimulating());
    ASSERT_TRUE(pauseSimulation());
    EXPECT_EQ(SimSession().inputFrame, 1);
    PumpToEnd();
    for (int f = 0; f <= 3; ++f)
        EXPECT_TRUE(OnDisk(f)) << f;
}

// Pause and resume while the finished frame's message is in flight (the
// worker has cleared busy, the UI has not handled the message): the resume
// prepares nothing, the message prepares the next frame, and no frame is
// prepared twice.
TEST_F(SimulationRunTest, ResumeWithTheMessageInFlightPreparesNothing) {
    std::vector<int> stepped;
    std::mutex lock;
    SimRunTestHooks().beforeStep = [&](int f) {
        std::lock_guard guard(lock);
        stepped.push_back(f);
    };
    ASSERT_TRUE(simulate(sim_));
    WaitForIdleWorker();
    ASSERT_TRUE(pauseSimulation());
    ASSERT_TRUE(pauseSimulation());
    EXPECT_EQ(SimSession().inputFrame, 0);
    {
        std::lock_guard handOff(SimSession().handOffMutex);
        EXPECT_FALSE(SimSession().ready) << "the resume handed a frame over again";
    }
    PumpToEnd();
    std::lock_guard guard(lock);
    EXPECT_EQ(stepped, (std::vector<int>{0, 1, 2, 3}));
}

struct StopCase {
    const char* name;
    bool paused;  // stop while paused and idle, else while the worker is busy
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}
class StopTest : public SimulationRunTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StopFinishesOnceTheFrameInHandIsWritten) {
    ASSERT_TRUE(simulate(sim_));
    if (GetParam().paused) {
        ASSERT_TRUE(pauseSimulation());
        win32host::PumpUntil([] { return SimSession().lastFinishedFrame == 0; }, 60000);
        ASSERT_TRUE(stopSimulation());
        EXPECT_FALSE(isSimulating()) << "an idle paused run finishes at once";
    } else {
        ASSERT_TRUE(stopSimulation());
        EXPECT_TRUE(isSimulating()) << "a busy run finishes when its frame arrives";
        EXPECT_FALSE(pauseSimulation()) << "no pause while stopping";
        PumpToEnd();
    }
    EXPECT_FALSE(stopSimulation());
    EXPECT_TRUE(OnDisk(0));
    EXPECT_FALSE(OnDisk(1));
    EXPECT_NE(LastSimulationOutcome().find(L"stopped"), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTest,
                         ::testing::Values(StopCase{"WhileBusy", false},
                                           StopCase{"WhilePausedAndIdle", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulationRunTest, EscapeHeldStopsAfterTheFrame) {
    ASSERT_TRUE(simulate(sim_));
    win32host::SetEscapeDown(true);
    PumpToEnd();
    EXPECT_EQ(SimSession().lastFinishedFrame, 0);
    EXPECT_TRUE(OnDisk(0));
    EXPECT_FALSE(OnDisk(1));
    EXPECT_EQ(block_->GetInt(kSimShowMesh, 0), 1);
}

TEST_F(SimulationRunTest, SlowWritersKeepAtMostEightFramesQueued) {
    block_->SetValue(kSimEndFrame, 0, 13);
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false;
    SimRunTestHooks().beforeWrite = [&] {
        std::unique_lock lock(gateLock);
        gateOpened.wait(lock, [&] { return open; });
    };
    ASSERT_TRUE(simulate(sim_));
    size_t most = 0;
    auto queued = [] {
        std::lock_guard lock(SimSession().queueMutex);
        return SimSession().queue.size();
    };
    // Both writers hold a frame, eight wait; the worker then waits for room.
    win32host::PumpUntil(
        [&] {
            most = std::max(most, queued());
            return most == kMaxQueuedFrames;
        },
        60000);
    EXPECT_EQ(most, kMaxQueuedFrames);
    for (int i = 0; i < 50; ++i) {
        win32host::PumpMessages();
        most = std::max(most, queued());
    }
    EXPECT_LE(most, kMaxQueuedFrames);
    EXPECT_LT(SimSession().lastFinishedFrame, 13);
    {
        std::lock_guard lock(gateLock);
        open = true;
    }
    gateOpened.notify_all();
    PumpToEnd();
    for (int f = 0; f <= 13; ++f)
        EXPECT_TRUE(OnDisk(f)) << f;
}

// The solver counts where its particle cap stopped emission or a fill; the
// run says it once, as a warning at the first frame after which the solver
// counted, naming the cap and what it cut, and says nothing before.
TEST_F(SimulationRunTest, TheParticleCapIsSaidOnceAtTheFrameItFirstCut) {
    // Stands in for the solver's own count: the cap cuts frames 2 and 3.
    SimRunTestHooks().beforeStep = [](int f) {
        if (f >= 2)
            ++gActiveSolver->particleCapStops.emission;
    };
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    std::vector<LogSys::Entry> told;
    for (const auto& entry : GetCOREInterface()->Log()->Entries())
        if (entry.text.find(L"cap of") != std::wstring::npos)
            told.push_back(entry);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].type, DWORD(SYSLOG_WARN));
    EXPECT_EQ(told[0].text,
              L"Ondrix: at frame 2 the liquid reached the solver's cap of 8,000,000 particles: the "
              L"sources' emission stopped there, and sources add nothing while the liquid holds "
              L"that many. A larger cell size (fewer, larger particles) or a smaller source keeps "
              L"the liquid below it.");
    // The next run says it again, at its own first frame the cap cut.
    SimRunTestHooks().beforeStep = [](int f) {
        if (f == 0)
            ++gActiveSolver->particleCapStops.fills;
    };
    GetCOREInterface()->Log()->Clear();
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    EXPECT_TRUE(
        LogHas(L"Ondrix: at frame 0 the liquid reached the solver's cap of 8,000,000 "
               L"particles: the fill stopped there"));
}

TEST_F(SimulationRunTest, WorkerExceptionStopsTheRunWithItsMessage) {
    SimRunTestHooks().beforeStep = [](int f) {
        if (f == 1)
            throw std::runtime_error("device lost");
    };
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    EXPECT_TRUE(OnDisk(0));
    EXPECT_FALSE(OnDisk(1));
    EXPECT_NE(LastSimulationOutcome().find(L"device lost"), std::wstring::npos);
    EXPECT_TRUE(LogHas(L"Ondrix: the simulation stopped: device lost"));
}

TEST_F(SimulationRunTest, UnwrittenFramesAreReportedNotHidden) {
    // Every write fails (a cache folder that cannot be made refuses the run
    // before it starts).
    df::SetDurableFaultCheck(
        [](df::DurableStep step, const df::FilePath&) { return step == df::DurableStep::kWrite; });
    block_->SetValue(kSimEndFrame, 0, 0);
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    df::SetDurableFaultCheck({});
    EXPECT_NE(LastSimulationOutcome().find(L"1 frames not written"), std::wstring::npos);
    EXPECT_TRUE(LogHas(L"(1 frames not written)"));
}

// A disk that fills after two frames: the run stops a few frames later with
// the reason, instead of simulating the rest of its range, and the frames it
// wrote stay whole.
TEST_F(SimulationRunTest, WritesThatKeepFailingStopTheRunWithTheReason) {
    block_->SetValue(kSimEndFrame, 0, 40);
    df::SetDurableFaultCheck([](df::DurableStep step, const df::FilePath& target) {
        const std::string name = target.Native().filename().string();
        return step == df::DurableStep::kWrite && name.rfind("Run_0000", 0) != 0 &&
               name.rfind("Run_0001", 0) != 0;
    });
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    df::SetDurableFaultCheck({});

    const std::wstring outcome = LastSimulationOutcome();
    EXPECT_EQ(outcome.find(L"stopped after frame "), 0u) << outcome;
    // The last frame's path as every message repeats one: cut to its two
    // ends.
    const std::wstring said = L"3 frames in a row could not be written to the cache (the last: \"";
    const size_t at = outcome.find(said);
    ASSERT_NE(at, std::wstring::npos) << outcome;
    const std::wstring last =
        outcome.substr(at + said.size(), outcome.find(L"\")", at) - at - said.size());
    bool named = false;
    for (int f = 2; f <= 40; ++f)
        named = named || last == df::ShortText(FramePath(f));
    EXPECT_TRUE(named) << outcome;
    EXPECT_TRUE(LogHas(L"Ondrix: the simulation stopped after frame "));
    const int stoppedAfter = SimSession().lastFinishedFrame;
    EXPECT_LT(stoppedAfter, 2 + WriteFailureStreak::kStopAfter + int(kMaxQueuedFrames) + 3);
    df::FrameData frame;
    EXPECT_TRUE(ReadBack(FramePath(0), frame));
    EXPECT_TRUE(ReadBack(FramePath(1), frame));
    for (int f = 2; f <= stoppedAfter; ++f)
        EXPECT_FALSE(OnDisk(f)) << f;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2)
        << "nothing of the failed writes is left in the cache folder";
}

struct HeldFileCase {
    const char* name;
    ULONGLONG heldForMs;
    bool written;
};

void PrintTo(const HeldFileCase& c, std::ostream* os) {
    *os << c.name;
}
class HeldFrameFileTest : public SimulationRunTest,
                          public ::testing::WithParamInterface<HeldFileCase> {};

// A viewer has the frame's previous copy open without delete sharing when
// the writer replaces it: the writer waits for it briefly; held longer, the
// frame counts as not written and the viewer's copy stays.
TEST_P(HeldFrameFileTest, TheWriterWaitsBrieflyThenCountsTheFrame) {
    block_->SetValue(kSimEndFrame, 0, 0);
    const std::wstring path = FramePath(0);
    SimRunTestHooks().beforeWrite = [&] {
        std::ofstream(FileSystemPath(path).Native()) << "previous copy";
        win32host::HoldFileOpenUntil(path, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     win32host::ClockMilliseconds() + GetParam().heldForMs);
    };
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    win32host::ReleaseFileHolds();
    df::FrameData frame;
    EXPECT_EQ(ReadBack(path, frame), GetParam().written);
    EXPECT_EQ(LogHas(L"(1 frames not written)"), !GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldFrameFileTest,
                         ::testing::Values(HeldFileCase{"ReleasedWithinTheWindow", 50, true},
                                           HeldFileCase{"HeldLonger", 600000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulationRunTest, LiveFrameReachesFiveFramesAndOnlyTheRunsNode) {
    INode* other = NewSimulatorNode(L"Other");
    std::shared_ptr<df::FrameData> frame;
    ASSERT_TRUE(simulate(sim_));
    int simulated = 0;
    EXPECT_TRUE(GetSimulatedFrame(sim_, simulated));
    EXPECT_EQ(simulated, -1);
    ASSERT_TRUE(pauseSimulation());
    win32host::PumpUntil([] { return SimSession().lastFinishedFrame == 0; }, 60000);
    struct Query {
        INode* node;
        int frame;
        bool exact;
        bool expected;
    };
    for (const Query& q :
         {Query{sim_, 5, false, true}, Query{sim_, -5, false, true}, Query{sim_, 6, false, false},
          Query{other, 0, false, false}, Query{sim_, 0, true, true}, Query{sim_, 1, true, false}}) {
        const bool got = q.exact ? GetLiveFrameExact(q.node, q.frame, frame)
                                 : GetLiveFrame(q.node, q.frame, frame);
        EXPECT_EQ(got, q.expected) << q.frame << (q.exact ? " exact" : "");
        EXPECT_EQ(frame != nullptr, q.expected);
    }
    EXPECT_FALSE(GetSimulatedFrame(other, simulated));
    ASSERT_TRUE(stopSimulation());
    EXPECT_FALSE(GetLiveFrame(sim_, 0, frame));
}

struct SceneEndCase {
    const char* name;
    bool reset;  // reset the scene, else delete the run's node
};

void PrintTo(const SceneEndCase& c, std::ostream* os) {
    *os << c.name;
}
class SceneEndTest : public SimulationRunTest,
                     public ::testing::WithParamInterface<SceneEndCase> {};

TEST_P(SceneEndTest, StopsTheRunBeforeItsNodeIsGone) {
    ASSERT_TRUE(simulate(sim_));
    if (GetParam().reset)
        GetCOREInterface()->ResetScene();
    else
        GetCOREInterface()->DeleteNode(sim_);
    EXPECT_FALSE(isSimulating());
    EXPECT_EQ(SimSession().node, nullptr);
    win32host::PumpMessages();
}

INSTANTIATE_TEST_SUITE_P(Cases, SceneEndTest,
                         ::testing::Values(SceneEndCase{"DeleteNode", false},
                                           SceneEndCase{"ResetScene", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A simulator whose cache files another one already uses gets a name of
// its own from its node before it runs (quiet mode takes the question's
// proposal): that name, the one its frames are written under, must make
// frame files a file name can hold.
TEST_F(SimulationRunTest, TheNameASharedCacheIsGivenMustFitAFileName) {
    // 250 characters and the frame suffix: more than a file name holds.
    const std::wstring longName(250, L'n');
    INode* other = NewSimulatorNode(longName.c_str());
    IParamBlock2* otherBlock = BlockOf(other);
    for (const ParamID size : {kSimSizeX, kSimSizeY, kSimSizeZ, kSimCellSize})
        otherBlock->SetValue(size, 0, block_->GetFloat(size, 0));
    otherBlock->SetValue(kSimUseCuda, 0, 0);
    otherBlock->SetValue(kSimEndFrame, 0, 1);
    otherBlock->SetValue(kSimOutput, 0, block_->GetStr(kSimOutput, 0));
    otherBlock->SetValue(kSimCacheName, 0, L"Run");

    const bool started = simulate(other);
    if (started)
        PumpToEnd();

    EXPECT_FALSE(started);
    const std::wstring outcome = LastSimulationOutcome();
    EXPECT_NE(outcome.find(L"shorten cache_name (or the node's name) to at most 246 characters"),
              std::wstring::npos)
        << win32host::WideToUtf8(outcome);
    EXPECT_EQ(fs::directory_iterator(folder_), fs::directory_iterator()) << "nothing was written";
}

TEST_F(SimulationRunTest, ClearCacheDeletesTheRange) {
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    ASSERT_TRUE(OnDisk(3));
    EXPECT_TRUE(clearCache(sim_));
    for (int f = 0; f <= 3; ++f)
        EXPECT_FALSE(OnDisk(f));
    EXPECT_FALSE(clearCache(source_));
}

// How a re-run ends decides what becomes of the frames the earlier run left
// in its range: none goes before the new frame of its number is on disk; a
// finished or stopped run leaves none of them behind (and nothing outside
// its range); a run whose writes fail, a few in a row or a single one among
// frames that are written, keeps every one it did not replace and names
// them.
struct ReRunCase {
    const char* name;
    enum { kFinish, kStopAfterTheFirstFrame, kWritesFailFromFrameOne, kFrameTwoFails } end;
    const char* frames;      // per frame 0..3: n new, o old, - none
    const wchar_t* outcome;  // a part of it; empty: none, the run is complete
};

void PrintTo(const ReRunCase& c, std::ostream* os) {
    *os << c.name;
}
class ReRunTest : public SimulationRunTest, public ::testing::WithParamInterface<ReRunCase> {};

TEST_P(ReRunTest, LeavesTheEarlierRunsFramesAsItsEndDecides) {
    const ReRunCase& c = GetParam();
    fs::create_directories(FileSystemPath(FramePath(0)).Native().parent_path());
    for (int f : {0, 1, 2, 3, 5})
        std::ofstream(FileSystemPath(FramePath(f)).Native()) << "earlier run";
    if (c.end == ReRunCase::kWritesFailFromFrameOne) {
        df::SetDurableFaultCheck([](df::DurableStep step, const df::FilePath& target) {
            return step == df::DurableStep::kWrite &&
                   target.Native().filename().string().rfind("Run_0000", 0) != 0;
        });
    }
    if (c.end == ReRunCase::kFrameTwoFails) {
        df::SetDurableFaultCheck([](df::DurableStep step, const df::FilePath& target) {
            return step == df::DurableStep::kWrite &&
                   target.Native().filename().string().rfind("Run_0002", 0) == 0;
        });
    }
    ASSERT_TRUE(simulate(sim_));
    if (c.end == ReRunCase::kStopAfterTheFirstFrame) {
        ASSERT_TRUE(stopSimulation());
    }
    PumpToEnd();
    df::SetDurableFaultCheck({});

    for (int f = 0; f <= 3; ++f) {
        df::FrameData frame;
        const std::wstring path = FramePath(f);
        switch (c.frames[f]) {
            case 'n':
                EXPECT_TRUE(ReadBack(path, frame)) << f;
                break;
            case 'o': {
                std::ifstream in(FileSystemPath(path).Native());
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier run") << f;
                break;
            }
            default:
                EXPECT_FALSE(OnDisk(f)) << f;
        }
    }
    EXPECT_TRUE(OnDisk(5)) << "a frame outside the range is no part of the run";
    const std::wstring outcome = LastSimulationOutcome();
    if (*c.outcome == 0)
        EXPECT_EQ(outcome, L"") << win32host::WideToUtf8(outcome);
    else
        EXPECT_NE(outcome.find(c.outcome), std::wstring::npos) << win32host::WideToUtf8(outcome);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReRunTest,
    ::testing::Values(ReRunCase{"Finished", ReRunCase::kFinish, "nnnn", L""},
                      ReRunCase{"Stopped", ReRunCase::kStopAfterTheFirstFrame, "n---", L"stopped"},
                      ReRunCase{"WritesFail", ReRunCase::kWritesFailFromFrameOne, "nooo",
                                L"frames 1-3 are from the earlier run"},
                      ReRunCase{"OneWriteFails", ReRunCase::kFrameTwoFails, "nnon",
                                L"1 frames not written; frame 2 is from the earlier run"}),
    [](const auto& info) { return std::string(info.param.name); });

// A save during the run leaves the running simulator's temporary cache in
// place (its writers are still filling it) and moves it when the run ends.
TEST_F(SimulationRunTest, RelocationAfterSaveWaitsForTheRun) {
    const char* old = std::getenv("TMPDIR");
    const std::string oldTmp = old ? old : "";
    ::setenv("TMPDIR", folder_.string().c_str(), 1);
    const std::wstring temp = TempCacheFolder() + L"Unsaved";
    block_->SetValue(kSimOutput, 0, (temp + L"/").c_str());
    ASSERT_TRUE(simulate(sim_));
    GetCOREInterface()->SetCurFilePath(
        MSTR(win32host::Utf8ToWide((folder_ / "shot.max").string()).c_str()));
    OnSceneSaved(nullptr, nullptr);
    EXPECT_EQ(std::wstring(block_->GetStr(kSimOutput, 0)), temp + L"/");
    PumpToEnd();
    const std::wstring scene = SceneCacheFolder();
    EXPECT_TRUE(SameCachePath(CacheFramePath(sim_, block_, 0), scene + L"/Run_0000.qkc"))
        << win32host::WideToUtf8(CacheFramePath(sim_, block_, 0));
    for (int f = 0; f <= 3; ++f)
        EXPECT_TRUE(OnDisk(f)) << f;
    EXPECT_FALSE(fs::exists(FileSystemPath(temp + L"/Run_0000.qkc").Native()));
    if (old != nullptr)
        ::setenv("TMPDIR", oldTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A container source fills its mesh on the start frame, is a collider every
// frame and emits nothing.
TEST_F(SimulationRunTest, ContainerSourceFillsAndCollidesWithoutEmitting) {
    IParamBlock2* sourceBlock = source_->GetObjectRef()->FindBaseObject()->GetParamBlock(0);
    block_->SetValue(kSimCellSize, 0, 2.0f);
    INode* cup = AddCup(Point3(0.0f, 0.0f, 4.0f), 24.0f);
    sourceBlock->SetValue(kSrcShape, 0, kShapeContainer);
    sourceBlock->SetValue(kSrcMeshNode, 0, cup);
    sourceBlock->SetValue(kSrcFillPercent, 0, 50.0f);
    block_->SetValue(kSimEndFrame, 0, 1);
    struct Seen {
        size_t emitters = 99, colliders = 0, particles = 0;
    } seen[2];
    SimRunTestHooks().beforeStep = [&](int f) {
        QKSimSession& s = SimSession();
        seen[f] = {s.emitters.size(), s.colliders.size(), gActiveSolver->particles.size()};
    };
    ASSERT_TRUE(simulate(sim_));
    PumpToEnd();
    for (const Seen& s : seen) {
        EXPECT_EQ(s.emitters, 0u);
        EXPECT_EQ(s.colliders, 10u);
    }
    EXPECT_GT(seen[0].particles, 0u);
    EXPECT_TRUE(LogHas(L"Ondrix: container \"Cup\" filled"));
}

// A mesh that counts how often the scene asks it for its render mesh.
class CountedMesh : public TriObject {
public:
    Mesh* GetRenderMesh(TimeValue t, INode* node, View& view, BOOL& needDelete) override {
        ++asked;
        return TriObject::GetRenderMesh(t, node, view, needDelete);
    }
    int asked = 0;
};

// The run's start reads the scene once: the sources of the start frame that
// its memory estimate reads are the ones its first frame is handed, so a
// mesh source's mesh is taken once for a one-frame run; the emitted liquid
// is that of the mesh all the same.
TEST_F(SimulationRunTest, TheStartReadsAMeshSourceOnce) {
    IParamBlock2* sourceBlock = source_->GetObjectRef()->FindBaseObject()->GetParamBlock(0);
    auto* counted = new CountedMesh();
    INode* meshNode = GetCOREInterface()->CreateObjectNode(counted, L"Counted");
    // A closed cube of 12 units, 8 units up: an open cup and its lid.
    counted->mesh = static_cast<TriObject*>(AddCup(Point3(), 12.0f)->GetObjectRef())->GetMesh();
    Mesh& cube = counted->mesh;
    for (int i = 0; i < cube.getNumVerts(); ++i)
        cube.setVert(i, cube.verts[i] + Point3(0.0f, 0.0f, 8.0f));
    cube.setNumFaces(12, TRUE);
    cube.faces[10].setVerts(4, 5, 7);
    cube.faces[11].setVerts(4, 7, 6);
    sourceBlock->SetValue(kSrcShape, 0, kShapeMesh);
    sourceBlock->SetValue(kSrcMeshNode, 0, meshNode);
    block_->SetValue(kSimEndFrame, 0, 0);
    size_t triangles = 0;
    SimRunTestHooks().beforeStep = [&](int) {
        const QKSimSession& s = SimSession();
        triangles = s.emitters.empty() ? 0 : s.emitters[0].triangles.size();
    };
    ASSERT_TRUE(simulate(sim_)) << win32host::WideToUtf8(LastSimulationOutcome());
    PumpToEnd();
    EXPECT_EQ(counted->asked, 1);
    EXPECT_EQ(triangles, 12u);
    df::FrameData frame;
    ASSERT_TRUE(ReadBack(FramePath(0), frame));
    EXPECT_GT(frame.particlePositions.size(), 0u);
}

struct PathCase {
    const char* name;
    std::vector<Point3> points;
    bool closed;
    int p5;
    int p10;
    size_t segments;
    float speed;
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}
class PathFollowCaptureTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathFollowCaptureTest, SegmentsAndSpeed) {
    const PathCase& c = GetParam();
    PathFollowParams p = PathFollowParams::Defaults(160);
    p.p5 = c.p5;
    p.p10 = c.p10;
    std::vector<df::PathFollowDesc> descs(1);
    std::vector<df::PathFollowSeg> segs(2);
    AppendPathFollow(c.points, c.closed, p, descs, segs);
    ASSERT_EQ(descs.size(), 2u);
    const df::PathFollowDesc& d = descs[1];
    EXPECT_EQ(d.firstSeg, 2);
    EXPECT_EQ(static_cast<size_t>(d.segCount), c.segments);
    EXPECT_EQ(segs.size(), 2 + c.segments);
    EXPECT_FLOAT_EQ(d.speed, c.speed);
    EXPECT_EQ(d.closed != 0, c.closed);
    EXPECT_EQ(d.reversed != 0, c.p5 == 1);
    const df::PathFollowSeg& first = segs[2];
    const float sign = c.p5 == 1 ? -1.0f : 1.0f;
    const Point3 along = (c.points[1] - c.points[0]) / Length(c.points[1] - c.points[0]);
    EXPECT_FLOAT_EQ(first.dir.x, sign * along.x);
    EXPECT_FLOAT_EQ(first.start.x, c.points[0].x);
    if (c.closed) {
        EXPECT_FLOAT_EQ(segs.back().end.x, c.points[0].x);
        EXPECT_FLOAT_EQ(segs.back().end.y, c.points[0].y);
    }
}

const std::vector<Point3> kOpenPath{{0, 0, 0}, {60, 0, 0}, {60, 40, 0}};
const std::vector<Point3> kSquare{{0, 0, 0}, {25, 0, 0}, {25, 25, 0}, {0, 25, 0}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PathFollowCaptureTest,
    ::testing::Values(PathCase{"OpenNoTimeTwoSeconds", kOpenPath, false, 0, 0, 2, 50.0f},
                      PathCase{"OpenOneSecond", kOpenPath, false, 0, 4800, 2, 100.0f},
                      PathCase{"OpenSlowRaisedToTwenty", kOpenPath, false, 0, 48000, 2, 20.0f},
                      PathCase{"OpenReversed", kOpenPath, false, 1, 4800, 2, 100.0f},
                      PathCase{"ClosedSquare", kSquare, true, 0, 4800, 4, 100.0f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathFollowCapture, FewerThanTwoPointsAddNothing) {
    std::vector<df::PathFollowDesc> descs;
    std::vector<df::PathFollowSeg> segs;
    AppendPathFollow({Point3(1, 2, 3)}, true, PathFollowParams::Defaults(160), descs, segs);
    EXPECT_TRUE(descs.empty());
    EXPECT_TRUE(segs.empty());
}

class ConstantField : public ForceField {
public:
    explicit ConstantField(Point3 force) : force_(force) {}
    Point3 Force(TimeValue, const Point3&, const Point3&, int) override { return force_; }

private:
    Point3 force_;
};

// A constant host field (per tick squared, world space) becomes a domain
// acceleration per second squared in every node of the grid; a field that
// answers NaN is left out.
TEST(ForceFieldCapture, ConstantFieldIsScaledIntoTheGridAndNaNIsDropped) {
    ConstantField up(Point3(0.0f, 0.0f, 1e-6f));
    ConstantField broken(Point3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f));
    std::vector<ForceField*> fields{&up, &broken};
    Matrix3 domain(1);
    domain.SetTrans(Point3(10.0f, 0.0f, 0.0f));
    domain = RotateZMatrix(3.14159265f / 2.0f) * domain;  // domain x = world y
    const Matrix3 worldToDomain = Inverse(domain);
    std::mutex lock;
    df::ForceFunctor functor = EvalForceFields(0, domain, worldToDomain, fields, lock);
    const df::Vec3 a = functor({1, 2, 3}, {0, 0, 0}, 0);
    EXPECT_NEAR(a.x, 0.0f, 1e-3f);
    EXPECT_NEAR(a.y, 0.0f, 1e-3f);
    EXPECT_NEAR(a.z, 23.04f, 1e-3f);

    df::SolverSettings settings;
    settings.sizeX = settings.sizeY = settings.sizeZ = 40.0f;
    settings.cellSize = 4.0f;
    settings.useGpu = false;
    df::LiquidSolver solver;
    ASSERT_TRUE(solver.Init(settings));
    BuildForceGrid(solver, functor, 30.0f);
    ASSERT_TRUE(solver.forceFieldCur.IsValid());
    for (const df::Vec3& v : solver.forceFieldCur.values)
        EXPECT_NEAR(v.z, 23.04f, 1e-3f);
    BuildForceGrid(solver, df::ForceFunctor(), 30.0f);
    EXPECT_FALSE(solver.forceFieldCur.IsValid());
    EXPECT_FALSE(solver.forceFieldPrev.IsValid());
}

struct FloorCase {
    const char* name;
    float speed;
    int floor;
};

void PrintTo(const FloorCase& c, std::ostream* os) {
    *os << c.name;
}
class OceanSubstepFloorTest : public ::testing::TestWithParam<FloorCase> {};

TEST_P(OceanSubstepFloorTest, FastestColliderSetsTheFloor) {
    std::vector<df::ColliderTri> colliders(2);
    colliders[1].velocity = {GetParam().speed, 0.0f, 0.0f};
    EXPECT_EQ(OceanSubstepFloor(colliders, 25.0f, 1.0f), GetParam().floor);
}

INSTANTIATE_TEST_SUITE_P(Cases, OceanSubstepFloorTest,
                         ::testing::Values(FloorCase{"Still", 0.0f, 0},
                                           FloorCase{"Hull100", 100.0f, 5},
                                           FloorCase{"Hull500", 500.0f, 24},
                                           FloorCase{"CappedAt24", 5000.0f, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
