#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gpu/Colliders.h"
#include "gpu/DeviceArrays.h"
#include "gpu/FrameStepRules.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/TuningTable.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/gpu/FlatOcean.h"

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;

// A block of particles, `perAxis`^3 per cell, over cells [lo, hi) of a
// grid of cell size 1 with its origin at `origin`.
std::vector<Particle> Block(Vec3 origin, Vec3 lo, Vec3 hi, int32_t perAxis = 2) {
    std::vector<Particle> particles;
    const float step = 1.0f / float(perAxis);
    for (float z = lo.z + 0.5f * step; z < hi.z; z += step) {
        for (float y = lo.y + 0.5f * step; y < hi.y; y += step) {
            for (float x = lo.x + 0.5f * step; x < hi.x; x += step) {
                Particle p;
                p.position = origin + Vec3(x, y, z);
                particles.push_back(p);
            }
        }
    }
    return particles;
}

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// A few foam records resting in the middle of the box.
std::vector<WhitewaterParticle> Foam(Vec3 origin) {
    std::vector<WhitewaterParticle> foam(5);
    for (size_t i = 0; i < foam.size(); ++i) {
        foam[i].position = origin + Vec3(2.5f + float(i), 4.0f, 3.0f);
        foam[i].type = kFoam;
        foam[i].age = 0.1f * float(i);
        foam[i].life = 2.0f;
    }
    return foam;
}

// A backend of n^3 unit cells centred on x and y, z from 0, and the lists
// one solver would hand to its frame step.
class GpuFrameStep : public ::testing::Test {
protected:
    void Create(int32_t nx, int32_t ny, int32_t nz) {
        origin_ = Vec3(-0.5f * float(nx), -0.5f * float(ny), 0.0f);
        ASSERT_TRUE(CreateGpuBackend(&backend_, nx, ny, nz, 1.0f, origin_));
        params_.domainSize = Vec3(float(nx), float(ny), float(nz));
        params_.gravity = 981.0f;
        params_.pressureIters = 20;
    }

    void TearDown() override {
        DestroyGpuBackend(&backend_);
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
        EXPECT_EQ(cuda_emulation::LivePinnedBytes(), 0u);
    }

    bool Step(GpuStepStats* stats = nullptr) {
        return GpuStepFrame(&backend_, params_, particles_, whitewater_, colliders_, {}, {}, u_, v_,
                            w_, cellType_, colliderDistance_, emit_, stats);
    }

    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
    Vec3 origin_;
    StepParams params_;
    std::vector<Particle> particles_;
    std::vector<WhitewaterParticle> whitewater_;
    std::vector<ColliderTri> colliders_;
    std::vector<float> u_, v_, w_, colliderDistance_;
    std::vector<uint8_t> cellType_;
    EmissionCallback emit_;
};

TEST_F(GpuFrameStep, WithoutParticlesOrEmissionNothingHappens) {
    Create(8, 8, 8);
    WhitewaterParticle record;
    record.position = Vec3(1.0f, 2.0f, 3.0f);
    whitewater_.assign(3, record);
    params_.whitewaterOn = true;
    ASSERT_TRUE(Step());
    EXPECT_EQ(whitewater_.size(), 3u);
    EXPECT_EQ(backend_->whitewater, nullptr) << "whitewater is not touched";
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kLaunch), 0);
}

TEST_F(GpuFrameStep, ASettledPoolKeepsItsParticlesInsideTheClosedBox) {
    Create(8, 8, 8);
    particles_ = Block(origin_, Vec3(1, 1, 1), Vec3(7, 7, 4));
    params_.closedTop = true;
    WhitewaterParticle record;
    whitewater_.assign(2, record);
    GpuStepStats stats;
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(Step(&stats)) << frame;
        params_.reuploadParticles = false;
    }
    ASSERT_EQ(particles_.size(), 6u * 6 * 3 * 8);
    for (const Particle& p : particles_) {
        EXPECT_GE(p.position.z, 1.0f);
        EXPECT_LE(p.position.z, 4.6f) << "a still pool does not rise";
        EXPECT_GE(p.position.x, origin_.x + 1.0f);
        EXPECT_LE(p.position.x, origin_.x + 7.0f);
    }
    EXPECT_TRUE(whitewater_.empty()) << "whitewater off empties the host list";
    EXPECT_EQ(stats.totalTiles, 1 * 1 * 2);
    EXPECT_GT(stats.activeTiles, 0u);
}

TEST_F(GpuFrameStep, TheCallbackCreatesTheFirstParticlesAndRunsOncePerSubstep) {
    Create(8, 8, 8);
    std::vector<int32_t> calls;
    const Vec3 origin = origin_;
    emit_ = [&calls, origin](int32_t substep, std::vector<Particle>& candidates, int32_t& limit) {
        calls.push_back(substep);
        candidates =
            substep == 0 ? Block(origin, Vec3(3, 3, 2), Vec3(5, 5, 3), 2) : std::vector<Particle>();
        limit = 8;
    };
    params_.substeps = 3;
    ASSERT_TRUE(Step());
    EXPECT_EQ(calls, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(particles_.size(), 4u * 8);

    calls.clear();
    params_.substeps = 0;
    params_.reuploadParticles = false;
    ASSERT_TRUE(Step());
    EXPECT_TRUE(calls.empty()) << "no substep, no emission";
    EXPECT_EQ(particles_.size(), 4u * 8);
}

TEST_F(GpuFrameStep, AMovingColliderEndsTheFrameVoxelisedWhereItStands) {
    Create(8, 8, 8);
    particles_ = Block(origin_, Vec3(1, 1, 1), Vec3(7, 7, 3), 1);
    const Vec3 o = origin_;
    colliders_ = {
        ColliderTri{o + Vec3(2, 2, 4), o + Vec3(6, 2, 4), o + Vec3(2, 6, 4), Vec3(0, 0, 60.0f)}};
    params_.substeps = 2;
    ASSERT_TRUE(Step());
    const ColliderWalls walls{params_.closedX, params_.closedY, params_.closedBottom,
                              params_.closedTop};
    EXPECT_EQ(backend_->colliderHash, ColliderVoxelHash(walls, TuningTable::Loaded(), colliders_))
        << "the last substep voxelises the list unchanged";
    std::vector<ColliderTri> movedBack = colliders_;
    for (ColliderTri& t : movedBack) {
        t.a.z -= 1.0f;
        t.b.z -= 1.0f;
        t.c.z -= 1.0f;
    }
    EXPECT_NE(backend_->colliderHash, ColliderVoxelHash(walls, TuningTable::Loaded(), movedBack));
}

struct GrowthCase {
    const char* name;
    uint64_t count;
    uint64_t capacity;
};

void PrintTo(const GrowthCase& c, std::ostream* os) {
    *os << c.name;
}

class GpuFrameGrowth : public GpuFrameStep, public ::testing::WithParamInterface<GrowthCase> {};

TEST_P(GpuFrameGrowth, TheFirstUploadSizesTheDeviceList) {
    Create(4, 4, 4);
    Particle p;
    p.position = origin_ + Vec3(2.0f, 2.0f, 2.0f);
    particles_.assign(GetParam().count, p);
    params_.substeps = 0;  // set-up and frame end only
    ASSERT_TRUE(Step());
    EXPECT_EQ(backend_->particleCapacity, GetParam().capacity);
    EXPECT_GE(backend_->sleepCapacity, GetParam().capacity);
    EXPECT_EQ(particles_.size(), GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Counts, GpuFrameGrowth,
                         ::testing::Values(GrowthCase{"ten", 10, 4096},
                                           GrowthCase{"a_million", 1000000, 2000000},
                                           GrowthCase{"a_million_and_one", 1000001, 1250001}),
                         [](const auto& info) { return std::string(info.param.name); });

struct IterationCase {
    const char* name;
    int32_t iterations;
    int32_t longest;
    int32_t expected;
};

void PrintTo(const IterationCase& c, std::ostream* os) {
    *os << c.name;
}

class PressureIterationRule : public ::testing::TestWithParam<IterationCase> {};

TEST_P(PressureIterationRule, LongGridsGetProportionallyMoreUpTo200) {
    EXPECT_EQ(PressureIterations(GetParam().iterations, GetParam().longest), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Grids, PressureIterationRule,
                         ::testing::Values(IterationCase{"at_140_unchanged", 100, 140, 100},
                                           IterationCase{"at_141_one_more", 100, 141, 101},
                                           IterationCase{"at_280_capped", 100, 280, 200},
                                           IterationCase{"at_400_capped", 100, 400, 200},
                                           IterationCase{"never_fewer_than_asked", 250, 400, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuFrameStep, OnlyTheFirst32SubstepsAreTimed) {
    Create(8, 8, 8);
    particles_ = Block(origin_, Vec3(2, 2, 1), Vec3(4, 4, 3), 1);
    params_.substeps = 40;
    params_.dt = 1.0f / 1200.0f;
    GpuStepStats stats;
    ASSERT_TRUE(Step(&stats));
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kEventRecord), 32 * 5);
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kEventElapsedTime), 32 * 4);

    cuda_emulation::ResetHooks();
    ASSERT_TRUE(Step());
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kEventRecord), 0)
        << "no statistics, no timing";
}

TEST_F(GpuFrameStep, EveryUploadStartsTheParticlesAwake) {
    Create(8, 8, 8);
    particles_ = Block(origin_, Vec3(2, 2, 1), Vec3(4, 4, 3), 1);
    params_.substeps = 0;
    ASSERT_TRUE(Step());
    GpuBackend& b = *backend_;
    ASSERT_EQ(cudaMemset(b.sleepCounters, 200, b.sleepCapacity), cudaSuccess);
    params_.reuploadParticles = true;
    ASSERT_TRUE(Step());
    const std::vector<uint8_t> counters = testing::Download(b.sleepCounters, b.sleepCapacity);
    EXPECT_EQ(std::count(counters.begin(), counters.end(), 0), int64_t(counters.size()));
}

// One refused runtime call of a frame: the frame either survives it (a
// result the frame step ignores) or answers false with the host lists as
// they were; the device list is then marked stale, and the next frame works.
struct FailureCase {
    const char* name;
    RuntimeCall call;
    bool mustFail;  // whether every refusal of this call fails the frame
};

// Failures print by the call's name.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class GpuFrameFailure : public GpuFrameStep, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GpuFrameFailure, LeavesTheHostListsAndTheNextFrameWorks) {
#if defined(__SANITIZE_THREAD__)
    // Frame after frame of fiber switches in the device stand-in's barrier
    // blocks wear out the thread checker's clock storage: it faults inside
    // its own fiber switch and then hangs while it reports. The device runs
    // these blocks on one thread; release and the address checker cover the
    // table.
    GTEST_SKIP();
#endif
    const FailureCase& c = GetParam();
    const auto firstFrame = [&](int nth) {
        DestroyGpuBackend(&backend_);
        Create(8, 8, 8);
        params_.substeps = 2;
        params_.closedTop = true;
        params_.reuploadParticles = true;
        params_.whitewaterOn = true;
        params_.colourMixStrength = 0.5f;
        particles_ = Block(origin_, Vec3(1, 1, 1), Vec3(4, 7, 5), 1);
        whitewater_ = Foam(origin_);
        cuda_emulation::ResetHooks();
        if (nth > 0) {
            cuda_emulation::FailNthCall(c.call, nth);
        }
        GpuStepStats stats;
        const bool ok = Step(&stats);
        return ok;
    };
    // The calls of one clean first frame of a new backend.
    ASSERT_TRUE(firstFrame(0));
    const int calls = cuda_emulation::CallCount(c.call);
    ASSERT_GT(calls, 0) << "the frame makes this call";

    const std::vector<Particle> start = Block(origin_, Vec3(1, 1, 1), Vec3(4, 7, 5), 1);
    int failed = 0;
    for (int nth = 1; nth <= calls; ++nth) {
        const bool ok = firstFrame(nth);
        if (ok) {
            // A frame that survives a refusal has moved every particle.
            EXPECT_EQ(particles_.size(), start.size()) << "call " << nth;
            EXPECT_TRUE(std::all_of(particles_.begin(), particles_.end(),
                                    [](const Particle& p) {
                                        return std::isfinite(p.position.x) &&
                                               std::isfinite(p.velocity.z);
                                    }))
                << "call " << nth;
        } else {
            ++failed;
            EXPECT_TRUE(SameBytes(particles_, start)) << "call " << nth;
            EXPECT_TRUE(SameBytes(whitewater_, Foam(origin_))) << "call " << nth;
            EXPECT_EQ(backend_->particleCount, 0u) << "call " << nth;
            params_.reuploadParticles = false;  // the stale count alone forces the upload
            // The refused call's error is still the last error: the next
            // frame must not take it for a failure of its own.
            EXPECT_TRUE(Step()) << "call " << nth;
            EXPECT_EQ(particles_.size(), start.size()) << "call " << nth;
        }
        cuda_emulation::ResetHooks();
        EXPECT_TRUE(c.mustFail ? !ok : true) << "call " << nth;
    }
    if (c.mustFail) {
        EXPECT_EQ(failed, calls);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, GpuFrameFailure,
    ::testing::Values(FailureCase{"malloc", RuntimeCall::kMalloc, false},
                      FailureCase{"malloc_host", RuntimeCall::kMallocHost, true},
                      FailureCase{"memcpy_async", RuntimeCall::kMemcpyAsync, false},
                      FailureCase{"memset_async", RuntimeCall::kMemsetAsync, false},
                      FailureCase{"stream_synchronize", RuntimeCall::kStreamSynchronize, true},
                      FailureCase{"launch", RuntimeCall::kLaunch, true},
                      FailureCase{"event_record", RuntimeCall::kEventRecord, false},
                      FailureCase{"event_elapsed_time", RuntimeCall::kEventElapsedTime, false},
                      FailureCase{"copy_to_symbol", RuntimeCall::kCopyToSymbol, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Where an error the frame step did not cause comes from: the runtime keeps
// the last failure of any call until someone reads it.
struct StaleErrorCase {
    const char* name;
    // Leaves the error behind; true when the refused call failed as it should.
    bool (*leave)(GpuFrameStep& test);
};

void PrintTo(const StaleErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class GpuFrameStaleError : public GpuFrameStep,
                           public ::testing::WithParamInterface<StaleErrorCase> {
public:
    bool StepFrame() { return Step(); }
};

TEST_P(GpuFrameStaleError, TheNextFrameRunsOnTheDevice) {
    Create(8, 8, 8);
    particles_ = Block(origin_, Vec3(1, 1, 1), Vec3(4, 7, 5), 1);
    const size_t count = particles_.size();
    ASSERT_TRUE(GetParam().leave(*this));
    // Nothing here reads the error: the frame step must not take it for a
    // failure of its own and send the frame to the CPU.
    ASSERT_NE(cudaPeekAtLastError(), cudaSuccess) << "an error is left";
    EXPECT_TRUE(Step());
    EXPECT_EQ(particles_.size(), count);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, GpuFrameStaleError,
    ::testing::Values(StaleErrorCase{"refused_particle_list",
                                     [](GpuFrameStep& test) {
                                         // The first allocation of a frame is its particle list.
                                         cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 1);
                                         return !static_cast<GpuFrameStaleError&>(test).StepFrame();
                                     }},
                      StaleErrorCase{"refused_allocation_of_another_user",
                                     [](GpuFrameStep&) {
                                         cuda_emulation::FailNthCall(RuntimeCall::kMalloc, 1);
                                         void* scratch = nullptr;
                                         return cudaMalloc(&scratch, 64) != cudaSuccess;
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuFrameStep, RefusedUploadsAndTheFinalWaitFailTheFrame) {
    Create(8, 8, 8);
    particles_ = Block(origin_, Vec3(1, 1, 1), Vec3(4, 7, 5), 1);
    const std::vector<Particle> start = particles_;
    struct Refusal {
        const char* name;
        RuntimeCall call;
        int nth;
    };
    // The first allocation is the particle list, the first copy its upload,
    // the first fill the sleep counters; the last wait ends the frame.
    const Refusal refusals[] = {{"particle list", RuntimeCall::kMalloc, 1},
                                {"particle upload", RuntimeCall::kMemcpyAsync, 1},
                                {"sleep counters", RuntimeCall::kMemsetAsync, 1},
                                {"final wait", RuntimeCall::kStreamSynchronize, 1}};
    for (const Refusal& r : refusals) {
        cuda_emulation::FailNthCall(r.call, r.nth);
        EXPECT_FALSE(Step()) << r.name;
        cuda_emulation::ResetHooks();
        cudaGetLastError();
        EXPECT_TRUE(SameBytes(particles_, start)) << r.name;
        EXPECT_EQ(backend_->particleCount, 0u) << r.name;
    }
    EXPECT_TRUE(Step());
}

struct ScrollCase {
    const char* name;
    int32_t shiftX;
    int32_t shiftY;
    std::set<int32_t> columns;  // cell columns along the scrolled axis that get liquid
};

void PrintTo(const ScrollCase& c, std::ostream* os) {
    *os << c.name;
}

class GpuOceanScroll : public GpuFrameStep, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(GpuOceanScroll, SpawnsOnlyInTheExposedCells) {
    Create(12, 10, 8);
    params_.closedX = params_.closedY = params_.closedBottom = params_.closedTop = false;
    params_.substeps = 0;  // the scroll alone
    const testing::FlatOcean ocean(0.5f);
    OceanCoupling& coupling = params_.oceanCoupling;
    coupling.enabled = true;
    coupling.view = ocean.View(0.01f);
    coupling.level = 5.0f;
    coupling.depthCells = 2;
    coupling.shiftX = GetParam().shiftX;
    coupling.shiftY = GetParam().shiftY;
    coupling.seed = 1340;
    emit_ = [](int32_t, std::vector<Particle>& candidates, int32_t&) { candidates.clear(); };
    ASSERT_TRUE(Step());
    ASSERT_FALSE(particles_.empty());
    const int32_t scrolled = GetParam().shiftX != 0 ? 0 : 1;
    std::set<int32_t> columns;
    for (const Particle& p : particles_) {
        const Vec3 cell = p.position - origin_;
        columns.insert(int32_t(std::floor(scrolled == 0 ? cell.x : cell.y)));
        EXPECT_LE(p.position.z, 5.0f) << "under the surface";
        EXPECT_GE(p.position.z, 5.0f - 2.0f - 0.1f) << "within the band's depth";
        EXPECT_NEAR(p.velocity.x, 50.0f * std::exp(-0.15f * (5.0f - p.position.z) * 0.01f), 1.0f)
            << "the ocean's velocity, in scene units";
    }
    EXPECT_EQ(columns, GetParam().columns);
    // Two half-cell samples per axis and 4 half-cell layers in 2 cells of depth.
    const size_t perColumn = size_t(scrolled == 0 ? 10 : 12) * 2 * 2 * 4;
    EXPECT_EQ(particles_.size(), GetParam().columns.size() * perColumn);
}

INSTANTIATE_TEST_SUITE_P(Shifts, GpuOceanScroll,
                         ::testing::Values(ScrollCase{"plus_x", 1, 0, {10, 11}},
                                           ScrollCase{"minus_x", -1, 0, {0, 1}},
                                           ScrollCase{"plus_y", 0, 1, {8, 9}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GpuFrameStep, AScrollThatCannotCompactItsDeadParticlesFailsTheFrame) {
    Create(12, 10, 8);
    params_.closedX = params_.closedY = false;
    params_.substeps = 0;
    const testing::FlatOcean ocean(0.0f);
    params_.oceanCoupling.enabled = true;
    params_.oceanCoupling.view = ocean.View(0.01f);
    params_.oceanCoupling.level = 2.0f;
    params_.oceanCoupling.shiftX = 1;
    // The first column leaves the domain with the scroll.
    particles_ = Block(origin_, Vec3(0, 2, 1), Vec3(3, 8, 2), 1);
    const std::vector<Particle> start = particles_;
    ASSERT_TRUE(Step());
    const size_t kept = 2 * 6;
    const size_t spawned = particles_.size() - kept;
    EXPECT_GT(spawned, 0u);
    for (const Particle& p : particles_) {
        EXPECT_TRUE(std::isfinite(p.position.x)) << "the dead left before the spawn";
    }

    // The scroll's first wait reads the dead count; the compaction's own
    // read-back comes next.
    particles_ = start;
    params_.reuploadParticles = true;
    cuda_emulation::FailNthCall(RuntimeCall::kStreamSynchronize, 2);
    EXPECT_FALSE(Step());
    cuda_emulation::ResetHooks();
    cudaGetLastError();
    EXPECT_TRUE(SameBytes(particles_, start));
    EXPECT_EQ(backend_->particleCount, 0u);
    ASSERT_TRUE(Step());
    EXPECT_EQ(particles_.size(), kept + spawned);
}

// A still wall across the ocean's driven plane of u faces (x index 2): the
// faces at solids are set first, then the ocean's open side blends its flow
// into them, so where the two meet the ocean's flow is what the face keeps.
TEST_F(GpuFrameStep, TheOceansOpenSideDrivesTheFacesOfASolidOnIt) {
    Create(12, 10, 8);
    params_.closedX = params_.closedY = params_.closedTop = false;
    params_.substeps = 1;
    params_.downloadGrids = true;
    const testing::FlatOcean ocean(0.5f);
    OceanCoupling& coupling = params_.oceanCoupling;
    coupling.enabled = true;
    coupling.view = ocean.View(0.01f);
    coupling.level = 4.0f;
    // A wall in the plane x = 2.6 cells from the grid's side: cell column 2
    // is solid, column 1 is not.
    const float x = origin_.x + 2.6f;
    const Vec3 a(x, origin_.y + 2.0f, 0.5f), b(x, origin_.y + 8.0f, 0.5f);
    const Vec3 c(x, origin_.y + 8.0f, 6.5f), d(x, origin_.y + 2.0f, 6.5f);
    colliders_ = {ColliderTri{a, b, c, Vec3()}, ColliderTri{a, c, d, Vec3()}};
    particles_ = Block(origin_, Vec3(6, 2, 1), Vec3(10, 8, 4), 1);
    ASSERT_TRUE(Step());
    const int32_t nx = 12, ny = 10;
    auto cell = [&](int32_t i, int32_t j, int32_t k) {
        return cellType_[size_t(i + nx * (j + ny * k))];
    };
    auto u = [&](int32_t i, int32_t j, int32_t k) {
        return u_[size_t(i + (nx + 1) * (j + ny * k))];
    };
    for (int32_t j = 3; j <= 6; ++j) {
        for (int32_t k = 2; k <= 4; ++k) {
            // The ocean's velocity in scene units at the face's depth.
            const float depth = std::max(0.0f, 4.0f - (float(k) + 0.5f));
            const float driven = 0.3f * 50.0f * std::exp(-0.15f * depth * 0.01f);
            ASSERT_EQ(cell(2, j, k), kSolidCell) << j << " " << k;
            ASSERT_NE(cell(1, j, k), kSolidCell) << j << " " << k;
            EXPECT_NEAR(u(2, j, k), driven, 1e-3f) << "face (2, " << j << ", " << k << ")";
            EXPECT_EQ(u(3, j, k), 0.0f) << "off the driven plane the still wall holds";
        }
    }
}

TEST_F(GpuFrameStep, AnOceanCoupledPoolFollowsTheOceansFlow) {
    Create(12, 10, 8);
    params_.closedX = params_.closedY = params_.closedTop = false;
    const testing::FlatOcean ocean(0.5f);
    OceanCoupling& coupling = params_.oceanCoupling;
    coupling.enabled = true;
    coupling.view = ocean.View(0.01f);
    coupling.level = 4.0f;
    coupling.depthCells = 2;
    coupling.bandCells = 3;
    particles_ = Block(origin_, Vec3(0, 0, 2), Vec3(12, 10, 4), 2);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(Step()) << frame;
        params_.reuploadParticles = false;
    }
    ASSERT_FALSE(particles_.empty());
    double flow = 0.0;
    for (const Particle& p : particles_) {
        ASSERT_TRUE(std::isfinite(p.position.x));
        EXPECT_GE(p.position.z, 4.0f - 2.5f - 1e-3f) << "never under the band's floor";
        flow += p.velocity.x;
    }
    EXPECT_GT(flow / double(particles_.size()), 5.0) << "the sides pull the band along x";
}

TEST_F(GpuFrameStep, AScrollOfNothingMovesNothing) {
    Create(12, 10, 8);
    const testing::FlatOcean ocean(0.0f);
    params_.substeps = 0;
    params_.oceanCoupling.enabled = true;
    params_.oceanCoupling.view = ocean.View(0.01f);
    particles_ = Block(origin_, Vec3(3, 3, 1), Vec3(5, 5, 3), 1);
    const std::vector<Particle> start = particles_;
    ASSERT_TRUE(Step());
    EXPECT_TRUE(SameBytes(particles_, start));
}

}  // namespace
}  // namespace df
