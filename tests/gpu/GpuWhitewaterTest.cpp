/*
 * Exercises whitewater advection, compaction, upload and emission on an emulated CUDA device,
 * partly against the CPU solver and partly against values worked out by hand. A test shapes the
 * cells and velocities of a CPU solver first and then hands it to WhitewaterDevice, which copies
 * the grid at construction, so later changes to the solver do not reach the device. The fixtures
 * own the ScopedDevice, which therefore exists before a test allocates and outlives the backend
 * made in the test body. Advection leaves dead records in their slots, so tests judge them with
 * Alive and the dead counter rather than by list size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/Whitewater.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/BackendOnDevice.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/WhitewaterScenes.h"

namespace df {
namespace {

using cuda_emulation::ScopedDevice;
using testing::BackendOnDevice;
using testing::Download;
using testing::ParticleAt;
using testing::Upload;

// The whitewater scene of the CPU twin's tests (closed sides and bottom, open
// top), with liquid where a test fills it.
constexpr float kGravity = 981.0f;
constexpr float kDt = 1.0f / 60.0f;
const ClosedSides kSides{true, true, true, false};
const Vec3 kDomainSize(20.0f, 20.0f, 20.0f);

using whitewater_scenes::FillCellsBelow;

std::unique_ptr<LiquidSolver> CpuTwin() {
    return whitewater_scenes::WhitewaterSolver();
}

WhitewaterParticle Record(Vec3 position, Vec3 velocity, uint8_t type, float age = 0.0f,
                          float life = 1.0f) {
    return whitewater_scenes::WhitewaterRecord(position, velocity, type, age, life);
}

// The solver's grid on the device: its cell types and (still) face velocities.
class WhitewaterDevice {
public:
    explicit WhitewaterDevice(const LiquidSolver& solver)
        : backend_(solver.nx, solver.ny, solver.nz, solver.dx, solver.origin) {
        GpuBackend& b = *backend_;
        Upload(b.cellType, solver.cellType);
        Upload(b.u, solver.u);
        Upload(b.v, solver.v);
        Upload(b.w, solver.w);
        // Uploading no records still leaves a device list of full capacity, which the tests that
        // fill the list with sentinel bytes straight after construction depend on. EXPECT is used
        // because ASSERT returns from the function and cannot be used in a constructor.
        EXPECT_TRUE(GpuUploadWhitewater(b, {}, true));
    }
    GpuBackend& operator*() { return *backend_; }
    GpuBackend* operator->() { return &*backend_; }

    // Replaces the device list with `records`, advances it by one step of kDt and downloads it
    // without compaction. Results therefore keep the order of the input, dead records included,
    // and a test may index them by the position it passed in.
    std::vector<WhitewaterParticle> Advect(const std::vector<WhitewaterParticle>& records,
                                           float gravity = kGravity, bool viscous = false) {
        EXPECT_TRUE(GpuUploadWhitewater(*backend_, records, true));
        WhitewaterAdvectionParams params;
        params.sides = kSides;
        params.box = Box();
        params.dt = kDt;
        params.gravity = gravity;
        params.viscous = viscous;
        EXPECT_TRUE(GpuAdvectWhitewater(*backend_, params));
        return Download(backend_->whitewater, backend_->whitewaterCount);
    }
    int32_t DeadCount() { return Download(backend_->wwDeadCounter, 1).front(); }
    // The grid's size, cell size and origin are written out here instead of being read from the
    // solver, so a change to the shared scene must be repeated in this call.
    WhitewaterBox Box() const {
        return WhitewaterBounds(20, 20, 20, 1.0f, Vec3(-10.0f, -10.0f, 0.0f), kSides, kDomainSize);
    }

private:
    BackendOnDevice backend_;
};

// Device lists are filled with this byte where a test watches for writes.
constexpr int kSentinelByte = 0x7F;

// Compares the raw bytes of the whole record, so a write to just one field is noticed as well.
bool HoldsSentinel(const WhitewaterParticle& record) {
    const std::vector<uint8_t> sentinel(sizeof record, uint8_t(kSentinelByte));
    return std::memcmp(&record, sentinel.data(), sizeof record) == 0;
}

// A record can be dead in two ways: a negative age, as the compaction test gives its dead records,
// or an age that has reached its life. An age equal to the life already counts as dead.
bool Alive(const WhitewaterParticle& record) {
    return record.age >= 0.0f && record.age < record.life;
}

class GpuWhitewater : public ::testing::Test {
protected:
    // The destructor body runs after the test's local backend is gone but before device_ is
    // destroyed, so any bytes still counted here were left allocated by the test.
    ~GpuWhitewater() override { EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u); }
    ScopedDevice device_;
};

// ---- Advection: types change by the CPU twin's rules ----

struct TypeCase {
    const char* name;
    WhitewaterParticle record;  // liquid fills the cells below z = 10
};
// GoogleTest calls this to describe the parameter in its messages; without it the struct would be
// shown as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterTypeTwin : public ::testing::TestWithParam<TypeCase> {
protected:
    ScopedDevice device_;
};

// Sends one record through a device step and a CPU step over the same grid. The CPU removes a dead
// record from its vector while the device keeps the slot and counts the death, so a vector size of
// 1 is matched with Alive, and an empty vector with a dead count of 1.
TEST_P(WhitewaterTypeTwin, ChangesTypeAndDiesLikeTheCpu) {
    const TypeCase& c = GetParam();
    auto solver = CpuTwin();
    FillCellsBelow(*solver, 10.0f);
    WhitewaterDevice device(*solver);
    const std::vector<WhitewaterParticle> after = device.Advect({c.record});
    solver->whitewater = {c.record};
    solver->AdvectWhitewater(kDt, nullptr, nullptr);
    ASSERT_EQ(after.size(), 1u);
    ASSERT_EQ(Alive(after[0]), solver->whitewater.size() == 1);
    if (!solver->whitewater.empty()) {
        EXPECT_EQ(int(after[0].type), int(solver->whitewater[0].type));
        // Compared exactly: both sides must advance the same starting age by the same step in the
        // same float arithmetic.
        EXPECT_EQ(after[0].age, solver->whitewater[0].age);
    }
    EXPECT_EQ(device.DeadCount(), solver->whitewater.empty() ? 1 : 0);
}

// Liquid fills the cells below z = 10, so z = 5 is deep, 9.5 lies in the top liquid layer and 15
// is in the air. Spray ages of 0.02 and 0.06 lie on either side of the age at which spray in
// liquid may change type. In the dying cases, 0.99 + 1/60 is about 1.007 and passes the life of 1,
// and 300 units/s carries a record from 19.9 well past the top at 20.
INSTANTIATE_TEST_SUITE_P(
    Rules, WhitewaterTypeTwin,
    ::testing::Values(
        TypeCase{"YoungSprayInLiquidStaysSpray", Record({0, 0, 5}, {}, kSpray, 0.02f)},
        TypeCase{"OldSprayUnderLiquidBecomesBubble", Record({0, 0, 5}, {}, kSpray, 0.06f)},
        TypeCase{"OldSprayInTheTopLayerBecomesFoam", Record({0, 0, 9.5f}, {}, kSpray, 0.06f)},
        TypeCase{"SprayInTheAirStaysSpray", Record({0, 0, 15}, {}, kSpray, 0.5f)},
        TypeCase{"DeepFoamBecomesBubble", Record({0, 0, 5}, {}, kFoam)},
        TypeCase{"FoamOnTheSurfaceStaysFoam", Record({0, 0, 9.5f}, {}, kFoam)},
        TypeCase{"FoamInTheAirStaysFoam", Record({0, 0, 15}, {}, kFoam)},
        TypeCase{"SurfacingBubbleBecomesFoam", Record({0, 0, 9.5f}, {}, kBubble)},
        TypeCase{"DeepBubbleStaysBubble", Record({0, 0, 5}, {}, kBubble)},
        TypeCase{"ARecordReachingItsLifeDies", Record({0, 0, 15}, {}, kSpray, 0.99f, 1.0f)},
        TypeCase{"LeavingThroughTheOpenTopDies", Record({0, 0, 19.9f}, {0, 0, 300}, kSpray, 0.1f)}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// ---- Advection: the device's own velocity rules ----

TEST_F(GpuWhitewater, FoamOnTheLiquidFeelsNoGravityWhileFoamInTheAirFalls) {
    auto solver = CpuTwin();
    FillCellsBelow(*solver, 10.0f);
    WhitewaterDevice device(*solver);
    const std::vector<WhitewaterParticle> after =
        device.Advect({Record({0, 0, 9.5f}, {}, kFoam), Record({0, 0, 15}, {}, kFoam),
                       Record({0, 0, 5}, {}, kBubble)});
    EXPECT_EQ(after[0].velocity, Vec3());
    EXPECT_EQ(after[0].position, Vec3(0, 0, 9.5f));
    // Gravity adds -981 / 60 = -16.35, then drag at rate 3 scales it by exp(-0.05), which gives
    // about -15.55. The bubble below instead gains 0.16 of gravity upwards, about 2.62, with no
    // drag in the expected value.
    EXPECT_NEAR(after[1].velocity.z, -kGravity * kDt * std::exp(-3.0f * kDt), 1e-3f);
    EXPECT_NEAR(after[2].velocity.z, 0.16f * kGravity * kDt, 1e-4f);
}

struct WallCase {
    const char* name;
    WhitewaterParticle record;
    int axis;
    float bound;     // where the box stops it on that axis
    float velocity;  // along the axis afterwards
};
void PrintTo(const WallCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterWalls : public ::testing::TestWithParam<WallCase> {
protected:
    ScopedDevice device_;
};

// Without gravity only the drag of the type and the wall change a velocity.
// The box lies 1.25 cells inside the closed sides: x within +-8.75, z from 1.25.
TEST_P(WhitewaterWalls, StopOrBounceByType) {
    const WallCase& c = GetParam();
    auto solver = CpuTwin();
    WhitewaterDevice device(*solver);
    const WhitewaterParticle after = device.Advect({c.record}, 0.0f).front();
    ASSERT_TRUE(Alive(after));
    // Indexing from the address of x picks the component by axis, which relies on Vec3 holding x,
    // y and z as consecutive floats.
    EXPECT_NEAR((&after.velocity.x)[c.axis], c.velocity, 1e-3f);
    // The sign of the starting velocity turns the distance to the bound positive beyond the wall,
    // for walls on either side. At a bound of -8.75, a record ending at -8.6 gives (-8.6 + 8.75) *
    // -1 = -0.15: inside, and within the 0.35 allowed for being set back from the wall.
    const float toward = (&c.record.velocity.x)[c.axis] > 0.0f ? 1.0f : -1.0f;
    const float beyond = ((&after.position.x)[c.axis] - c.bound) * toward;
    EXPECT_LE(beyond, 0.0f);
    EXPECT_GE(beyond, -0.35f);
}

// At 100 units/s a record would cover about 1.67 units in the step, enough to cross its bound from
// each starting point. Spray returns from a side wall with a fifth of its speed, and its drag at
// rate 0.5 leaves about -19.83; on the floor it keeps no vertical speed.
INSTANTIATE_TEST_SUITE_P(
    Walls, WhitewaterWalls,
    ::testing::Values(WallCase{"FoamLosesItsVelocityIntoASideWall",
                               Record({8.5f, 0, 10}, {100, 0, 0}, kFoam), 0, 8.75f, 0.0f},
                      WallCase{"SprayBouncesOffASideWall",
                               Record({8.5f, 0, 10}, {100, 0, 0}, kSpray), 0, 8.75f,
                               -20.0f * std::exp(-0.5f * kDt)},
                      // A bubble in the air surfaces as foam first, and foam does not bounce.
                      WallCase{"ABubbleInTheAirHitsAWallAsFoam",
                               Record({-8.5f, 0, 10}, {-100, 0, 0}, kBubble), 0, -8.75f, 0.0f},
                      WallCase{"SprayStopsFallingOnTheFloor",
                               Record({0, 0, 1.5f}, {0, 0, -100}, kSpray), 2, 1.25f, 0.0f}),
    [](const ::testing::TestParamInfo<WallCase>& info) { return std::string(info.param.name); });

// Both records start at age 0. Without the viscous flag such young spray would remain spray inside
// the liquid and the foam would go on falling through the air; with it, the first turns into a
// bubble at once and the second dies.
TEST_F(GpuWhitewater, ViscousLiquidKeepsItsBubblesAndDropsEverythingOutsideIt) {
    auto solver = CpuTwin();
    FillCellsBelow(*solver, 10.0f);
    WhitewaterDevice device(*solver);
    const std::vector<WhitewaterParticle> after = device.Advect(
        {Record({0, 0, 5}, {}, kSpray), Record({0, 0, 12}, {}, kFoam)}, kGravity, true);
    EXPECT_TRUE(Alive(after[0]));
    EXPECT_EQ(after[0].type, kBubble);
    EXPECT_FALSE(Alive(after[1]));
    EXPECT_EQ(device.DeadCount(), 1);
}

TEST_F(GpuWhitewater, CompactionKeepsTheAliveRecordsInBlockOrder) {
    auto solver = CpuTwin();
    WhitewaterDevice device(*solver);
    std::vector<WhitewaterParticle> records;
    // Each record carries its original index in position.x, so it can be traced after compaction.
    // Every third one is dead: 234 of the 700, from 0 to 699, which leaves 466.
    for (int n = 0; n < 700; ++n) {
        records.push_back(Record({float(n), 0, 0}, {}, kFoam, n % 3 == 0 ? -1.0f : 0.1f));
    }
    ASSERT_TRUE(GpuUploadWhitewater(*device, records, true));
    ASSERT_TRUE(RunWhitewaterCompaction(*device));
    ASSERT_EQ(device->whitewaterCount, 466u);
    const std::vector<WhitewaterParticle> after =
        Download(device->whitewater, device->whitewaterCount);
    for (size_t n = 0; n < after.size(); ++n) {
        const int source = int(after[n].position.x);
        EXPECT_NE(source % 3, 0);
        // Only the order of the 256-record blocks is checked, not the order inside a block: a
        // survivor from 256..511 may not come before one from 0..255.
        if (n > 0) {
            EXPECT_LE(int(after[n - 1].position.x) / 256, source / 256);
        }
    }
}

// ---- Upload ----

TEST_F(GpuWhitewater, AHostListBeyondTheLimitUploadsOnlyItsFirstRecords) {
    auto solver = CpuTwin();
    WhitewaterDevice device(*solver);
    GpuBackend& b = *device;
    ASSERT_EQ(b.whitewaterCapacity, kDeviceWhitewaterCapacity);
    ASSERT_EQ(
        cudaMemset(b.whitewater, kSentinelByte, sizeof(WhitewaterParticle) * b.whitewaterCapacity),
        cudaSuccess);
    std::vector<WhitewaterParticle> host(300000);
    for (size_t n = 0; n < host.size(); ++n) {
        host[n].position.x = float(n);
    }
    ASSERT_TRUE(GpuUploadWhitewater(b, host, true));
    EXPECT_EQ(b.whitewaterCount, kMaxWhitewater);
    // Downloads the whole allocation rather than just the counted records, so that writes past the
    // limit can be seen.
    const std::vector<WhitewaterParticle> all = Download(b.whitewater, b.whitewaterCapacity);
    EXPECT_EQ(all[kMaxWhitewater - 1].position.x, float(kMaxWhitewater - 1));
    for (size_t n = kMaxWhitewater; n < all.size(); ++n) {
        ASSERT_TRUE(HoldsSentinel(all[n])) << n;
    }
}

// ---- Emission ----

struct EmissionScene {
    Vec3 gridVelocity;              // uniform
    Vec3 particleVelocity;          // of every particle
    // Values of 1e5 and above mean no collider: Emit then installs no triangle and leaves
    // collidersPresent alone.
    float colliderDistance = 1e6f;  // at the particles' cell
    bool solidNeighbour = false;
    bool liquid = false;  // every cell fluid
    bool viscous = false;
    // Slots counted as occupied before emission. They hold sentinel bytes, not real records, and
    // new records are expected after them.
    uint64_t existing = 0;
};

// 4000 particles in one cell at (0, 0, 10), rate 1000 so that any chance
// above the threshold reaches its cap. The records after emission.
std::vector<WhitewaterParticle> Emit(const EmissionScene& scene, GpuBackend* keep = nullptr) {
    auto solver = CpuTwin();
    if (scene.liquid) {
        // A height of 30 exceeds the 20 units of the domain, so every cell becomes liquid.
        FillCellsBelow(*solver, 30.0f);
    }
    const size_t cell = size_t(solver->CellIndex(10, 10, 10));
    if (scene.solidNeighbour) {
        solver->cellType[size_t(solver->CellIndex(11, 10, 10))] = kSolidCell;
    }
    std::fill(solver->u.begin(), solver->u.end(), scene.gridVelocity.x);
    std::fill(solver->v.begin(), solver->v.end(), scene.gridVelocity.y);
    std::fill(solver->w.begin(), solver->w.end(), scene.gridVelocity.z);
    WhitewaterDevice device(*solver);
    GpuBackend& b = *device;
    std::vector<float> distances(b.cellCount, 1e6f);
    distances[cell] = scene.colliderDistance;
    Upload(b.colliderDist, distances);
    // With colliders at rest, the impact speed comes from the particle's velocity alone.
    EXPECT_EQ(cudaMemset(b.colliderVel, 0, sizeof(Vec3) * b.cellCount), cudaSuccess);
    if (scene.colliderDistance < 1e5f) {
        // One triangle far away: contacts come from the distances alone.
        ColliderTri far;
        far.a = Vec3(100, 100, 100);
        far.b = Vec3(101, 100, 100);
        far.c = Vec3(100, 101, 100);
        EXPECT_TRUE(EnsureDeviceCapacity(b.colliderTris, b.colliderTriCapacity, 1, Growth::kExact));
        Upload(b.colliderTris, std::vector<ColliderTri>{far});
        b.collidersPresent = 1;
        b.colliderTriCount = 1;
    }
    Particle particle = ParticleAt(Vec3(0.5f, 0.5f, 10.5f), scene.particleVelocity);
    // Does not fit the record's 8-bit range: the tests expect it to be capped at 255, where a
    // plain cast would wrap it to 44.
    particle.liquidId = 300;
    testing::UploadParticles(b, std::vector<Particle>(4000, particle));
    EXPECT_EQ(
        cudaMemset(b.whitewater, kSentinelByte, sizeof(WhitewaterParticle) * b.whitewaterCapacity),
        cudaSuccess);
    b.whitewaterCount = scene.existing;
    WhitewaterEmissionParams params;
    params.sides = kSides;
    params.box = device.Box();
    params.frameDt = 1.0f / 30.0f;
    params.rate = 1000.0f;
    params.life = 2.0f;
    params.unitScale = 0.01f;
    params.frameCounter = 7;
    params.viscous = scene.viscous;
    EXPECT_TRUE(GpuEmitWhitewater(b, params));
    std::vector<WhitewaterParticle> records = Download(b.whitewater, b.whitewaterCapacity);
    // Without `keep` the caller gets just the newly emitted records. With it, the caller gets the
    // full allocation, sentinel slots included, and `keep` receives nothing but the count, since
    // the backend itself ends with this function.
    if (keep == nullptr) {
        records.resize(b.whitewaterCount);
        records.erase(records.begin(), records.begin() + int64_t(scene.existing));
    } else {
        keep->whitewaterCount = b.whitewaterCount;
    }
    return records;
}

struct EmissionCase {
    const char* name;
    EmissionScene scene;
    bool emits;
};
void PrintTo(const EmissionCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterEmissionThresholds : public ::testing::TestWithParam<EmissionCase> {
protected:
    ScopedDevice device_;
};

// The cases bracket each bound. Moving at 80 relative to the grid emits nothing and at 200 it
// does, but a grid speed of 110 is too slow even at 300. An impact needs a speed between 70 and
// 80, and a distance of 1.3 is too far.
TEST_P(WhitewaterEmissionThresholds, EmitOnlyAboveThem) {
    const EmissionCase& c = GetParam();
    const std::vector<WhitewaterParticle> records = Emit(c.scene);
    EXPECT_EQ(!records.empty(), c.emits) << records.size() << " records";
    for (const WhitewaterParticle& record : records) {
        EXPECT_EQ(record.age, 0.0f);
        EXPECT_EQ(record.liquidId, 255);
        // The list was filled with sentinel bytes beforehand, so a field that emission left
        // unwritten would show up here as nonzero.
        EXPECT_EQ(record.reserved[0] | record.reserved[1], 0);
        const float lifeScale = c.scene.viscous ? 4.0f : 1.0f;
        // With params.life at 2 this allows 1.2 to 2.8, and for viscous liquid, which lives four
        // times as long, 5.6 to 10.4.
        EXPECT_GE(record.life, 2.0f * lifeScale * (c.scene.viscous ? 0.7f : 0.6f));
        EXPECT_LE(record.life, 2.0f * lifeScale * (c.scene.viscous ? 1.3f : 1.4f));
        if (c.scene.viscous) {
            EXPECT_EQ(record.type, kBubble);
        }
    }
}

// Speeds in units/s at 0.01 m per unit: 1 m/s = 100.
INSTANTIATE_TEST_SUITE_P(
    Speeds, WhitewaterEmissionThresholds,
    ::testing::Values(
        EmissionCase{"ShearBelowTheShearSpeed", {{150, 0, 0}, {230, 0, 0}}, false},
        EmissionCase{"ShearAboveTheShearSpeed", {{150, 0, 0}, {150, 0, 200}}, true},
        EmissionCase{"ShearOverASlowGrid", {{110, 0, 0}, {110, 0, 300}}, false},
        EmissionCase{
            "ShearBesideAWallWithoutCollider", {{150, 0, 0}, {150, 0, 200}, 1e6f, true}, false},
        EmissionCase{"ImpactAboveTheImpactSpeed", {{}, {0, 0, -80}, 0.5f}, true},
        EmissionCase{"ImpactBelowTheImpactSpeed", {{}, {0, 0, -70}, 0.5f}, false},
        EmissionCase{"ImpactOnAColliderTooFarAway", {{}, {0, 0, -300}, 1.3f}, false},
        EmissionCase{"ViscousInsideTheLiquid", {{}, {0, 0, 1}, 1e6f, false, true, true}, true},
        EmissionCase{"ViscousOutsideTheLiquid", {{}, {0, 0, 1}, 1e6f, false, false, true}, false},
        EmissionCase{"ViscousTooSlow", {{}, {0, 0, 0.4f}, 1e6f, false, true, true}, false}),
    [](const ::testing::TestParamInfo<EmissionCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(GpuWhitewater, EmissionStopsAtTheLimitAndNeverWritesPastIt) {
    EmissionScene scene{{150, 0, 0}, {150, 0, 200}};
    // Leaves ten free slots for 4000 particles that would emit far more, so the count must stop at
    // the limit and the bytes beyond must stay untouched. The second run starts with a full list,
    // where nothing may be added.
    scene.existing = kMaxWhitewater - 10;
    GpuBackend counts;
    const std::vector<WhitewaterParticle> all = Emit(scene, &counts);
    EXPECT_EQ(counts.whitewaterCount, kMaxWhitewater);
    for (size_t n = kMaxWhitewater - 10; n < kMaxWhitewater; ++n) {
        EXPECT_EQ(all[n].age, 0.0f) << n;
    }
    for (size_t n = kMaxWhitewater; n < all.size(); ++n) {
        ASSERT_TRUE(HoldsSentinel(all[n])) << n;
    }
    scene.existing = kMaxWhitewater;
    Emit(scene, &counts);
    EXPECT_EQ(counts.whitewaterCount, kMaxWhitewater);
}

}  // namespace
}  // namespace df
