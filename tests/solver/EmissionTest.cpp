#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "solver/LiquidSolver.h"
#include "solver/ViscousEmitRates.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::BoxSource;
using testing::CubeMesh;
using testing::MakeSolver;
using testing::ScopedTuningFile;
using testing::SphereSource;

constexpr float kDt = 1.0f / 300.0f;

std::map<int64_t, int> CountPerCell(const LiquidSolver& s) {
    std::map<int64_t, int> counts;
    for (const Particle& p : s.particles) {
        const int32_t i = int32_t(std::floor((p.position.x - s.origin.x) / s.dx));
        const int32_t j = int32_t(std::floor((p.position.y - s.origin.y) / s.dx));
        const int32_t k = int32_t(std::floor((p.position.z - s.origin.z) / s.dx));
        ++counts[s.CellIndex(i, j, k)];
    }
    return counts;
}

TEST(Emission, InactiveSourcesAddNothingAndKeepTheDefaultLimit) {
    auto s = MakeSolver(16, 16, 16);
    struct Case {
        const char* name;
        std::vector<EmitterDesc> emitters;
    };
    EmitterDesc mesh = BoxSource(Vec3(0, 0, 8), Vec3(2, 2, 2), 0.001f);
    mesh.mesh = true;
    mesh.triangles = CubeMesh(Vec3(-2, -2, 6), Vec3(2, 2, 10));
    const Case cases[] = {
        {"no emitters", {}},
        {"box at 0.001", {BoxSource(Vec3(0, 0, 8), Vec3(2, 2, 2), 0.001f)}},
        {"sphere at 0", {SphereSource(Vec3(0, 0, 8), 2, 0.0f)}},
        {"mesh at 0.001", {mesh}},
        {"negative flow", {BoxSource(Vec3(0, 0, 8), Vec3(2, 2, 2), -3.0f)}},
    };
    for (const Case& c : cases) {
        std::vector<Particle> candidates(3);
        int32_t limit = -1;
        s->emitAccum.assign(c.emitters.size(), 0.7f);
        const uint32_t rngBefore = s->rngState;
        s->BuildEmissionCandidates(c.emitters, kDt, candidates, limit, 1.0f);
        EXPECT_TRUE(candidates.empty()) << c.name;
        EXPECT_EQ(limit, 4) << c.name;
        EXPECT_EQ(s->rngState, rngBefore) << c.name;
        for (float accumulated : s->emitAccum) {
            EXPECT_EQ(accumulated, 0.0f) << c.name;
        }
    }
}

TEST(Emission, PerCellLimitFollowsTheStrongestSource) {
    auto s = MakeSolver(16, 16, 16);
    auto meshSource = [](float flow) {
        EmitterDesc e = BoxSource(Vec3(0, 0, 8), Vec3(1, 1, 1), flow);
        e.mesh = true;
        e.triangles = CubeMesh(Vec3(-1, -1, 7), Vec3(1, 1, 9));
        return e;
    };
    struct Case {
        std::vector<EmitterDesc> emitters;
        int32_t limit;
    };
    const Case cases[] = {
        {{meshSource(0.2f)}, 3},    // flow raised to 0.5: lround(3)
        {{meshSource(1.0f)}, 6},    // lround(6)
        {{meshSource(1.3f)}, 8},    // lround(7.8)
        {{meshSource(1.65f)}, 10},  // lround(9.9)
        {{meshSource(4.0f)}, 10},   // flow capped at 1.65
        {{BoxSource(Vec3(0, 0, 8), Vec3(1, 1, 1))}, 8},
        {{meshSource(0.5f), SphereSource(Vec3(0, 0, 8), 1)}, 8},
        {{meshSource(1.65f), SphereSource(Vec3(0, 0, 8), 1)}, 10},
    };
    for (const Case& c : cases) {
        std::vector<Particle> candidates;
        int32_t limit = 0;
        s->BuildEmissionCandidates(c.emitters, kDt, candidates, limit, 1.0f);
        EXPECT_EQ(limit, c.limit) << "flow " << c.emitters[0].flow;
    }
}

TEST(Emission, BoxFillsOneParticlePerHalfCellAndRefillsOnlyWhatLeft) {
    auto s = MakeSolver(16, 16, 16);
    const std::vector<EmitterDesc> box = {BoxSource(Vec3(0, 0, 8), Vec3(2, 2, 2))};
    s->EmitSourceParticles(box, kDt, 1.0f);
    // A 4 x 4 x 4-cell box: 8 x 8 x 8 half-cells, one candidate in each.
    ASSERT_EQ(s->particles.size(), 512u);
    std::map<int64_t, int> halfCells;
    for (const Particle& p : s->particles) {
        // Jitter stays in the middle half of each half-cell (plus the fall
        // of at most one substep).
        const float hx = (p.position.x - s->origin.x) / (0.5f * s->dx);
        const float frac = hx - std::floor(hx);
        EXPECT_GE(frac, 0.25f);
        EXPECT_LE(frac, 0.75f);
        EXPECT_LE(std::fabs(p.position.x), 2.0f);
        EXPECT_LE(std::fabs(p.position.z - 8.0f), 2.0f);
        const int64_t half = int64_t(std::floor(hx)) +
                             1000 * int64_t(std::floor((p.position.y - s->origin.y) * 2)) +
                             1000000 * int64_t(std::floor((p.position.z - s->origin.z) * 2));
        ++halfCells[half];
    }
    EXPECT_EQ(halfCells.size(), 512u);
    for (const auto& [cell, count] : CountPerCell(*s)) {
        EXPECT_EQ(count, 8) << cell;
    }

    // Full cells take nothing more; a cell that lost particles is refilled to 8.
    s->EmitSourceParticles(box, kDt, 1.0f);
    EXPECT_EQ(s->particles.size(), 512u);
    const int64_t emptied = CountPerCell(*s).begin()->first;
    std::erase_if(s->particles, [&](const Particle& p) {
        const int32_t i = int32_t(std::floor((p.position.x - s->origin.x) / s->dx));
        const int32_t j = int32_t(std::floor((p.position.y - s->origin.y) / s->dx));
        const int32_t k = int32_t(std::floor((p.position.z - s->origin.z) / s->dx));
        return s->CellIndex(i, j, k) == emptied;
    });
    ASSERT_EQ(s->particles.size(), 504u);
    s->EmitSourceParticles(box, kDt, 1.0f);
    EXPECT_EQ(s->particles.size(), 512u);
    EXPECT_EQ(CountPerCell(*s)[emptied], 8);
}

// A source's first fill builds as many candidates as it makes particles:
// once they are particles, the candidates' storage is given back instead of
// doubling the fill for the rest of the run, and the refill that follows
// builds afresh what it needs.
TEST(Emission, AFillDoesNotKeepItsCandidatesBesideItsParticles) {
    auto s = MakeSolver(48, 48, 24);
    const std::vector<EmitterDesc> block = {BoxSource(Vec3(0, 0, 6), Vec3(20, 20, 5))};
    s->EmitSourceParticles(block, kDt, 1.0f);
    // 40 x 40 x 10 cells, eight half-cells each.
    ASSERT_EQ(s->particles.size(), 128000u);
    EXPECT_EQ(s->emitCandidates.capacity(), 0u);
    EXPECT_EQ(s->emitFilter.candidateCells.capacity(), 0u);

    const size_t full = s->particles.size();
    s->particles.resize(full - 5000);
    s->EmitSourceParticles(block, kDt, 1.0f);
    EXPECT_EQ(s->particles.size(), full);
    EXPECT_EQ(CountPerCell(*s).size(), 16000u);
}

TEST(Emission, SolidCellsTakeNoParticles) {
    auto s = MakeSolver(16, 16, 16);
    std::fill(s->cellType.begin(), s->cellType.end(), uint8_t(2));
    s->EmitSourceParticles({BoxSource(Vec3(0, 0, 8), Vec3(2, 2, 2))}, kDt, 1.0f);
    EXPECT_TRUE(s->particles.empty());
}

TEST(Emission, HalfFlowShrinksSlowsAndThinsTheSource) {
    auto s = MakeSolver(32, 32, 32);
    const Vec3 velocity(10, 0, 0);
    std::vector<Particle> candidates;
    int32_t limit = 0;
    s->BuildEmissionCandidates({BoxSource(Vec3(0, 0, 16), Vec3(8, 8, 8), 0.5f, velocity)}, kDt,
                               candidates, limit, 1.0f);
    // 0.707 x 8 = 5.66: the lattice inside spans 22 or 23 half-cells per axis.
    const float shrunk = 8.0f * std::sqrt(0.5f);
    float widest = 0.0f;
    for (const Particle& p : candidates) {
        EXPECT_FLOAT_EQ(p.velocity.x, 8.5f);  // 0.7 + 0.3 x 0.5 = 0.85
        widest = std::max(widest, std::fabs(p.position.y));
    }
    EXPECT_LE(widest, shrunk);
    EXPECT_GT(widest, shrunk - 0.5f);
    // 22^3 lattice points in the shrunk box, each kept with probability 0.675.
    const double kept = double(candidates.size()) / (22.0 * 22.0 * 22.0);
    EXPECT_NEAR(kept, 0.675, 0.03);
}

TEST(Emission, DrawsFollowTheFixedOrderAndCount) {
    // A box of one cell: a 2 x 2 x 2 lattice inside, and the ranges reach one
    // half-cell further on the upper side of each axis (3 x 3 x 3 = 27 points,
    // 8 kept). Three jitter draws per point, one birth draw per kept point.
    auto s = MakeSolver(16, 16, 16);
    std::vector<Particle> candidates;
    int32_t limit = 0;
    s->BuildEmissionCandidates({BoxSource(Vec3(0.5f, 0.5f, 8.5f), Vec3(0.5f, 0.5f, 0.5f))}, kDt,
                               candidates, limit, 1.0f);
    ASSERT_EQ(candidates.size(), 8u);
    LiquidSolver reference;
    for (int draw = 0; draw < 27 * 3 + 8; ++draw) {
        reference.NextRandom();
    }
    EXPECT_EQ(s->rngState, reference.rngState);

    // And the same emitters on a fresh solver give the same bytes.
    auto again = MakeSolver(16, 16, 16);
    std::vector<Particle> second;
    again->BuildEmissionCandidates({BoxSource(Vec3(0.5f, 0.5f, 8.5f), Vec3(0.5f, 0.5f, 0.5f))}, kDt,
                                   second, limit, 1.0f);
    ASSERT_EQ(second.size(), candidates.size());
    EXPECT_EQ(std::memcmp(second.data(), candidates.data(), second.size() * sizeof(Particle)), 0);
}

TEST(Emission, CandidatesAreClampedOffClosedWalls) {
    SolverSettings closed;
    auto s = MakeSolver(16, 16, 16, 1.0f, closed);
    std::vector<Particle> candidates;
    int32_t limit = 0;
    // A box reaching through the -x wall and the floor.
    s->BuildEmissionCandidates({BoxSource(Vec3(-8, 0, 0), Vec3(3, 3, 3))}, kDt, candidates, limit,
                               1.0f);
    ASSERT_FALSE(candidates.empty());
    float lowestX = 1e9f;
    float lowestZ = 1e9f;
    for (const Particle& p : candidates) {
        lowestX = std::min(lowestX, p.position.x);
        lowestZ = std::min(lowestZ, p.position.z);
    }
    EXPECT_FLOAT_EQ(lowestX, -8.0f + 1.02f);
    EXPECT_FLOAT_EQ(lowestZ, 1.02f);

    // An open wall clamps only to the domain.
    SolverSettings open;
    open.closedX = false;
    auto o = MakeSolver(16, 16, 16, 1.0f, open);
    EmitterDesc triangle = BoxSource(Vec3(), Vec3(1, 1, 1));
    triangle.mesh = true;
    triangle.surfaceMode = true;
    triangle.triangles = {testing::Tri(Vec3(-30, -1, 4), Vec3(-20, -1, 4), Vec3(-25, 1, 4))};
    o->BuildEmissionCandidates({triangle}, kDt, candidates, limit, 1.0f);
    ASSERT_FALSE(candidates.empty());
    for (const Particle& p : candidates) {
        EXPECT_EQ(p.position.x, -8.0f);
    }
}

TEST(Emission, MeshVolumeInsideByRayParity) {
    auto s = MakeSolver(16, 16, 16);
    EmitterDesc closed = BoxSource(Vec3(), Vec3(1, 1, 1));
    closed.mesh = true;
    closed.triangles = CubeMesh(Vec3(-2, -2, 4), Vec3(2, 2, 8));
    std::vector<Particle> candidates;
    int32_t limit = 0;
    s->BuildEmissionCandidates({closed}, kDt, candidates, limit, 1.0f);
    // 8 x 8 x 8 half-cells inside the 4-unit cube.
    EXPECT_EQ(candidates.size(), 512u);
    for (const Particle& p : candidates) {
        EXPECT_LE(std::fabs(p.position.x), 2.0f);
        EXPECT_GE(p.position.z, 4.0f - 0.01f);
        EXPECT_LE(p.position.z, 8.0f);
    }
    // Without its top face, the upward ray from inside crosses nothing.
    EmitterDesc open = closed;
    open.triangles = CubeMesh(Vec3(-2, -2, 4), Vec3(2, 2, 8), true);
    s->BuildEmissionCandidates({open}, kDt, candidates, limit, 1.0f);
    EXPECT_TRUE(candidates.empty());
    // No triangles: nothing, and no draws.
    EmitterDesc empty = closed;
    empty.triangles.clear();
    const uint32_t before = s->rngState;
    s->BuildEmissionCandidates({empty}, kDt, candidates, limit, 1.0f);
    EXPECT_TRUE(candidates.empty());
    EXPECT_EQ(s->rngState, before);
}

TEST(Emission, MeshSurfaceEmitsAlongTheNormal) {
    auto s = MakeSolver(16, 16, 16);
    EmitterDesc surface = BoxSource(Vec3(), Vec3(1, 1, 1));
    surface.mesh = true;
    surface.surfaceMode = true;
    // A 4 x 4 square facing up: area 16 / h^2 = 64 particles per stretch unit.
    surface.triangles = {testing::Tri(Vec3(-2, -2, 4), Vec3(2, -2, 4), Vec3(2, 2, 4)),
                         testing::Tri(Vec3(-2, -2, 4), Vec3(2, 2, 4), Vec3(-2, 2, 4))};
    std::vector<Particle> candidates;
    int32_t limit = 0;
    s->BuildEmissionCandidates({surface}, kDt, candidates, limit, 1.0f);
    // Normal speed 0.3 m/s = 30 units/s; |w| dt / h = 0.2, stretched to 1.
    EXPECT_EQ(candidates.size(), 64u);
    EXPECT_EQ(limit, 6);
    for (const Particle& p : candidates) {
        EXPECT_NEAR(p.velocity.z, 30.0f - 981.0f * kDt, 981.0f * kDt + 1e-3f);
        EXPECT_GE(p.position.z, 4.0f + 0.15f - 1e-3f);
    }
}

TEST(Emission, HugeSourcesAreCappedInsteadOfOverflowing) {
    auto s = MakeSolver(16, 16, 16);
    const size_t budget = size_t(64 * s->CellCount());
    EmitterDesc surface = BoxSource(Vec3(), Vec3(1, 1, 1));
    surface.mesh = true;
    surface.surfaceMode = true;
    surface.triangles = {
        testing::Tri(Vec3(-1e18f, -1e18f, 4), Vec3(1e18f, -1e18f, 4), Vec3(0, 1e18f, 4))};
    std::vector<Particle> candidates;
    int32_t limit = 0;
    s->BuildEmissionCandidates({surface}, kDt, candidates, limit, 1.0f);
    EXPECT_EQ(candidates.size(), budget);

    SolverSettings viscous;
    viscous.viscosity = 1.0f;
    auto v = MakeSolver(16, 16, 16, 1.0f, viscous);
    v->BuildEmissionCandidates({SphereSource(Vec3(0, 0, 8), 1e12f, 1.0f, Vec3(1e6f, 0, 0))}, kDt,
                               candidates, limit, 1.0f);
    EXPECT_LE(candidates.size(), budget);
    EXPECT_EQ(limit, 11);
    for (const Particle& p : candidates) {
        ASSERT_TRUE(IsFinite(p.position));
    }
}

TEST(Emission, ParticleCapStopsEverySource) {
    auto s = MakeSolver(16, 16, 16);
    EmitterDesc meshVolume = BoxSource(Vec3(), Vec3(1, 1, 1));
    meshVolume.mesh = true;
    meshVolume.triangles = CubeMesh(Vec3(-2, -2, 4), Vec3(2, 2, 8));
    EmitterDesc meshSurface = meshVolume;
    meshSurface.surfaceMode = true;
    EmitterDesc jet = SphereSource(Vec3(0, 0, 8), 3, 1.0f, Vec3(0, 0, -2000));
    const std::vector<std::pair<const char*, EmitterDesc>> sources = {
        {"box", BoxSource(Vec3(0, 0, 8), Vec3(3, 3, 3))},
        {"sphere", SphereSource(Vec3(0, 0, 8), 3)},
        {"mesh volume", meshVolume},
        {"mesh surface", meshSurface},
        {"jet", jet},
    };
    // The held particles sit in one corner cell, away from every source.
    Particle parked;
    parked.position = Vec3(-7.5f, -7.5f, 0.5f);
    s->particles.assign(kMaxParticles - 5, parked);
    uint64_t cut = 0;
    for (const auto& [name, source] : sources) {
        s->particles.resize(kMaxParticles - 5, parked);
        s->settings.viscosity = source.velocity.z != 0.0f ? 1.0f : 0.0f;
        s->EmitSourceParticles({source}, kDt, 1.0f);
        EXPECT_EQ(s->particles.size(), kMaxParticles) << name;
        // Each substep the cap cut is counted, for the run to say so.
        EXPECT_EQ(s->particleCapStops.emission, ++cut) << name;
    }
    // A full list closes every cell to a volume source before it builds.
    s->settings.viscosity = 0.0f;
    s->EmitSourceParticles({sources[0].second}, kDt, 1.0f);
    EXPECT_EQ(s->particles.size(), kMaxParticles);
    EXPECT_EQ(s->particleCapStops.emission, ++cut);
    EXPECT_EQ(s->particleCapStops.fills, 0u);
}

// Emission that the cap does not reach, and a source with nothing to emit
// at the cap, are not counted as cut; a source the cap stops is.
TEST(Emission, OnlyWhatTheCapCutIsCounted) {
    auto s = MakeSolver(16, 16, 16);
    const EmitterDesc box = BoxSource(Vec3(0, 0, 8), Vec3(3, 3, 3));
    for (int substep = 0; substep < 3; ++substep) {
        s->EmitSourceParticles({box}, kDt, 1.0f);
    }
    ASSERT_GT(s->particles.size(), 0u);
    EXPECT_FALSE(s->particleCapStops.Any());
    Particle parked;
    parked.position = Vec3(-7.5f, -7.5f, 0.5f);
    s->particles.assign(kMaxParticles, parked);
    s->EmitSourceParticles({BoxSource(Vec3(0, 0, 8), Vec3(3, 3, 3), 0.0005f)}, kDt, 1.0f);
    s->EmitSourceParticles({}, kDt, 1.0f);
    EXPECT_FALSE(s->particleCapStops.Any());
    s->EmitSourceParticles({box}, kDt, 1.0f);
    EXPECT_EQ(s->particleCapStops.emission, 1u);
}

// With the particle list full nothing can be kept: the sources take the
// draws that building every candidate takes, so the run goes on as it would,
// but hold no candidates.
TEST(Emission, AtTheCapSourcesTakeTheirDrawsWithoutHoldingCandidates) {
    const std::vector<EmitterDesc> sources = {BoxSource(Vec3(-2, 0, 8), Vec3(4, 5, 3)),
                                              SphereSource(Vec3(3, 1, 6), 3.5f, 0.6f)};
    Particle parked;
    parked.position = Vec3(-7.5f, -7.5f, 0.5f);
    auto full = MakeSolver(16, 16, 16);
    full->particles.assign(kMaxParticles, parked);
    auto open = MakeSolver(16, 16, 16);
    full->rngState = open->rngState = 777u;
    full->EmitSourceParticles(sources, kDt, 1.0f);
    open->EmitSourceParticles(sources, kDt, 1.0f);
    ASSERT_GT(open->particles.size(), 0u);
    EXPECT_EQ(full->particles.size(), kMaxParticles);
    EXPECT_EQ(full->rngState, open->rngState);
    EXPECT_EQ(full->emitCandidates.capacity(), 0u);
}

TEST(Emission, ChangingTheSourceCountResetsEveryAccumulator) {
    auto s = MakeSolver(16, 16, 16);
    std::vector<Particle> candidates;
    int32_t limit = 0;
    s->emitAccum = {0.4f, 0.6f};
    const auto box = BoxSource(Vec3(0, 0, 8), Vec3(1, 1, 1));
    s->BuildEmissionCandidates({box, box}, kDt, candidates, limit, 1.0f);
    EXPECT_EQ(s->emitAccum, (std::vector<float>{0.4f, 0.6f}));
    s->BuildEmissionCandidates({box, box, box}, kDt, candidates, limit, 1.0f);
    EXPECT_EQ(s->emitAccum, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(Emission, ViscousSourceEmitsAJet) {
    SolverSettings viscous;
    viscous.viscosity = 1.0f;
    auto s = MakeSolver(32, 32, 32, 1.0f, viscous);
    // Radius 2, flow 1: tuned speed 2 x 2 x 1 x 2.6^0 = 4 units/s along gravity.
    float speed = 0.0f;
    float area = 0.0f;
    s->ViscousEmitterSpeed(2.0f, 1.0f, speed, area);
    EXPECT_FLOAT_EQ(speed, 4.0f);
    EXPECT_FLOAT_EQ(area, std::sqrt(2.6f));

    // 0.5 half-cells per substep at this speed: one layer every other substep.
    const std::vector<EmitterDesc> jet = {SphereSource(Vec3(0, 0, 16), 2, 1.0f)};
    std::vector<Particle> candidates;
    int32_t limit = 0;
    const float dt = 0.0625f;
    s->BuildEmissionCandidates(jet, dt, candidates, limit, 1.0f);
    EXPECT_EQ(limit, 11);
    EXPECT_TRUE(candidates.empty());
    EXPECT_FLOAT_EQ(s->emitAccum[0], 0.5f);
    s->BuildEmissionCandidates(jet, dt, candidates, limit, 1.0f);
    EXPECT_FLOAT_EQ(s->emitAccum[0], 0.0f);
    ASSERT_FALSE(candidates.empty());
    for (const Particle& p : candidates) {
        EXPECT_EQ(p.velocity, Vec3(0, 0, -4.0f));
    }

    // A jet needing 100.25 layers emits 64 and keeps only the fraction.
    s->emitAccum[0] = 0.0f;
    s->BuildEmissionCandidates(jet, 100.25f * 0.5f / 4.0f, candidates, limit, 1.0f);
    EXPECT_FLOAT_EQ(s->emitAccum[0], 0.25f);
}

TEST(Emission, NegativeGravityNeverGivesNaNJetSpeeds) {
    SolverSettings settings;
    settings.viscosity = 0.5f;  // drain 0: the free-fall speed applies in full
    settings.gravity = -9.81f;
    auto s = MakeSolver(16, 16, 16, 1.0f, settings);
    float speed = -1.0f;
    float area = 0.0f;
    s->ViscousEmitterSpeed(2.0f, 1.0f, speed, area);
    EXPECT_FLOAT_EQ(speed, 4.0f);  // sqrt(0) + 2 x 2 x 1
    EXPECT_FLOAT_EQ(area, 1.0f);
    std::vector<Particle> candidates;
    int32_t limit = 0;
    s->BuildEmissionCandidates({SphereSource(Vec3(0, 0, 8), 2)}, 0.25f, candidates, limit, 1.0f);
    ASSERT_FALSE(candidates.empty());
    for (const Particle& p : candidates) {
        ASSERT_TRUE(IsFinite(p.velocity));
    }
}

TEST(Emission, ViscousSourceFollowsItsMotionWithinTheFrame) {
    SolverSettings viscous;
    viscous.viscosity = 1.0f;
    auto s = MakeSolver(32, 32, 32, 1.0f, viscous);
    EmitterDesc moving = BoxSource(Vec3(4, 0, 16), Vec3(1, 1, 1));
    moving.prevCentre = Vec3(0, 0, 16);
    moving.hasPrev = true;
    std::vector<Particle> candidates;
    int32_t limit = 0;
    // Velocity = 30 x (4, 0, 0) of motion plus 2 x 1 x 1 downward.
    s->BuildEmissionCandidates({moving}, 0.01f, candidates, limit, 0.25f);
    ASSERT_FALSE(candidates.empty());
    for (const Particle& p : candidates) {
        EXPECT_EQ(p.velocity, Vec3(120, 0, -2));
        // Emitted around the quarter-frame position x = 1.
        EXPECT_NEAR(p.position.x, 1.0f, 3.0f);
    }
}

TEST(Emission, WithoutJetsAViscousSourceFillsItsVolumeGently) {
    ScopedTuningFile tuning("visc_rate_emit=0\n");
    float speedFactor = 0.0f;
    float areaFactor = 0.0f;
    EXPECT_FALSE(ViscousEmitRates(speedFactor, areaFactor));
    EXPECT_EQ(speedFactor, 1.0f);
    EXPECT_EQ(areaFactor, 1.0f);

    SolverSettings viscous;
    viscous.viscosity = 0.9f;
    auto s = MakeSolver(16, 16, 16, 1.0f, viscous);
    std::vector<Particle> candidates;
    int32_t limit = 0;
    const uint32_t before = s->rngState;
    s->BuildEmissionCandidates({BoxSource(Vec3(0, 0, 8), Vec3(2, 2, 2))}, kDt, candidates, limit,
                               1.0f);
    EXPECT_EQ(limit, 8);
    ASSERT_EQ(candidates.size(), 512u);
    for (const Particle& p : candidates) {
        // Jitter 0.2 around the half-cell centre, no birth-time fall.
        const float hz = (p.position.z - s->origin.z) * 2.0f;
        EXPECT_GE(hz - std::floor(hz), 0.4f - 1e-4f);
        EXPECT_LE(hz - std::floor(hz), 0.6f + 1e-4f);
        EXPECT_EQ(p.velocity, candidates.front().velocity);
    }
    // Three draws per lattice point (9 per axis) and no birth draw.
    LiquidSolver reference;
    reference.rngState = before;
    for (int draw = 0; draw < 9 * 9 * 9 * 3; ++draw) {
        reference.NextRandom();
    }
    EXPECT_EQ(s->rngState, reference.rngState);
}

}  // namespace
}  // namespace df
