// Guards the bits of the CPU frame: the stages split their loops over the
// pool, but every particle and every face must come out as the serial orders
// of the stages define them, for any number of threads. The expected
// checksums were recorded from the serial reference of each stage; a change
// of any of them is a change of the simulation's results.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "GridCoreScenes.h"
#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {
namespace {

using testing::FillBlock;
using testing::GridSettings;

struct FrameScene {
    const char* name;
    // Open sides let particles leave and die, so the compaction has work.
    bool closedX;
    bool closedTop;
    // Thrown sideways hard enough to crowd against the far wall, so the
    // spreading of crowded cells has work.
    float throwSpeed;
    uint64_t expectedParticles;
    uint64_t expectedFaces;
};

void PrintTo(const FrameScene& c, std::ostream* os) {
    *os << c.name;
}

std::string SceneName(const ::testing::TestParamInfo<FrameScene>& info) {
    return info.param.name;
}

// A dam break stepped through whole CPU frames on a pool of `participants`.
std::pair<uint64_t, uint64_t> RunDamBreak(const FrameScene& scene, int32_t participants) {
    ThreadPool pool(participants);
    SolverSettings settings = GridSettings(28, 14, 18, 1.0f);
    settings.closedX = scene.closedX;
    settings.closedTop = scene.closedTop;
    settings.substeps = 4;
    settings.pressureIters = 30;
    LiquidSolver solver;
    EXPECT_TRUE(solver.Init(settings));
    solver.workerPool = &pool;
    FillBlock(solver, 1, 1, 1, 9, 13, 12, Vec3(scene.throwSpeed, 0.0f, 0.0f));
    for (int frame = 0; frame < 3; ++frame) {
        solver.StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
    }
    const uint64_t faces = testing::Checksum(solver.u.data(), solver.u.size() * 4) ^
                           testing::Checksum(solver.v.data(), solver.v.size() * 4) * 3 ^
                           testing::Checksum(solver.w.data(), solver.w.size() * 4) * 7 ^
                           testing::Checksum(solver.pressure.data(), solver.pressure.size() * 4);
    return {testing::ParticleChecksum(solver), faces};
}

class CpuFrameBits : public ::testing::TestWithParam<FrameScene> {};

TEST_P(CpuFrameBits, OneAndThreeThreadsGiveTheRecordedBits) {
    const FrameScene& scene = GetParam();
    for (int32_t participants : {1, 3}) {
        SCOPED_TRACE(participants);
        const auto [particleSum, faceSum] = RunDamBreak(scene, participants);
        EXPECT_EQ(particleSum, scene.expectedParticles);
        EXPECT_EQ(faceSum, scene.expectedFaces);
    }
}

INSTANTIATE_TEST_SUITE_P(DamBreaks, CpuFrameBits,
                         ::testing::Values(FrameScene{"ClosedBox", true, true, 0.0f,
                                                      0xba60d60bd9ddf407ull, 0xaed5009695886fc8ull},
                                           FrameScene{"OpenSidesAndTop", false, false, -90.0f,
                                                      0xcb522dd4bd05a7e2ull, 0x1c26714d391c9ba5ull},
                                           FrameScene{"ThrownAtTheWall", true, true, 160.0f,
                                                      0x6353c2c2d75fbb3aull,
                                                      0x7d5a61f561dd9e71ull}),
                         SceneName);

// A sloshing block for the pressure solve: a free surface, closed or open
// sides, and optionally a tilted collider slab across the liquid, so the
// sweeps meet fluid, air, wall, solid and outside neighbours.
struct PressureScene {
    const char* name;
    int32_t nx;
    bool closedX;
    bool withSolid;
    // Liquid in a cell whose six neighbours are solid: it has nothing to
    // solve against and keeps its pressure.
    bool walledInCell;
    uint64_t expected;
};

void PrintTo(const PressureScene& c, std::ostream* os) {
    *os << c.name;
}

std::vector<ColliderTri> TiltedSlab(const LiquidSolver& solver) {
    const Vec3 o = solver.origin;
    const float d = solver.dx;
    const Vec3 a = o + Vec3(4.3f * d, 0.2f * d, 2.1f * d);
    const Vec3 b = o + Vec3(9.6f * d, 0.2f * d, 5.4f * d);
    const Vec3 c = o + Vec3(9.6f * d, 11.8f * d, 5.4f * d);
    const Vec3 e = o + Vec3(4.3f * d, 11.8f * d, 2.1f * d);
    return {ColliderTri{a, b, c, Vec3()}, ColliderTri{a, c, e, Vec3()}};
}

// Points of solid at the six face neighbours of cell (i, j, k): each cell
// centre within reach of a point is solid, the cell itself is not.
std::vector<ColliderTri> WallsAround(const LiquidSolver& solver, int32_t i, int32_t j, int32_t k) {
    static constexpr int32_t kNeighbours[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                                  {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    std::vector<ColliderTri> points;
    for (const auto& n : kNeighbours) {
        const Vec3 centre = solver.origin + Vec3(float(i + n[0]) + 0.5f, float(j + n[1]) + 0.5f,
                                                 float(k + n[2]) + 0.5f) *
                                                solver.dx;
        points.push_back(ColliderTri{centre, centre, centre, Vec3()});
    }
    return points;
}

// The solved pressure and the projected faces, substep after substep, at a
// pool size.
uint64_t SolvedPressureChecksum(const PressureScene& scene, int32_t participants) {
    ThreadPool pool(participants);
    SolverSettings settings = GridSettings(scene.nx, 12, 10, 1.0f);
    settings.pressureIters = 25;
    settings.closedX = scene.closedX;
    LiquidSolver solver;
    EXPECT_TRUE(solver.Init(settings));
    solver.workerPool = &pool;
    FillBlock(solver, 1, 1, 1, 8, 11, 7, Vec3(30.0f, 5.0f, -10.0f));
    FillBlock(solver, 12, 3, 1, 18, 6, 3);
    std::vector<ColliderTri> colliders =
        scene.withSolid ? TiltedSlab(solver) : std::vector<ColliderTri>();
    if (scene.walledInCell) {
        FillBlock(solver, 15, 8, 6, 16, 9, 7);
        const std::vector<ColliderTri> walls = WallsAround(solver, 15, 8, 6);
        colliders.insert(colliders.end(), walls.begin(), walls.end());
    }
    const float dt = 1.0f / 240.0f;
    uint64_t sum = 0;
    for (int substep = 0; substep < 3; ++substep) {
        solver.MarkSolidCells(colliders);
        if (scene.walledInCell && substep == 0) {
            int32_t solidNeighbours = 0;
            for (const int64_t offset :
                 {-1, 1, -scene.nx, scene.nx, -12 * scene.nx, 12 * scene.nx}) {
                solidNeighbours +=
                    solver.cellType[size_t(solver.CellIndex(15, 8, 6) + offset)] == kSolidCell;
            }
            EXPECT_EQ(solver.cellType[size_t(solver.CellIndex(15, 8, 6))], kFluidCell);
            EXPECT_EQ(solidNeighbours, 6);
        }
        solver.ParticlesToGrid();
        solver.AddGravity(dt);
        solver.SolvePressure(dt);
        sum = sum * 31 + testing::Checksum(solver.pressure.data(), solver.pressure.size() * 4);
        sum = sum * 31 + testing::Checksum(solver.u.data(), solver.u.size() * 4);
        sum = sum * 31 + testing::Checksum(solver.v.data(), solver.v.size() * 4);
        sum = sum * 31 + testing::Checksum(solver.w.data(), solver.w.size() * 4);
        solver.GridToParticles(dt, 1);
        solver.AdvectParticles(dt);
    }
    return sum;
}

class PressureSolveBits : public ::testing::TestWithParam<std::tuple<PressureScene, int32_t>> {};

TEST_P(PressureSolveBits, EqualsTheSerialSweepsBitForBit) {
    const auto& [scene, participants] = GetParam();
    EXPECT_EQ(SolvedPressureChecksum(scene, participants), scene.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Participants, PressureSolveBits,
    ::testing::Combine(
        ::testing::Values(
            PressureScene{"ClosedBox", 20, true, false, false, 0x33542733db3076f0ull},
            PressureScene{"OpenSidesAndASolid", 20, false, true, false, 0x5c12bbc10312122bull},
            PressureScene{"ClosedBoxAndASolid", 20, true, true, false, 0xe0ca0e41ed7166a1ull},
            PressureScene{"OddWidthAndAWalledInCell", 21, true, true, true, 0x4120c388063f40fbull}),
        ::testing::Values(1, 2, 3)),
    [](const ::testing::TestParamInfo<std::tuple<PressureScene, int32_t>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" +
               std::to_string(std::get<1>(info.param)) + "Threads";
    });

}  // namespace
}  // namespace df
