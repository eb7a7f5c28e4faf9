#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "GridCoreScenes.h"
#include "solver/CellTypes.h"
#include "solver/GridLookup.h"
#include "solver/LiquidSolver.h"
#include "solver/SolverStageRules.h"
#include "solver/ThreadPool.h"
#include "solver/XorShift.h"

namespace df {
namespace {

using testing::GridSettings;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(StencilFor, StaysInsideTheArrayOnLongAxes) {
    struct Case {
        float coordinate;
        int32_t dim;
        int32_t index;
        float fraction;
    };
    const Case cases[] = {
        {2.25f, 10, 2, 0.25f},        // ordinary
        {-3.0f, 10, 0, 0.0f},         // below 0
        {kNaN, 10, 0, 0.0f},          // not a number counts as below
        {9.5f, 10, 8, 1.0f - 1e-4f},  // clamped to dim - 1 - 1e-4
        {1e9f, 2101, 2099, 1.0f},     // the bound rounds to dim - 1
        {kInf, 2101, 2099, 1.0f},    {2099.9f, 2101, 2099, 0.9f},
        {0.5f, 1, 0, 0.0f},  // one sample: no upper neighbour
    };
    for (const Case& t : cases) {
        const StencilAxis axis = StencilFor(t.coordinate, t.dim);
        EXPECT_EQ(axis.index, t.index) << t.coordinate << " of " << t.dim;
        EXPECT_NEAR(axis.fraction, t.fraction, 2e-4f) << t.coordinate << " of " << t.dim;
        EXPECT_LT(axis.upper, t.dim);
        EXPECT_LE(axis.fraction, 1.0f);
    }
}

TEST(ParticlesToGrid, OneParticleSampledBackGivesItsVelocity) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(8, 6, 5, 0.5f)));
    const Vec3 velocity{1.5f, -2.25f, 0.75f};
    const Vec3 positions[] = {
        {0.13f, -0.41f, 1.07f},  // interior
        {-1.9f, 1.4f, 0.1f},     // near a corner
        {1.99f, -1.49f, 2.49f},  // near the far faces
    };
    for (const Vec3& position : positions) {
        Particle particle;
        particle.position = position;
        particle.velocity = velocity;
        solver.particles = {particle};
        solver.ParticlesToGrid();
        const Vec3 back = solver.SampleVelocity(position);
        EXPECT_NEAR(back.x, velocity.x, 1e-5f);
        EXPECT_NEAR(back.y, velocity.y, 1e-5f);
        EXPECT_NEAR(back.z, velocity.z, 1e-5f);
        EXPECT_EQ(solver.uPrev, solver.u);
        // A face far from the particle received nothing and holds 0.
        EXPECT_EQ(solver.u[solver.UIndex(0, 0, 4)] + solver.u[solver.UIndex(8, 5, 0)], 0.0f);
    }
}

TEST(ParticlesToGrid, NonFinitePositionsSplatNothing) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(6, 6, 6, 1.0f)));
    for (const Vec3& position : {Vec3(kNaN, 0, 1), Vec3(0, kNaN, 1), Vec3(0, 0, kInf)}) {
        Particle particle;
        particle.position = position;
        particle.velocity = Vec3(1, 1, 1);
        solver.particles.push_back(particle);
    }
    solver.ParticlesToGrid();
    for (const auto* weights : {&solver.uWeight, &solver.vWeight, &solver.wWeight}) {
        for (float weight : *weights) {
            ASSERT_EQ(weight, 0.0f);
        }
    }
}

TEST(SleepCap, IsStepsTimesSubstepsCappedAt254) {
    struct Case {
        int32_t sleepSteps, substeps, cap;
    };
    const Case cases[] = {{13, 10, 130}, {30, 10, 254},          {0, 10, 0}, {-3, 10, 0}, {4, 0, 4},
                          {4, -2, 4},    {1 << 30, 1 << 30, 254}};
    for (const Case& t : cases) {
        EXPECT_EQ(SleepCap(t.sleepSteps, t.substeps), t.cap) << t.sleepSteps << "x" << t.substeps;
    }
}

// One particle on a grid of uniform upward flow of the given speed, FLIP 0
// so the blend is the grid velocity itself, resting on the liquid of the
// cell below unless `below` says otherwise.
struct SettleScene {
    LiquidSolver solver;
    float settleSpeed = 0.0f;

    explicit SettleScene(float gridSpeed, int32_t sleepSteps = 0, uint8_t below = kFluidCell) {
        SolverSettings settings = GridSettings(6, 6, 8, 1.0f);
        settings.flipRatio = 0.0f;
        settings.settleThreshold = 0.05f;
        settings.restDamping = 0.5f;
        settings.sleepSteps = sleepSteps;
        settings.substeps = 1;
        EXPECT_TRUE(solver.Init(settings));
        std::fill(solver.w.begin(), solver.w.end(), gridSpeed);
        solver.wPrev = solver.w;
        Particle particle;
        particle.position = solver.Shape().CellCentre(3, 3, 5);
        solver.particles = {particle};
        solver.cellType[size_t(solver.CellIndex(3, 3, 5))] = kFluidCell;
        solver.cellType[size_t(solver.CellIndex(3, 3, 4))] = below;
        settleSpeed = 80.0f * solver.dx * settings.settleThreshold;
    }
};

TEST(GridToParticles, SettlingDampsSlowUpwardFlow) {
    for (float fraction : {0.2f, 0.5f, 0.9f}) {
        SettleScene scene(fraction * 4.0f);
        ASSERT_EQ(scene.settleSpeed, 4.0f);
        const float b = scene.solver.SampleVelocity(scene.solver.particles[0].position).z;
        scene.solver.GridToParticles(1.0f / 30.0f, 1);
        const float q = 1.0f - b / scene.settleSpeed;
        const float s = (3.0f - 2.0f * q) * q * q;
        const float along = std::clamp(0.5f * s, 0.0f, 0.95f);
        EXPECT_NEAR(scene.solver.particles[0].velocity.z, b * (1.0f - along), 1e-5f) << fraction;
        EXPECT_EQ(scene.solver.particles[0].velocity.x, 0.0f);
    }
    // Below 0.025 M the velocity becomes exactly 0.
    SettleScene crawl(0.02f * 4.0f);
    crawl.solver.particles[0].velocity = Vec3(0, 0, 3);
    crawl.solver.GridToParticles(1.0f / 30.0f, 1);
    EXPECT_EQ(crawl.solver.particles[0].velocity, Vec3());
    // At or above M nothing is damped.
    SettleScene fast(4.0f);
    fast.solver.GridToParticles(1.0f / 30.0f, 1);
    EXPECT_NEAR(fast.solver.particles[0].velocity.z, 4.0f, 1e-6f);
}

TEST(GridToParticles, SleepCounterCountsStillSubstepsAndWakes) {
    SettleScene scene(0.1f, 3);  // still: below T = 0.3 M = 1.2
    for (int step = 1; step <= 4; ++step) {
        scene.solver.GridToParticles(1.0f / 30.0f, 1);
        EXPECT_EQ(scene.solver.sleepCounters[0], step);
        if (step >= 3) {
            EXPECT_EQ(scene.solver.particles[0].velocity, Vec3()) << step;
        }
    }
    // Between T and 1.5 T the counter holds; from 1.5 T on it resets.
    std::fill(scene.solver.w.begin(), scene.solver.w.end(), 1.5f);
    scene.solver.wPrev = scene.solver.w;
    scene.solver.GridToParticles(1.0f / 30.0f, 1);
    EXPECT_EQ(scene.solver.sleepCounters[0], 4);
    std::fill(scene.solver.w.begin(), scene.solver.w.end(), 1.9f);
    scene.solver.wPrev = scene.solver.w;
    scene.solver.GridToParticles(1.0f / 30.0f, 1);
    EXPECT_EQ(scene.solver.sleepCounters[0], 0);
}

// Liquid comes to rest only on something: over air a slow particle keeps
// its velocity substep after substep and never sleeps, while on a solid or
// on liquid it stops.
TEST(GridToParticles, NothingRestsInMidAir) {
    struct Case {
        uint8_t below;
        bool rests;
    };
    for (const Case& c : {Case{kAirCell, false}, Case{kSolidCell, true}, Case{kFluidCell, true}}) {
        SettleScene scene(0.01f, 2, c.below);
        for (int step = 0; step < 4; ++step) {
            scene.solver.GridToParticles(1.0f / 30.0f, 1);
        }
        const Vec3 velocity = scene.solver.particles[0].velocity;
        if (c.rests) {
            EXPECT_EQ(velocity, Vec3()) << int(c.below);
            EXPECT_GE(scene.solver.sleepCounters[0], 2) << int(c.below);
        } else {
            EXPECT_NEAR(velocity.z, 0.01f, 1e-7f) << "undamped over air";
            EXPECT_EQ(scene.solver.sleepCounters[0], 0) << "never sleeps over air";
        }
    }
}

// A lone particle in an empty grid: no splat weight, so it moves with its
// own velocity.
struct AdvectScene {
    LiquidSolver solver;
    explicit AdvectScene(SolverSettings settings = GridSettings(8, 8, 8, 1.0f)) {
        settings.sleepSteps = 2;
        settings.substeps = 1;
        EXPECT_TRUE(solver.Init(settings));
        solver.MarkSolidCells({});
    }
    Particle& Add(Vec3 position, Vec3 velocity) {
        Particle particle;
        particle.position = position;
        particle.velocity = velocity;
        solver.particles.push_back(particle);
        return solver.particles.back();
    }
};

TEST(AdvectParticles, StopsAtAClosedWallHeadOn) {
    AdvectScene scene;
    const float hi = scene.solver.origin.x + 8.0f - 1.02f;
    scene.Add({hi - 0.1f, 0.2f, 4.1f}, {3.0f, 0.0f, 0.5f});
    scene.solver.AdvectParticles(0.1f);
    ASSERT_EQ(scene.solver.particles.size(), 1u);
    EXPECT_EQ(scene.solver.particles[0].position.x, hi);
    EXPECT_EQ(scene.solver.particles[0].velocity.x, 0.0f);
    EXPECT_EQ(scene.solver.particles[0].velocity.z, 0.5f);
}

TEST(AdvectParticles, FastParticleTakesAtMostEightSubsteps) {
    // 10 cells per substep toward a wall 3 cells away: eight sub-steps of
    // 1.25 cells, the wall stops it, the rest of the way is not travelled.
    AdvectScene scene;
    const Vec3 start = scene.solver.Shape().CellCentre(1, 4, 4);
    scene.Add(start, {100.0f, 0.0f, 0.0f});
    scene.solver.AdvectParticles(0.1f);
    EXPECT_EQ(scene.solver.particles[0].position.x, scene.solver.origin.x + 8.0f - 1.02f);
}

TEST(AdvectParticles, SlidesAlongASolidCell) {
    AdvectScene scene;
    LiquidSolver& solver = scene.solver;
    solver.cellType[solver.CellIndex(3, 3, 4)] = 2;
    const Vec3 centre = solver.Shape().CellCentre(3, 3, 3);
    const Vec3 start = centre + Vec3(0.0f, 0.0f, 0.45f);
    scene.Add(start, {2.0f, 0.0f, 2.0f});  // 0.2 dx per axis in 0.1 s: one sub-step
    solver.AdvectParticles(0.1f);
    ASSERT_EQ(solver.particles.size(), 1u);
    const Particle& p = solver.particles[0];
    EXPECT_FLOAT_EQ(p.position.x, start.x + 0.2f);
    EXPECT_EQ(p.position.z, start.z);
    EXPECT_EQ(p.velocity.x, 2.0f);
    EXPECT_FLOAT_EQ(p.velocity.z, 2.0f * 0.92f);
}

TEST(AdvectParticles, EscapesASolidCellUpward) {
    AdvectScene scene;
    LiquidSolver& solver = scene.solver;
    solver.cellType[solver.CellIndex(4, 4, 4)] = 2;
    scene.Add(solver.Shape().CellCentre(4, 4, 4), {0.0f, 0.0f, 0.0f});
    solver.AdvectParticles(0.1f);
    ASSERT_EQ(solver.particles.size(), 1u);
    const Vec3 above = solver.Shape().CellCentre(4, 4, 5);
    EXPECT_NEAR(solver.particles[0].position.z, above.z, 0.35f + 1e-5f);
    EXPECT_NEAR(solver.particles[0].position.x, above.x, 0.35f + 1e-5f);
}

TEST(AdvectParticles, OpenSidesAndNonFinitePositionsKill) {
    SolverSettings settings = GridSettings(8, 8, 8, 1.0f);
    settings.closedX = false;
    AdvectScene scene(settings);
    LiquidSolver& solver = scene.solver;
    scene.Add({solver.origin.x - 0.5f, 0.0f, 3.0f}, {});  // beyond the open side, asleep
    scene.Add({0.0f, 0.0f, 3.0f}, {});                    // stays
    scene.Add({0.0f, kNaN, 3.0f}, {});
    scene.Add({0.0f, 0.0f, -kInf}, {});
    scene.Add({solver.origin.x + 0.2f, 0.5f, 3.0f}, {-5.0f, 0, 0});  // leaves this substep
    solver.sleepCounters = {255, 0, 0, 0, 0};
    solver.AdvectParticles(0.1f);
    ASSERT_EQ(solver.particles.size(), 1u);
    EXPECT_EQ(solver.particles[0].position, Vec3(0.0f, 0.0f, 3.0f));
    EXPECT_EQ(solver.sleepCounters.size(), 1u);
}

TEST(AdvectParticles, SleepingParticleStaysPut) {
    AdvectScene scene;
    scene.Add({0.1f, 0.2f, 3.3f}, {5.0f, 5.0f, 5.0f});
    scene.solver.sleepCounters = {2};
    scene.solver.AdvectParticles(0.1f);
    EXPECT_EQ(scene.solver.particles[0].position, Vec3(0.1f, 0.2f, 3.3f));
}

// A cell of 14 particles whose 26 neighbours hold `around` each, all at
// rest; the crowded cell's particles come first in the list.
struct ClumpCase {
    const char* name;
    int32_t around;
    bool spreads;
};

void PrintTo(const ClumpCase& c, std::ostream* os) {
    *os << c.name;
}

class CrowdedCellSpreading : public ::testing::TestWithParam<ClumpCase> {};

TEST_P(CrowdedCellSpreading, OnlyCrowdedLiquidSpreadsAndNeverDown) {
    AdvectScene scene;
    LiquidSolver& solver = scene.solver;
    const Vec3 centre = solver.Shape().CellCentre(4, 4, 2);
    auto fill = [&](int32_t i, int32_t j, int32_t k, int32_t count) {
        const Vec3 c = solver.Shape().CellCentre(i, j, k);
        for (int32_t n = 0; n < count; ++n) {
            scene.Add(c + Vec3(0.02f * float(n % 5) - 0.04f, 0.02f * float(n / 5) - 0.02f, 0.0f),
                      {});
        }
    };
    fill(4, 4, 2, 14);
    for (int32_t k = 1; k <= 3; ++k) {
        for (int32_t j = 3; j <= 5; ++j) {
            for (int32_t i = 3; i <= 5; ++i) {
                if (i != 4 || j != 4 || k != 2) {
                    fill(i, j, k, GetParam().around);
                }
            }
        }
    }
    const std::vector<Particle> before = solver.particles;
    solver.AdvectParticles(1e-4f);
    ASSERT_EQ(solver.particles.size(), before.size());
    int32_t moved = 0;
    for (size_t n = 0; n < before.size(); ++n) {
        EXPECT_GE(solver.particles[n].position.z, before[n].position.z);
        moved += !(solver.particles[n].position == before[n].position);
    }
    if (!GetParam().spreads) {
        EXPECT_EQ(moved, 0);
        return;
    }
    // The first particle goes a quarter cell toward +x, the first of the
    // emptier neighbours; only the crowded cell's particles move.
    EXPECT_NEAR(solver.particles[0].position.x, centre.x - 0.04f + 0.25f, 1e-5f);
    EXPECT_GT(moved, 0);
    for (size_t n = 14; n < before.size(); ++n) {
        EXPECT_EQ(solver.particles[n].position, before[n].position);
    }
}

// A clump in liquid at its rest density of 8 per cell is left to the flow;
// the same clump in liquid compressed to 10 per cell is spread.
INSTANTIATE_TEST_SUITE_P(AdvectParticles, CrowdedCellSpreading,
                         ::testing::Values(ClumpCase{"InLiquidAtRestDensity", 8, false},
                                           ClumpCase{"InCompressedLiquid", 10, true}),
                         [](const ::testing::TestParamInfo<ClumpCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace df

namespace df {
namespace {

// The plain serial splat in list order, the reference for the banded one.
void ReferenceSplat(const LiquidSolver& solver, std::vector<float>& face,
                    std::vector<float>& weight, int axis) {
    const int32_t dims[3][3] = {{solver.nx + 1, solver.ny, solver.nz},
                                {solver.nx, solver.ny + 1, solver.nz},
                                {solver.nx, solver.ny, solver.nz + 1}};
    const int32_t* dim = dims[axis];
    face.assign(size_t(dim[0]) * dim[1] * dim[2], 0.0f);
    weight.assign(face.size(), 0.0f);
    for (const Particle& particle : solver.particles) {
        if (!IsFinite(particle.position)) {
            continue;
        }
        Vec3 g = solver.Shape().GridCoordinates(particle.position);
        const float shifted[3] = {axis == 0 ? g.x : g.x - 0.5f, axis == 1 ? g.y : g.y - 0.5f,
                                  axis == 2 ? g.z : g.z - 0.5f};
        const StencilAxis s[3] = {StencilFor(shifted[0], dim[0]), StencilFor(shifted[1], dim[1]),
                                  StencilFor(shifted[2], dim[2])};
        const float value = axis == 0 ? particle.velocity.x
                                      : (axis == 1 ? particle.velocity.y : particle.velocity.z);
        for (int c = 0; c < 2; ++c) {
            for (int b = 0; b < 2; ++b) {
                for (int a = 0; a < 2; ++a) {
                    const float wgt = (a ? s[0].fraction : 1.0f - s[0].fraction) *
                                      (b ? s[1].fraction : 1.0f - s[1].fraction) *
                                      (c ? s[2].fraction : 1.0f - s[2].fraction);
                    const size_t index =
                        size_t(a ? s[0].upper : s[0].index) +
                        size_t(dim[0]) * (size_t(b ? s[1].upper : s[1].index) +
                                          size_t(dim[1]) * size_t(c ? s[2].upper : s[2].index));
                    face[index] += wgt * value;
                    weight[index] += wgt;
                }
            }
        }
    }
    for (size_t i = 0; i < face.size(); ++i) {
        face[i] = weight[i] > 1e-6f ? face[i] / weight[i] : 0.0f;
    }
}

// The solver's faces, their previous copies and weights equal the plain
// serial splat's bit for bit.
void ExpectTheSerialSplat(const LiquidSolver& solver, const std::string& context) {
    std::vector<float> face, weight;
    const std::vector<float>* faces[3] = {&solver.u, &solver.v, &solver.w};
    const std::vector<float>* previous[3] = {&solver.uPrev, &solver.vPrev, &solver.wPrev};
    const std::vector<float>* weights[3] = {&solver.uWeight, &solver.vWeight, &solver.wWeight};
    for (int axis = 0; axis < 3; ++axis) {
        ReferenceSplat(solver, face, weight, axis);
        EXPECT_EQ(*faces[axis], face) << context << ", axis " << axis;
        EXPECT_EQ(*previous[axis], face) << context << ", axis " << axis;
        EXPECT_EQ(*weights[axis], weight) << context << ", axis " << axis;
    }
}

TEST(ParticlesToGrid, BandedSplatMatchesTheSerialLoopBitForBit) {
    ThreadPool pool(4);
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(9, 7, 70, 0.5f)));
    solver.workerPool = &pool;
    uint32_t state = 99u;
    auto uniform = [&] {
        state = XorShift32(state);
        return UniformOf(state);
    };
    for (int n = 0; n < 20000; ++n) {
        Particle particle;
        // Some particles lie beyond the grid on every side.
        particle.position =
            solver.origin + Vec3((uniform() * 1.2f - 0.1f) * 4.5f, (uniform() * 1.2f - 0.1f) * 3.5f,
                                 (uniform() * 1.2f - 0.1f) * 35.0f);
        particle.velocity = Vec3(uniform() - 0.5f, uniform() * 3.0f, -uniform());
        solver.particles.push_back(particle);
    }
    solver.ParticlesToGrid();
    ExpectTheSerialSplat(solver, "four threads");
}

// Particles on the borders of the splat's tiles (every fourth layer and
// eighth row of faces) and on and beyond the grid's edges, three to a
// position with different velocities and in a scrambled list order, so
// that the sums of shared faces depend on the order they are taken in.
// With afterSolids the solid marking runs first and hands its grid
// coordinates to the splat and the transfer back.
struct BorderSplatCase {
    const char* name;
    int32_t participants;
    int32_t nx, ny, nz;
    bool afterSolids = false;
};

void PrintTo(const BorderSplatCase& c, std::ostream* os) {
    *os << c.name;
}

class SplatOnTileBorders : public ::testing::TestWithParam<BorderSplatCase> {};

TEST_P(SplatOnTileBorders, MatchesTheSerialLoopBitForBit) {
    const BorderSplatCase& c = GetParam();
    ThreadPool pool(c.participants);
    LiquidSolver solver;
    const float dx = 0.5f;
    ASSERT_TRUE(solver.Init(GridSettings(c.nx, c.ny, c.nz, dx)));
    solver.workerPool = &pool;
    const float nx = float(c.nx), ny = float(c.ny), nz = float(c.nz);
    const float xs[] = {-0.5f, 0.0f, 0.25f, 0.5f * nx, nx - 0.25f, nx, nx + 0.5f};
    const float ys[] = {-1.0f, 0.0f,  0.5f,  7.5f,      7.999f, 8.0f,
                        8.5f,  16.0f, 16.5f, ny - 0.5f, ny,     ny + 0.6f};
    const float zs[] = {-0.7f, 0.0f, 0.5f, 3.5f, 3.999f,    4.0f, 4.001f,
                        4.5f,  7.5f, 8.0f, 8.5f, nz - 0.5f, nz,   nz + 1.0f};
    std::vector<Particle> placed;
    uint32_t state = 7u;
    auto uniform = [&] {
        state = XorShift32(state);
        return UniformOf(state);
    };
    for (int copy = 0; copy < 3; ++copy) {
        for (float z : zs) {
            for (float y : ys) {
                for (float x : xs) {
                    Particle particle;
                    particle.position = solver.origin + Vec3(x, y, z) * dx;
                    particle.velocity =
                        Vec3(uniform() * 8.0f - 4.0f, uniform() * 1e3f - 5e2f, uniform() * 1e-3f);
                    placed.push_back(particle);
                }
            }
        }
    }
    for (const Vec3& dying : {Vec3(kNaN, 0, 0), Vec3(0, kInf, 0), Vec3(0, 0, -kInf)}) {
        Particle particle;
        particle.position = dying;
        particle.velocity = Vec3(1, 1, 1);
        placed.insert(placed.begin() + placed.size() / 2, particle);
    }
    // Every 7th, then every 7th of the rest from 1, ...: a fixed scramble.
    for (size_t start = 0; start < 7; ++start) {
        for (size_t n = start; n < placed.size(); n += 7) {
            solver.particles.push_back(placed[n]);
        }
    }
    if (c.afterSolids) {
        solver.MarkSolidCells({});
    }
    solver.ParticlesToGrid();
    ExpectTheSerialSplat(solver, c.name);
    if (!c.afterSolids) {
        return;
    }
    // The transfer back on the handed-over coordinates, then again from
    // the positions: the same bits.
    const std::vector<Particle> splatted = solver.particles;
    solver.GridToParticles(1.0f / 30.0f, 1);
    const std::vector<Particle> reused = solver.particles;
    solver.particles = splatted;
    std::fill(solver.sleepCounters.begin(), solver.sleepCounters.end(), uint8_t(0));
    solver.GridToParticles(1.0f / 30.0f, 1);
    ASSERT_EQ(solver.particles.size(), reused.size());
    EXPECT_EQ(std::memcmp(solver.particles.data(), reused.data(), reused.size() * sizeof(Particle)),
              0);
}

// Every particle in one tile of a grid of many, after a splat that reached
// them all: the crowded tile gets its sums and every other tile is cleared
// again, on pools of every size.
TEST(ParticlesToGrid, OneCrowdedTileAmongEmptyOnes) {
    for (int32_t participants : {1, 2, 3}) {
        ThreadPool pool(participants);
        LiquidSolver solver;
        ASSERT_TRUE(solver.Init(GridSettings(24, 40, 40, 0.5f)));
        solver.workerPool = &pool;
        uint32_t state = 5u;
        auto uniform = [&] {
            state = XorShift32(state);
            return UniformOf(state);
        };
        auto scatter = [&](Vec3 low, Vec3 extent, int32_t count) {
            solver.particles.clear();
            for (int32_t n = 0; n < count; ++n) {
                Particle particle;
                particle.position = solver.origin + 0.5f * Vec3(low.x + uniform() * extent.x,
                                                                low.y + uniform() * extent.y,
                                                                low.z + uniform() * extent.z);
                particle.velocity = Vec3(uniform() - 0.5f, uniform() * 2.0f, -uniform());
                solver.particles.push_back(particle);
            }
        };
        scatter(Vec3(0, 0, 0), Vec3(24, 40, 40), 20000);
        solver.ParticlesToGrid();
        // Faces from row 9 to 14 and layer 5 to 6: one tile's, away from
        // its borders.
        scatter(Vec3(0, 9.6f, 5.6f), Vec3(24, 4.8f, 0.8f), 20000);
        solver.MarkSolidCells({});
        solver.ParticlesToGrid();
        ExpectTheSerialSplat(solver, std::to_string(participants) + " threads");
    }
}

// Grids that end inside a tile on every axis, and one a single cell wide,
// whose v and w faces have one sample across.
INSTANTIATE_TEST_SUITE_P(
    ParticlesToGrid, SplatOnTileBorders,
    ::testing::Values(BorderSplatCase{"OneThread", 1, 17, 19, 13},
                      BorderSplatCase{"TwoThreads", 2, 17, 19, 13},
                      BorderSplatCase{"ThreeThreads", 3, 17, 19, 13},
                      BorderSplatCase{"OneCellWideOneThread", 1, 1, 19, 13},
                      BorderSplatCase{"OneCellWideThreeThreads", 3, 1, 19, 13},
                      BorderSplatCase{"OneCellTallAndDeep", 2, 17, 1, 1},
                      BorderSplatCase{"AfterSolidsOneThread", 1, 17, 19, 13, true},
                      BorderSplatCase{"AfterSolidsThreeThreads", 3, 17, 19, 13, true}),
    [](const ::testing::TestParamInfo<BorderSplatCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace df
