// The CPU advection and the spreading of crowded cells against their plain
// formulations, which find every point's grid coordinates afresh for each
// test and recount each block's 27 cells for each decision: the same bits
// for every particle, over tables of scenes with walls, solids, open sides,
// asleep and broken particles.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "GridCoreScenes.h"
#include "solver/AdvectionDomain.h"
#include "solver/CellTypes.h"
#include "solver/CpuParticleAdvection.h"
#include "solver/CrowdCorrection.h"
#include "solver/CrowdedCellSpreading.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/ThreadPool.h"
#include "solver/XorShift.h"

namespace df {
namespace {

// Keeps slow, direct versions of the particle move and of the crowd spreading as a reference and
// demands the same bits from the solver's versions. Scenes are drawn from fixed seeds, so a
// failure repeats. The first suite compares single particles with PlainAdvect; the second takes
// the single-particle function, checked by the first, as the reference for the solver's pass over
// a whole list; the third compares the threaded spreading with PlainSpread. Floating-point results
// depend on the order of operations, so even regrouping a sum in a plain function can change the
// expected bits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- The plain formulations -------------------------------------------

bool PlainBlocked(const AdvectionGrids& g, const Vec3& q) {
    return BlockedPoint(g.domain, g.cellType, q, false, true);
}

bool PlainOutside(const AdvectionGrids& g, const Vec3& q) {
    return OutsideOpenSide(g.domain, q);
}

// Moves a point stuck in a blocked cell to a place near the centre of a free neighbour cell.
// Returns false and leaves `p` as it was if there is no such neighbour.
bool PlainEscape(const AdvectionGrids& g, int32_t index, Vec3& p) {
    const GridShape& grid = g.domain.grid;
    int32_t i, j, k;
    ClampedCell(grid, p, i, j, k);
    FloorCell free;
    if (!FreeRescueNeighbour(grid, g.cellType, i, j, k, free)) {
        return false;
    }
    // Scatter that depends only on the particle's index, so neither threads nor order affect it.
    // The product wraps modulo 2^32 and its low byte is mapped to -0.5 to 0.5. For index 1 and
    // factor -79 the low byte is 177, and 177 / 255 - 0.5 is about 0.19.
    auto jitter = [&](int32_t factor) {
        return float((uint32_t(index) * uint32_t(factor)) & 0xFFu) / 255.0f - 0.5f;
    };
    // With the jitter at most 0.5, the offset is at most 0.35 of a cell width per axis, so the
    // point stays inside the free cell until it is clamped.
    const float spread = 0.7f * grid.dx;
    Vec3 q = grid.CellCentre(free.i, free.j, free.k);
    q.x += spread * jitter(-79);
    q.y += spread * jitter(71);
    q.z += spread * jitter(-21);
    p = ClampIntoClosedSides(g.domain, q);
    return true;
}

// Returns false if the particle dies. In that case `position` still holds its starting value,
// because it is written only near the end, but `velocity` may already have been damped. The
// comparison covers the velocity too, so the fast version has to leave a dead particle in the same
// state.
bool PlainAdvectAlive(const AdvectionGrids& g, int32_t index, float dt, bool asleep,
                      Particle& particle) {
    if (!IsFinite(particle.position) || PlainOutside(g, particle.position)) {
        return false;
    }
    // Comes after the death test, so an asleep particle that is not finite or lies beyond an open
    // side dies like an awake one.
    if (asleep) {
        return true;
    }
    Vec3 p = particle.position;
    Vec3& velocity = particle.velocity;
    // Midpoint rule: the grid velocity is sampled half a step ahead along the particle's own
    // velocity and then used for the whole step.
    const Vec3 mid = p + velocity * dt * 0.5f;
    const GridShape& grid = g.domain.grid;
    const FaceStencils stencils(grid.nx, grid.ny, grid.nz, grid.GridCoordinates(mid));
    const Vec3 weights = stencils.Sample(g.uWeight, g.vWeight, g.wWeight);
    const float weight = weights.x + weights.y + weights.z;
    // If the face weights around the midpoint add up to almost nothing, the grid has no usable
    // velocity there and the particle flies on with its own.
    Vec3 stepVelocity = weight > 1e-4f ? stencils.Sample(g.u, g.v, g.w) : velocity;
    // The distance to travel, 0.45 of a cell width and the number 8 decide how many substeps are
    // made. The count has to be at least 1, since `dt` is divided by it.
    const int32_t steps = AdvectionSubsteps(Length(stepVelocity) * dt, 0.45f * grid.dx, 8);
    const float h = dt / float(steps);
    for (int32_t step = 0; step < steps; ++step) {
        Vec3 c = p + stepVelocity * h;
        // Walls come first, so the open-side and solid tests below judge the point that
        // StopAtWalls leaves.
        StopAtWalls(g.domain, c, velocity, stepVelocity);
        if (PlainOutside(g, c)) {
            return false;
        }
        if (!PlainBlocked(g, c)) {
            p = c;
            continue;
        }
        // If the full move is blocked, the particle slides along a single axis. x is tried first,
        // then y, then z, and the first free one wins, so this order is part of the result. The
        // velocity components of the two axes given up lose 8 percent. `stepVelocity` is not
        // damped, so the next substep tries the same direction again.
        if (const Vec3 q{c.x, p.y, p.z}; !PlainBlocked(g, q)) {
            p = q;
            velocity.y *= 0.92f;
            velocity.z *= 0.92f;
        } else if (const Vec3 q{p.x, c.y, p.z}; !PlainBlocked(g, q)) {
            p = q;
            velocity.x *= 0.92f;
            velocity.z *= 0.92f;
        } else if (const Vec3 q{p.x, p.y, c.z}; !PlainBlocked(g, q)) {
            p = q;
            velocity.x *= 0.92f;
            velocity.y *= 0.92f;
        } else {
            // Blocked along every axis: the particle stays at the last point it reached and the
            // remaining substeps are dropped.
            velocity *= 0.7f;
            break;
        }
    }
    // Still true for a particle that began inside a solid and found no free point on its way. The
    // velocity is cut only if the escape succeeded, because PlainEscape runs as part of the
    // condition.
    if (PlainBlocked(g, p) && PlainEscape(g, index, p)) {
        velocity *= 0.25f;
    }
    particle.position = p;
    // The axis slides and the escape set `p` without an open-side test of their own, so the final
    // point is tested once more.
    return !PlainOutside(g, p);
}

int32_t PlainAdvect(const AdvectionGrids& g, int32_t index, float dt, bool asleep,
                    Particle& particle) {
    if (!PlainAdvectAlive(g, index, dt, asleep, particle)) {
        // Marks the death in the x bits alone; y, z and the velocity stay as they were. The cell
        // code computed next has to come out as kNoCell for this marker, since the test compares
        // it with the code from the fast version.
        particle.position.x = std::bit_cast<float>(kDeadParticleBits);
    }
    return EncodeParticleCell(g.domain.grid, particle.position);
}

// The spreading with a flag per cell and each block recounted. Returns the
// particles whose cell held more than the reference when their turn came.
int64_t PlainSpread(const AdvectionDomain& domain, const uint8_t* cellType,
                    std::vector<Particle>& particles, const std::vector<int32_t>& codes,
                    std::vector<uint32_t>& counts) {
    int64_t looks = 0;
    const GridShape& grid = domain.grid;
    // Tests the cell's own count first, since a cell at or below the reference is never crowded,
    // whatever its neighbours hold. Only then are the 27 cells of its block added up.
    auto crowdedNow = [&](int32_t i, int32_t j, int32_t k) {
        const uint32_t count = counts[size_t(grid.Cell(i, j, k))];
        return float(count) > kCrowdReference &&
               CrowdedCell(int32_t(count), BlockParticleCount(counts.data(), cellType, grid.nx,
                                                              grid.ny, grid.nz, i, j, k));
    };
    // Taken from the starting counts, before any particle moves.
    std::vector<uint8_t> crowded(counts.size());
    for (int32_t k = 0; k < grid.nz; ++k) {
        for (int32_t j = 0; j < grid.ny; ++j) {
            for (int32_t i = 0; i < grid.nx; ++i) {
                crowded[size_t(grid.Cell(i, j, k))] = crowdedNow(i, j, k) ? 1 : 0;
            }
        }
    }
    // Walks the list in order, and each decision sees the counts left by the moves before it. The
    // threaded version has to reproduce this one-by-one result.
    for (size_t index = 0; index < particles.size(); ++index) {
        // The codes date from before the spreading. They still hold here, because each particle
        // gets one turn and has not moved before it.
        const int32_t own = ClampedCellOf(codes[index]);
        if (own >= 0 && float(counts[size_t(own)]) > kCrowdReference) {
            ++looks;
        }
        if (own < 0 || !crowded[size_t(own)]) {
            continue;
        }
        // Undoes the index i + nx * (j + ny * k). In a grid of 12 x 9 x 8, cell 130 gives i = 10,
        // j = 1 and k = 1, and 10 + 12 + 108 is 130 again.
        const int32_t i = own % grid.nx;
        const int32_t j = (own / grid.nx) % grid.ny;
        const int32_t k = own / (grid.nx * grid.ny);
        // The flag may be out of date, since earlier moves can have thinned the block, so the
        // current counts decide.
        if (!crowdedNow(i, j, k)) {
            continue;
        }
        const int32_t chosen = EmptierNeighbour(
            grid, [&](int64_t cell) { return counts[size_t(cell)]; }, cellType, i, j, k,
            counts[size_t(own)]);
        if (chosen < 0) {
            continue;
        }
        const FloorCell d = SpreadDirection(chosen);
        // A quarter of a cell width per axis, so the particle may well stay in its old cell: from
        // the centre at 0.5 it only gets to 0.75. The counts below are nevertheless changed as if
        // it had arrived, which keeps the following particles from all choosing the same
        // neighbour.
        const float step = 0.25f * grid.dx;
        const Vec3 q = ClampIntoClosedSides(
            domain, particles[index].position +
                        Vec3(float(d.i) * step, float(d.j) * step, float(d.k) * step));
        // A refused move leaves position and counts alone, so later particles decide as if this
        // one had not been looked at.
        if (OutsideOpenSide(domain, q) || BlockedPoint(domain, cellType, q, false, true)) {
            continue;
        }
        particles[index].position = q;
        const int32_t ti = i + d.i, tj = j + d.j, tk = k + d.k;
        const size_t target = size_t(grid.Cell(ti, tj, tk));
        --counts[size_t(own)];
        // The target's count stops at kMaxCellCount, while the cell left behind still loses one.
        if (counts[target] < kMaxCellCount) {
            ++counts[target];
        }
        // A higher count in the target can make any cell crowded whose block contains it, and
        // those are the target and its neighbours, cut off at the grid's edge. Flags are only
        // raised here. A cell that is no longer crowded keeps its flag, and the recount at a
        // particle's turn sorts it out.
        for (int32_t c = std::max(tk - 1, 0); c <= std::min(tk + 1, grid.nz - 1); ++c) {
            for (int32_t b = std::max(tj - 1, 0); b <= std::min(tj + 1, grid.ny - 1); ++b) {
                for (int32_t a = std::max(ti - 1, 0); a <= std::min(ti + 1, grid.nx - 1); ++a) {
                    uint8_t& flag = crowded[size_t(grid.Cell(a, b, c))];
                    flag = flag || crowdedNow(a, b, c);
                }
            }
        }
    }
    return looks;
}

// ---- Scenes -------------------------------------------------------------

struct SceneCase {
    const char* name;
    // False makes the side open: a particle that passes it dies instead of being stopped.
    bool closedX, closedY, closedBottom, closedTop;
    float solidShare;   // of the cells
    float speed;        // largest velocity component, in cells per substep
    float beyond;       // how far past the grid, in cells, particles may start
    float asleepShare;  // of the particles
    float brokenShare;  // of the particles: not-a-number or infinite parts
    float weightScale;  // face weights drawn in [0, weightScale)
    float dryShare;     // of the faces: weight 0
};

void PrintTo(const SceneCase& c, std::ostream* os) {
    *os << c.name;
}

// Owns the arrays of one random scene. The face arrays have one more entry along their own axis
// than there are cells.
struct Scene {
    GridShape grid;
    AdvectionDomain domain;
    std::vector<uint8_t> cellType;
    std::vector<float> u, v, w, uWeight, vWeight, wWeight;
    std::vector<Particle> particles;
    std::vector<uint8_t> asleep;

    // The result points into this scene's vectors, so it is valid only as long as the scene lives
    // and its vectors are not resized.
    AdvectionGrids Grids() const {
        AdvectionGrids g;
        g.domain = domain;
        g.cellType = cellType.data();
        g.u = u.data();
        g.v = v.data();
        g.w = w.data();
        g.uWeight = uWeight.data();
        g.vWeight = vWeight.data();
        g.wWeight = wWeight.data();
        return g;
    }
};

// A repeatable stream of numbers. The starting state must not be zero, because xorshift never
// leaves zero.
struct Draw {
    uint32_t state;
    float Next() {
        state = XorShift32(state);
        return UniformOf(state);
    }
    float Between(float lo, float hi) { return lo + (hi - lo) * Next(); }
};

// The same case, count and seed give the same scene. All values come from one stream, so one more
// draw anywhere changes everything drawn after it.
Scene MakeScene(const SceneCase& c, int32_t particleCount, uint32_t seed) {
    Scene s;
    // 10 x 8 x 7 cells of width 0.5, which spans -2.5 to 2.5 in x, -2 to 2 in y and 0.25 to 3.75
    // in z. The three different cell counts would expose swapped axes.
    s.grid = GridShape{10, 8, 7, 0.5f, Vec3(-2.5f, -2.0f, 0.25f)};
    s.domain = MakeAdvectionDomain(s.grid, c.closedX, c.closedY, c.closedBottom, c.closedTop);
    Draw draw{seed};
    const size_t cells = size_t(s.grid.nx) * size_t(s.grid.ny) * size_t(s.grid.nz);
    s.cellType.resize(cells);
    for (uint8_t& type : s.cellType) {
        // The second draw is made only for cells that are not solid and splits them evenly into
        // fluid and air.
        type =
            draw.Next() < c.solidShare ? kSolidCell : (draw.Next() < 0.5f ? kFluidCell : kAirCell);
    }
    auto faces = [&](std::vector<float>& face, std::vector<float>& weight, size_t count) {
        face.resize(count);
        weight.resize(count);
        for (size_t n = 0; n < count; ++n) {
            // The factor 10 is one over the step of 0.1 that the tests use, so `speed` really is
            // in cells per step. A speed of 6 with cells of 0.5 gives up to 30 units per second,
            // or 3 units and thus 6 cells in one step.
            face[n] = draw.Between(-c.speed, c.speed) * s.grid.dx * 10.0f;
            weight[n] = draw.Next() < c.dryShare ? 0.0f : c.weightScale * draw.Next();
        }
    };
    const size_t nx = size_t(s.grid.nx), ny = size_t(s.grid.ny), nz = size_t(s.grid.nz);
    // For this grid that makes 11 * 8 * 7 = 616 faces for `u`, 630 for `v` and 640 for `w`.
    faces(s.u, s.uWeight, (nx + 1) * ny * nz);
    faces(s.v, s.vWeight, nx * (ny + 1) * nz);
    faces(s.w, s.wWeight, nx * ny * (nz + 1));
    const Vec3 lo = s.grid.origin - Vec3(c.beyond, c.beyond, c.beyond) * s.grid.dx;
    const Vec3 size{float(s.grid.nx) * s.grid.dx, float(s.grid.ny) * s.grid.dx,
                    float(s.grid.nz) * s.grid.dx};
    const Vec3 hi = s.grid.origin + size + Vec3(c.beyond, c.beyond, c.beyond) * s.grid.dx;
    for (int32_t n = 0; n < particleCount; ++n) {
        Particle p;
        // Inside braces the draws are evaluated from left to right, so x, y and z take the same
        // numbers with every compiler.
        p.position = {draw.Between(lo.x, hi.x), draw.Between(lo.y, hi.y), draw.Between(lo.z, hi.z)};
        const float reach = c.speed * s.grid.dx * 10.0f;
        p.velocity = {draw.Between(-reach, reach), draw.Between(-reach, reach),
                      draw.Between(-reach, reach)};
        if (draw.Next() < c.brokenShare) {
            const float broken[] = {kNaN, kInf, -kInf};
            // The remainder keeps the index within the array even if the product were to round up
            // to 3.
            const int32_t which = int32_t(draw.Next() * 3.0f) % 3;
            (draw.Next() < 0.5f ? p.position.y : p.velocity.z) = broken[which];
        }
        s.particles.push_back(p);
        s.asleep.push_back(draw.Next() < c.asleepShare ? 1 : 0);
    }
    return s;
}

// Failure messages show bits as integers, because two floats can print alike and still differ,
// such as two kinds of not-a-number.
uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

class AdvectionBits : public ::testing::TestWithParam<SceneCase> {};

TEST_P(AdvectionBits, EqualsThePlainFormulation) {
    // Has to stay one tenth, the step that MakeScene scales its speeds for.
    const float dt = 0.1f;
    for (uint32_t seed : {1u, 77u, 4242u}) {
        const Scene scene = MakeScene(GetParam(), 3000, seed);
        const AdvectionGrids grids = scene.Grids();
        int32_t died = 0;
        for (size_t n = 0; n < scene.particles.size(); ++n) {
            Particle plain = scene.particles[n];
            Particle fast = scene.particles[n];
            const int32_t plainCode = PlainAdvect(grids, int32_t(n), dt, scene.asleep[n], plain);
            const int32_t code = AdvectParticleOnCpu(grids, int32_t(n), dt, scene.asleep[n], fast);
            // AdvectParticleOnCpu reports a death only through its code. The marker is written
            // here so that dead particles too can be compared byte for byte with those of
            // PlainAdvect.
            if (code == kNoCell) {
                fast.position.x = std::bit_cast<float>(kDeadParticleBits);
                ++died;
            }
            ASSERT_EQ(code, plainCode) << "particle " << n << " seed " << seed;
            // Bytes and not values are compared: not-a-number never equals itself, and zero equals
            // minus zero although their bits differ.
            ASSERT_EQ(std::memcmp(&plain, &fast, sizeof(Particle)), 0)
                << "particle " << n << " seed " << seed << ": position " << Bits(plain.position.x)
                << " " << Bits(fast.position.x) << ", velocity " << Bits(plain.velocity.x) << " "
                << Bits(fast.velocity.x);
        }
        // The scene exercises what its name says: the open ones kill some.
        if (!GetParam().closedX || GetParam().brokenShare > 0.0f) {
            EXPECT_GT(died, 0) << "seed " << seed;
        }
    }
}

// After the name come the four closed flags, then the solid share, speed, distance beyond the
// grid, asleep share, broken share, weight scale and dry share. The last case draws weights below
// 2e-4, so their sum over three axes falls on both sides of the 1e-4 at which a particle keeps its
// own velocity.
const SceneCase kSceneCases[] = {
    SceneCase{"ClosedBoxSlow", true, true, true, true, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 1.0f, 0.2f},
    SceneCase{"ClosedBoxFastIntoWalls", true, true, true, false, 0.0f, 6.0f, 0.0f, 0.0f, 0.0f, 1.0f,
              0.1f},
    SceneCase{"AmongSolids", true, true, true, true, 0.35f, 1.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0.1f},
    SceneCase{"WalledInBySolids", true, true, true, true, 0.8f, 2.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
    SceneCase{"OpenSidesLeaving", false, false, false, false, 0.1f, 3.0f, 0.5f, 0.0f, 0.0f, 1.0f,
              0.1f},
    SceneCase{"BeyondClosedSides", true, true, true, true, 0.1f, 1.0f, 1.5f, 0.0f, 0.0f, 1.0f,
              0.1f},
    SceneCase{"AsleepAndAwake", false, true, true, false, 0.2f, 1.0f, 0.5f, 0.5f, 0.0f, 1.0f, 0.1f},
    SceneCase{"BrokenNumbers", false, true, true, true, 0.2f, 1.0f, 0.2f, 0.1f, 0.3f, 1.0f, 0.1f},
    SceneCase{"WeightsNearTheBound", true, true, true, true, 0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 2e-4f,
              0.3f}};

std::string SceneCaseName(const ::testing::TestParamInfo<SceneCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, AdvectionBits, ::testing::ValuesIn(kSceneCases), SceneCaseName);

// The solver's advection over a whole list, which samples the midpoint
// velocities of a batch of particles before it moves them, on several
// threads: the survivors, in their order, with their sleep counters and
// cells, are those of moving each particle on its own. Few particles, so
// that no cell is crowded and the spreading moves none.
class SolverAdvectionBits : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SolverAdvectionBits, EqualsMovingEachParticleOnItsOwn) {
    const SceneCase& c = GetParam();
    const float dt = 0.1f;
    // Not a whole number of batches, and more than one chunk per thread.
    const Scene scene = MakeScene(c, 437, 5u);
    const AdvectionGrids grids = scene.Grids();
    std::vector<Particle> expected;
    std::vector<uint8_t> expectedCounters;
    std::vector<int32_t> expectedCodes;
    // The expected list holds the survivors only, in their old order, because the solver removes
    // dead particles from its list.
    for (size_t n = 0; n < scene.particles.size(); ++n) {
        Particle particle = scene.particles[n];
        const int32_t code = AdvectParticleOnCpu(grids, int32_t(n), dt, scene.asleep[n], particle);
        if (code != kNoCell) {
            expected.push_back(particle);
            // A counter of 2 equals the `sleepSteps` set below, which makes the particle asleep; a
            // survivor keeps its counter through the move.
            expectedCounters.push_back(scene.asleep[n] ? 2 : 0);
            expectedCodes.push_back(code);
        }
    }

    for (int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ThreadPool pool(threads);
        SolverSettings settings =
            testing::GridSettings(scene.grid.nx, scene.grid.ny, scene.grid.nz, scene.grid.dx);
        settings.closedX = c.closedX;
        settings.closedY = c.closedY;
        settings.closedBottom = c.closedBottom;
        settings.closedTop = c.closedTop;
        settings.sleepSteps = 2;
        settings.substeps = 1;
        LiquidSolver solver;
        ASSERT_TRUE(solver.Init(settings));
        solver.workerPool = &pool;
        solver.origin = scene.grid.origin;
        // Makes sure the solver has the scene's grid before the scene's arrays replace its own,
        // whose sizes depend on it.
        ASSERT_EQ(solver.Shape().nx, scene.grid.nx);
        // All arrays are copied, so each thread count starts from the same untouched scene.
        solver.cellType = scene.cellType;
        solver.u = scene.u;
        solver.v = scene.v;
        solver.w = scene.w;
        solver.uWeight = scene.uWeight;
        solver.vWeight = scene.vWeight;
        solver.wWeight = scene.wWeight;
        solver.particles = scene.particles;
        solver.sleepCounters.clear();
        for (uint8_t asleep : scene.asleep) {
            solver.sleepCounters.push_back(asleep ? 2 : 0);
        }
        solver.AdvectParticles(dt);
        // A spreading move would shift positions that the single moves know nothing of. With 437
        // particles for 560 cells none is expected, and this line proves it.
        ASSERT_EQ(solver.cpuStageTimes.spreadMoves, 0);
        // Stops the test on a different length, since the byte comparison below would otherwise
        // read past the shorter list.
        ASSERT_EQ(solver.particles.size(), expected.size());
        EXPECT_EQ(std::memcmp(solver.particles.data(), expected.data(),
                              expected.size() * sizeof(Particle)),
                  0);
        EXPECT_EQ(solver.sleepCounters, expectedCounters);
        EXPECT_EQ(solver.particleCells.codes, expectedCodes);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SolverAdvectionBits, ::testing::ValuesIn(kSceneCases),
                         SceneCaseName);

// ---- Spreading -------------------------------------------------------------

struct CrowdCase {
    const char* name;
    bool closedSides;
    float solidShare;
    int32_t perCellLow, perCellHigh;  // particles per cell drawn in [low, high]
    // The grid's cells; the default's slices of 108 cells, and the others',
    // straddle the words of the full bits, and few slices or one give the
    // runs of slices that the block words are summed over no neighbours.
    int32_t nx = 12, ny = 9, nz = 8;
};

void PrintTo(const CrowdCase& c, std::ostream* os) {
    *os << c.name;
}

class SpreadingBits : public ::testing::TestWithParam<CrowdCase> {};

TEST_P(SpreadingBits, EqualsThePlainWalkOnEveryThreadCount) {
    const CrowdCase& c = GetParam();
    // The origin is the same for every case and only the cell counts vary, so the grid is centred
    // in x and y just for the default size.
    const GridShape grid{c.nx, c.ny, c.nz, 0.5f, Vec3(-3.0f, -2.25f, 0.0f)};
    // A closed bottom's wall limit lies above a grid of one slice.
    const AdvectionDomain domain =
        MakeAdvectionDomain(grid, c.closedSides, c.closedSides, c.nz > 1, c.closedSides);
    Draw draw{99u};
    std::vector<uint8_t> cellType(size_t(grid.nx) * grid.ny * grid.nz);
    for (uint8_t& type : cellType) {
        type = draw.Next() < c.solidShare ? kSolidCell : kFluidCell;
    }
    // Particles of every cell, scattered through the list.
    std::vector<Particle> start;
    for (int32_t k = 0; k < grid.nz; ++k) {
        for (int32_t j = 0; j < grid.ny; ++j) {
            for (int32_t i = 0; i < grid.nx; ++i) {
                // The added 1 makes the upper bound reachable: for 6 to 14 the draw is scaled by 9
                // and cut to 0 to 8.
                const int32_t count =
                    c.perCellLow + int32_t(draw.Next() * float(c.perCellHigh - c.perCellLow + 1));
                for (int32_t n = 0; n < count; ++n) {
                    Particle p;
                    // Offsets of at most 0.49 of a cell width keep each particle off the faces, so
                    // rounding cannot put it into a neighbour cell.
                    p.position = grid.CellCentre(i, j, k) + Vec3(draw.Between(-0.49f, 0.49f),
                                                                 draw.Between(-0.49f, 0.49f),
                                                                 draw.Between(-0.49f, 0.49f)) *
                                                                grid.dx;
                    start.push_back(p);
                }
            }
        }
    }
    // Beyond open sides a few particles count for their clamped cell only.
    if (!c.closedSides) {
        for (int32_t n = 0; n < 40; ++n) {
            Particle p;
            // Lies 0.05 to 0.4 of a cell past the upper x side, so the clamped cell is the last
            // one of its row.
            p.position = grid.origin + Vec3(float(grid.nx) + draw.Between(0.05f, 0.4f),
                                            draw.Between(0.0f, float(grid.ny)),
                                            draw.Between(0.0f, float(grid.nz))) *
                                           grid.dx;
            start.push_back(p);
        }
    }
    // A Fisher-Yates shuffle. The result depends on the list order, and mixing puts particles of
    // one cell into the ranges of different threads.
    for (size_t n = start.size(); n > 1; --n) {
        std::swap(start[n - 1], start[size_t(draw.Next() * float(n)) % n]);
    }
    std::vector<int32_t> codes;
    for (const Particle& p : start) {
        codes.push_back(EncodeParticleCell(grid, p.position));
    }

    std::vector<Particle> plain = start;
    std::vector<uint32_t> counts(cellType.size(), 0);
    std::vector<uint32_t> insideCounts(cellType.size(), 0);
    for (int32_t code : codes) {
        // `counts` takes in the particles beyond the open sides under their clamped cell,
        // `insideCounts` only those really inside, whose codes are not negative.
        if (ClampedCellOf(code) >= 0) {
            ++counts[size_t(ClampedCellOf(code))];
        }
        if (code >= 0) {
            ++insideCounts[size_t(code)];
        }
    }
    // Changes `counts` in place, so from here on they are the counts after all moves.
    // `insideCounts` keeps the state before the spreading, and that is what the fast version is
    // compared with further down.
    const int64_t looks = PlainSpread(domain, cellType.data(), plain, codes, counts);
    int32_t moved = 0;
    for (size_t n = 0; n < start.size(); ++n) {
        moved += !(plain[n].position == start[n].position);
    }
    // Without at least one move the comparisons would hold for a spreading that does nothing.
    EXPECT_GT(moved, 0);

    // The scratch is kept from team to team, as the solver keeps it from
    // substep to substep.
    CrowdSpreadScratch scratch;
    for (int32_t threads : {1, 2, 3, 8}) {
        ThreadPool pool(threads);
        std::vector<Particle> fast = start;
        ParticleCells cells;
        // Only the codes are handed over; the counts compared below are worked out by
        // SpreadCrowdedCells.
        cells.codes = codes;
        const SpreadTally tally =
            SpreadCrowdedCells(pool, domain, cellType.data(), fast, cells, scratch);
        EXPECT_EQ(tally.moves, moved) << threads << " threads";
        // The number of looks depends on the counts at each particle's turn, so it also shows a
        // wrong order that happens to end in the same positions.
        EXPECT_EQ(tally.looks, looks) << threads << " threads";
        ASSERT_EQ(std::memcmp(plain.data(), fast.data(), plain.size() * sizeof(Particle)), 0)
            << threads << " threads";
        EXPECT_EQ(cells.clampedCounts, counts) << threads << " threads";
        // Exactly the open cases have the 40 particles placed past the side.
        EXPECT_EQ(cells.anyOutside, !c.closedSides) << threads << " threads";
        if (cells.anyOutside) {
            EXPECT_EQ(cells.insideCounts, insideCounts) << threads << " threads";
        }
    }
}

// The last three numbers of a case are its cells in x, y and z; cases without them use 12 x 9 x 8.
// The small grids have blocks cut off at the edge on both sides at once, such as the single slice,
// where no cell has a neighbour above or below.
INSTANTIATE_TEST_SUITE_P(
    Crowds, SpreadingBits,
    ::testing::Values(CrowdCase{"ClosedBox", true, 0.0f, 6, 14},
                      CrowdCase{"OpenSides", false, 0.0f, 6, 14},
                      CrowdCase{"AmongSolids", true, 0.25f, 7, 16},
                      CrowdCase{"DenseEverywhere", true, 0.05f, 10, 20},
                      CrowdCase{"OneSlice", false, 0.1f, 6, 16, 13, 11, 1},
                      CrowdCase{"TwoSlices", false, 0.1f, 6, 16, 9, 7, 2},
                      CrowdCase{"TallColumn", true, 0.1f, 6, 16, 3, 2, 70},
                      CrowdCase{"OneRowPerSlice", false, 0.0f, 7, 15, 67, 1, 5}),
    [](const ::testing::TestParamInfo<CrowdCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace df
