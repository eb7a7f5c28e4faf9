/*
 * Runs the GPU backend's host code against an emulated CUDA runtime that counts live memory,
 * streams and events and can fail a chosen call. The backend tests create, grow and release one
 * backend through a shared fixture, whose teardown requires those counts to be back at zero. Table
 * tests pin down the arithmetic for capacities, launch grids and collider boxes. The tuning tests
 * read constants back from the GPU modules; uploaded values and the tuning table outlive a test,
 * so they are skipped or restored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/ColliderBounds.h"
#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/SolidFaces.h"

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;

// Bytes of the arrays a backend allocates at creation, by their element
// types and counts.
uint64_t FixedBytes(uint64_t nx, uint64_t ny, uint64_t nz) {
    // For 9 x 5 x 3 this gives 135 cells, 10 * 6 * 4 = 240 nodes and 150 + 162 + 180 = 492 faces,
    // since each face direction has one more layer than cells along its own axis.
    const uint64_t cells = nx * ny * nz;
    const uint64_t nodes = (nx + 1) * (ny + 1) * (nz + 1);
    const uint64_t faces = (nx + 1) * ny * nz + nx * (ny + 1) * nz + nx * ny * (nz + 1);
    const uint64_t rows = ny * nz;
    // The sum is built from element sizes instead of being read from the backend, so a new or
    // retyped fixed array has to be entered here too, or the exact byte comparisons fail.
    return 4 * sizeof(float) * faces  // velocity, shift, previous, weight
           + cells * (4 * sizeof(float) + 5 + sizeof(uint32_t) + sizeof(uint64_t) + sizeof(Vec3)) +
           2 * sizeof(uint32_t) * (cells + 1) + sizeof(uint32_t) * rows  // triangle lists
           + 6 * sizeof(float) * nodes + rows + nodes                    // mesher
           + sizeof(int32_t) * kReleaseCheckCounts;  // the pressure solve's changed faces
}

// Members are destroyed after TearDown, so device_ is still present while the backend is released.
// The release has to come before the counts, or a live backend would look like a leak.
class GpuBackendTest : public ::testing::Test {
protected:
    void TearDown() override {
        ReleaseGpuBackend(&backend_);
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
        EXPECT_EQ(cuda_emulation::LivePinnedBytes(), 0u);
        EXPECT_EQ(cuda_emulation::LiveStreams(), 0);
        EXPECT_EQ(cuda_emulation::LiveEvents(), 0);
    }

    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
};

TEST(GpuDeviceProbe, AnswersWhetherTheRuntimeReportsADevice) {
    EXPECT_FALSE(IsCudaDeviceAvailable());
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the probe leaves no error behind";
    ScopedDevice device;
    EXPECT_TRUE(IsCudaDeviceAvailable());
    // The armed failure hits one query and is then spent: the next probe says no and the one after
    // says yes, so a failed answer must not be cached.
    cuda_emulation::FailNthCall(RuntimeCall::kGetDeviceCount, 1);
    EXPECT_FALSE(IsCudaDeviceAvailable());
    EXPECT_TRUE(IsCudaDeviceAvailable());
}

TEST(GpuDeviceProbe, CreationWithoutADeviceReturnsFalse) {
    GpuBackend* backend = nullptr;
    EXPECT_FALSE(CreateGpuBackend(&backend, 8, 8, 8, 1.0f, Vec3()));
    EXPECT_EQ(backend, nullptr);
}

TEST_F(GpuBackendTest, CreationAllocatesTheFixedArraysAndZeroesThePressure) {
    const Vec3 origin(1.0f, -2.0f, 3.0f);
    ASSERT_TRUE(CreateGpuBackend(&backend_, 9, 5, 3, 0.25f, origin));
    ASSERT_NE(backend_, nullptr);
    EXPECT_EQ(backend_->cellCount, 135u);
    EXPECT_EQ(backend_->nodeCount, 10u * 6 * 4);
    EXPECT_EQ(backend_->uCount, 10u * 5 * 3);
    EXPECT_EQ(backend_->vCount, 9u * 6 * 3);
    EXPECT_EQ(backend_->wCount, 9u * 5 * 4);
    EXPECT_EQ(backend_->rowCount, 15u);
    EXPECT_EQ(backend_->dx, 0.25f);
    EXPECT_EQ(backend_->origin, origin);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), FixedBytes(9, 5, 3));
    // The failure test below walks through the same 36 allocations, so both numbers have to change
    // together when a fixed array is added.
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kMalloc), 36);
    EXPECT_EQ(cuda_emulation::LiveStreams(), 1);
    EXPECT_EQ(cuda_emulation::LiveEvents(), kTimedSubsteps * kEventsPerSubstep);
    EXPECT_EQ(backend_->timingEnabled, 1);
    EXPECT_EQ(backend_->particles, nullptr) << "lazy arrays wait for their first user";

    // Starts at -1 so that the zeros compared below can only have come from the device.
    std::vector<float> pressure(backend_->cellCount, -1.0f);
    ASSERT_EQ(cudaMemcpy(pressure.data(), backend_->pressure, sizeof(float) * pressure.size(),
                         cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(pressure, std::vector<float>(pressure.size(), 0.0f));
}

TEST_F(GpuBackendTest, NoDeviceLeavesAnExistingBackendUntouched) {
    ASSERT_TRUE(CreateGpuBackend(&backend_, 8, 8, 4, 1.0f, Vec3()));
    GpuBackend* const existing = backend_;
    const size_t bytes = cuda_emulation::LiveDeviceBytes();
    // The larger grid would change nx and the byte count if creation replaced anything. The device
    // returns before teardown needs it.
    cuda_emulation::SetDeviceCount(0);
    EXPECT_FALSE(CreateGpuBackend(&backend_, 16, 16, 16, 1.0f, Vec3()));
    cuda_emulation::SetDeviceCount(1);
    EXPECT_EQ(backend_, existing);
    EXPECT_EQ(backend_->nx, 8);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), bytes);
}

TEST_F(GpuBackendTest, RecreatingFreesTheOldBackendFirst) {
    ASSERT_TRUE(CreateGpuBackend(&backend_, 8, 8, 4, 1.0f, Vec3()));
    ASSERT_TRUE(CreateGpuBackend(&backend_, 4, 4, 4, 2.0f, Vec3()));
    EXPECT_EQ(backend_->nx, 4);
    EXPECT_EQ(backend_->dx, 2.0f);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), FixedBytes(4, 4, 4));
    EXPECT_EQ(cuda_emulation::LiveStreams(), 1);
    EXPECT_EQ(cuda_emulation::LiveEvents(), kTimedSubsteps * kEventsPerSubstep);
}

TEST_F(GpuBackendTest, AnyAllocationFillOrStreamFailureReleasesEverything) {
    struct Failure {
        RuntimeCall call;
        int count;
    };
    // How many calls of each kind fail in turn, 36 + 1 + 1 = 38 rounds. Event creation is left out
    // because its failure does not make creation fail.
    const Failure failures[] = {
        {RuntimeCall::kMalloc, 36},
        {RuntimeCall::kMemset, 1},
        {RuntimeCall::kStreamCreate, 1},
    };
    for (const Failure& failure : failures) {
        for (int nth = 1; nth <= failure.count; ++nth) {
            // Counting starts when the failure is armed. With kMalloc and nth = 3, two arrays
            // already exist when the third allocation fails, and both have to be freed.
            cuda_emulation::FailNthCall(failure.call, nth);
            EXPECT_FALSE(CreateGpuBackend(&backend_, 6, 5, 4, 1.0f, Vec3()))
                << "call kind " << int(failure.call) << ", failing call " << nth;
            EXPECT_EQ(backend_, nullptr);
            EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u) << "failing call " << nth;
            EXPECT_EQ(cuda_emulation::LiveStreams(), 0);
            EXPECT_EQ(cuda_emulation::LiveEvents(), 0);
            cuda_emulation::ResetHooks();
        }
    }
    EXPECT_TRUE(CreateGpuBackend(&backend_, 6, 5, 4, 1.0f, Vec3())) << "the device stays usable";
}

TEST_F(GpuBackendTest, AFailedEventOnlyTurnsTimingOff) {
    // The seventh event fails, which leaves six alive. Creation still returns true, and only
    // timingEnabled tells the caller that no timings will come.
    cuda_emulation::FailNthCall(RuntimeCall::kEventCreate, 7);
    ASSERT_TRUE(CreateGpuBackend(&backend_, 8, 8, 4, 1.0f, Vec3()));
    EXPECT_EQ(backend_->timingEnabled, 0);
    EXPECT_EQ(cuda_emulation::LiveEvents(), 6) << "events made before the failure are kept";
    ReleaseGpuBackend(&backend_);
    EXPECT_EQ(cuda_emulation::LiveEvents(), 0) << "and destroyed with the backend";
}

TEST_F(GpuBackendTest, ReleasingTwiceOrReleasingNothingIsHarmless) {
    ReleaseGpuBackend(nullptr);
    ReleaseGpuBackend(&backend_);
    DestroyGpuBackend(&backend_);
    ASSERT_TRUE(CreateGpuBackend(&backend_, 8, 8, 4, 1.0f, Vec3()));
    // The test fills these fields itself so that there is lazy device memory and pinned host
    // memory to free; the backend owns what they hold.
    ASSERT_TRUE(EnsureDeviceCapacity(backend_->particles, backend_->particleCapacity, 100,
                                     Growth::kDouble));
    ASSERT_EQ(cudaMallocHost(&backend_->tileCountHost, 16), cudaSuccess);
    DestroyGpuBackend(&backend_);
    EXPECT_EQ(backend_, nullptr);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u) << "lazy arrays are freed too";
    EXPECT_EQ(cuda_emulation::LivePinnedBytes(), 0u);
    DestroyGpuBackend(&backend_);
    EXPECT_EQ(backend_, nullptr);
}

// The fixture has a device, so each refusal comes from the arguments: a zero extent, a negative
// extent and a null address for the result.
TEST_F(GpuBackendTest, InvalidGridIsRefused) {
    EXPECT_FALSE(CreateGpuBackend(&backend_, 0, 8, 8, 1.0f, Vec3()));
    EXPECT_FALSE(CreateGpuBackend(&backend_, 8, -1, 8, 1.0f, Vec3()));
    EXPECT_FALSE(CreateGpuBackend(nullptr, 8, 8, 8, 1.0f, Vec3()));
    EXPECT_EQ(backend_, nullptr);
}

TEST_F(GpuBackendTest, SleepCountersGrowKeepingTheLiveParticlesCounters) {
    ASSERT_TRUE(CreateGpuBackend(&backend_, 4, 4, 4, 1.0f, Vec3()));
    ASSERT_TRUE(EnsureSleepCounterCapacity(*backend_, 8, false, 0));
    EXPECT_EQ(backend_->sleepCapacity, 8u);
    const uint8_t counters[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(cudaMemcpy(backend_->sleepCounters, counters, 8, cudaMemcpyHostToDevice),
              cudaSuccess);
    uint8_t* const before = backend_->sleepCounters;
    EXPECT_TRUE(EnsureSleepCounterCapacity(*backend_, 6, true, 5));
    EXPECT_EQ(backend_->sleepCounters, before) << "large enough already";

    // Grows from 8 to exactly 12. Only the first 5 counters belong to live particles, so 6, 7 and
    // 8 are dropped and slots 5 to 11 read zero; otherwise new particles would inherit stale
    // counters.
    ASSERT_TRUE(EnsureSleepCounterCapacity(*backend_, 12, true, 5));
    EXPECT_EQ(backend_->sleepCapacity, 12u);
    uint8_t grown[12];
    ASSERT_EQ(cudaMemcpy(grown, backend_->sleepCounters, 12, cudaMemcpyDeviceToHost), cudaSuccess);
    const uint8_t expected[12] = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(grown, expected, 12), 0);

    // Growth moves the old counters with an asynchronous copy, so failing that call stops it at
    // the point where both arrays exist.
    cuda_emulation::FailNthCall(RuntimeCall::kMemcpyAsync, 1);
    uint8_t* const kept = backend_->sleepCounters;
    const size_t bytes = cuda_emulation::LiveDeviceBytes();
    EXPECT_FALSE(EnsureSleepCounterCapacity(*backend_, 64, true, 12));
    EXPECT_EQ(backend_->sleepCounters, kept) << "the old array stays on failure";
    EXPECT_EQ(backend_->sleepCapacity, 12u);
    EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), bytes) << "the new one is freed";
}

// Unlike the sleep counters, an array grown this way does not survive a failure: pointer and
// capacity are both cleared, so a caller must not go on using a pointer it saved earlier.
TEST_F(GpuBackendTest, FailedLazyGrowthLeavesCapacityZeroAndRetries) {
    ASSERT_TRUE(CreateGpuBackend(&backend_, 4, 4, 4, 1.0f, Vec3()));
    // A request for 10 doubles to 20, so the later request for 20 keeps the array, while 21 forces
    // a new one of 42.
    ASSERT_TRUE(EnsureDeviceCapacity(backend_->colliderTris, backend_->colliderTriCapacity, 10,
                                     Growth::kDouble));
    EXPECT_EQ(backend_->colliderTriCapacity, 20u);
    ColliderTri* const same = backend_->colliderTris;
    EXPECT_TRUE(EnsureDeviceCapacity(backend_->colliderTris, backend_->colliderTriCapacity, 20,
                                     Growth::kDouble));
    EXPECT_EQ(backend_->colliderTris, same);
    cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 1);
    EXPECT_FALSE(EnsureDeviceCapacity(backend_->colliderTris, backend_->colliderTriCapacity, 21,
                                      Growth::kDouble));
    EXPECT_EQ(backend_->colliderTris, nullptr);
    EXPECT_EQ(backend_->colliderTriCapacity, 0u);
    EXPECT_TRUE(EnsureDeviceCapacity(backend_->colliderTris, backend_->colliderTriCapacity, 21,
                                     Growth::kDouble));
    EXPECT_EQ(backend_->colliderTriCapacity, 42u);
}

TEST(GpuGrowthRules, Table) {
    struct Case {
        const char* name;
        uint64_t got;
        uint64_t expected;
    };
    // Fractions round down: 301 * 3 / 2 gives 451. Emission and spawn take the capacity, the live
    // count and the added count. Emission picks the larger of twice the capacity and the live
    // count plus twice the added, here 4900 + 2 * 4000 = 12900 against 10000. Spawn picks the
    // larger of five quarters of the capacity and the exact need, 3990 + 2000 = 5990 against 5000.
    // Its cap wins even over a need of 8400000, so the result can be too small for the request.
    const Case cases[] = {
        {"double", GrownCapacity(Growth::kDouble, 300), 600},
        {"one and a half", GrownCapacity(Growth::kOneAndAHalf, 301), 451},
        {"exact", GrownCapacity(Growth::kExact, 301), 301},
        {"upload of a million doubles", ParticleUploadCapacity(1000000), 2000000},
        {"upload above a million adds a quarter", ParticleUploadCapacity(1000001), 1250001},
        {"small upload gets the floor", ParticleUploadCapacity(10), 4096},
        {"empty upload gets the floor", ParticleUploadCapacity(0), 4096},
        {"emission doubles the capacity", ParticleEmissionCapacity(5000, 4900, 200), 10000},
        {"large emission takes twice its count", ParticleEmissionCapacity(5000, 4900, 4000), 12900},
        {"ocean spawn adds a quarter", ParticleSpawnCapacity(4000, 3990, 20), 5000},
        {"large ocean spawn takes what it needs", ParticleSpawnCapacity(4000, 3990, 2000), 5990},
        {"ocean spawn stops at the device limit", ParticleSpawnCapacity(7900000, 7900000, 500000),
         8000000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.name;
    }
}

TEST(GpuLaunchGeometry, GridsCoverEveryItemCellFaceAndNode) {
    struct Case {
        const char* name;
        dim3 got;
        dim3 expected;
    };
    // Blocks span 8 x 8 x 4 cells and counts round up, so 17 x 1 x 5 needs 3 x 1 x 2. Face and
    // node grids cover one more position along each axis: nx = 8 means 9 positions and a second
    // block, while 7 x 7 x 3 becomes 8 x 8 x 4 and fits one. Zero items give a zero grid, not one
    // idle block.
    const Case cases[] = {
        {"8x8x4 cells: one block", CellGrid(8, 8, 4), dim3(1, 1, 1)},
        {"9x8x4 cells: two along x", CellGrid(9, 8, 4), dim3(2, 1, 1)},
        {"cells 17x1x5", CellGrid(17, 1, 5), dim3(3, 1, 2)},
        {"faces of nx = 8: two along x", FaceNodeGrid(8, 8, 4), dim3(2, 2, 2)},
        {"faces of 7x7x3 fit one block", FaceNodeGrid(7, 7, 3), dim3(1, 1, 1)},
        {"256 items", ItemGrid(256), dim3(1)},
        {"257 items", ItemGrid(257), dim3(2)},
        {"no items", ItemGrid(0), dim3(0)},
        {"ocean spawn", OceanSpawnGrid(8, 9), dim3(1, 2, 1)},
        {"tiles", TileGrid(TileCount(9, 8, 5)), dim3(4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.x, c.expected.x) << c.name;
        EXPECT_EQ(c.got.y, c.expected.y) << c.name;
        EXPECT_EQ(c.got.z, c.expected.z) << c.name;
    }
    EXPECT_EQ(ItemBlock().x, 256u);
    EXPECT_EQ(GridBlock().x * GridBlock().y * GridBlock().z, 256u);
}

TEST(GpuColliderBounds, EmptyListGivesAnEmptyBox) {
    Vec3 min;
    Vec3 max;
    // The margin of 2 must not turn the empty box into a valid one: min has to stay above max on
    // each axis.
    ColliderBounds({}, 2.0f, min, max);
    EXPECT_GT(min.x, max.x);
    EXPECT_GT(min.y, max.y);
    EXPECT_GT(min.z, max.z);
}

TEST(GpuColliderBounds, BoxHoldsEveryCornerGrownByTheMargin) {
    ColliderTri first;
    first.a = Vec3(0, 0, 0);
    first.b = Vec3(1, 2, 0);
    first.c = Vec3(0, 1, -3);
    ColliderTri second;
    second.a = Vec3(5, -1, 2);
    second.b = second.a;
    second.c = second.a;
    second.velocity = Vec3(100, 100, 100);  // velocities do not count
    Vec3 min;
    Vec3 max;
    ColliderBounds({first, second}, 0.5f, min, max);
    EXPECT_EQ(min, Vec3(-0.5f, -1.5f, -3.5f));
    EXPECT_EQ(max, Vec3(5.5f, 2.5f, 2.5f));
}

TEST(GpuTuning, ModuleDefaultsMatchTheTableAndNeverUploadedModulesKeepThem) {
    constexpr float kModuleDefaults[kTuningValueCount] = DF_TUNING_DEFAULTS;
    EXPECT_EQ(
        std::memcmp(kModuleDefaults, TuningTable::Defaults().values.data(), sizeof kModuleDefaults),
        0);
    ScopedDevice device;
    // Module constants keep their values after a ScopedDevice ends, so only modules that take no
    // uploads are certain to hold defaults here.
    for (GpuModule module : kModulesWithTuning) {
        if (ReceivesTuningUploads(module)) {
            continue;  // another test may have uploaded into it already
        }
        TuningValues values;
        ASSERT_EQ(ReadModuleTuning(module, values), 0);
        EXPECT_EQ(values.values, TuningTable::Defaults().values) << "module " << int(module);
    }
}

TEST(GpuTuning, UploadAllReachesExactlyTheSixUploadedModules) {
    ScopedDevice device;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    // Moves the table off its defaults; with equal tables the loop below could not tell an
    // uploaded module from an untouched one.
    TuningTable::SetViscosityRamp(0.4f);
    TuningTable::UploadAll(stream);
    const TuningValues uploaded = TuningTable::BuildUploadTable();
    ASSERT_NE(uploaded.values, TuningTable::Defaults().values);
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kCopyToSymbol), 6);
    for (GpuModule module : kModulesWithTuning) {
        TuningValues values;
        ASSERT_EQ(ReadModuleTuning(module, values), 0);
        const TuningValues& expected =
            ReceivesTuningUploads(module) ? uploaded : TuningTable::Defaults();
        EXPECT_EQ(values.values, expected.values) << "module " << int(module);
    }
    // The ramp is static state shared with later tests, so it is set back here.
    TuningTable::SetViscosityRamp(0.0f);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(GpuTuning, EachUploadReturnsTheRuntimeResult) {
    int (*const uploads[])(CUstream_st*) = {UploadCollidersTuning, UploadTransferTuning,
                                            UploadPressureTuning,  UploadWhitewaterTuning,
                                            UploadMeshTuning,      UploadBackendTuning};
    for (auto upload : uploads) {
        EXPECT_EQ(upload(nullptr), int(cudaErrorNoDevice));
    }
    ScopedDevice device;
    for (auto upload : uploads) {
        EXPECT_EQ(upload(nullptr), int(cudaSuccess));
        // A specific error code is armed to show that the runtime's own result is passed back, not
        // a general failure value.
        cuda_emulation::FailNthCall(RuntimeCall::kCopyToSymbol, 1, 1, cudaErrorLaunchFailure);
        EXPECT_EQ(upload(nullptr), int(cudaErrorLaunchFailure));
    }
    // Reading the last error also clears it; otherwise the failures caused here could reach a
    // later test that expects cudaSuccess.
    cudaGetLastError();
}

}  // namespace
}  // namespace df
