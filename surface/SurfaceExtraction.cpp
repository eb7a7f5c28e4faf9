#include "surface/SurfaceExtraction.h"

#include <algorithm>
#include <cmath>

namespace df {

namespace {

constexpr uint64_t kEmptyKey = ~uint64_t{0};

// Corner offsets of a cell, and its six tetrahedra around the 0-6 diagonal.
constexpr int32_t kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int32_t kTetrahedra[6][4] = {{0, 5, 1, 6}, {0, 1, 2, 6}, {0, 2, 3, 6},
                                       {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}};

}  // namespace

EdgeVertexMap::EdgeVertexMap() : slots_(1024, Slot{kEmptyKey, kEmptyKey, 0}) {}

uint64_t EdgeVertexMap::Hash(uint64_t lower, uint64_t higher) {
    const uint64_t mixed = lower ^ (higher * 0x9E3779B97F4A7C15ull);
    uint64_t hash = 0xCBF29CE484222325ull;
    for (int byte = 0; byte < 8; ++byte) {
        hash ^= (mixed >> (8 * byte)) & 0xFFu;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

uint32_t EdgeVertexMap::Find(uint64_t lower, uint64_t higher) const {
    const size_t mask = slots_.size() - 1;
    for (size_t s = size_t(Hash(lower, higher)) & mask;; s = (s + 1) & mask) {
        const Slot& slot = slots_[s];
        if (slot.lower == kEmptyKey) {
            return kMissing;
        }
        if (slot.lower == lower && slot.higher == higher) {
            return slot.vertex;
        }
    }
}

void EdgeVertexMap::Insert(uint64_t lower, uint64_t higher, uint32_t vertex) {
    if (2 * (size_ + 1) > slots_.size()) {
        Grow();
    }
    const size_t mask = slots_.size() - 1;
    size_t s = size_t(Hash(lower, higher)) & mask;
    while (slots_[s].lower != kEmptyKey) {
        s = (s + 1) & mask;
    }
    slots_[s] = Slot{lower, higher, vertex};
    ++size_;
}

void EdgeVertexMap::Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{kEmptyKey, kEmptyKey, 0});
    old.swap(slots_);
    size_ = 0;
    for (const Slot& slot : old) {
        if (slot.lower != kEmptyKey) {
            Insert(slot.lower, slot.higher, slot.vertex);
        }
    }
}

uint32_t GetEdgeVertex(EdgeVertexMap& edges, std::vector<Vec3>& vertices, uint64_t nodeA,
                       const Vec3& positionA, float phiA, uint64_t nodeB, const Vec3& positionB,
                       float phiB) {
    const uint64_t lower = std::min(nodeA, nodeB);
    const uint64_t higher = std::max(nodeA, nodeB);
    const uint32_t known = edges.Find(lower, higher);
    if (known != EdgeVertexMap::kMissing) {
        return known;
    }
    float t = 0.5f;
    if (std::fabs(phiA - phiB) > 1e-6f) {
        t = std::clamp(phiA / (phiA - phiB), 0.0f, 1.0f);
    }
    const uint32_t vertex = uint32_t(vertices.size());
    vertices.push_back(positionA + (positionB - positionA) * t);
    edges.Insert(lower, higher, vertex);
    return vertex;
}

void AddOrientedTriangle(std::vector<uint32_t>& indices, const std::vector<Vec3>& vertices,
                         const Vec3& outward, uint32_t a, uint32_t b, uint32_t c) {
    const Vec3& va = vertices[a];
    const Vec3 normal = Cross(vertices[b] - va, vertices[c] - va);
    if (Dot(normal, outward) < 0.0f) {
        indices.insert(indices.end(), {a, c, b});
    } else {
        indices.insert(indices.end(), {a, b, c});
    }
}

void ExtractSurface(const MeshLattice& lattice, const std::vector<float>& phi,
                    const std::vector<uint8_t>& rowFlags, std::vector<Vec3>& vertices,
                    std::vector<uint32_t>& indices) {
    EdgeVertexMap edges;
    uint64_t cornerNode[8];
    Vec3 cornerPosition[8];
    float cornerPhi[8];
    for (int32_t k = 0; k < lattice.nz; ++k) {
        for (int32_t j = 0; j < lattice.ny; ++j) {
            if (rowFlags[size_t(lattice.RowIndex(j, k))] == 0) {
                continue;
            }
            for (int32_t i = 0; i < lattice.nx; ++i) {
                int32_t insideCount = 0;
                for (int32_t c = 0; c < 8; ++c) {
                    const int32_t ci = i + kCornerOffset[c][0];
                    const int32_t cj = j + kCornerOffset[c][1];
                    const int32_t ck = k + kCornerOffset[c][2];
                    cornerNode[c] = uint64_t(lattice.NodeIndex(ci, cj, ck));
                    cornerPhi[c] = phi[cornerNode[c]];
                    insideCount += cornerPhi[c] < 0.0f ? 1 : 0;
                }
                if (insideCount == 0 || insideCount == 8) {
                    continue;
                }
                for (int32_t c = 0; c < 8; ++c) {
                    cornerPosition[c] = lattice.NodePosition(
                        i + kCornerOffset[c][0], j + kCornerOffset[c][1], k + kCornerOffset[c][2]);
                }
                auto edge = [&](int32_t inside, int32_t outside) {
                    return GetEdgeVertex(edges, vertices, cornerNode[inside],
                                         cornerPosition[inside], cornerPhi[inside],
                                         cornerNode[outside], cornerPosition[outside],
                                         cornerPhi[outside]);
                };
                for (const auto& tetrahedron : kTetrahedra) {
                    int32_t in[4], out[4];
                    int32_t inCount = 0, outCount = 0;
                    for (int32_t corner : tetrahedron) {
                        if (cornerPhi[corner] < 0.0f) {
                            in[inCount++] = corner;
                        } else {
                            out[outCount++] = corner;
                        }
                    }
                    // phi's linear interpolant over the tetrahedron rises from its
                    // inside corners to its outside ones, and its zero plane holds the
                    // triangles: that direction is the gradient the triangles face.
                    Vec3 outward;
                    for (int32_t o = 0; o < outCount; ++o) {
                        outward += cornerPosition[out[o]] * (1.0f / float(outCount));
                    }
                    for (int32_t n = 0; n < inCount; ++n) {
                        outward -= cornerPosition[in[n]] * (1.0f / float(inCount));
                    }
                    auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
                        AddOrientedTriangle(indices, vertices, outward, a, b, c);
                    };
                    if (inCount == 1) {
                        const uint32_t a = edge(in[0], out[0]);
                        const uint32_t b = edge(in[0], out[1]);
                        const uint32_t c = edge(in[0], out[2]);
                        add(a, b, c);
                    } else if (inCount == 3) {
                        const uint32_t a = edge(in[0], out[0]);
                        const uint32_t b = edge(in[2], out[0]);
                        const uint32_t c = edge(in[1], out[0]);
                        add(a, b, c);
                    } else if (inCount == 2) {
                        const uint32_t a = edge(in[0], out[0]);
                        const uint32_t b = edge(in[0], out[1]);
                        const uint32_t c = edge(in[1], out[0]);
                        const uint32_t d = edge(in[1], out[1]);
                        add(a, b, d);
                        add(a, d, c);
                    }
                }
            }
        }
    }
}

}  // namespace df
