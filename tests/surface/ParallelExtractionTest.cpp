#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "surface/MeshParameters.h"
#include "surface/ParticleLevelSet.h"
#include "surface/SurfaceExtraction.h"
#include "surface/SurfaceMesher.h"
#include "tests/surface/SolverFixture.h"

namespace df {
namespace {

// A closed level set and its row flags, ready for the extraction.
struct LevelSet {
    MeshLattice lattice;
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
};

LevelSet LevelSetOf(const MeshLattice& lattice, const std::vector<Particle>& particles) {
    LevelSet set{lattice, {}, {}};
    const MeshParameters parameters = ComputeMeshParameters(0.0f, 0.0f, lattice.dx);
    ThreadPool pool(1);
    BuildParticleLevelSet(lattice, particles, parameters.kernelRadius, parameters.particleRadius,
                          set.phi, set.rowFlags, pool);
    CloseLevelSetAtBoundary(lattice, set.phi, pool);
    return set;
}

// A ball of particles on the half-cell lattice, off the lattice's centre.
LevelSet SphereLevelSet() {
    const MeshLattice lattice{20, 18, 16, 1.0f, Vec3(0, 0, 0)};
    std::vector<Particle> particles;
    const Vec3 centre(9.3f, 8.6f, 7.9f);
    for (int32_t k = 0; k < 2 * lattice.nz; ++k) {
        for (int32_t j = 0; j < 2 * lattice.ny; ++j) {
            for (int32_t i = 0; i < 2 * lattice.nx; ++i) {
                const Vec3 p = Vec3(i + 0.5f, j + 0.5f, k + 0.5f) * 0.5f;
                if (Length(p - centre) < 5.5f) {
                    particles.push_back(test::MakeParticle(p));
                }
            }
        }
    }
    return LevelSetOf(lattice, particles);
}

// A frame of a collapsing dam break: a splashing, uneven surface that
// crosses many rows and slices.
LevelSet DamBreakLevelSet() {
    SolverSettings settings;
    settings.cellSize = 1.0f;
    settings.sizeX = 32.0f;
    settings.sizeY = 16.0f;
    settings.sizeZ = 20.0f;
    settings.closedTop = true;
    settings.substeps = 4;
    settings.pressureIters = 20;
    auto solver = test::MakeCpuSolver(settings);
    ThreadPool pool(2);
    solver->workerPool = &pool;
    EmitterDesc block;
    block.size = Vec3(4.0f, 8.0f, 6.0f);
    block.centre = Vec3(-12.0f, 0.0f, 6.0f);
    solver->StepFrame({block}, {}, ForceFunctor(), nullptr, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
        solver->StepFrame({}, {}, ForceFunctor(), nullptr, nullptr);
    }
    const MeshLattice lattice{solver->Shape()};
    return LevelSetOf(lattice, solver->particles);
}

struct ExtractionCase {
    const char* name;
    LevelSet (*levelSet)();
    // FNV-1a of the serial extraction's vertex and index bytes, recorded
    // from the plain form that looked every tetrahedron edge up in the map.
    uint64_t recordedVertices;
    uint64_t recordedIndices;
};

uint64_t BytesChecksum(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t n = 0; n < size; ++n) {
        hash = (hash ^ bytes[n]) * 0x100000001B3ull;
    }
    return hash;
}

void PrintTo(const ExtractionCase& c, std::ostream* os) {
    *os << c.name;
}

class ParallelExtraction : public ::testing::TestWithParam<ExtractionCase> {};

// The cell shortcuts (edges found by the cell or the one before it, cells
// skipped by their node columns) must leave every vertex and triangle where
// the plain form put them.
TEST_P(ParallelExtraction, SerialExtractionGivesTheRecordedMesh) {
    const LevelSet set = GetParam().levelSet();
    std::vector<Vec3> vertices;
    std::vector<uint32_t> indices;
    ExtractSurface(set.lattice, set.phi, set.rowFlags, vertices, indices);
    EXPECT_EQ(BytesChecksum(vertices.data(), vertices.size() * sizeof(Vec3)),
              GetParam().recordedVertices);
    EXPECT_EQ(BytesChecksum(indices.data(), indices.size() * sizeof(uint32_t)),
              GetParam().recordedIndices);
}

TEST_P(ParallelExtraction, GivesTheSerialTrianglesInTheSerialOrder) {
    const LevelSet set = GetParam().levelSet();
    std::vector<Vec3> serialVertices;
    std::vector<uint32_t> serialIndices;
    ExtractSurface(set.lattice, set.phi, set.rowFlags, serialVertices, serialIndices);
    ASSERT_GT(serialIndices.size(), 300u);

    for (int32_t participants : {2, 3, 8}) {
        SCOPED_TRACE(participants);
        ThreadPool pool(participants);
        // Appending after earlier content numbers the vertices after it.
        std::vector<Vec3> vertices = {Vec3(-1, -1, -1)};
        std::vector<uint32_t> indices = {0, 0, 0};
        ExtractSurface(set.lattice, set.phi, set.rowFlags, vertices, indices, pool);
        ASSERT_EQ(vertices.size(), serialVertices.size() + 1);
        ASSERT_EQ(indices.size(), serialIndices.size() + 3);
        for (size_t v = 0; v < serialVertices.size(); ++v) {
            ASSERT_EQ(vertices[v + 1].x, serialVertices[v].x) << "vertex " << v;
            ASSERT_EQ(vertices[v + 1].y, serialVertices[v].y) << "vertex " << v;
            ASSERT_EQ(vertices[v + 1].z, serialVertices[v].z) << "vertex " << v;
        }
        for (size_t n = 0; n < serialIndices.size(); ++n) {
            ASSERT_EQ(indices[n + 3], serialIndices[n] + 1) << "index " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, ParallelExtraction,
    ::testing::Values(ExtractionCase{"Sphere", &SphereLevelSet, 0xad45e316e8e180d4ull,
                                     0x23b32a94e8dfcb57ull},
                      ExtractionCase{"DamBreakFrame", &DamBreakLevelSet, 0x37903d1054bbea42ull,
                                     0xfcd1136862e63dd0ull}),
    [](const ::testing::TestParamInfo<ExtractionCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace df
