/*
 * Moves bubbles by measuring them against nearby mesh vertices, found through a sorted grid whose
 * cell edge is the mean triangle edge. Both public passes measure that edge, build a VertexCells
 * index that lives for the call, and leave records of other types unchanged. The viscous hold
 * works from one nearest vertex, while the fit looks for the deepest penetration among many and
 * applies the walls last, so they have the final word. Bubbles never affect one another, so their
 * order does not matter.
 */
#include "surface/BubbleFitting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace df {

namespace {

constexpr size_t kEdgeSampleTriangles = 20000;
// Cell coordinates are packed in 21 bits each; beyond this a key would name
// another cell, and far beyond it the coordinate would not fit an integer.
constexpr int32_t kCellLimit = 1 << 20;

struct Cell {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
};

// Tested while still a float, because converting an out-of-range float to an integer is undefined.
// NaN fails both comparisons and infinity one of them, so neither gets a cell.
bool Nameable(float coordinate) {
    return coordinate >= -float(kCellLimit) && coordinate < float(kCellLimit);
}

// The cell of p; false when p is not finite or too far away to name one.
bool CellOf(const Vec3& p, float inverseEdge, Cell& cell) {
    const float x = std::floor(p.x * inverseEdge);
    const float y = std::floor(p.y * inverseEdge);
    const float z = std::floor(p.z * inverseEdge);
    if (!Nameable(x) || !Nameable(y) || !Nameable(z)) {
        return false;
    }
    cell = {int32_t(x), int32_t(y), int32_t(z)};
    return true;
}

// Cells in (z, y, x) order: the cells of one row (z and y alike) are
// neighbours in the sorted vertex list, so a search visits a row at a time.
// Coordinates are offset into 21 unsigned bits each.
uint64_t CellKey(int64_t x, int64_t y, int64_t z) {
    // The offset maps -2^20 to 0 and 2^20 - 1 to 2^21 - 1, so a coordinate within the limit cannot
    // spill into its neighbour's bits. Shifting the key right by 21 drops x and leaves the row (z,
    // y), which is how rows_ is keyed.
    return uint64_t(z + kCellLimit) << 42 | uint64_t(y + kCellLimit) << 21 |
           uint64_t(x + kCellLimit);
}

bool InRange(int64_t c) {
    return c >= -kCellLimit && c < kCellLimit;
}

// Vertex indices by cell, ascending within a cell.
class VertexCells {
public:
    // `edge` must be above zero, since its inverse scales the positions; `expected` only sizes the
    // reservation. `keep` takes a vertex index and is asked before the cell is computed.
    template <class Keep>
    VertexCells(const FrameData& surface, float edge, size_t expected, Keep keep)
        : inverseEdge_(1.0f / edge) {
        cells_.reserve(expected);
        for (size_t v = 0; v < surface.vertices.size(); ++v) {
            Cell cell;
            if (keep(v) && CellOf(surface.vertices[v], inverseEdge_, cell)) {
                cells_.push_back({CellKey(cell.x, cell.y, cell.z), uint32_t(v)});
            }
        }
        std::sort(cells_.begin(), cells_.end());
        rows_.reserve(cells_.size() / 4 + 1);
        for (size_t i = 0; i < cells_.size(); ++i) {
            // try_emplace leaves an existing row's start alone, and the next line moves its end. A
            // row at entries 5 to 7 starts as (5, 5), then its end becomes 6, 7 and 8, giving [5,
            // 8).
            auto [slot, added] = rows_.try_emplace(cells_[i].key >> 21, uint32_t(i), uint32_t(i));
            slot->second.second = uint32_t(i + 1);
        }
    }

    bool Empty() const { return cells_.empty(); }
    float InverseEdge() const { return inverseEdge_; }

    // Calls visit(vertex) for every vertex within `reach` cells of `centre`
    // on each axis, z outermost, then y, then x, each from low to high.
    template <class Visit>
    void ForEachNear(const Cell& centre, int reach, Visit visit) const {
        // x is clamped because the whole span is one key range within a row, and an x past the
        // limit would carry into the bits of y. Rows past the limit are skipped instead: clamping
        // y or z would visit the border row more than once.
        const int64_t xLow = std::max<int64_t>(int64_t(centre.x) - reach, -kCellLimit);
        const int64_t xHigh = std::min<int64_t>(int64_t(centre.x) + reach, kCellLimit - 1);
        for (int64_t z = int64_t(centre.z) - reach; z <= int64_t(centre.z) + reach; ++z) {
            for (int64_t y = int64_t(centre.y) - reach; y <= int64_t(centre.y) + reach; ++y) {
                if (!InRange(y) || !InRange(z)) {
                    continue;
                }
                const auto row = rows_.find(CellKey(xLow, y, z) >> 21);
                if (row == rows_.end()) {
                    continue;
                }
                const auto end = cells_.begin() + row->second.second;
                const uint64_t last = CellKey(xHigh, y, z);
                // Vertex 0 sorts no later than any other entry of the same cell, so the search
                // lands on the first entry at or after xLow.
                auto it = std::lower_bound(cells_.begin() + row->second.first, end,
                                           Entry{CellKey(xLow, y, z), 0});
                for (; it != end && it->key <= last; ++it) {
                    visit(it->vertex);
                }
            }
        }
    }

private:
    struct Entry {
        uint64_t key;
        uint32_t vertex;
        // Breaking ties by vertex fixes the visiting order whatever the sort does with equal keys,
        // and so which vertex wins when two are equally good.
        bool operator<(const Entry& o) const {
            return key != o.key ? key < o.key : vertex < o.vertex;
        }
    };

    float inverseEdge_;
    std::vector<Entry> cells_;
    // Row (z, y) to its entries [first, second) in cells_.
    std::unordered_map<uint64_t, std::pair<uint32_t, uint32_t>> rows_;
};

bool SurfaceUsable(const FrameData& surface) {
    return !surface.vertices.empty() && surface.normals.size() == surface.vertices.size() &&
           surface.indices.size() >= 3;
}

bool AnyBubble(const std::vector<WhitewaterParticle>& records) {
    return std::any_of(records.begin(), records.end(),
                       [](const WhitewaterParticle& w) { return w.type == kBubble; });
}

// The nearest vertex to p within `reach` cells; false when there is none.
bool NearestVertex(const FrameData& surface, const VertexCells& cells, const Cell& centre,
                   const Vec3& p, int reach, uint32_t& nearest) {
    float best = 0.0f;
    bool found = false;
    cells.ForEachNear(centre, reach, [&](uint32_t v) {
        const Vec3 d = p - surface.vertices[v];
        const float distance = Dot(d, d);
        // The strict comparison keeps the first vertex visited on equal distances. `nearest` is
        // written only on a hit, so it keeps its old value when the search fails.
        if (!found || distance < best) {
            best = distance;
            nearest = v;
            found = true;
        }
    });
    return found;
}

void PushUnderSurface(const FrameData& surface, const VertexCells& cells, float edge,
                      WhitewaterParticle& bubble, float r) {
    // The minimum is taken in float, before the conversion, so a huge r / edge cannot overflow the
    // int. A radius of 1.5 edges gives reach 3; the cap of 4 bounds the search to 9 x 9 x 9 cells.
    const int reach = int(std::min(std::ceil(r / edge) + 1.0f, 4.0f));
    // The second round searches again from the moved position, since leaving one vertex's plane
    // can bring the sphere through another's.
    for (int round = 0; round < 2; ++round) {
        Cell centre;
        const Vec3 p = bubble.position;
        if (!CellOf(p, cells.InverseEdge(), centre)) {
            return;
        }
        float deepest = 0.0f;
        Vec3 normal;
        cells.ForEachNear(centre, reach, [&](uint32_t v) {
            const Vec3& n = surface.normals[v];
            const Vec3 d = p - surface.vertices[v];
            const float over = Dot(n, d);
            // `over` is the centre's height above the tangent plane, negative inside the liquid.
            // Below -r the sphere is already fully under; above one edge the vertex is ignored.
            // The negated test also rejects NaN.
            if (!(over >= -r && over <= edge)) {
                return;
            }
            const Vec3 across = d - over * n;
            if (Dot(across, across) > r * r) {
                return;
            }
            // With r = 0.3 and over = -0.1 the sphere sticks out by 0.2, and moving it that far
            // against the normal brings its centre to -0.3. A sphere that just touches the plane
            // gives 0 and causes no move.
            if (over + r > deepest) {
                deepest = over + r;
                normal = n;
            }
        });
        if (deepest <= 0.0f) {
            return;
        }
        bubble.position = p - deepest * normal;
    }
}

// The closed walls' hold on one bubble of radius r.
void KeepInsideWalls(Vec3& p, float r, const DomainWalls& walls) {
    // With size 2 and r = 0.3 the centre is held to -0.7 .. 0.7. A bubble wider than the domain
    // makes lo exceed hi, which std::clamp does not allow, so it is centred instead.
    auto clampAxis = [r](float& value, float size) {
        const float lo = r - size * 0.5f, hi = size * 0.5f - r;
        value = lo > hi ? (lo + hi) * 0.5f : std::clamp(value, lo, hi);
    };
    if (walls.closedX) {
        clampAxis(p.x, walls.sizeX);
    }
    if (walls.closedY) {
        clampAxis(p.y, walls.sizeY);
    }
    const float top = walls.sizeZ - r;
    // With sizeZ = 1 and r = 0.75, top is 0.25 and no height satisfies both walls, so the centre
    // goes to 0.5, halfway up.
    if (walls.closedBottom && walls.closedTop && r > top) {
        p.z = (top + r) * 0.5f;
        return;
    }
    if (walls.closedBottom) {
        p.z = std::max(p.z, r);
    }
    if (walls.closedTop && p.z > top) {
        p.z = top;
    }
}

}  // namespace

float BubbleCellEdge(const FrameData& surface) {
    const size_t triangles = std::min(surface.indices.size() / 3, kEdgeSampleTriangles);
    const size_t count = surface.vertices.size();
    double sum = 0.0;
    size_t edges = 0;
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = surface.indices[3 * t], b = surface.indices[3 * t + 1];
        if (a >= count || b >= count) {
            continue;
        }
        sum += double(Length(surface.vertices[b] - surface.vertices[a]));
        ++edges;
    }
    return edges == 0 ? 0.0f : float(sum / double(edges));
}

float ViscousBubbleHold(float viscosity, float keep) {
    // A viscosity of 0.4 gives x = 0.5 and half of `keep`. The comparison sends negative and NaN
    // values to 0.
    float x = viscosity / 0.8f;
    x = x > 0.0f ? std::min(x, 1.0f) : 0.0f;
    return (3.0f - 2.0f * x) * x * x * keep;
}

void HoldBubblesInViscousLiquid(const FrameData& surface, std::vector<WhitewaterParticle>& records,
                                float halfBubbleSize, float strength) {
    if (!(strength > 0.0f) || !AnyBubble(records) || !SurfaceUsable(surface)) {
        return;
    }
    const float edge = BubbleCellEdge(surface);
    if (!(edge > 1e-6f)) {
        return;
    }
    // With an edge of 0.1, a half size of 0.002 is raised to 0.01 and one of 0.06 is lowered to
    // 0.04.
    const float depth = std::min(std::max(halfBubbleSize, 0.1f * edge), 0.4f * edge);
    const VertexCells cells(surface, edge, surface.vertices.size(), [](size_t) { return true; });
    for (WhitewaterParticle& bubble : records) {
        Cell centre;
        if (bubble.type != kBubble || !CellOf(bubble.position, cells.InverseEdge(), centre)) {
            continue;
        }
        const Vec3 p = bubble.position;
        uint32_t v = 0;
        // The wider search runs only when the narrow one finds nothing, which keeps the common
        // case near the surface to 27 cells.
        if (!NearestVertex(surface, cells, centre, p, 1, v) &&
            !NearestVertex(surface, cells, centre, p, 2, v)) {
            continue;
        }
        const Vec3& n = surface.normals[v];
        const float over = Dot(n, p - surface.vertices[v]);
        // A bubble on the plane with depth 0.04 and strength 0.5 sinks by 0.02; one already deeper
        // than `depth` is never raised.
        if (over > -depth) {
            bubble.position = p - (over + depth) * strength * n;
        }
    }
}

void FitBubblesToSurface(const FrameData* surface, std::vector<WhitewaterParticle>& records,
                         const std::vector<float>& radii, const DomainWalls& walls) {
    if (records.empty() || radii.size() != records.size()) {
        return;
    }
    bool anyBubble = false;
    float largest = 0.0f;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].type == kBubble) {
            anyBubble = true;
            largest = std::max(largest, radii[i]);
        }
    }
    if (!anyBubble || !(largest > 0.0f)) {
        return;
    }
    // An edge of 0 stands for no usable mesh and skips the pushing, while the wall loop below
    // still runs.
    const float edge = surface != nullptr && SurfaceUsable(*surface) ? BubbleCellEdge(*surface) : 0;
    if (edge > 1e-6f) {
        const FrameData& mesh = *surface;
        const VertexCells cells(mesh, edge, mesh.vertices.size() / 2 + 16,
                                [&mesh](size_t v) { return mesh.normals[v].z <= 0.7f; });
        for (size_t i = 0; i < records.size() && !cells.Empty(); ++i) {
            if (records[i].type == kBubble && radii[i] > 0.0f) {
                PushUnderSurface(mesh, cells, edge, records[i], radii[i]);
            }
        }
    }
    for (size_t i = 0; i < records.size(); ++i) {
        WhitewaterParticle& bubble = records[i];
        if (bubble.type == kBubble && IsFinite(bubble.position)) {
            KeepInsideWalls(bubble.position, radii[i], walls);
        }
    }
}

}  // namespace df
