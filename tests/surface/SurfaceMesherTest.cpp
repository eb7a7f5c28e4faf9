/*
 * Follows particles through the meshing steps: material values become radii, particles become a
 * value at each lattice node, negative inside the liquid, and the zero crossings become triangles.
 * Most tests run the whole path on a simple shape and check that the mesh is closed and faces
 * outward. Others look at one step alone, such as the radii, the edge map or the turning of a
 * triangle. The threaded splat is held to the exact bits of a plain loop written out here, so the
 * order of its float additions matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "solver/ThreadPool.h"
#include "surface/MeshParameters.h"
#include "surface/SurfaceExtraction.h"
#include "surface/SurfaceMesher.h"
#include "tests/surface/MeshChecks.h"
#include "tests/surface/SolverFixture.h"

namespace df {
namespace {

using test::ExpectClosedAndConsistentlyOriented;
using test::ExpectUnitNormalsPointingAwayFrom;
using test::MakeParticle;
using test::SignedVolumeTimesSix;

// 24 cells of 1 unit on each axis from the origin.
const MeshLattice kLattice{24, 24, 24, 1.0f, Vec3(0, 0, 0)};

// Uses the radii for zero viscosity and surface tension, 1.65 and 0.68 cells, and applies no
// smoothing rounds. `splatThreads` affects only the splat. The boundary is not closed here, so
// MeshLevelSet has to give a closed mesh even where liquid touches a wall.
FrameData MeshParticles(const MeshLattice& lattice, const std::vector<Particle>& particles,
                        int32_t splatThreads = 0) {
    const MeshParameters parameters = ComputeMeshParameters(0.0f, 0.0f, lattice.dx);
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
    BuildParticleLevelSet(lattice, particles, parameters.kernelRadius, parameters.particleRadius,
                          phi, rowFlags, GetThreadPool(), splatThreads);
    FrameData frame;
    MeshLevelSet(lattice, phi, rowFlags, frame, GetThreadPool());
    return frame;
}

// Particles on the half-cell lattice whose centres satisfy `inside`.
template <class Inside>
std::vector<Particle> FillHalfCells(const MeshLattice& lattice, Inside inside) {
    std::vector<Particle> particles;
    const float step = 0.5f * lattice.dx;
    // Two positions per cell and axis, at a quarter and three quarters of the cell: in a cell from
    // 0 to 1 these are 0.25 and 0.75. No particle therefore sits on a node or on a face between
    // cells.
    for (int32_t k = 0; k < 2 * lattice.nz; ++k) {
        for (int32_t j = 0; j < 2 * lattice.ny; ++j) {
            for (int32_t i = 0; i < 2 * lattice.nx; ++i) {
                const Vec3 p = lattice.origin + Vec3(i + 0.5f, j + 0.5f, k + 0.5f) * step;
                if (inside(p)) {
                    particles.push_back(MakeParticle(p));
                }
            }
        }
    }
    return particles;
}

// One row of material values and the result expected for it. The radii are in cells, so the test
// scales them by the cell size, while the rounds do not depend on it.
struct ParameterCase {
    float viscosity, surfaceTension;
    float kernelRadius, particleRadius;  // in cells
    int32_t rounds;
};

TEST(SurfaceMesher, ParametersFollowViscosityAndSurfaceTension) {
    // Both radii grow with a blend of 0.12 per unit of viscosity and 0.06 per unit of surface
    // tension, held at 0.25: tension 10 would give 0.6 and gets 0.25. Viscosity above 0.3 adds
    // more to the particle radius, 0.1 at 0.65 and 0.2 from 1 on, and brings a wider kernel and
    // smoothing rounds. Negative viscosity counts as zero.
    const ParameterCase cases[] = {
        {0.0f, 0.0f, 1.65f, 0.68f, 0},
        {0.3f, 0.0f, 1.65f + 1.4f * 0.036f, 0.68f + 0.56f * 0.036f, 0},
        {0.0f, 1.0f, 1.65f + 1.4f * 0.06f, 0.68f + 0.56f * 0.06f, 0},
        {0.0f, 10.0f, 1.65f + 1.4f * 0.25f, 0.68f + 0.56f * 0.25f, 0},
        {-1.0f, 0.0f, 1.65f, 0.68f, 0},
        {1.0f, 0.0f, 2.45f, 0.7472f + 0.2f, 8},
        {0.65f, 0.0f, 2.225f, 0.68f + 0.56f * 0.078f + 0.1f, 5},
        {3.0f, 0.0f, 2.45f, 0.68f + 0.56f * 0.25f + 0.2f, 8},
    };
    for (const ParameterCase& c : cases) {
        const MeshParameters parameters =
            ComputeMeshParameters(c.viscosity, c.surfaceTension, 2.0f);
        EXPECT_NEAR(parameters.kernelRadius, 2.0f * c.kernelRadius, 1e-5f) << c.viscosity;
        EXPECT_NEAR(parameters.particleRadius, 2.0f * c.particleRadius, 1e-5f) << c.viscosity;
        EXPECT_EQ(parameters.smoothingRounds, c.rounds) << c.viscosity;
    }
}

TEST(SurfaceMesher, NoParticlesGiveNoMesh) {
    // No node gets any weight, so all keep the outside value and there is no crossing to mesh.
    const FrameData frame = MeshParticles(kLattice, {});
    EXPECT_TRUE(frame.vertices.empty());
    EXPECT_TRUE(frame.indices.empty());
    EXPECT_TRUE(frame.normals.empty());
}

TEST(SurfaceMesher, SingleParticleIsAClosedBlobFacingAway) {
    // With one particle, each node in reach measures its distance to that particle. The node at
    // (10, 12, 12) is about 0.12 away and so inside the radius of 0.68, while the next nearest, at
    // 0.9, is already outside.
    const Vec3 p(10.1f, 11.95f, 12.05f);
    const FrameData frame = MeshParticles(kLattice, {MakeParticle(p)});
    ASSERT_FALSE(frame.indices.empty());
    ExpectClosedAndConsistentlyOriented(frame);
    ExpectUnitNormalsPointingAwayFrom(frame, p);
    // A mesh turned inside out as a whole is still consistent with itself. Only the sign of the
    // volume shows which way it faces.
    EXPECT_GT(SignedVolumeTimesSix(frame), 0.0);
}

TEST(SurfaceMesher, TinyBlobAroundABarelyInsideNodeIsStillOriented) {
    // Only the node at (10, 12, 12) is inside, by less than 0.01: every
    // triangle hugs that node, where central differences of phi at the
    // triangles' lower nodes point the wrong way for half of them.
    const std::vector<Particle> particles = {MakeParticle(Vec3(10.3f, 11.6f, 12.45f))};
    // These must be the radii MeshParticles uses, so that the values examined here are the ones
    // meshed below.
    const MeshParameters parameters = ComputeMeshParameters(0.0f, 0.0f, kLattice.dx);
    std::vector<float> phi;
    std::vector<uint8_t> rowFlags;
    BuildParticleLevelSet(kLattice, particles, parameters.kernelRadius, parameters.particleRadius,
                          phi, rowFlags, GetThreadPool());
    std::vector<size_t> insideNodes;
    for (size_t node = 0; node < phi.size(); ++node) {
        if (phi[node] < 0.0f) {
            insideNodes.push_back(node);
        }
    }
    const size_t barelyInside = size_t(kLattice.NodeIndex(10, 12, 12));
    // The node is sqrt(0.09 + 0.16 + 0.2025), about 0.673, from the particle, which gives a value
    // near -0.007. The next nearest node is about 0.743 away and so outside.
    ASSERT_EQ(insideNodes, std::vector<size_t>{barelyInside});
    EXPECT_GT(phi[barelyInside], -0.01f);

    const FrameData frame = MeshParticles(kLattice, particles);
    ASSERT_FALSE(frame.indices.empty());
    ExpectClosedAndConsistentlyOriented(frame);
    EXPECT_GT(SignedVolumeTimesSix(frame), 0.0);
}

TEST(SurfaceMesher, SphereIsClosedAndFacesOutward) {
    const Vec3 centre(12.2f, 11.7f, 12.1f);
    const float radius = 6.0f;
    const FrameData frame = MeshParticles(kLattice, FillHalfCells(kLattice, [&](const Vec3& p) {
                                              return Length(p - centre) < radius;
                                          }));
    ExpectClosedAndConsistentlyOriented(frame);
    ExpectUnitNormalsPointingAwayFrom(frame, centre);
    const double volume = SignedVolumeTimesSix(frame) / 6.0;
    const double sphere = 4.0 / 3.0 * 3.14159265 * radius * radius * radius;
    // The ideal volume is about 905, so the mesh may differ by about 181. The margin is needed
    // because the surface follows the outermost particles and not the exact radius.
    EXPECT_NEAR(volume, sphere, 0.2 * sphere);
}

TEST(SurfaceMesher, BoxAgainstTheWallIsClosedBetweenTheLastTwoNodeLayers) {
    // Liquid filling the corner at x = 0 and z = 0 of the lattice.
    const FrameData frame =
        MeshParticles(kLattice, FillHalfCells(kLattice, [](const Vec3& p) {
                          // The box stays clear of both walls in y, so only the sides at x = 0 and
                          // z = 0 depend on how the boundary is closed.
                          return p.x < 8.0f && p.y > 4.0f && p.y < 14.0f && p.z < 6.0f;
                      }));
    ExpectClosedAndConsistentlyOriented(frame);
    EXPECT_GT(SignedVolumeTimesSix(frame), 0.0);
    float lowestX = 1e30f, lowestZ = 1e30f;
    for (const Vec3& v : frame.vertices) {
        lowestX = std::min(lowestX, v.x);
        lowestZ = std::min(lowestZ, v.z);
    }
    // The nodes on the wall must count as outside and their inner neighbours as inside. The
    // surface then crosses strictly between 0 and one cell, where otherwise it would be left open
    // at the wall.
    EXPECT_GT(lowestX, 0.0f);
    EXPECT_LT(lowestX, kLattice.dx);
    EXPECT_GT(lowestZ, 0.0f);
    EXPECT_LT(lowestZ, kLattice.dx);
    // The wall face points out of the liquid, toward the wall.
    size_t wallVertices = 0;
    for (size_t v = 0; v < frame.vertices.size(); ++v) {
        // Keeps 2 units away from the box's edges, where the normals turn from one face to the
        // next.
        if (frame.vertices[v].z < 0.5f && frame.vertices[v].x > 2.0f &&
            frame.vertices[v].x < 6.0f && frame.vertices[v].y > 6.0f &&
            frame.vertices[v].y < 12.0f) {
            EXPECT_LT(frame.normals[v].z, -0.9f) << v;
            ++wallVertices;
        }
    }
    // Without this the normal check would pass even if no vertex fell into the window.
    EXPECT_GT(wallVertices, 0u);
}

// The splat and level set as the plain serial loop: every particle in list
// order adds to the 5 x 5 x 5 nodes around its nearest node.
std::vector<float> ReferenceLevelSet(const MeshLattice& lattice,
                                     const std::vector<Particle>& particles, float kernelRadius,
                                     float particleRadius) {
    const size_t nodes = size_t(lattice.NodeCount());
    std::vector<float> weight(nodes, 0.0f);
    std::vector<Vec3> sum(nodes);
    const float radiusSquared = kernelRadius * kernelRadius;
    // Float addition depends on order, so each node must add its particles in list order for the
    // bits to be comparable.
    for (const Particle& particle : particles) {
        const Vec3 p = particle.position;
        const int32_t i0 = int32_t(std::lround((p.x - lattice.origin.x) / lattice.dx));
        const int32_t j0 = int32_t(std::lround((p.y - lattice.origin.y) / lattice.dx));
        const int32_t k0 = int32_t(std::lround((p.z - lattice.origin.z) / lattice.dx));
        // Two nodes each way are enough: a particle is at most half a cell from its nearest node,
        // so nodes beyond the window are at least 2.5 cells away along an axis. The widest kernel
        // in the parameter table is 2.45 cells, and this file's splat test uses 1.6.
        for (int32_t k = k0 - 2; k <= k0 + 2; ++k) {
            for (int32_t j = j0 - 2; j <= j0 + 2; ++j) {
                for (int32_t i = i0 - 2; i <= i0 + 2; ++i) {
                    // Only nodes off the lattice are skipped, not particles. With cells of 0.5 and
                    // a kernel of 0.8, a particle at z = -0.6 still reaches the nodes at z = 0.
                    if (i < 0 || j < 0 || k < 0 || i > lattice.nx || j > lattice.ny ||
                        k > lattice.nz) {
                        continue;
                    }
                    const Vec3 d = lattice.NodePosition(i, j, k) - p;
                    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
                    if (d2 < radiusSquared) {
                        const float t = 1.0f - d2 / radiusSquared;
                        // The weight is 1 at the particle and falls smoothly to 0 at the kernel
                        // radius. At half the radius t is 0.75 and the weight about 0.42.
                        const float w = t * t * t;
                        const size_t node = size_t(lattice.NodeIndex(i, j, k));
                        weight[node] += w;
                        sum[node] += p * w;
                    }
                }
            }
        }
    }
    std::vector<float> phi(nodes, OutsidePhi(lattice));
    for (int32_t k = 0; k <= lattice.nz; ++k) {
        for (int32_t j = 0; j <= lattice.ny; ++j) {
            for (int32_t i = 0; i <= lattice.nx; ++i) {
                const size_t node = size_t(lattice.NodeIndex(i, j, k));
                // Keeps the division below away from zero. A node that only touches the rim of a
                // kernel stays at the outside value too: one particle gives 1e-6 when t is 0.01.
                if (weight[node] > 1e-6f) {
                    // The distance to the weighted mean of the nearby particles, less the particle
                    // radius, is negative inside the liquid.
                    phi[node] = Length(lattice.NodePosition(i, j, k) - sum[node] / weight[node]) -
                                particleRadius;
                }
            }
        }
    }
    return phi;
}

TEST(SurfaceMesher, ParallelSplatIsBitIdenticalToSerial) {
    const MeshLattice lattice{40, 36, 30, 0.5f, Vec3(-10, -9, 0)};
    std::vector<Particle> particles;
    // The fixed start value gives the same particles in every run, so a mismatch can be repeated.
    uint32_t state = 12345;
    auto uniform = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Takes 24 bits, which a float holds exactly, so the result is at least 0 and below 1.
        return float(state & 0xFFFFFF) / 16777216.0f;
    };
    for (int i = 0; i < 60000; ++i) {
        // Dense at the bottom, sparse spray above, a few outside the lattice.
        const float z = i % 10 == 0 ? uniform() * 17.0f - 1.0f : uniform() * 5.0f;
        // The lattice spans x from -10 to 10 and z from 0 to 15. Particles reach half a unit past
        // it on both sides in x, and the spray runs from -1 to 16 in z.
        particles.push_back(
            MakeParticle(Vec3(uniform() * 21.0f - 10.5f, uniform() * 18.0f - 9.0f, z)));
    }
    std::vector<float> serialPhi, parallelPhi;
    std::vector<uint8_t> serialRows, parallelRows;
    BuildParticleLevelSet(lattice, particles, 0.8f, 0.35f, serialPhi, serialRows, GetThreadPool(),
                          1);
    // The plain serial loop gives the very same bits.
    const std::vector<float> reference = ReferenceLevelSet(lattice, particles, 0.8f, 0.35f);
    ASSERT_EQ(reference.size(), serialPhi.size());
    // Comparing bytes is stricter than comparing floats, since it also tells 0 from -0.
    EXPECT_EQ(std::memcmp(reference.data(), serialPhi.data(), reference.size() * sizeof(float)), 0);
    for (int32_t threads : {2, 3, 8}) {
        // The same two output lists serve all three thread counts, so each call must fully replace
        // what the one before left in them.
        BuildParticleLevelSet(lattice, particles, 0.8f, 0.35f, parallelPhi, parallelRows,
                              GetThreadPool(), threads);
        ASSERT_EQ(serialPhi.size(), parallelPhi.size());
        EXPECT_EQ(
            std::memcmp(serialPhi.data(), parallelPhi.data(), serialPhi.size() * sizeof(float)), 0)
            << threads;
        EXPECT_EQ(serialRows, parallelRows) << threads;
    }
    // Carries the comparison on to the finished mesh. The radii now come from the cell size, 0.825
    // and 0.34, instead of the values given above.
    const FrameData serial = MeshParticles(lattice, particles, 1);
    const FrameData parallel = MeshParticles(lattice, particles, 8);
    ASSERT_FALSE(serial.indices.empty());
    EXPECT_EQ(serial.indices, parallel.indices);
    ASSERT_EQ(serial.vertices.size(), parallel.vertices.size());
    EXPECT_EQ(std::memcmp(serial.vertices.data(), parallel.vertices.data(),
                          serial.vertices.size() * sizeof(Vec3)),
              0);
}

TEST(SurfaceMesher, EdgeVertexIsSharedWhicheverWayTheEdgeIsMet) {
    EdgeVertexMap edges;
    std::vector<Vec3> vertices;
    const uint32_t first =
        GetEdgeVertex(edges, vertices, 7, Vec3(0, 0, 0), -0.25f, 8, Vec3(1, 0, 0), 0.75f);
    // The values -0.25 and 0.75 cross zero a quarter of the way along the edge: 0.25 / (0.25 +
    // 0.75) = 0.25.
    EXPECT_EQ(vertices[first], Vec3(0.25f, 0, 0));
    // Neighbouring tetrahedra can meet an edge from either end. If the order of the nodes
    // mattered, each would get its own vertex and the mesh would have cracks.
    EXPECT_EQ(GetEdgeVertex(edges, vertices, 8, Vec3(1, 0, 0), 0.75f, 7, Vec3(0, 0, 0), -0.25f),
              first);
    EXPECT_EQ(vertices.size(), 1u);
    // Nearly equal values: the midpoint.
    const uint32_t middle =
        GetEdgeVertex(edges, vertices, 1, Vec3(0, 0, 0), -1e-7f, 2, Vec3(0, 2, 0), 1e-7f);
    EXPECT_EQ(vertices[middle], Vec3(0, 1, 0));
}

TEST(SurfaceMesher, EdgeMapFindsEveryKeyAfterGrowing) {
    EdgeVertexMap edges;
    for (uint32_t i = 0; i < 100000; ++i) {
        // The first node is a different multiple of 3 each time, so no key repeats, and the second
        // lies 1 to 7 above it.
        edges.Insert(uint64_t(i) * 3, uint64_t(i) * 3 + 1 + i % 7, i);
    }
    // The lookups start only after the last insert, so they also cover entries that were moved
    // when the map grew.
    for (uint32_t i = 0; i < 100000; ++i) {
        ASSERT_EQ(edges.Find(uint64_t(i) * 3, uint64_t(i) * 3 + 1 + i % 7), i);
    }
    // Node 1 is not a multiple of 3, so this pair was not inserted and must be reported as
    // missing.
    EXPECT_EQ(edges.Find(1, 2), EdgeVertexMap::kMissing);
}

TEST(SurfaceMesher, TriangleFacesOutwardOrKeepsItsOrderWhenPerpendicular) {
    const std::vector<Vec3> vertices = {{1, 1, 2}, {2, 1, 2}, {1, 2, 2}, {1, 1, 3}};
    const Vec3 up(0, 0, 1);
    std::vector<uint32_t> indices;
    AddOrientedTriangle(indices, vertices, up, 0, 1, 2);  // normal +z: kept
    AddOrientedTriangle(indices, vertices, up, 0, 2, 1);  // normal -z: flipped
    AddOrientedTriangle(indices, vertices, up, 0, 1, 3);  // normal -y: kept
    // Flipping swaps the last two indices and keeps the first, so the second triangle comes out
    // equal to the first. The third has a zero dot product with `up`, which must not count as
    // facing the wrong way.
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2, 0, 1, 3}));
}

TEST(SurfaceMesher, ThinSheetOneCellThickIsClosedAndOriented) {
    // A layer of particles one half-cell thick: the surface sits within a
    // cell of the particles on both sides.
    const FrameData frame = MeshParticles(kLattice, FillHalfCells(kLattice, [](const Vec3& p) {
                                              // Only the half-cell centres at z = 10.25 fit. Away
                                              // from the rim, nodes at z = 10 are 0.25 from the
                                              // sheet and inside, while those at z = 11 are 0.75
                                              // away and just outside the radius of 0.68. A single
                                              // layer of inside nodes thus has to carry both
                                              // faces.
                                              return p.x > 6 && p.x < 18 && p.y > 6 && p.y < 18 &&
                                                     p.z > 10 && p.z < 10.5f;
                                          }));
    ExpectClosedAndConsistentlyOriented(frame);
    EXPECT_GT(SignedVolumeTimesSix(frame), 0.0);
}

}  // namespace
}  // namespace df
