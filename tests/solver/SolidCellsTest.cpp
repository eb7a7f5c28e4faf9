/*
 * Checks how collider triangles become solid cells and per-cell triangle lists, and how particles
 * are counted per cell, mostly by comparing the solver with a brute-force answer worked out in the
 * test. ClosestPointOnTriangle is checked first, against points worked out by hand, because later
 * tests use it as their measure of distance. The solver tests follow one order: Init with a small
 * grid, attach a pool where threads matter, call MarkSolidCells or BinColliderTriangles, then read
 * the solver's arrays. In those arrays a cell type of 0 is empty, 1 fluid and 2 solid. Marking
 * uses a reach of 0.85 cell edges and binning one of 1.25, so the two must not be mixed up when a
 * test is changed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "GridCoreScenes.h"
#include "solver/CellTypes.h"
#include "solver/ClosestPoint.h"
#include "solver/ColliderHash.h"
#include "solver/LiquidSolver.h"
#include "solver/ParticleCellCounts.h"
#include "solver/ThreadPool.h"
#include "solver/TriangleReach.h"
#include "solver/XorShift.h"

namespace df {
namespace {

using testing::GridSettings;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One query point p against triangle a, b, c. The region names the part of the triangle that
// should hold the closest point and is printed when the case fails.
struct ClosestPointCase {
    const char* region;
    Vec3 a, b, c, p, expected;
};

TEST(ClosestPointOnTriangle, EveryRegionAndDegenerateTriangles) {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    const Vec3 x0{0, 0, 0}, x1{1, 0, 0}, x2{2, 0, 0};
    const Vec3 dot{1, 2, 3};
    // The first seven cases share a right triangle in the plane z = 0, so expected points can be
    // read off: (1, 1, 3) drops to (1, 1, 0) and then to (0.5, 0.5, 0) on the edge x + y = 1. The
    // others have no area, so the answer must come from a segment or a single point.
    const ClosestPointCase cases[] = {
        {"vertex a", a, b, c, {-1, -1, 1}, a},
        {"vertex b", a, b, c, {2, -0.5f, 0}, b},
        {"edge ab", a, b, c, {0.5f, -1, 2}, {0.5f, 0, 0}},
        {"vertex c", a, b, c, {-0.5f, 2, 0}, c},
        {"edge ac", a, b, c, {-1, 0.5f, 0}, {0, 0.5f, 0}},
        {"edge bc", a, b, c, {1, 1, 3}, {0.5f, 0.5f, 0}},
        {"face", a, b, c, {0.25f, 0.25f, 5}, {0.25f, 0.25f, 0}},
        {"collinear, middle", x0, x1, x2, {1.5f, 1, 0}, {1.5f, 0, 0}},
        {"collinear, beyond the end", x0, x1, x2, {3, 0.5f, 0}, x2},
        {"collinear, before the start", x0, x1, x2, {-2, 1, 1}, x0},
        {"all corners equal", dot, dot, dot, {5, -4, 2}, dot},
        {"a equals b", x0, x0, x1, {0.5f, 2, 0}, {0.5f, 0, 0}},
        {"a equals c", x0, x1, x0, {0.5f, 2, 0}, {0.5f, 0, 0}},
        {"b equals c", x0, x1, x1, {0.5f, -2, 1}, {0.5f, 0, 0}},
        {"b equals c, beyond", x0, x1, x1, {4, 1, 0}, x1},
    };
    for (const ClosestPointCase& t : cases) {
        const Vec3 q = ClosestPointOnTriangle(t.p, t.a, t.b, t.c);
        // A triangle without area invites a division by zero, so a NaN or infinite result ends the
        // test here under the name of its case.
        ASSERT_TRUE(IsFinite(q)) << t.region;
        EXPECT_NEAR(q.x, t.expected.x, 1e-6f) << t.region;
        EXPECT_NEAR(q.y, t.expected.y, 1e-6f) << t.region;
        EXPECT_NEAR(q.z, t.expected.z, 1e-6f) << t.region;
    }
}

// 5 x 5 x 5 cells of edge 2: cell (2, 2, 1) has its centre at (0, 0, 3), so a
// corner at (reach, 0, 3) is exactly `reach` away in float arithmetic.
TEST(MarkSolidCells, ReachBoundaryIsInclusive) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(5, 5, 5, 2.0f)));
    const Vec3 centre = solver.Shape().CellCentre(2, 2, 1);
    ASSERT_EQ(centre, Vec3(0, 0, 3));
    // With dx = 2 the reach is 1.7. It is computed in float with the same factor as the marking,
    // since a differently rounded value would shift the boundary by more than the one ulp tested
    // below.
    const float reach = 0.85f * solver.dx;
    struct Case {
        const char* name;
        float cornerX;
        uint8_t expected;
    };
    // The cases run on one solver, so the expected 0 in the second also shows that the solid mark
    // left by the first is cleared on the next call.
    const Case cases[] = {
        {"exactly at the reach", reach, 2},
        {"one ulp beyond", std::nextafter(reach, kInf), 0},
        {"one ulp inside", std::nextafter(reach, 0.0f), 2},
    };
    for (const Case& t : cases) {
        // The corner is the nearest point: the triangle extends away from the centre.
        const ColliderTri tri{{t.cornerX, 0, 3}, {t.cornerX + 5, 0, 3}, {t.cornerX + 5, 1, 3}, {}};
        solver.MarkSolidCells({tri});
        EXPECT_EQ(solver.cellType[solver.CellIndex(2, 2, 1)], t.expected) << t.name;
    }
}

TEST(MarkSolidCells, WallsFollowTheClosedFlags) {
    struct Case {
        bool x, y, bottom, top;
    };
    // Across the four cases each flag is both open and closed, and the last two close only some of
    // the sides, so a wall put on the wrong axis shows up.
    const Case cases[] = {{true, true, true, false},
                          {false, false, false, true},
                          {true, false, false, false},
                          {false, true, true, true}};
    for (const Case& t : cases) {
        SolverSettings settings = GridSettings(6, 5, 4, 1.0f);
        settings.closedX = t.x;
        settings.closedY = t.y;
        settings.closedBottom = t.bottom;
        settings.closedTop = t.top;
        LiquidSolver solver;
        ASSERT_TRUE(solver.Init(settings));
        // Stale distances are planted so that the check for 1e6 after the call proves a reset and
        // not merely an initial value.
        solver.colliderDistance.assign(solver.colliderDistance.size(), 3.0f);
        solver.MarkSolidCells({});
        for (int32_t k = 0; k < solver.nz; ++k) {
            for (int32_t j = 0; j < solver.ny; ++j) {
                for (int32_t i = 0; i < solver.nx; ++i) {
                    // A cell is a wall if it lies in the outermost layer of any closed side. With
                    // only closedX set on the 6 x 5 x 4 grid, these are the cells with i = 0 or i
                    // = 5.
                    const bool wall = (t.x && (i == 0 || i == solver.nx - 1)) ||
                                      (t.y && (j == 0 || j == solver.ny - 1)) ||
                                      (t.bottom && k == 0) || (t.top && k == solver.nz - 1);
                    ASSERT_EQ(solver.cellType[solver.CellIndex(i, j, k)], wall ? 2 : 0)
                        << i << " " << j << " " << k;
                }
            }
        }
        for (float distance : solver.colliderDistance) {
            ASSERT_EQ(distance, 1e6f);
        }
    }
}

TEST(MarkSolidCells, ParticlesMarkFluidButNeverSolidOrOutside) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(6, 6, 6, 1.0f)));
    const GridShape grid = solver.Shape();
    auto at = [&](float x, float y, float z) {
        Particle particle;
        particle.position = Vec3(x, y, z);
        return particle;
    };
    // One particle sits in an open cell and one in a wall cell. The rest lie far outside or have a
    // coordinate that is not finite, and none of these may be turned into a cell index.
    solver.particles = {
        at(grid.CellCentre(2, 2, 2).x, grid.CellCentre(2, 2, 2).y, grid.CellCentre(2, 2, 2).z),
        at(grid.CellCentre(0, 3, 3).x, grid.CellCentre(0, 3, 3).y, grid.CellCentre(0, 3, 3).z),
        at(100.0f, 0.0f, 2.0f),
        at(kNaN, 0.0f, 2.0f),
        at(0.0f, kNaN, 2.0f),
        at(0.0f, 0.0f, kInf),
    };
    solver.MarkSolidCells({});
    EXPECT_EQ(solver.cellType[solver.CellIndex(2, 2, 2)], 1);
    EXPECT_EQ(solver.cellType[solver.CellIndex(0, 3, 3)], 2);  // wall stays solid
    int fluid = 0;
    for (uint8_t type : solver.cellType) {
        fluid += type == 1;
    }
    // The total catches what the two checks above cannot: a stray particle that was clamped into,
    // or wrapped round to, some other cell.
    EXPECT_EQ(fluid, 1);
}

// The name becomes part of the generated test's name, so it must be unique and made of letters and
// digits.
struct PoolCase {
    const char* name;
    int32_t participants;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << c.name;
}

// A fine mesh of small triangles scattered through the grid, some beyond
// it, some with a corner that is not finite, each moving at its own
// velocity; the last
// one lies on an earlier one, so that cells near it have two triangles
// equally near.
std::vector<ColliderTri> ScatteredTriangles(const GridShape& grid) {
    // A fixed seed makes the mesh the same for each pool size, so a difference between cases comes
    // from the threading and not from the input.
    uint32_t state = 5u;
    auto uniform = [&] {
        state = XorShift32(state);
        return UniformOf(state);
    };
    std::vector<ColliderTri> colliders;
    for (int n = 0; n < 400; ++n) {
        // For a uniform value between 0 and 1, the factor runs from -0.2 to 1.2 times the grid's
        // extent, which is 5.5 x 4.5 x 11.5 for 11 x 9 x 23 cells of edge 0.5. Some corners
        // therefore fall outside on each side.
        const Vec3 corner =
            grid.origin + Vec3((uniform() * 1.4f - 0.2f) * 5.5f, (uniform() * 1.4f - 0.2f) * 4.5f,
                               (uniform() * 1.4f - 0.2f) * 11.5f);
        const Vec3 along(uniform() - 0.5f, uniform() - 0.5f, uniform() * 2.0f - 1.0f);
        // The velocity carries the index n, which tells the triangles apart by velocity alone. Its
        // y of 1 keeps even triangle 0 distinct from a cell that stands still.
        colliders.push_back({corner, corner + along, corner + Vec3(0.3f, 0.0f, 0.2f),
                             Vec3(float(n), 1.0f, -float(n))});
    }
    colliders[7].b.z = kNaN;
    colliders[8].c.x = -kInf;
    // The twin goes to the end of the list, at index 400, with a velocity of its own. Wherever
    // triangle 350 is nearest the two tie, and the velocity shows which one won.
    ColliderTri twin = colliders[350];
    twin.velocity = Vec3(-1.0f, -1.0f, -1.0f);
    colliders.push_back(twin);
    return colliders;
}

// The scattered mesh marked on a pool of the case's size.
class SolidMarkingOnPools : public ::testing::TestWithParam<PoolCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(solver.Init(GridSettings(11, 9, 23, 0.5f)));
        // The solver holds only a pointer to the pool. It is set before marking, so that the
        // marking under test runs on the pool's threads.
        solver.workerPool = &pool;
        grid = solver.Shape();
        colliders = ScatteredTriangles(grid);
        solver.MarkSolidCells(colliders);
    }

    // Declared before the solver and so destroyed after it, which keeps the solver's pointer to it
    // valid for the solver's whole life.
    ThreadPool pool{GetParam().participants};
    LiquidSolver solver;
    GridShape grid;
    std::vector<ColliderTri> colliders;
};

// A fine mesh of small triangles scattered through the grid (some beyond
// it, some with a corner that is not finite), marked on pools of one to
// three threads, turns the same cells solid as the triangles marked one by
// one over all layers.
TEST_P(SolidMarkingOnPools, EqualsEveryTriangleMarkedInTurn) {
    LiquidSolver serial;
    ASSERT_TRUE(serial.Init(GridSettings(11, 9, 23, 0.5f)));
    // Marking an empty list lays down the walls first; the loop then adds solid cells one triangle
    // at a time, without a pool and without splitting the layers.
    serial.MarkSolidCells({});
    for (const ColliderTri& tri : colliders) {
        ForEachCellWithinReach(grid, tri, 0.85f * serial.dx,
                               [&](int64_t cell) { serial.cellType[size_t(cell)] = 2; });
    }
    EXPECT_EQ(solver.cellType, serial.cellType);
}

// Each solid cell a triangle reaches moves with the nearest triangle that
// reaches it, the first in the list of equally near ones, whatever the
// number of threads; the other cells, walls among them, stand still.
TEST_P(SolidMarkingOnPools, SolidCellsMoveWithTheirNearestTriangle) {
    const SolidCellVelocities solids = solver.SolidVelocities();
    const float reach = 0.85f * solver.dx;
    int32_t moving = 0, twins = 0;
    for (int32_t k = 0; k < grid.nz; ++k) {
        for (int32_t j = 0; j < grid.ny; ++j) {
            for (int32_t i = 0; i < grid.nx; ++i) {
                const Vec3 centre = grid.CellCentre(i, j, k);
                float nearest = kInf;
                Vec3 expected;
                for (const ColliderTri& tri : colliders) {
                    // A triangle with a corner that is not finite reaches nothing.
                    if (!IsFinite(tri.a) || !IsFinite(tri.b) || !IsFinite(tri.c)) {
                        continue;
                    }
                    const float distance =
                        Length(ClosestPointOnTriangle(centre, tri.a, tri.b, tri.c) - centre);
                    // The strict comparison keeps the first of equally near triangles, which is
                    // the tie rule being tested. With <= the twin would replace triangle 350 and
                    // the expectation would be wrong.
                    if (distance <= reach && distance < nearest) {
                        nearest = distance;
                        expected = tri.velocity;
                    }
                }
                const Vec3 velocity = solids.Of(grid.Cell(i, j, k));
                ASSERT_EQ(velocity, expected) << i << " " << j << " " << k;
                moving += nearest <= reach ? 1 : 0;
                twins += velocity == colliders[350].velocity ? 1 : 0;
            }
        }
    }
    // Guards against a pass that proves nothing: if the mesh missed the grid, all velocities would
    // be zero and still agree.
    EXPECT_GT(moving, 100);
    // No other triangle has the velocity of 350, so at least one cell really met the tie with the
    // twin and settled it for the earlier triangle.
    EXPECT_GT(twins, 0);
}

INSTANTIATE_TEST_SUITE_P(MarkSolidCells, SolidMarkingOnPools,
                         ::testing::Values(PoolCase{"OneThread", 1}, PoolCase{"TwoThreads", 2},
                                           PoolCase{"ThreeThreads", 3}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TriangleReach, NonFiniteOrFarTrianglesReachNothing) {
    GridShape grid{8, 8, 8, 1.0f, Vec3(-4, -4, 0)};
    // The third triangle is finite, so a finiteness check alone lets it through, yet 1e30 does not
    // fit a 32-bit cell index. The fourth is an ordinary triangle whose distance from the grid far
    // exceeds the reach.
    const ColliderTri cases[] = {
        {{kNaN, 0, 1}, {1, 0, 1}, {0, 1, 1}, {}},
        {{0, 0, kInf}, {1, 0, 1}, {0, 1, 1}, {}},
        {{1e30f, 0, 1}, {1e30f, 1, 1}, {1e30f, 0, 2}, {}},
        {{-50, -50, -50}, {-49, -50, -50}, {-50, -49, -50}, {}},
    };
    for (const ColliderTri& tri : cases) {
        int visits = 0;
        ForEachCellWithinReach(grid, tri, 1.25f, [&](int64_t) { ++visits; });
        EXPECT_EQ(visits, 0);
    }
}

TEST(BinColliderTriangles, ListsEachCellsTrianglesInOrder) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(8, 8, 8, 1.0f)));
    // One triangle lies flat at z = 2, one slants from z = 1 to z = 6 and one stands upright in
    // the plane x = -3, so the lists differ from cell to cell and some hold more than one entry.
    const std::vector<ColliderTri> tris = {
        {{-2, -2, 2}, {2, -2, 2}, {-2, 2, 2}, {}},
        {{0, 0, 1}, {3, 0, 1}, {0, 3, 6}, {}},
        {{-3, 1, 4}, {-3, 3, 4}, {-3, 1, 7}, {}},
    };
    solver.BinColliderTriangles(tris);
    // Cell c owns the indices from offset c up to, but not including, offset c + 1. The extra
    // entry closes the last cell's range.
    ASSERT_EQ(solver.cellTriOffsets.size(), size_t(solver.CellCount() + 1));
    EXPECT_EQ(solver.colliderTris.size(), tris.size());
    const GridShape grid = solver.Shape();
    const float reach = 1.25f * solver.dx;
    for (int64_t cell = 0; cell < solver.CellCount(); ++cell) {
        // The index runs fastest in x, then y, then z. Cell 91 is (3, 3, 1) with its centre at
        // (-0.5, -0.5, 1.5): triangle 0 is 0.5 away, triangle 1 at most 0.87 and triangle 2 at
        // least 2.5, so with a reach of 1.25 its list is 0, 1.
        const int32_t i = int32_t(cell % 8), j = int32_t(cell / 8 % 8), k = int32_t(cell / 64);
        const Vec3 centre = grid.CellCentre(i, j, k);
        std::vector<uint32_t> expected;
        // Going through the triangles in ascending order makes the expected list sorted, so the
        // comparison below checks the order of the bins as well as their content.
        for (uint32_t t = 0; t < tris.size(); ++t) {
            const Vec3 d = ClosestPointOnTriangle(centre, tris[t].a, tris[t].b, tris[t].c) - centre;
            if (Dot(d, d) <= reach * reach) {
                expected.push_back(t);
            }
        }
        const std::vector<uint32_t> actual(
            solver.cellTriIndices.begin() + solver.cellTriOffsets[size_t(cell)],
            solver.cellTriIndices.begin() + solver.cellTriOffsets[size_t(cell) + 1]);
        ASSERT_EQ(actual, expected) << "cell " << cell;
    }
    EXPECT_EQ(solver.cellTriOffsets.back(), solver.cellTriIndices.size());
}

TEST(BinColliderTriangles, SkipsAnUnchangedListAndRebinsAChangedOne) {
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(GridSettings(8, 8, 8, 1.0f)));
    std::vector<ColliderTri> tris = {{{-2, -2, 2}, {2, -2, 2}, {-2, 2, 2}, {0, 0, 0}}};
    solver.BinColliderTriangles(tris);
    ASSERT_TRUE(solver.colliderHashValid);
    EXPECT_EQ(solver.colliderHash, HashColliderTriangles(tris));
    const size_t binned = solver.cellTriIndices.size();
    // An empty set of bins would make the size comparisons below say little about skipping or
    // rebuilding.
    ASSERT_GT(binned, 0u);

    // A rebuild would restore the bins; a skipped call leaves this mark.
    solver.cellTriIndices.push_back(999u);
    solver.BinColliderTriangles(tris);
    EXPECT_EQ(solver.cellTriIndices.size(), binned + 1);

    // The corners stay put, so the bins come out the same size as before; only the hash, which
    // covers velocity, can trigger the rebuild that drops the mark and stores the new velocity.
    tris[0].velocity.y = 0.5f;  // a moving collider hashes differently
    solver.BinColliderTriangles(tris);
    EXPECT_EQ(solver.cellTriIndices.size(), binned);
    EXPECT_EQ(solver.colliderTris[0].velocity.y, 0.5f);

    // An empty list is a valid state with a hash of its own. The offsets must all fall to 0, or a
    // lookup would read a range of indices that no longer exists.
    solver.BinColliderTriangles({});
    EXPECT_TRUE(solver.colliderHashValid);
    EXPECT_TRUE(solver.cellTriIndices.empty());
    EXPECT_TRUE(solver.colliderTris.empty());
    for (uint32_t offset : solver.cellTriOffsets) {
        ASSERT_EQ(offset, 0u);
    }
}

// The particles' cells as the solid marking finds them, against a plain
// count: a cell holding more than the counters take, particles beyond the
// open sides (counted for their clamped cell only) and ones not finite, no
// walls,
// marked twice with different particles so that the first counts must be
// cleared, on pools of one and three threads.
TEST(MarkSolidCells, CountsTheParticlesOfEveryCell) {
    // One thread gives the plain count. With three, particles of the same cell can be met by
    // different threads, and their counts must still add up.
    for (int32_t participants : {1, 3}) {
        ThreadPool pool(participants);
        LiquidSolver solver;
        SolverSettings settings = GridSettings(9, 7, 6, 1.0f);
        settings.closedX = false;
        settings.closedY = false;
        settings.closedBottom = false;
        settings.closedTop = false;
        ASSERT_TRUE(solver.Init(settings));
        solver.workerPool = &pool;
        const GridShape grid = solver.Shape();
        uint32_t state = 3u;
        auto uniform = [&] {
            state = XorShift32(state);
            return UniformOf(state);
        };
        // The second round leaves out the crowd in cell (4, 3, 2), so counts left over from the
        // first would stand out there.
        for (int32_t round = 0; round < 2; ++round) {
            solver.particles.clear();
            Particle particle;
            // More than 65535 in one cell, in the first round only.
            for (int32_t n = 0; round == 0 && n < 70000; ++n) {
                particle.position = grid.CellCentre(4, 3, 2);
                solver.particles.push_back(particle);
            }
            for (int32_t n = 0; n < 3000; ++n) {
                // For uniform values between 0 and 1, x spans -2 to 11 on a grid 9 wide and y
                // spans -2 to 9 on one 7 wide, while z stays within the 6 layers. Particles thus
                // leave through the four sides only.
                particle.position =
                    solver.origin + Vec3(uniform() * 13.0f - 2.0f, uniform() * 11.0f - 2.0f,
                                         uniform() * 5.0f + 0.5f);
                solver.particles.push_back(particle);
            }
            particle.position = Vec3(kNaN, 0.0f, 1.0f);
            solver.particles.push_back(particle);
            solver.MarkSolidCells({});

            // Two counts are kept because they differ at the border: a particle at x = -1.5 from
            // the origin is added to its clamped cell with i = 0, but to no cell of the inside
            // count.
            std::vector<uint32_t> clamped(solver.cellType.size(), 0u);
            std::vector<uint32_t> inside(solver.cellType.size(), 0u);
            for (const Particle& p : solver.particles) {
                int32_t i = 0, j = 0, k = 0;
                if (ClampedCell(grid, p.position, i, j, k)) {
                    ++clamped[size_t(grid.Cell(i, j, k))];
                }
                const int64_t cell = CellIndexInside(grid, p.position);
                if (cell >= 0) {
                    ++inside[size_t(cell)];
                }
            }
            const ParticleCells& cells = solver.particleCells;
            ASSERT_TRUE(cells.anyOutside);
            for (size_t c = 0; c < clamped.size(); ++c) {
                // The reference counts in 32 bits without a limit and is capped only here, so the
                // crowded cell must stop at kMaxCellCount and not wrap round to a small number.
                ASSERT_EQ(cells.clampedCounts[c], std::min(clamped[c], kMaxCellCount))
                    << "round " << round << ", cell " << c;
                ASSERT_EQ(cells.InsideCounts()[c], std::min(inside[c], kMaxCellCount))
                    << "round " << round << ", cell " << c;
                // Only particles inside the grid make a cell fluid; one merely clamped to a border
                // cell must leave it as it was. No walls or colliders are present to override the
                // type.
                ASSERT_EQ(solver.cellType[c] == kFluidCell, inside[c] > 0)
                    << "round " << round << ", cell " << c;
            }
        }
    }
}

TEST(ColliderHash, FollowsTheWordwiseFnv1aRule) {
    // Empty list: the count alone, (0 ^ basis) * prime.
    EXPECT_EQ(HashColliderTriangles({}), 0xCBF29CE484222325ull * 0x100000001B3ull);
    std::vector<ColliderTri> one(1);
    uint64_t h = (1ull ^ 0xCBF29CE484222325ull) * 0x100000001B3ull;
    // A triangle is four vectors of three floats, 48 bytes, hashed as six words of 64 bits after
    // the count. A zero word still multiplies by the prime, so it cannot be skipped. The unsigned
    // products wrap modulo 2^64, as the rule needs.
    for (int word = 0; word < 6; ++word) {
        h = (h ^ 0ull) * 0x100000001B3ull;
    }
    EXPECT_EQ(HashColliderTriangles(one), h);
    one[0].velocity.z = 1.0f;  // 0x3F800000 in the high half of the last word
    h = (1ull ^ 0xCBF29CE484222325ull) * 0x100000001B3ull;
    // The first five words are still zero, and an exclusive or with zero changes nothing, so only
    // the multiplications remain. The sixth word holds velocity y in its low half and z in its
    // high half, which assumes a little-endian machine.
    for (int word = 0; word < 5; ++word) {
        h = h * 0x100000001B3ull;
    }
    h = (h ^ (uint64_t(0x3F800000u) << 32)) * 0x100000001B3ull;
    EXPECT_EQ(HashColliderTriangles(one), h);
}

}  // namespace
}  // namespace df
