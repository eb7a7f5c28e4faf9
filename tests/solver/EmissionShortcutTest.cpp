// A substep's emission skips the lattice points whose candidates could only
// land in cells the filter keeps nothing in (solid, or already at the limit),
// taking only their draws. Whatever the skip leaves out, the particles kept
// and the generator's state after the substep must be those of building
// every candidate and filtering them one by one in candidate order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "solver/CellTypes.h"
#include "solver/EmissionLattice.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "tests/solver/GridCoreScenes.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::BoxSource;
using testing::GridSettings;
using testing::SphereSource;

constexpr float kDt = 1.0f / 300.0f;

// The filter by its definition: the particles per cell first, then each
// candidate in order is kept while its cell is not solid and holds fewer
// than the limit, until the cap.
void KeepOneByOne(const EmissionGrid& grid, const std::vector<uint8_t>& cellType, int32_t limit,
                  size_t cap, const std::vector<Particle>& candidates,
                  std::vector<Particle>& particles) {
    std::vector<int32_t> counts(size_t(grid.CellCount()), 0);
    for (const Particle& p : particles) {
        ++counts[size_t(grid.CellOf(p.position))];
    }
    const bool typed = cellType.size() == counts.size();
    for (const Particle& candidate : candidates) {
        const size_t cell = size_t(grid.CellOf(candidate.position));
        if ((typed && cellType[cell] == kSolidCell) || counts[cell] >= limit) {
            continue;
        }
        if (particles.size() >= cap) {
            return;
        }
        ++counts[cell];
        particles.push_back(candidate);
    }
}

EmissionGrid GridOf(const LiquidSolver& solver) {
    EmissionGrid grid;
    grid.origin = solver.origin;
    grid.inverseDx = 1.0f / solver.dx;
    grid.nx = solver.nx;
    grid.ny = solver.ny;
    grid.nz = solver.nz;
    return grid;
}

bool SameBits(const std::vector<Particle>& a, const std::vector<Particle>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Particle)) == 0);
}

struct ShortcutCase {
    const char* name;
    std::vector<EmitterDesc> (*sources)();
    // Substeps of emission before the one compared.
    int32_t fills;
    // Changes the solver after them.
    void (*between)(LiquidSolver&);
    // The second substep's sources, when they differ from the first's.
    std::vector<EmitterDesc> (*movedSources)();
    // Whether the skip must leave candidates out: else the case only checks
    // the result.
    bool skips;
};

void PrintTo(const ShortcutCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<EmitterDesc> Block() {
    return {BoxSource(Vec3(-3.0f, 0.5f, 6.0f), Vec3(5.0f, 4.5f, 4.0f))};
}

std::vector<EmitterDesc> BlockMovedIntoNewCells() {
    return {BoxSource(Vec3(-2.3f, 0.8f, 6.45f), Vec3(5.0f, 4.5f, 4.0f))};
}

std::vector<EmitterDesc> ThinnedBlock() {
    return {BoxSource(Vec3(-3.0f, 0.5f, 6.0f), Vec3(5.0f, 4.5f, 4.0f), 0.5f)};
}

// Fast enough that a candidate's birth moment carries it into the next cell.
std::vector<EmitterDesc> FastBlock() {
    return {BoxSource(Vec3(-3.0f, 0.5f, 6.0f), Vec3(5.0f, 4.5f, 4.0f), 1.0f,
                      Vec3(150.0f, 0.0f, -60.0f))};
}

std::vector<EmitterDesc> FastBackwardBlock() {
    return {BoxSource(Vec3(-3.0f, 0.5f, 6.0f), Vec3(5.0f, 4.5f, 4.0f), 1.0f,
                      Vec3(-150.0f, 0.0f, 60.0f))};
}

std::vector<EmitterDesc> BlockAndSphere() {
    return {BoxSource(Vec3(-3.0f, 0.5f, 6.0f), Vec3(5.0f, 4.5f, 4.0f)),
            SphereSource(Vec3(5.0f, -1.0f, 10.0f), 3.4f)};
}

void NoChange(LiquidSolver&) {}

// Removes the particles of a box of cells: the rows through it are partly
// open, the others full.
void EmptyPartOfTheBlock(LiquidSolver& solver) {
    std::erase_if(solver.particles, [](const Particle& p) {
        return p.position.x > -4.0f && p.position.x < -1.5f && p.position.y > 1.0f &&
               p.position.z < 5.0f;
    });
}

// Full cells up to x = 1 and none beyond: the first open cell of every row is
// reached from the full one before it only through the candidates' motion.
void FullUpToTheFaceLayer(LiquidSolver& solver) {
    solver.particles.clear();
    testing::FillBlock(solver, 0, 0, 0, 13, solver.ny, solver.nz);
}

// The same from x = -7 on, for candidates moving down the x axis.
void FullFromTheFaceLayer(LiquidSolver& solver) {
    solver.particles.clear();
    testing::FillBlock(solver, 5, 0, 0, solver.nx, solver.ny, solver.nz);
}

// Cells left of x = -4 turn solid and push their particles out: only their
// type closes them.
void SolidLeftHalf(LiquidSolver& solver) {
    std::erase_if(solver.particles, [](const Particle& p) { return p.position.x < -4.0f; });
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < 8; ++i) {
                solver.cellType[size_t(i + solver.nx * (j + solver.ny * k))] = kSolidCell;
            }
        }
    }
}

// Every particle moved by up to 1.5 cells along x and down, as a block that
// begins to slump: its cells hold every count from empty to crowded, and the
// open ones have room for fewer candidates than land in them.
void Shake(LiquidSolver& solver) {
    uint32_t shake = 77;
    for (Particle& p : solver.particles) {
        shake = XorShift32(shake);
        p.position.x += 1.5f * UniformOf(shake);
        shake = XorShift32(shake);
        p.position.z = std::max(1.1f, p.position.z - 1.5f * UniformOf(shake));
    }
}

// Every third particle taken out: most cells have room for two or three.
void ThinOut(LiquidSolver& solver) {
    size_t n = 0;
    std::erase_if(solver.particles, [&n](const Particle&) { return n++ % 3 == 0; });
}

std::vector<EmitterDesc> UnalignedBlock() {
    return {BoxSource(Vec3(-3.1f, 0.3f, 6.2f), Vec3(4.85f, 4.3f, 3.9f))};
}

// Every particle falls by 0.3 cells, as between two substeps.
void Settle(LiquidSolver& solver) {
    for (Particle& p : solver.particles) {
        p.position.z -= 0.3f;
    }
}

std::unique_ptr<LiquidSolver> Filled(const ShortcutCase& c, ThreadPool& pool) {
    SolverSettings settings = GridSettings(24, 16, 20, 1.0f);
    settings.closedTop = true;
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(settings));
    solver->workerPool = &pool;
    for (int32_t fill = 0; fill < c.fills; ++fill) {
        solver->EmitSourceParticles(c.sources(), kDt, 0.5f);
    }
    c.between(*solver);
    return solver;
}

class EmissionShortcut : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(EmissionShortcut, KeepsWhatBuildingEveryCandidateKeeps) {
    const ShortcutCase& c = GetParam();
    const std::vector<EmitterDesc> sources = c.movedSources ? c.movedSources() : c.sources();
    for (int32_t participants : {1, 2, 3, 8}) {
        SCOPED_TRACE(participants);
        ThreadPool pool(participants);
        auto expected = Filled(c, pool);
        ASSERT_GT(expected->particles.size(), 0u);
        std::vector<Particle> every;
        int32_t limit = 0;
        expected->BuildEmissionCandidates(sources, kDt, every, limit, 1.0f);
        KeepOneByOne(GridOf(*expected), expected->cellType, limit, kMaxParticles, every,
                     expected->particles);

        auto skipping = Filled(c, pool);
        skipping->EmitSourceParticles(sources, kDt, 1.0f);
        EXPECT_EQ(skipping->rngState, expected->rngState);
        EXPECT_TRUE(SameBits(skipping->particles, expected->particles))
            << skipping->particles.size() << " kept, expected " << expected->particles.size();
        if (c.skips) {
            EXPECT_LT(skipping->emitCandidates.size(), every.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Substeps, EmissionShortcut,
    ::testing::Values(
        ShortcutCase{"FullBlock", &Block, 1, &NoChange, nullptr, true},
        ShortcutCase{"PartlyFullBlock", &Block, 1, &EmptyPartOfTheBlock, nullptr, true},
        ShortcutCase{"BlockHalfInSolid", &Block, 1, &SolidLeftHalf, nullptr, true},
        ShortcutCase{"SettledBlock", &Block, 1, &Settle, nullptr, false},
        ShortcutCase{"ThinnedBlock", &ThinnedBlock, 4, &NoChange, nullptr, true},
        ShortcutCase{"BlockMovedAcrossCells", &Block, 1, &NoChange, &BlockMovedIntoNewCells, false},
        ShortcutCase{"MotionIntoTheNeighbourCell", &FastBlock, 1, &FullUpToTheFaceLayer, nullptr,
                     false},
        ShortcutCase{"MotionBackIntoTheNeighbourCell", &FastBackwardBlock, 1, &FullFromTheFaceLayer,
                     nullptr, false},
        ShortcutCase{"BlockAndSphere", &BlockAndSphere, 1, &EmptyPartOfTheBlock, nullptr, true},
        ShortcutCase{"ShakenBlock", &Block, 1, &Shake, nullptr, true},
        ShortcutCase{"ThinnedOutBlock", &Block, 1, &ThinOut, nullptr, true},
        ShortcutCase{"ShakenUnalignedBlock", &UnalignedBlock, 1, &Shake, nullptr, true},
        ShortcutCase{"ShakenFastBlock", &FastBlock, 1, &Shake, nullptr, false},
        ShortcutCase{"ShakenBlockAndSphere", &BlockAndSphere, 1, &Shake, nullptr, true}),
    [](const ::testing::TestParamInfo<ShortcutCase>& info) {
        return std::string(info.param.name);
    });

// The cap stops the filter part-way through a row: the candidates the skip
// leaves out are never among those kept, so the same first ones are kept.
TEST(EmissionShortcut, ParticleCapReachedMidRow) {
    ThreadPool pool(3);
    LatticeEmission lattice;
    lattice.origin = Vec3(-10.0f, -10.0f, 0.0f);
    lattice.h = 0.5f;
    lattice.dt = kDt;
    lattice.shape = {Vec3(-1.0f, 0.5f, 6.0f), Vec3(4.0f, 3.5f, 3.0f), false};
    lattice.bounds = {Vec3(-8.98f, -8.98f, 1.02f), Vec3(8.98f, 8.98f, 18.98f)};
    EmissionGrid grid;
    grid.origin = lattice.origin;
    grid.nx = grid.ny = grid.nz = 20;
    const Vec3 lo = lattice.shape.centre - lattice.shape.halfSize;
    const Vec3 hi = lattice.shape.centre + lattice.shape.halfSize;
    const LatticeRange rx = HalfCellRange(lo.x, hi.x, lattice.origin.x, lattice.h, 20);
    const LatticeRange ry = HalfCellRange(lo.y, hi.y, lattice.origin.y, lattice.h, 20);
    const LatticeRange rz = HalfCellRange(lo.z, hi.z, lattice.origin.z, lattice.h, 20);
    const std::vector<uint8_t> cellType(size_t(grid.CellCount()), kAirCell);
    constexpr int32_t kLimit = 8;

    // A first fill, then the cells of the even x columns emptied: each row
    // alternates full and open cells, from a full one.
    std::vector<Particle> filled;
    {
        uint32_t state = 99;
        CandidateList list(filled, nullptr);
        ASSERT_TRUE(EmitLatticeRows(pool, lattice, rx, ry, rz, 1 << 20, state, list));
        list.Finish();
        std::erase_if(filled, [&](const Particle& p) {
            return (EmissionGrid::CellAxis(p.position.x, grid.origin.x, 1.0f, grid.nx) & 1) == 0;
        });
    }
    std::vector<Particle> every;
    uint32_t everyState = 1234;
    {
        CandidateList list(every, nullptr);
        ASSERT_TRUE(EmitLatticeRows(pool, lattice, rx, ry, rz, 1 << 20, everyState, list));
        list.Finish();
    }
    for (const size_t room : {size_t(0), size_t(1), size_t(37), size_t(500), size_t(100000)}) {
        SCOPED_TRACE(room);
        std::vector<Particle> expected = filled;
        KeepOneByOne(grid, cellType, kLimit, filled.size() + room, every, expected);

        EmissionFilterScratch scratch;
        scratch.grid = grid;
        scratch.locating = true;
        CountParticlesPerCell(pool, grid, filled, scratch);
        const LatticeFilter filter{grid, ClosedCellsOf(scratch, cellType, kLimit)};
        std::vector<Particle> built;
        uint32_t state = 1234;
        CandidateList list(built, &scratch);
        ASSERT_TRUE(EmitLatticeRows(pool, lattice, rx, ry, rz, 1 << 20, state, list, &filter));
        list.Finish();
        EXPECT_EQ(state, everyState);
        EXPECT_LT(built.size(), every.size());
        std::vector<Particle> kept = filled;
        KeepEmissionCandidates(pool, grid, cellType, kLimit, filled.size() + room, built, kept,
                               scratch);
        EXPECT_TRUE(SameBits(kept, expected))
            << kept.size() << " kept, expected " << expected.size();
    }
}

}  // namespace
}  // namespace df
