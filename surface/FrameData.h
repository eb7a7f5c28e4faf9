#pragma once

// One simulated frame as the rest of the system sees it: the liquid surface
// mesh, the liquid particles, the whitewater and their colours. Frames travel
// between threads by std::shared_ptr and carry no lock of their own.

#include <cstdint>
#include <utility>
#include <vector>

#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// A packed colour word: liquid id in bits 24-31, then 8-bit red, green, blue.
// This word means "no colour" (white, liquid 0).
inline constexpr uint32_t kNoColourWord = 0x00FFFFFFu;

// Packs a particle's 16-bit channels (their high bytes) and its liquid id.
inline uint32_t PackParticleColour(const Particle& particle) {
    return (uint32_t(particle.liquidId) & 0xFFu) << 24 | uint32_t(particle.r >> 8) << 16 |
           uint32_t(particle.g >> 8) << 8 | uint32_t(particle.b >> 8);
}

struct FrameData {
    std::vector<Vec3> vertices;
    // Three indices into vertices per triangle.
    std::vector<uint32_t> indices;
    // Unit normal per vertex.
    std::vector<Vec3> normals;
    std::vector<Vec3> vertexVelocities;
    std::vector<Vec3> particlePositions;
    // One per particle, or empty.
    std::vector<Vec3> particleVelocities;
    std::vector<WhitewaterParticle> whitewater;
    // Material id per triangle; filled only by the whitewater render geometry,
    // never stored in a cache file.
    std::vector<uint16_t> faceIds;
    // Packed colour word per particle, or empty.
    std::vector<uint32_t> particleColours;
    // Packed colour word per vertex, or empty.
    std::vector<uint32_t> vertexColours;
    // Set: the low 24 bits of every colour word hold the mix weights of
    // liquids 2, 3 and 4 as 255 x (1 - weight) instead of a colour.
    bool colourWeights = false;

    // Empties the surface mesh: vertices, indices, normals and vertex
    // velocities. The vertex colours are the caller's to keep or drop.
    void ClearMesh() {
        vertices.clear();
        indices.clear();
        normals.clear();
        vertexVelocities.clear();
    }

    FrameData() = default;
    FrameData(const FrameData&) = default;
    FrameData& operator=(const FrameData&) = default;
    // Moving leaves the source's vectors empty (not merely valid).
    FrameData(FrameData&& other) noexcept { *this = std::move(other); }
    FrameData& operator=(FrameData&& other) noexcept;
};

inline FrameData& FrameData::operator=(FrameData&& other) noexcept {
    if (this != &other) {
        vertices = std::exchange(other.vertices, {});
        indices = std::exchange(other.indices, {});
        normals = std::exchange(other.normals, {});
        vertexVelocities = std::exchange(other.vertexVelocities, {});
        particlePositions = std::exchange(other.particlePositions, {});
        particleVelocities = std::exchange(other.particleVelocities, {});
        whitewater = std::exchange(other.whitewater, {});
        faceIds = std::exchange(other.faceIds, {});
        particleColours = std::exchange(other.particleColours, {});
        vertexColours = std::exchange(other.vertexColours, {});
        colourWeights = other.colourWeights;
    }
    return *this;
}

}  // namespace df
