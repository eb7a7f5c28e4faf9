/*
 * Drives a CPU liquid solver through its whitewater steps and checks the foam, spray and bubble
 * records that come out. Emission tests place liquid particles, call EmitWhitewater and compare
 * the number and types of new records with a worked chance, using tolerances because the draws are
 * random. Advection tests seed the record list by hand, call AdvectWhitewater and read the list
 * back, so they need no emission first. The contact tests at the end call ResolveColliderContact
 * on a hand-made grid, or bin triangles and then mark cells, in that order. Each solver comes
 * fresh from MakeSolver, which is why random state and counters have known starting values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "solver/ColliderContact.h"
#include "solver/ExternalForces.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "tests/solver/WhitewaterScenes.h"

namespace df {
namespace {

using whitewater_scenes::FillCellsBelow;

// Each call builds a new solver, so nothing carries over between tests or between the passes of a
// loop. Initialisation is checked with EXPECT inside the shared helper, so a failed Init is
// reported but does not end the test.
std::unique_ptr<LiquidSolver> MakeSolver(bool closedTop = false) {
    return whitewater_scenes::WhitewaterSolver(closedTop);
}

// Cases give their speeds as multiples of these two values, so the excess in the chance formula
// can be read off directly: 2 x the threshold is an excess of 1. They have to agree with what the
// solver derives from the scene's scale, or every expected chance below shifts.
constexpr float kImpactSpeed = 75.0f;
constexpr float kShearSpeed = 85.0f;

WhitewaterParticle Record(Vec3 position, Vec3 velocity, uint8_t type, float age = 0.0f,
                          float life = 1.0f) {
    return whitewater_scenes::WhitewaterRecord(position, velocity, type, age, life);
}

// Replaces the particle list instead of adding to it, so a second call would drop the first batch.
// All particles are identical, which gives each sampled one the same emission chance and lets the
// tests predict a count as chance x samples.
void AddParticles(LiquidSolver& solver, size_t count, Vec3 position, Vec3 velocity) {
    Particle particle;
    particle.position = position;
    particle.velocity = velocity;
    solver.particles.assign(count, particle);
}

// Tests compare this with the size of the list to state that every record has one type.
size_t CountType(const LiquidSolver& solver, uint8_t type) {
    size_t count = 0;
    for (const WhitewaterParticle& record : solver.whitewater) {
        count += record.type == type ? 1 : 0;
    }
    return count;
}

// ---- Lifetime and switching off ----

struct LifetimeCase {
    // The three times are sums of powers of two, so age + dt is exact in float and the boundary
    // case really meets the life instead of landing just beside it.
    float age;
    float life;
    float dt;
    // True when age + dt is still below life; reaching it exactly already removes the record.
    bool kept;
};

// A short decimal number as a test name may carry it: 0.25 becomes "0p25".
std::string NameOf(float value) {
    // The stream prints at most six significant digits, so two values that differ only beyond that
    // would give the same name, and GoogleTest wants names unique within a suite.
    std::ostringstream text;
    text << value;
    std::string name = text.str();
    // GoogleTest parameter names may not hold a point or a minus sign, hence the letters: -0.5
    // becomes "m0p5".
    std::replace(name.begin(), name.end(), '.', 'p');
    std::replace(name.begin(), name.end(), '-', 'm');
    return name;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type; without it a failure would show the raw bytes of the case.
void PrintTo(const LifetimeCase& c, std::ostream* os) {
    *os << "age " << c.age << " life " << c.life << " dt " << c.dt
        << (c.kept ? " kept" : " removed");
}

class WhitewaterLifetime : public testing::TestWithParam<LifetimeCase> {};

TEST_P(WhitewaterLifetime, RemovedInTheSubstepItsAgeReachesItsLife) {
    auto solver = MakeSolver();
    const LifetimeCase c = GetParam();
    solver->whitewater = {Record({0, 0, 10}, {0, 0, 0}, kSpray, c.age, c.life)};
    solver->AdvectWhitewater(c.dt, nullptr, nullptr);
    // ASSERT rather than EXPECT, because the next check reads element 0 and must not run on an
    // empty list.
    ASSERT_EQ(solver->whitewater.size(), c.kept ? 1u : 0u);
    if (c.kept) {
        // Exact comparison is fine here: 0.5 + 0.25 is 0.75 without rounding.
        EXPECT_EQ(solver->whitewater[0].age, c.age + c.dt);
    }
}

// In order: 0.5 + 0.25 = 0.75 stays below 1; 0.75 + 0.25 hits 1 exactly and goes; 0.875 + 0.25 =
// 1.125 overshoots; and a newborn record whose life equals one substep goes in its first.
INSTANTIATE_TEST_SUITE_P(Ages, WhitewaterLifetime,
                         testing::Values(LifetimeCase{0.5f, 1.0f, 0.25f, true},
                                         LifetimeCase{0.75f, 1.0f, 0.25f, false},
                                         LifetimeCase{0.875f, 1.0f, 0.25f, false},
                                         LifetimeCase{0.0f, 0.125f, 0.125f, false}),
                         [](const testing::TestParamInfo<LifetimeCase>& info) {
                             const LifetimeCase& c = info.param;
                             // The first case is named "Age0p5Life1Step0p25".
                             return "Age" + NameOf(c.age) + "Life" + NameOf(c.life) + "Step" +
                                    NameOf(c.dt);
                         });

TEST(Whitewater, OffEmptiesTheRecordsAndLeavesTheRandomStateAlone) {
    auto solver = MakeSolver();
    solver->settings.whitewaterOn = false;
    // At 1000 units/s this liquid is far above the shear speed and would emit plenty if whitewater
    // were on, so the unchanged state below is down to the switch.
    AddParticles(*solver, 4000, {0, 0, 10}, {1000, 0, 0});
    solver->whitewater = {Record({0, 0, 10}, {0, 0, 0}, kFoam)};
    solver->EmitWhitewater(1.0f / 30.0f);
    // 1337 is the state of a fresh solver. Any draw would advance it and change every later random
    // result, so a switched-off feature must not touch it.
    EXPECT_EQ(solver->rngState, 1337u);
    EXPECT_EQ(solver->emitCounter, 0);
    solver->AdvectWhitewater(0.01f, nullptr, nullptr);
    // Checked only after both calls, so the test does not fix which of the two empties the list.
    EXPECT_TRUE(solver->whitewater.empty());
}

// ---- Emission ----

TEST(WhitewaterEmission, FullListDrawsNothing) {
    auto solver = MakeSolver();
    AddParticles(*solver, 4000, {0, 0, 10}, {1000, 0, 0});
    // Not one slot is free, so emission has to stop before its first draw: both the random state
    // and the pass counter keep their starting values. Compare the next test, where ten free slots
    // are enough for the pass to count.
    solver->whitewater.assign(kMaxWhitewater, Record({0, 0, 10}, {}, kFoam));
    solver->EmitWhitewater(1.0f / 30.0f);
    EXPECT_EQ(solver->whitewater.size(), kMaxWhitewater);
    EXPECT_EQ(solver->rngState, 1337u);
    EXPECT_EQ(solver->emitCounter, 0);
}

TEST(WhitewaterEmission, MergeStopsAtTheCap) {
    auto solver = MakeSolver();
    // A quarter of these are sampled, 10,000, and at the capped chance of 0.35 about 3,500 records
    // compete for the ten free slots.
    AddParticles(*solver, 40000, {0, 0, 10}, {1000, 0, 0});
    solver->whitewater.assign(kMaxWhitewater - 10, Record({0, 0, 10}, {}, kFoam));
    solver->EmitWhitewater(1.0f / 30.0f);
    EXPECT_EQ(solver->whitewater.size(), kMaxWhitewater);
    EXPECT_EQ(solver->emitCounter, 1);
}

// Emission chance by shear against a still grid, in air: the share of the
// sampled particles that spawn a record.
struct ShearCase {
    float speedOverShear;
    // Per sampled particle, not per particle in the list.
    double chance;
};

void PrintTo(const ShearCase& c, std::ostream* os) {
    *os << "speed " << c.speedOverShear << " x shear speed, chance " << c.chance;
}

class WhitewaterShear : public testing::TestWithParam<ShearCase> {};

TEST_P(WhitewaterShear, ChanceGrowsWithShearAboveTheShearSpeed) {
    auto solver = MakeSolver();
    const size_t count = 160000;
    AddParticles(*solver, count, {0, 0, 10}, {GetParam().speedOverShear * kShearSpeed, 0, 0});
    solver->EmitWhitewater(1.0f / 30.0f);
    // One particle in four is sampled, so 160,000 particles give 40,000 samples.
    const double samples = double(count) / 4.0;
    const double expected = GetParam().chance * samples;
    // The tolerance is five standard deviations of a count, roughly the square root of its mean.
    // For chance 0.1125 that is 4,500 expected, give or take about 336. The 1 under the root keeps
    // some slack when the chance is 0, where up to 6 records pass.
    EXPECT_NEAR(double(solver->whitewater.size()), expected, 5.0 * std::sqrt(expected + 1.0) + 1.0);
    // Horizontal liquid in the air spawns foam.
    EXPECT_EQ(CountType(*solver, kFoam), solver->whitewater.size());
}

INSTANTIATE_TEST_SUITE_P(Speeds, WhitewaterShear,
                         testing::Values(ShearCase{1.0f, 0.0},
                                         // (2 - 1) x 0.045 x rate 2.5
                                         ShearCase{2.0f, 0.1125},
                                         // capped at 0.35
                                         ShearCase{20.0f, 0.35}),
                         [](const testing::TestParamInfo<ShearCase>& info) {
                             return "Speed" + NameOf(info.param.speedOverShear) + "xShearSpeed";
                         });

TEST(WhitewaterEmission, ParticleNearASolidWithoutColliderEmitsNothing) {
    auto solver = MakeSolver();
    // x = -8.5 lies one cell from the closed wall's boundary cells.
    AddParticles(*solver, 4000, {-8.5f, 0, 10}, {20 * kShearSpeed, 0, 0});
    // The particles sit in cell (1, 10, 10), so this makes their direct neighbour solid while no
    // collider mark is set anywhere.
    solver->cellType[size_t(solver->CellIndex(0, 10, 10))] = 2;
    solver->EmitWhitewater(1.0f / 30.0f);
    EXPECT_TRUE(solver->whitewater.empty());
    // The pass did run; the particles were turned down one by one, not skipped by an early return
    // as with a full list.
    EXPECT_EQ(solver->emitCounter, 1);
}

// Impacts on a still collider that marks every cell: chance (L - Si) / Si x
// 0.06 x 2.5 up to 0.4; the type follows where the record is born.
struct ImpactCase {
    // Also becomes the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    Vec3 velocity;
    // Fills the grid up to z = 15, which puts the particles at z = 10 well inside the liquid.
    bool liquidAbove;
    double chance;
    uint8_t onlyType;  // 255: foam and bubbles mixed
};

void PrintTo(const ImpactCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterImpact : public testing::TestWithParam<ImpactCase> {};

TEST_P(WhitewaterImpact, SpawnsByImpactSpeed) {
    auto solver = MakeSolver();
    // The mark alone makes a cell count as touched by a collider. The collider velocities stay at
    // zero, so the particle's whole speed is impact speed.
    std::fill(solver->colliderCellMark.begin(), solver->colliderCellMark.end(), 1);
    if (GetParam().liquidAbove) {
        FillCellsBelow(*solver, 15.0f);
    }
    const size_t count = 160000;
    AddParticles(*solver, count, {0, 0, 10}, GetParam().velocity);
    solver->EmitWhitewater(1.0f / 30.0f);
    // At 150 units/s this is 0.15 x 40,000 = 6,000 records. That speed also exceeds the shear
    // speed, but a shear share added on top would be some 3,400 more and miss the tolerance of
    // about 388: near a collider only the impact chance counts.
    const double expected = GetParam().chance * double(count) / 4.0;
    EXPECT_NEAR(double(solver->whitewater.size()), expected, 5.0 * std::sqrt(expected) + 1.0);
    if (GetParam().onlyType != 255) {
        EXPECT_EQ(CountType(*solver, GetParam().onlyType), solver->whitewater.size());
    } else {
        // A quarter of the records foam, the rest are bubbles.
        const double foam = double(CountType(*solver, kFoam));
        // With about 6,000 records the share scatters by roughly 0.006, so 0.03 leaves more than
        // five standard deviations.
        EXPECT_NEAR(foam / double(solver->whitewater.size()), 0.25, 0.03);
        EXPECT_EQ(CountType(*solver, kSpray), 0u);
    }
}

// FastRisingInAir and FastLevelInAir have the same speed and differ only in direction, so it is
// the upward motion that turns foam into spray. For Capped, 19 x 0.15 = 2.85 is cut to 0.4.
INSTANTIATE_TEST_SUITE_P(
    Impacts, WhitewaterImpact,
    testing::Values(
        // 1.4 Si below the surface: bubbles only.
        ImpactCase{"SlowUnderwater", {1.4f * kImpactSpeed, 0, 0}, true, 0.4 * 0.06 * 2.5, kBubble},
        ImpactCase{"FastUnderwater", {2.0f * kImpactSpeed, 0, 0}, true, 0.06 * 2.5, 255},
        // Rising at 150 units/s above the fast speed 120: spray.
        ImpactCase{"FastRisingInAir", {0, 0, 2.0f * kImpactSpeed}, false, 0.06 * 2.5, kSpray},
        ImpactCase{"FastLevelInAir", {2.0f * kImpactSpeed, 0, 0}, false, 0.06 * 2.5, kFoam},
        ImpactCase{"Capped", {20.0f * kImpactSpeed, 0, 0}, false, 0.4, kFoam}),
    [](const testing::TestParamInfo<ImpactCase>& info) { return std::string(info.param.name); });

TEST(WhitewaterEmission, RecordsDoNotDependOnTheThreadCount) {
    // 80,000 particles give 79 blocks of 256 samples: more than the 64 items the
    // pool hands out per claim, so the work really is split.
    auto emit = [](int32_t participants) {
        ThreadPool pool(participants);
        auto solver = MakeSolver();
        solver->workerPool = &pool;
        FillCellsBelow(*solver, 8.0f);
        solver->particles.resize(80000);
        for (size_t i = 0; i < solver->particles.size(); ++i) {
            Particle& p = solver->particles[i];
            // A fixed formula instead of a random source, so both runs get identical particles.
            // Heights run from 2 to 14 around the surface at 8, which brings births both in liquid
            // and in air.
            const float t = float(i) * 0.618034f;
            p.position = {std::fmod(t * 13.0f, 16.0f) - 8.0f, std::fmod(t * 7.0f, 16.0f) - 8.0f,
                          2.0f + std::fmod(t * 3.0f, 12.0f)};
            p.velocity = {std::fmod(t * 101.0f, 400.0f) - 200.0f, 0.0f,
                          std::fmod(t * 37.0f, 300.0f) - 100.0f};
            // Ids go up to 299, more than the 8-bit id of a record can hold; the last check below
            // covers that.
            p.liquidId = uint16_t(i % 300);
        }
        solver->EmitWhitewater(1.0f / 30.0f);
        // The second pass starts from the random state and the records the first one left, so a
        // difference in either would show up as well.
        solver->EmitWhitewater(1.0f / 30.0f);
        // The pool is a local and dies when the lambda returns, while the solver lives on in the
        // caller; the pointer must be cleared first.
        solver->workerPool = nullptr;
        return solver;
    };
    const auto serial = emit(1);
    const auto pooled = emit(4);
    ASSERT_GT(serial->whitewater.size(), 1000u);
    ASSERT_EQ(serial->whitewater.size(), pooled->whitewater.size());
    // Compares bytes, so the order of the records has to match too, not just the set of them.
    EXPECT_EQ(std::memcmp(serial->whitewater.data(), pooled->whitewater.data(),
                          serial->whitewater.size() * sizeof(WhitewaterParticle)),
              0);
    EXPECT_EQ(serial->rngState, pooled->rngState);
    EXPECT_EQ(serial->emitCounter, 2);
    uint8_t highestId = 0;
    for (const WhitewaterParticle& record : serial->whitewater) {
        highestId = std::max(highestId, record.liquidId);
    }
    EXPECT_EQ(highestId, 255);
}

TEST(WhitewaterEmission, BirthWalkStaysOnTheParticlesSideOfACollider) {
    // A still sheet across the domain at z = 8, and liquid plunging onto it
    // from just above: every record starts above the sheet, at least the
    // contact radius 0.16 away, no longer moving into it.
    auto solver = MakeSolver();
    const std::vector<ColliderTri> sheet{{{-10, -10, 8}, {10, -10, 8}, {10, 10, 8}, {}},
                                         {{-10, -10, 8}, {10, 10, 8}, {-10, 10, 8}, {}}};
    // Both calls are needed: the marks turn the plunge into an impact, and the bins let the birth
    // walk find the sheet's triangles.
    solver->BinColliderTriangles(sheet);
    solver->MarkColliderCells(sheet);
    // In one frame this liquid would travel about 67 units, yet only 0.44 separate it from contact
    // at z = 8.16, so nearly every birth time ends at the sheet.
    AddParticles(*solver, 8000, {0.3f, -0.2f, 8.6f}, {0, 0, -2000});
    solver->EmitWhitewater(1.0f / 30.0f);
    ASSERT_GT(solver->whitewater.size(), 100u);
    size_t stopped = 0;
    for (const WhitewaterParticle& record : solver->whitewater) {
        EXPECT_GE(record.position.z, 8.16f - 1e-4f);
        // Those born late in the frame reached the sheet and were stopped.
        if (record.position.z < 8.17f) {
            EXPECT_NEAR(record.velocity.z, 0.0f, 1e-3f);
            ++stopped;
        }
    }
    EXPECT_GT(stopped, solver->whitewater.size() / 2);
}

TEST(WhitewaterAdvection, PathsPullOnlyWithBothListsGiven) {
    // A path along +x through the record at 100 units/s, without gravity.
    std::vector<PathFollowDesc> paths(1);
    paths[0].segCount = 1;
    paths[0].speed = 100.0f;
    paths[0].closed = 1;
    std::vector<PathFollowSeg> segments(1);
    segments[0].start = {-8, 0, 10};
    segments[0].end = {8, 0, 10};
    segments[0].dir = {1, 0, 0};
    const float dt = 0.01f;
    // The expected value comes from the same force function, so this test covers how advection
    // applies the pull, not the force model itself.
    const Vec3 pull = PathFollowForce({0, 0, 10}, {}, 0, paths, segments, {});
    // With a zero pull both passes of the loop would agree and prove nothing.
    ASSERT_GT(pull.x, 0.0f);
    const std::vector<PathFollowSeg> noSegments;
    for (const bool both : {true, false}) {
        auto solver = MakeSolver();
        solver->settings.gravity = 0.0f;
        solver->whitewater = {Record({0, 0, 10}, {0, 0, 0}, kSpray)};
        // The second pass hands over an empty segment list, not a null pointer; paths without
        // segments must pull nothing.
        solver->AdvectWhitewater(dt, &paths, both ? &segments : &noSegments);
        ASSERT_EQ(solver->whitewater.size(), 1u);
        // No damping factor appears in the product, so the pull of a substep must be added after
        // that substep's damping.
        EXPECT_FLOAT_EQ(solver->whitewater[0].velocity.x, both ? pull.x * dt : 0.0f);
    }
}

// ---- Advection: walls and solids ----

struct WallCase {
    const char* name;
    uint8_t type;
    Vec3 position;
    Vec3 velocity;
    bool closedTop;
    // Only the component on the tested axis is read; the others are fillers.
    Vec3 expectedPosition;  // the bound on the axis
    // 0, 1 or 2 for x, y or z.
    int axis;
    float expectedVelocity;  // along the axis after the bounce, before damping
};

void PrintTo(const WallCase& c, std::ostream* os) {
    *os << c.name;
}

class WhitewaterWalls : public testing::TestWithParam<WallCase> {};

TEST_P(WhitewaterWalls, BouncesByType) {
    const WallCase c = GetParam();
    auto solver = MakeSolver(c.closedTop);
    // Zero gravity keeps the velocities exactly as the bounce leaves them.
    solver->settings.gravity = 0.0f;
    solver->whitewater = {Record(c.position, c.velocity, c.type)};
    solver->AdvectWhitewater(0.01f, nullptr, nullptr);
    ASSERT_EQ(solver->whitewater.size(), 1u);
    const WhitewaterParticle& record = solver->whitewater[0];
    // Spray keeps about 99.5 % of its speed over this substep, foam about 97.5 %, so a spray
    // bounce expected at -20 is measured near -19.9.
    const float damping = c.type == kSpray ? std::exp(-0.5f * 0.01f) : std::exp(-2.5f * 0.01f);
    const float velocity[3] = {record.velocity.x, record.velocity.y, record.velocity.z};
    EXPECT_NEAR(velocity[c.axis], c.expectedVelocity * damping, 1e-3f);
    // The record never passes the bound and, after a bounce, moves back from
    // it for the rest of the substep (less than one 0.35-cell step).
    const float position[3] = {record.position.x, record.position.y, record.position.z};
    const float bound[3] = {c.expectedPosition.x, c.expectedPosition.y, c.expectedPosition.z};
    const float toward[3] = {c.velocity.x, c.velocity.y, c.velocity.z};
    // Distance past the bound, signed along the original direction of travel, so one pair of
    // checks serves upper and lower walls alike.
    const float beyond = (position[c.axis] - bound[c.axis]) * (toward[c.axis] > 0 ? 1.0f : -1.0f);
    EXPECT_LE(beyond, 1e-5f);
    EXPECT_GE(beyond, -0.35f);
}

// Bounds: x and y within +-8.75 (1.25 cells inside the grid), z from 1.25,
// up to 18.75 under a closed top.
INSTANTIATE_TEST_SUITE_P(Walls, WhitewaterWalls,
                         testing::Values(WallCase{"FoamStopsAtSideWall",
                                                  kFoam,
                                                  {8.5f, 0, 10},
                                                  {100, 0, 0},
                                                  false,
                                                  {8.75f, 0, 0},
                                                  0,
                                                  0.0f},
                                         WallCase{"SprayBouncesOffSideWall",
                                                  kSpray,
                                                  {8.5f, 0, 10},
                                                  {100, 0, 0},
                                                  false,
                                                  {8.75f, 0, 0},
                                                  0,
                                                  -20.0f},
                                         WallCase{"SprayBouncesOffTop",
                                                  kSpray,
                                                  {0, 0, 18.5f},
                                                  {0, 0, 100},
                                                  true,
                                                  {0, 0, 18.75f},
                                                  2,
                                                  -20.0f},
                                         WallCase{"FoamBouncesOffTop",
                                                  kFoam,
                                                  {0, 0, 18.5f},
                                                  {0, 0, 100},
                                                  true,
                                                  {0, 0, 18.75f},
                                                  2,
                                                  -20.0f},
                                         WallCase{"SprayStopsFallingOnFloor",
                                                  kSpray,
                                                  {0, 0, 1.5f},
                                                  {0, 0, -100},
                                                  false,
                                                  {0, 0, 1.25f},
                                                  2,
                                                  0.0f}),
                         [](const testing::TestParamInfo<WallCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WhitewaterAdvection, SolidCellsRemoveRecordsOnlyWithoutBinnedTriangles) {
    for (const bool binned : {false, true}) {
        auto solver = MakeSolver();
        solver->settings.gravity = 0.0f;
        // A record standing in a solid cell, as a collider would leave it.
        solver->cellType[size_t(solver->CellIndex(10, 10, 10))] = 2;
        if (binned) {
            // A far-away triangle: bins exist but none reaches the record.
            solver->colliderTris = {{{-9, -9, 1}, {-8, -9, 1}, {-9, -8, 1}, {}}};
            // A cell's triangles lie between its own offset and the next one, which is why there
            // is one entry more than cells. All zeros means every cell has an empty range.
            solver->cellTriOffsets.assign(size_t(solver->CellCount()) + 1, 0);
            solver->cellTriIndices.clear();
        }
        solver->whitewater = {Record({0.5f, 0.5f, 10.5f}, {0, 0, 0}, kSpray)};
        solver->AdvectWhitewater(0.01f, nullptr, nullptr);
        // Once bins exist, contact is left to the triangles and the cell type no longer removes a
        // record; without them the solid cell does.
        EXPECT_EQ(solver->whitewater.size(), binned ? 1u : 0u) << "binned " << binned;
    }
}

TEST(WhitewaterAdvection, RecordLeavingThroughOpenTopIsRemoved) {
    auto solver = MakeSolver();
    solver->settings.gravity = 0.0f;
    // The first record moves one unit in the substep, from 19.9 to 20.9, past the open top at 20.
    // The NAN one must go as well, although NAN compares false with any bound.
    solver->whitewater = {Record({0, 0, 19.9f}, {0, 0, 100}, kSpray),
                          Record({0, 0, 10}, {0, 0, 0}, kSpray),
                          Record({NAN, 0, 10}, {0, 0, 0}, kSpray)};
    solver->AdvectWhitewater(0.01f, nullptr, nullptr);
    ASSERT_EQ(solver->whitewater.size(), 1u);
    EXPECT_EQ(solver->whitewater[0].position.z, 10.0f);
}

// ---- Collider contact and marks ----

// One floor triangle at z = 5 under the middle of the grid, binned by hand
// into every cell.
struct FloorScene {
    std::vector<ColliderTri> triangles{{{-10, -10, 5}, {10, -10, 5}, {0, 10, 5}, {}}};
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> indices;
    // The count must match the 20 x 20 x 20 grid given in Resolve. Cell c gets the range from c to
    // c + 1, one entry, and that entry is index 0, the floor triangle.
    explicit FloorScene(int64_t cells) {
        offsets.resize(size_t(cells) + 1);
        indices.assign(size_t(cells), 0);
        for (int64_t c = 0; c <= cells; ++c) {
            offsets[size_t(c)] = uint32_t(c);
        }
    }
    // Velocity may be null when only the position matters. The last argument of the call is the
    // contact radius, 0.16.
    void Resolve(const Vec3& previous, Vec3& point, Vec3* velocity, bool sweep) const {
        ResolveColliderContact(previous, point, velocity,
                               GridShape{20, 20, 20, 1.0f, {-10, -10, 0}}, triangles, offsets,
                               indices, sweep, 0.16f);
    }
};

TEST(ResolveColliderContact, CrossingPointGoesBackToItsSide) {
    const FloorScene scene(20 * 20 * 20);
    Vec3 point(0.5f, 0.5f, 4.7f);
    Vec3 velocity(1, 2, -30);
    scene.Resolve({0.5f, 0.5f, 5.3f}, point, &velocity, true);
    // The move from 5.3 to 4.7 crosses the floor, so the point returns to the upper side, one
    // radius off: 5 + 0.16. Only the velocity into the floor is lost; the part along it stays.
    EXPECT_NEAR(point.z, 5.16f, 1e-5f);
    EXPECT_EQ(velocity, Vec3(1, 2, 0));
}

TEST(ResolveColliderContact, ClosePointIsPushedToTheRadius) {
    const FloorScene scene(20 * 20 * 20);
    Vec3 point(0.5f, 0.5f, 4.9f);
    // The same variable is passed as previous and current point, so there is no path to sweep and
    // the side is taken from where the point stands: 0.1 below the floor, it is pushed further
    // down to 5 - 0.16 = 4.84.
    scene.Resolve(point, point, nullptr, false);
    EXPECT_NEAR(point.z, 4.84f, 1e-5f);
    Vec3 far(0.5f, 0.5f, 6.0f);
    scene.Resolve(far, far, nullptr, false);
    EXPECT_EQ(far, Vec3(0.5f, 0.5f, 6.0f));
}

TEST(ResolveColliderContact, IgnoresIndicesOutsideTheList) {
    FloorScene scene(20 * 20 * 20);
    // The list holds a single triangle, so index 7 is out of range in every cell. The point would
    // otherwise be pushed to 4.84 as in the test above.
    std::fill(scene.indices.begin(), scene.indices.end(), 7u);
    Vec3 point(0.5f, 0.5f, 4.9f);
    scene.Resolve(point, point, nullptr, false);
    EXPECT_EQ(point, Vec3(0.5f, 0.5f, 4.9f));
}

TEST(MarkColliderCells, KeepsTheFastestTriangleAndSkipsUnchangedBins) {
    auto solver = MakeSolver();
    const ColliderTri slow{{-2, -2, 5}, {2, -2, 5}, {0, 2, 5}, {10, 0, 0}};
    const ColliderTri fast{{-2, -2, 5.2f}, {2, -2, 5.2f}, {0, 2, 5.2f}, {0, -30, 0}};
    const std::vector<ColliderTri> colliders{slow, fast};
    solver->BinColliderTriangles(colliders);
    solver->MarkColliderCells(colliders);
    // This cell spans z from 5 to 6 and so contains both triangles; the speeds are 10 and 30, and
    // the cell keeps the velocity of the second.
    const size_t middle = size_t(solver->CellIndex(10, 10, 5));
    EXPECT_EQ(solver->colliderCellMark[middle], 1);
    EXPECT_EQ(solver->colliderCellVelocity[middle], Vec3(0, -30, 0));
    EXPECT_EQ(solver->colliderCellMark[size_t(solver->CellIndex(10, 10, 8))], 0);
    EXPECT_TRUE(solver->colliderMarkValid);

    // Same bins: the marks stay as they are, even if someone cleared one.
    solver->colliderCellMark[middle] = 0;
    // The cleared mark is a probe: a rebuild would set it back to 1, so finding 0 afterwards shows
    // that the marking was skipped.
    solver->BinColliderTriangles(colliders);
    solver->MarkColliderCells(colliders);
    EXPECT_EQ(solver->colliderCellMark[middle], 0);
}

}  // namespace
}  // namespace df
