/*
 * Builds a small frame in memory for tests that write it to a cache file, damage chosen bytes and
 * read it back. Those tests work out byte positions from its four vertices, twelve indices and
 * five particles, so a changed count here moves the sections behind it.
 */
#pragma once

// Small frames the cache file tests write and read.

#include "surface/FrameData.h"

namespace df::test {

inline WhitewaterParticle MakeWhitewater(Vec3 position, Vec3 velocity, float age, float life,
                                         uint8_t type, uint8_t liquidId) {
    WhitewaterParticle particle;
    particle.position = position;
    particle.velocity = velocity;
    particle.age = age;
    particle.life = life;
    particle.type = type;
    particle.liquidId = liquidId;
    return particle;
}

// A small frame that uses every section of the file.
inline FrameData RichFrame() {
    FrameData frame;
    frame.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.5f}};
    // A closed tetrahedron: each vertex belongs to three of the four triangles, so losing one
    // vertex leaves a single triangle.
    frame.indices = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
    frame.normals = {{0, 0, -1}, {0.6f, 0, 0.8f}, {0, 1, 0}, {-0.28f, 0.96f, 0}};
    frame.vertexVelocities = {{1, -2, 0.5f}, {0, 0, 0}, {3.25f, 1, -1}, {0.1f, 0.2f, 0.3f}};
    frame.particlePositions = {{-5, 2, 0}, {7, 2.5f, 1}, {0, 3, 9}, {1, 1, 1}, {-2, 2, 4}};
    frame.particleVelocities = {{1, 0, 0}, {0, -4, 0}, {0, 0, 2}, {0.5f, 0.5f, 0}, {-1, 1, -1}};
    frame.particleColours = {0x00FFFFFF, 0x01FF0080, 0x02123456, 0x00FFFFFF, 0x03ABCDEF};
    frame.vertexColours = {0x01FF0000, 0x0200FF00, 0x00FFFFFF, 0x030000FF};
    // The third record, at y 5, lies above the particles (y 1 to 3), so a reader must not clip
    // whitewater to their box.
    frame.whitewater = {MakeWhitewater({1, 2, 3}, {4, 0, -1}, 0.25f, 1.5f, kSpray, 0),
                        MakeWhitewater({-1, 0, 2}, {0, 8, 0}, 1.0f, 1.2f, kFoam, 3),
                        MakeWhitewater({0, 5, 1}, {0, 0, -0.5f}, 0.0f, 0.7f, kBubble, 1)};
    frame.colourWeights = true;
    return frame;
}

}  // namespace df::test
