#pragma once

// Extraction of the zero level set by marching tetrahedra: every cell is cut
// into six tetrahedra around its diagonal from corner 0 to corner 6, and
// every lattice edge yields at most one vertex, shared through the edge map,
// so the mesh is watertight without welding.

#include <cstdint>
#include <vector>

#include "solver/Vec3.h"
#include "surface/MeshLattice.h"

namespace df {

class ThreadPool;

// Lattice edge (lower node index, higher node index) -> vertex index, with
// open addressing. The hash is 64-bit FNV-1a over the eight bytes, lowest
// first, of lower XOR (higher x 0x9E3779B97F4A7C15).
class EdgeVertexMap {
public:
    EdgeVertexMap();
    // The vertex of the edge, or kMissing.
    static constexpr uint32_t kMissing = 0xFFFFFFFFu;
    uint32_t Find(uint64_t lower, uint64_t higher) const;
    void Insert(uint64_t lower, uint64_t higher, uint32_t vertex);
    // The same with the key's hash already computed, so a miss followed by
    // an insert hashes once.
    uint32_t Find(uint64_t lower, uint64_t higher, uint64_t hash) const;
    void Insert(uint64_t lower, uint64_t higher, uint64_t hash, uint32_t vertex);

    static uint64_t Hash(uint64_t lower, uint64_t higher);

    // visit(lower, higher, vertex) for every stored edge, in slot order.
    template <class Visit>
    void ForEachEdge(Visit&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.lower != ~uint64_t{0}) {
                visit(slot.lower, slot.higher, slot.vertex);
            }
        }
    }

private:
    struct Slot {
        uint64_t lower;
        uint64_t higher;
        uint32_t vertex;
        uint32_t hashLow;  // the key's hash, low half: growing needs no rehash
    };
    void Grow();

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

// The vertex on the lattice edge A-B, created on first use at
// A + t (B - A), t = phiA / (phiA - phiB) clamped to [0, 1] (0.5 when the two
// values are within 1e-6). The extraction passes the inside corner as A.
uint32_t GetEdgeVertex(EdgeVertexMap& edges, std::vector<Vec3>& vertices, uint64_t nodeA,
                       const Vec3& positionA, float phiA, uint64_t nodeB, const Vec3& positionB,
                       float phiB);

// Appends (a, b, c), or (a, c, b) when its normal points against `outward`,
// so that every triangle faces out of the liquid. A normal perpendicular to
// `outward` keeps the listed order.
void AddOrientedTriangle(std::vector<uint32_t>& indices, const std::vector<Vec3>& vertices,
                         const Vec3& outward, uint32_t a, uint32_t b, uint32_t c);

// Extracts the surface phi = 0 (phi < 0 inside) cell by cell, k, then j,
// then i, skipping the cell rows whose flag is 0. Appends to vertices and
// indices.
void ExtractSurface(const MeshLattice& lattice, const std::vector<float>& phi,
                    const std::vector<uint8_t>& rowFlags, std::vector<Vec3>& vertices,
                    std::vector<uint32_t>& indices);

// The same extraction split over the pool: the same vertices and triangles
// in the same order as the serial one.
void ExtractSurface(const MeshLattice& lattice, const std::vector<float>& phi,
                    const std::vector<uint8_t>& rowFlags, std::vector<Vec3>& vertices,
                    std::vector<uint32_t>& indices, ThreadPool& pool);

}  // namespace df
