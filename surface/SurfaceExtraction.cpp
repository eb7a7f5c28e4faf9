#include "surface/SurfaceExtraction.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "solver/PoolBlocks.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

constexpr uint64_t kEmptyKey = ~uint64_t{0};

// Corner offsets of a cell, and its six tetrahedra around the 0-6 diagonal.
constexpr int32_t kCornerOffset[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                         {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
constexpr int32_t kTetrahedra[6][4] = {{0, 5, 1, 6}, {0, 1, 2, 6}, {0, 2, 3, 6},
                                       {0, 3, 7, 6}, {0, 7, 4, 6}, {0, 4, 5, 6}};

// The lattice edges of a cell's six tetrahedra, numbered by corner pair
// (-1 where two corners share no tetrahedron edge).
struct CellEdges {
    int8_t id[8][8] = {};
    int32_t count = 0;
};

constexpr CellEdges MakeCellEdges() {
    CellEdges edges;
    for (auto& row : edges.id) {
        for (int8_t& id : row) {
            id = -1;
        }
    }
    for (const auto& tetrahedron : kTetrahedra) {
        for (int32_t p = 0; p < 4; ++p) {
            for (int32_t q = p + 1; q < 4; ++q) {
                const int32_t a = tetrahedron[p], b = tetrahedron[q];
                if (edges.id[a][b] < 0) {
                    edges.id[a][b] = edges.id[b][a] = int8_t(edges.count++);
                }
            }
        }
    }
    return edges;
}

constexpr CellEdges kCellEdges = MakeCellEdges();
constexpr int32_t kCellEdgeCount = 19;
static_assert(kCellEdges.count == kCellEdgeCount);

// The low-x face of cell i is the high-x face of cell i - 1: corner
// kSharedFace[n][0] there is corner kSharedFace[n][1] here.
constexpr int32_t kSharedFace[4][2] = {{1, 0}, {2, 3}, {5, 4}, {6, 7}};

}  // namespace

EdgeVertexMap::EdgeVertexMap() : slots_(1024, Slot{kEmptyKey, kEmptyKey, 0, 0}) {}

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
    return Find(lower, higher, Hash(lower, higher));
}

uint32_t EdgeVertexMap::Find(uint64_t lower, uint64_t higher, uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t s = size_t(hash) & mask;; s = (s + 1) & mask) {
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
    Insert(lower, higher, Hash(lower, higher), vertex);
}

void EdgeVertexMap::Insert(uint64_t lower, uint64_t higher, uint64_t hash, uint32_t vertex) {
    if (2 * (size_ + 1) > slots_.size()) {
        Grow();
    }
    const size_t mask = slots_.size() - 1;
    size_t s = size_t(hash) & mask;
    while (slots_[s].lower != kEmptyKey) {
        s = (s + 1) & mask;
    }
    slots_[s] = Slot{lower, higher, vertex, uint32_t(hash)};
    ++size_;
}

void EdgeVertexMap::Grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{kEmptyKey, kEmptyKey, 0, 0});
    old.swap(slots_);
    size_ = 0;
    // Up to 2^32 slots the stored low half of the hash places a key.
    const bool storedHashPlaces = slots_.size() <= (size_t{1} << 32);
    for (const Slot& slot : old) {
        if (slot.lower != kEmptyKey) {
            const uint64_t hash = storedHashPlaces ? slot.hashLow : Hash(slot.lower, slot.higher);
            Insert(slot.lower, slot.higher, hash, slot.vertex);
        }
    }
}

uint32_t GetEdgeVertex(EdgeVertexMap& edges, std::vector<Vec3>& vertices, uint64_t nodeA,
                       const Vec3& positionA, float phiA, uint64_t nodeB, const Vec3& positionB,
                       float phiB) {
    const uint64_t lower = std::min(nodeA, nodeB);
    const uint64_t higher = std::max(nodeA, nodeB);
    const uint64_t hash = EdgeVertexMap::Hash(lower, higher);
    const uint32_t known = edges.Find(lower, higher, hash);
    if (known != EdgeVertexMap::kMissing) {
        return known;
    }
    float t = 0.5f;
    if (std::fabs(phiA - phiB) > 1e-6f) {
        t = std::clamp(phiA / (phiA - phiB), 0.0f, 1.0f);
    }
    const uint32_t vertex = uint32_t(vertices.size());
    vertices.push_back(positionA + (positionB - positionA) * t);
    edges.Insert(lower, higher, hash, vertex);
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

namespace {

// The extraction of the cell rows [rowBegin, rowEnd), row r = j + ny k, in
// row order, through the given edge map.
void ExtractRows(const MeshLattice& lattice, const std::vector<float>& phi,
                 const std::vector<uint8_t>& rowFlags, int64_t rowBegin, int64_t rowEnd,
                 EdgeVertexMap& edges, std::vector<Vec3>& vertices,
                 std::vector<uint32_t>& indices) {
    uint64_t cornerNode[8];
    Vec3 cornerPosition[8];
    float cornerPhi[8];
    // The vertices this cell and the one before it found, by cell edge: the
    // six tetrahedra share edges, and a cell shares four of its edges with
    // the cell before it, so most lookups skip the edge map. An edge's
    // vertex is the same whichever cell asks, so the map sees the same
    // first lookups and the vertices keep their order.
    uint32_t found[kCellEdgeCount];
    uint32_t foundBefore[kCellEdgeCount];
    for (int64_t r = rowBegin; r < rowEnd; ++r) {
        if (rowFlags[size_t(r)] == 0) {
            continue;
        }
        const int32_t j = int32_t(r % lattice.ny);
        const int32_t k = int32_t(r / lattice.ny);
        // Most cells of a flagged row lie wholly inside or outside: count
        // each node column's inside corners once and skip those cells
        // before loading their corners one by one.
        const float* nodeRows[4] = {&phi[size_t(lattice.NodeIndex(0, j, k))],
                                    &phi[size_t(lattice.NodeIndex(0, j + 1, k))],
                                    &phi[size_t(lattice.NodeIndex(0, j, k + 1))],
                                    &phi[size_t(lattice.NodeIndex(0, j + 1, k + 1))]};
        auto insideInColumn = [&](int32_t i) {
            return (nodeRows[0][i] < 0.0f ? 1 : 0) + (nodeRows[1][i] < 0.0f ? 1 : 0) +
                   (nodeRows[2][i] < 0.0f ? 1 : 0) + (nodeRows[3][i] < 0.0f ? 1 : 0);
        };
        int32_t lastCrossed = -2;
        int32_t insideHere = insideInColumn(0);
        for (int32_t i = 0; i < lattice.nx; ++i) {
            const int32_t insideNext = insideInColumn(i + 1);
            const int32_t insideOfCell = insideHere + insideNext;
            insideHere = insideNext;
            if (insideOfCell == 0 || insideOfCell == 8) {
                continue;
            }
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
            std::fill(std::begin(found), std::end(found), EdgeVertexMap::kMissing);
            if (lastCrossed == i - 1) {
                for (int32_t p = 0; p < 4; ++p) {
                    for (int32_t q = p + 1; q < 4; ++q) {
                        const int32_t before = kCellEdges.id[kSharedFace[p][0]][kSharedFace[q][0]];
                        if (before >= 0) {
                            found[kCellEdges.id[kSharedFace[p][1]][kSharedFace[q][1]]] =
                                foundBefore[before];
                        }
                    }
                }
            }
            lastCrossed = i;
            auto edge = [&](int32_t inside, int32_t outside) {
                uint32_t& vertex = found[kCellEdges.id[inside][outside]];
                if (vertex == EdgeVertexMap::kMissing) {
                    vertex =
                        GetEdgeVertex(edges, vertices, cornerNode[inside], cornerPosition[inside],
                                      cornerPhi[inside], cornerNode[outside],
                                      cornerPosition[outside], cornerPhi[outside]);
                }
                return vertex;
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
            std::copy(std::begin(found), std::end(found), std::begin(foundBefore));
        }
    }
}

// One block of consecutive cell rows, extracted on its own.
struct RowBlock {
    int64_t rowBegin = 0;
    int64_t rowEnd = 0;
    EdgeVertexMap edges;
    std::vector<Vec3> vertices;
    std::vector<uint32_t> indices;
    // Per local vertex: its edge's nodes.
    std::vector<uint64_t> lower;
    std::vector<uint64_t> higher;
    // Per local vertex: the block that creates it first (this one or an
    // earlier one) and its index there among that block's new vertices.
    std::vector<int32_t> ownerBlock;
    std::vector<uint32_t> ownerRank;
    // For a new vertex its rank among this block's new ones, else unused.
    std::vector<uint32_t> newRank;
    uint32_t newCount = 0;
};

// The lowest cell row that holds a cell with both nodes of the edge as
// corners: the rows before it cannot have made the edge's vertex.
int64_t LowestRowTouching(const MeshLattice& lattice, uint64_t lower, uint64_t higher) {
    const int64_t nodeRow = int64_t(lattice.nx) + 1;
    const int64_t nodeSlice = nodeRow * (int64_t(lattice.ny) + 1);
    auto jk = [&](uint64_t node, int64_t& j, int64_t& k) {
        j = (int64_t(node) / nodeRow) % (int64_t(lattice.ny) + 1);
        k = int64_t(node) / nodeSlice;
    };
    int64_t j0, k0, j1, k1;
    jk(lower, j0, k0);
    jk(higher, j1, k1);
    const int64_t j = std::max<int64_t>(std::max(j0, j1) - 1, 0);
    const int64_t k = std::max<int64_t>(std::max(k0, k1) - 1, 0);
    return j + int64_t(lattice.ny) * k;
}

// Blocks of about equal numbers of flagged rows, at least one each.
std::vector<RowBlock> SplitRows(const MeshLattice& lattice, const std::vector<uint8_t>& rowFlags,
                                int32_t participants) {
    const int64_t rows = lattice.RowCount();
    int64_t flagged = 0;
    for (int64_t r = 0; r < rows; ++r) {
        flagged += rowFlags[size_t(r)] != 0 ? 1 : 0;
    }
    const int64_t wanted = std::min<int64_t>(flagged, 8 * int64_t(participants));
    std::vector<RowBlock> blocks(size_t(std::max<int64_t>(wanted, 1)));
    int64_t seen = 0;
    size_t block = 0;
    blocks[0].rowBegin = 0;
    for (int64_t r = 0; r < rows; ++r) {
        if (rowFlags[size_t(r)] == 0) {
            continue;
        }
        // Row r starts block b when it is the first of that block's share.
        const size_t owner = size_t(seen * int64_t(blocks.size()) / std::max<int64_t>(flagged, 1));
        if (owner != block) {
            blocks[block].rowEnd = r;
            block = owner;
            blocks[block].rowBegin = r;
        }
        ++seen;
    }
    blocks[block].rowEnd = rows;
    blocks.resize(block + 1);
    return blocks;
}

}  // namespace

void ExtractSurface(const MeshLattice& lattice, const std::vector<float>& phi,
                    const std::vector<uint8_t>& rowFlags, std::vector<Vec3>& vertices,
                    std::vector<uint32_t>& indices) {
    EdgeVertexMap edges;
    ExtractRows(lattice, phi, rowFlags, 0, lattice.RowCount(), edges, vertices, indices);
}

// Each block extracts its rows with an edge map of its own. A vertex the
// serial extraction would have made in an earlier block is found in that
// block's map (only rows within one slice and one row of a block's first row
// can share its edges); the others are the block's new vertices, numbered
// after the new vertices of every earlier block, in the order the block
// made them, which is the serial order. The triangles then follow block
// after block.
void ExtractSurface(const MeshLattice& lattice, const std::vector<float>& phi,
                    const std::vector<uint8_t>& rowFlags, std::vector<Vec3>& vertices,
                    std::vector<uint32_t>& indices, ThreadPool& pool) {
    std::vector<RowBlock> blocks = SplitRows(lattice, rowFlags, pool.Participants());
    if (blocks.size() < 2) {
        ExtractSurface(lattice, phi, rowFlags, vertices, indices);
        return;
    }
    const int32_t blockCount = int32_t(blocks.size());
    ForEachBlock(pool, blockCount, [&](int32_t b) {
        RowBlock& block = blocks[size_t(b)];
        ExtractRows(lattice, phi, rowFlags, block.rowBegin, block.rowEnd, block.edges,
                    block.vertices, block.indices);
        block.lower.resize(block.vertices.size());
        block.higher.resize(block.vertices.size());
        block.edges.ForEachEdge([&](uint64_t lower, uint64_t higher, uint32_t vertex) {
            block.lower[vertex] = lower;
            block.higher[vertex] = higher;
        });
    });

    ForEachBlock(pool, blockCount, [&](int32_t b) {
        RowBlock& block = blocks[size_t(b)];
        const size_t count = block.vertices.size();
        block.ownerBlock.assign(count, b);
        block.ownerRank.assign(count, 0);
        block.newRank.assign(count, 0);
        for (size_t vertex = 0; vertex < count; ++vertex) {
            const int64_t lowestRow =
                LowestRowTouching(lattice, block.lower[vertex], block.higher[vertex]);
            int32_t earlier = b;
            while (earlier > 0 && blocks[size_t(earlier - 1)].rowEnd > lowestRow) {
                --earlier;
            }
            for (; earlier < b; ++earlier) {
                const uint32_t found =
                    blocks[size_t(earlier)].edges.Find(block.lower[vertex], block.higher[vertex]);
                if (found != EdgeVertexMap::kMissing) {
                    block.ownerBlock[vertex] = earlier;
                    block.ownerRank[vertex] = found;  // a local index until resolved
                    break;
                }
            }
            if (block.ownerBlock[vertex] == b) {
                block.newRank[vertex] = block.newCount++;
            }
        }
    });

    std::vector<size_t> vertexStart(blocks.size() + 1);
    std::vector<size_t> indexStart(blocks.size() + 1);
    vertexStart[0] = vertices.size();
    indexStart[0] = indices.size();
    for (size_t b = 0; b < blocks.size(); ++b) {
        vertexStart[b + 1] = vertexStart[b] + blocks[b].newCount;
        indexStart[b + 1] = indexStart[b] + blocks[b].indices.size();
    }
    vertices.resize(vertexStart.back());
    indices.resize(indexStart.back());
    ForEachBlock(pool, blockCount, [&](int32_t b) {
        const RowBlock& block = blocks[size_t(b)];
        std::vector<uint32_t> global(block.vertices.size());
        for (size_t vertex = 0; vertex < block.vertices.size(); ++vertex) {
            const int32_t owner = block.ownerBlock[vertex];
            if (owner == b) {
                const size_t at = vertexStart[size_t(b)] + block.newRank[vertex];
                vertices[at] = block.vertices[vertex];
                global[vertex] = uint32_t(at);
            } else {
                const RowBlock& creator = blocks[size_t(owner)];
                global[vertex] =
                    uint32_t(vertexStart[size_t(owner)] + creator.newRank[block.ownerRank[vertex]]);
            }
        }
        uint32_t* out = indices.data() + indexStart[size_t(b)];
        for (size_t n = 0; n < block.indices.size(); ++n) {
            out[n] = global[block.indices[n]];
        }
    });
}

}  // namespace df
