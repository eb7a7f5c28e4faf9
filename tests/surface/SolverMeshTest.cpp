/*
 * Runs the solver's own meshing on particles placed by hand, with no simulation step.
 * BuildSurfaceMesh meshes the particles and grid velocities the solver already holds, while
 * RemeshFrame first loads a cached frame's particles into the solver and then meshes them. The
 * tests check the surface together with what travels with it: velocities, colours and the other
 * contents of the frame.
 */
#include <gtest/gtest.h>

#include "surface/FrameData.h"
#include "tests/surface/MeshChecks.h"
#include "tests/surface/SolverFixture.h"

namespace df {
namespace {

using test::ExpectClosedAndConsistentlyOriented;
using test::ExpectUnitNormalsPointingAwayFrom;
using test::MakeCpuSolver;
using test::MakeParticle;

// A ball of particles on the half-cell lattice (cell size 2).
std::vector<Particle> Ball(const Vec3& centre, float radius, uint8_t red = 255,
                           uint16_t liquidId = 0) {
    std::vector<Particle> particles;
    // A step of 1 is half a cell, so a full cell gets eight particles. The lattice is anchored to
    // the ball's own centre, and the strict test below drops points exactly on the radius: at
    // radius 8, the points on an axis run from -7 to 7.
    for (float z = centre.z - radius; z <= centre.z + radius; z += 1.0f) {
        for (float y = centre.y - radius; y <= centre.y + radius; y += 1.0f) {
            for (float x = centre.x - radius; x <= centre.x + radius; x += 1.0f) {
                if (Length(Vec3(x, y, z) - centre) < radius) {
                    particles.push_back(MakeParticle({x, y, z}, red, 255, 255, liquidId));
                }
            }
        }
    }
    return particles;
}

TEST(SolverMesh, WithoutParticlesTheMeshIsEmptyAndColoursUntouched) {
    auto solver = MakeCpuSolver();
    FrameData frame;
    // Stale content in each list, so that the checks tell clearing from merely not writing.
    frame.vertices = {{1, 2, 3}};
    frame.indices = {0, 0, 0};
    frame.normals = {{0, 0, 1}};
    frame.vertexVelocities = {{1, 1, 1}};
    frame.vertexColours = {5};
    solver->BuildSurfaceMesh(frame);
    EXPECT_TRUE(frame.vertices.empty());
    EXPECT_TRUE(frame.indices.empty());
    EXPECT_TRUE(frame.normals.empty());
    EXPECT_TRUE(frame.vertexVelocities.empty());
    EXPECT_EQ(frame.vertexColours, std::vector<uint32_t>{5});
}

TEST(SolverMesh, BallMeshIsClosedWithVelocitiesFromTheGrid) {
    auto solver = MakeCpuSolver();
    const Vec3 centre(3.1f, -2.4f, 20.3f);
    solver->particles = Ball(centre, 9.0f);
    // With the same velocity in the whole grid, any interpolation whose weights add up to one
    // gives it back, so the check does not depend on where a vertex lies.
    std::fill(solver->u.begin(), solver->u.end(), 3.0f);
    std::fill(solver->v.begin(), solver->v.end(), -1.0f);
    std::fill(solver->w.begin(), solver->w.end(), 2.0f);
    FrameData frame;
    solver->BuildSurfaceMesh(frame);
    ASSERT_FALSE(frame.indices.empty());
    ExpectClosedAndConsistentlyOriented(frame);
    ExpectUnitNormalsPointingAwayFrom(frame, centre);
    ASSERT_EQ(frame.vertexVelocities.size(), frame.vertices.size());
    for (const Vec3& velocity : frame.vertexVelocities) {
        EXPECT_NEAR(velocity.x, 3.0f, 1e-5f);
        EXPECT_NEAR(velocity.y, -1.0f, 1e-5f);
        EXPECT_NEAR(velocity.z, 2.0f, 1e-5f);
    }
}

TEST(SolverMesh, RemeshOfACachedFrameWithoutVelocitiesOrColours) {
    auto solver = MakeCpuSolver();
    FrameData cached;
    for (const Particle& particle : Ball({0, 0, 12}, 8.0f)) {
        cached.particlePositions.push_back(particle.position);
    }
    // Neither the whitewater nor the flag serves the surface here. They are set so that the checks
    // can see them carried over to `out`.
    cached.whitewater.resize(2);
    cached.colourWeights = true;
    FrameData out;
    solver->RemeshFrame(cached, {}, out, true);
    ASSERT_FALSE(out.indices.empty());
    ExpectClosedAndConsistentlyOriented(out);
    ASSERT_EQ(out.vertexVelocities.size(), out.vertices.size());
    for (const Vec3& velocity : out.vertexVelocities) {
        // The comparison is exact because particles loaded without velocities are at rest, and
        // averaging zeros brings no rounding.
        EXPECT_EQ(velocity, Vec3());
    }
    EXPECT_TRUE(out.vertexColours.empty());  // white liquid 0
    EXPECT_EQ(out.particlePositions, cached.particlePositions);
    EXPECT_EQ(out.whitewater.size(), 2u);
    EXPECT_TRUE(out.colourWeights);
    ASSERT_EQ(solver->particles.size(), cached.particlePositions.size());
    for (const Particle& particle : solver->particles) {
        // White is 255 * 257 = 65535 in 16 bits, the value a particle gets when the frame has no
        // colours.
        EXPECT_EQ(particle.r, 0xFFFF);
        EXPECT_EQ(particle.liquidId, 0);
        EXPECT_EQ(particle.velocity, Vec3());
    }

    // The same particles meshed in place give the same surface.
    FrameData inPlace = cached;
    // Source and result are the same object here, so the particles must be read before the frame
    // is overwritten. `cached` stays as it was because `inPlace` is a copy.
    solver->RemeshFrame(inPlace, {}, inPlace, false);
    EXPECT_EQ(inPlace.vertices, out.vertices);
    EXPECT_EQ(inPlace.indices, out.indices);
}

TEST(SolverMesh, RemeshLoadsColoursAndVelocitiesIntoTheParticles) {
    auto solver = MakeCpuSolver();
    FrameData cached;
    for (const Particle& particle : Ball({0, 0, 12}, 6.0f)) {
        cached.particlePositions.push_back(particle.position);
        cached.particleVelocities.push_back({0, 0, -4});
        // The top byte is the liquid id, so particles left of x = 0 belong to liquid 1 and the
        // rest, those at x = 0 included, to liquid 2.
        cached.particleColours.push_back(particle.position.x < 0 ? 0x01FF0000u : 0x020000FFu);
    }
    solver->RemeshFrame(cached, {}, cached, true);
    ASSERT_EQ(solver->particles.size(), cached.particlePositions.size());
    EXPECT_EQ(solver->particles[0].velocity, Vec3(0, 0, -4));
    ASSERT_EQ(cached.vertexColours.size(), cached.vertices.size());
    for (size_t v = 0; v < cached.vertices.size(); ++v) {
        const uint32_t id = cached.vertexColours[v] >> 24;
        // Vertices within 3 units of the border between the liquids are left out, since particles
        // of both can be near them.
        if (cached.vertices[v].x < -3.0f) {
            EXPECT_EQ(id, 1u);
        } else if (cached.vertices[v].x > 3.0f) {
            EXPECT_EQ(id, 2u);
        }
    }
    // Particles falling at 4 units/s give the surface a downward velocity.
    float meanZ = 0.0f;
    for (const Vec3& velocity : cached.vertexVelocities) {
        // Without any velocities the mean stays 0 and the check below fails, so an empty list
        // cannot pass. The limit is loose, a quarter of the particles' speed.
        meanZ += velocity.z / float(cached.vertexVelocities.size());
    }
    EXPECT_LT(meanZ, -1.0f);
}

}  // namespace
}  // namespace df
