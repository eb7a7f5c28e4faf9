#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/ContainerDesc.h"
#include "solver/LiquidSolver.h"

namespace df {
namespace {

void AddQuad(std::vector<SourceTri>& tris, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3) {
    tris.push_back({p0, p1, p2, Vec3()});
    tris.push_back({p0, p2, p3, Vec3()});
}

// Faces of the box [lo, hi], each toggled by name: -x, +x, -y, +y, -z, +z.
struct BoxFaces {
    bool minusX = true, plusX = true, minusY = true, plusY = true, bottom = true, top = true;
};

void AddBox(std::vector<SourceTri>& tris, Vec3 lo, Vec3 hi, BoxFaces faces = {}) {
    const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                       {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                       {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    if (faces.bottom)
        AddQuad(tris, c[0], c[3], c[2], c[1]);
    if (faces.top)
        AddQuad(tris, c[4], c[5], c[6], c[7]);
    if (faces.minusY)
        AddQuad(tris, c[0], c[1], c[5], c[4]);
    if (faces.plusY)
        AddQuad(tris, c[3], c[7], c[6], c[2]);
    if (faces.minusX)
        AddQuad(tris, c[0], c[4], c[7], c[3]);
    if (faces.plusX)
        AddQuad(tris, c[1], c[2], c[6], c[5]);
}

// A domain of 40 x 40 x 40 units with unit cells: origin (-20, -20, 0).
std::unique_ptr<LiquidSolver> MakeSolver() {
    SolverSettings settings;
    settings.sizeX = settings.sizeY = settings.sizeZ = 40.0f;
    settings.cellSize = 1.0f;
    settings.useGpu = false;
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(settings));
    return solver;
}

// A cup of 10 x 10 x 10 units inside, its floor at z = 2.
ContainerDesc OpenTopBox(float fill) {
    ContainerDesc container;
    container.fill = fill;
    BoxFaces faces;
    faces.top = false;
    AddBox(container.triangles, {-5, -5, 2}, {5, 5, 12}, faces);
    return container;
}

ContainerFillResult Fill(LiquidSolver& solver, const ContainerDesc& container,
                         Vec3 up = {0, 0, 1}) {
    ContainerFillResult result;
    solver.FillContainer(result, container, up);
    return result;
}

TEST(FillContainer, OpenTopBoxFillsToHalfItsHeight) {
    auto solver = MakeSolver();
    ContainerDesc container = OpenTopBox(0.5f);
    container.r = 0x1111;
    container.liquidId = 3;
    const ContainerFillResult result = Fill(*solver, container);

    // The cavity is the 18 x 18 half-cells clear of the side walls, on 19
    // slices from the floor to the rim: the half-cells touching a face are walls.
    EXPECT_FLOAT_EQ(result.innerVolume, 18 * 18 * 19 * 0.125f);
    EXPECT_EQ(result.limitReached, 0);
    EXPECT_FLOAT_EQ(result.filledFraction, 0.5f);
    ASSERT_EQ(result.particles, solver->particles.size());
    EXPECT_EQ(solver->sleepCounters.size(), solver->particles.size());

    // Half the cavity is 9.5 slices above its bottom at z = 2.5: the surface
    // lies at 7.25, and no particle lies in a solver cell within 0.52 of a face.
    float highest = 0.0f;
    for (const Particle& p : solver->particles) {
        EXPECT_GE(p.position.x, -4.0f);
        EXPECT_LE(p.position.x, 4.0f);
        EXPECT_GE(p.position.y, -4.0f);
        EXPECT_LE(p.position.y, 4.0f);
        EXPECT_GE(p.position.z, 3.0f);
        EXPECT_EQ(p.velocity, Vec3());
        EXPECT_EQ(p.r, 0x1111);
        EXPECT_EQ(p.g, 0xFFFF);
        EXPECT_EQ(p.liquidId, 3);
        highest = std::max(highest, p.position.z);
    }
    EXPECT_GT(highest, 7.0f);
    EXPECT_LT(highest, 7.5f);
    // 16 x 16 half-cells in the usable solver cells, 8 full slices from z = 3
    // to 7 and one slice drawn at one half.
    EXPECT_NEAR(double(result.particles), 16 * 16 * 8.5, 16 * 16 * 0.15);
    EXPECT_FALSE(solver->gpuParticlesCurrent);
    EXPECT_FALSE(solver->particleCapStops.Any());
}

// Containers that hold no sealed cavity, and one that does.
struct CavityCase {
    const char* name;
    void (*build)(std::vector<SourceTri>&);
    bool holdsLiquid;
};

void PrintTo(const CavityCase& c, std::ostream* os) {
    *os << c.name;
}

class FillContainerCavity : public testing::TestWithParam<CavityCase> {};

TEST_P(FillContainerCavity, FillsOnlyASealedCavity) {
    auto solver = MakeSolver();
    ContainerDesc container;
    container.fill = 1.0f;
    GetParam().build(container.triangles);
    const uint32_t rngBefore = solver->rngState;
    const ContainerFillResult result = Fill(*solver, container);
    if (GetParam().holdsLiquid) {
        EXPECT_GT(result.innerVolume, 0.0f);
        EXPECT_GT(result.particles, 0u);
    } else {
        EXPECT_EQ(result.innerVolume, 0.0f);
        EXPECT_EQ(result.particles, 0u);
        EXPECT_TRUE(solver->particles.empty());
        EXPECT_EQ(solver->rngState, rngBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FillContainerCavity,
    testing::Values(
        // A closed box without thickness counts as solid inside.
        CavityCase{"ClosedThinBox",
                   [](std::vector<SourceTri>& t) {
                       AddBox(t, {-5, -5, 2}, {5, 5, 12});
                   },
                   false},
        CavityCase{"CupWithHoleInFloor",
                   [](std::vector<SourceTri>& t) {
                       BoxFaces faces;
                       faces.top = faces.bottom = false;
                       AddBox(t, {-5, -5, 2}, {5, 5, 12}, faces);
                       // The floor around a 2 x 2 hole.
                       AddQuad(t, {-5, -5, 2}, {-5, 5, 2}, {-1, 5, 2}, {-1, -5, 2});
                       AddQuad(t, {1, -5, 2}, {1, 5, 2}, {5, 5, 2}, {5, -5, 2});
                       AddQuad(t, {-1, -5, 2}, {-1, -1, 2}, {1, -1, 2}, {1, -5, 2});
                       AddQuad(t, {-1, 1, 2}, {-1, 5, 2}, {1, 5, 2}, {1, 1, 2});
                   },
                   false},
        CavityCase{"CupWithHoleInSide",
                   [](std::vector<SourceTri>& t) {
                       BoxFaces faces;
                       faces.top = faces.minusX = false;
                       AddBox(t, {-5, -5, 2}, {5, 5, 12}, faces);
                       // The -x wall with a 2 x 2 window near the floor.
                       AddQuad(t, {-5, -5, 2}, {-5, -5, 12}, {-5, -1, 12}, {-5, -1, 2});
                       AddQuad(t, {-5, 1, 2}, {-5, 1, 12}, {-5, 5, 12}, {-5, 5, 2});
                       AddQuad(t, {-5, -1, 2}, {-5, -1, 3}, {-5, 1, 3}, {-5, 1, 2});
                       AddQuad(t, {-5, -1, 5}, {-5, -1, 12}, {-5, 1, 12}, {-5, 1, 5});
                   },
                   false},
        // Two nested closed boxes: the space between them is solid, the
        // inner one is the tank's hollow.
        CavityCase{"HollowClosedTank",
                   [](std::vector<SourceTri>& t) {
                       AddBox(t, {-6, -6, 1}, {6, 6, 13});
                       AddBox(t, {-5, -5, 2}, {5, 5, 12});
                   },
                   true},
        CavityCase{"NoTriangles", [](std::vector<SourceTri>&) {}, false},
        // Corners that are not finite never reach an index.
        CavityCase{"NotFinite",
                   [](std::vector<SourceTri>& t) {
                       AddBox(t, {-6, -6, 1}, {6, 6, 13});
                       AddBox(t, {-5, -5, 2}, {5, 5, 12});
                       t[15].b.y = NAN;
                   },
                   false},
        // Far too large to voxelise: refused before anything is allocated.
        CavityCase{"HugeCup",
                   [](std::vector<SourceTri>& t) {
                       BoxFaces faces;
                       faces.top = false;
                       AddBox(t, {-3e6f, -3e6f, 0}, {3e6f, 3e6f, 3e6f}, faces);
                   },
                   false}),
    [](const testing::TestParamInfo<CavityCase>& info) { return std::string(info.param.name); });

TEST(FillContainer, TiltedGravityFillsAlongItsOwnUp) {
    // Gravity along +x: the box opens toward -x and fills from its +x side.
    auto solver = MakeSolver();
    ContainerDesc container;
    container.fill = 0.5f;
    BoxFaces faces;
    faces.minusX = false;
    AddBox(container.triangles, {-5, -5, 2}, {5, 5, 12}, faces);
    const ContainerFillResult result = Fill(*solver, container, {-1, 0, 0});

    EXPECT_FLOAT_EQ(result.innerVolume, 18 * 18 * 19 * 0.125f);
    ASSERT_GT(result.particles, 0u);
    float lowestX = 1e9f;
    for (const Particle& p : solver->particles) {
        lowestX = std::min(lowestX, p.position.x);
        EXPECT_LE(p.position.x, 4.0f);
        EXPECT_GE(p.position.z, 3.0f);
        EXPECT_LE(p.position.z, 11.0f);
    }
    // The surface lies 9.5 half-cells from the +x wall's cavity edge at 4.5.
    EXPECT_GT(lowestX, -0.5f);
    EXPECT_LT(lowestX, 0.0f);
}

TEST(FillContainer, ZeroFillDoesNothing) {
    auto solver = MakeSolver();
    const ContainerFillResult result = Fill(*solver, OpenTopBox(0.0f));
    EXPECT_EQ(result.particles, 0u);
    EXPECT_EQ(result.innerVolume, 0.0f);
    EXPECT_EQ(result.filledFraction, 0.0f);
    EXPECT_EQ(solver->rngState, 1337u);
}

TEST(FillContainer, SameInputGivesSameParticles) {
    auto first = MakeSolver();
    auto second = MakeSolver();
    Fill(*first, OpenTopBox(0.37f));
    Fill(*second, OpenTopBox(0.37f));
    ASSERT_EQ(first->particles.size(), second->particles.size());
    for (size_t i = 0; i < first->particles.size(); ++i) {
        ASSERT_EQ(first->particles[i].position, second->particles[i].position);
    }
    EXPECT_EQ(first->rngState, second->rngState);
    EXPECT_NE(first->rngState, 1337u);
}

TEST(FillContainer, StopsAtTheParticleCap) {
    auto solver = MakeSolver();
    solver->particles.resize(kMaxParticles - 100);
    const ContainerFillResult result = Fill(*solver, OpenTopBox(0.5f));
    EXPECT_EQ(result.limitReached, 1);
    EXPECT_EQ(solver->particles.size(), kMaxParticles);
    EXPECT_EQ(result.particles, 100u);
    EXPECT_GT(result.filledFraction, 0.0f);
    EXPECT_LT(result.filledFraction, 0.5f);
    // Counted for the run, which says at which frame the cap cut a fill.
    EXPECT_EQ(solver->particleCapStops.fills, 1u);
    EXPECT_EQ(solver->particleCapStops.emission, 0u);
}

TEST(CountSealedCavity, TopSliceIsNoSeedButSidesAre) {
    // A 5 x 5 x 4 lattice whose ring of wall cells around the centre column
    // stands on a wall floor: sealed only when the seal slice caps the ring.
    const int32_t n = 5, nz = 4;
    std::vector<uint8_t> walls(size_t(n * n * nz), 0);
    for (int32_t k = 0; k < nz; ++k) {
        for (int32_t j = 1; j <= 3; ++j) {
            for (int32_t i = 1; i <= 3; ++i) {
                const bool centre = i == 2 && j == 2;
                walls[size_t(i + n * (j + n * k))] = (k == 0 || !centre) ? 1 : 0;
            }
        }
    }
    std::vector<uint8_t> state;
    EXPECT_EQ(LiquidSolver::CountSealedCavity(walls, n, n, nz, nz, state), nz - 1);
    EXPECT_EQ(state[size_t(2 + n * (2 + n * 1))], 0);
    EXPECT_EQ(LiquidSolver::CountSealedCavity(walls, n, n, nz, 2, state), 1);
    // Without the floor the centre column is reached from slice 0.
    walls[size_t(2 + n * 2)] = 0;
    EXPECT_EQ(LiquidSolver::CountSealedCavity(walls, n, n, nz, nz, state), 0);
}

}  // namespace
}  // namespace df
