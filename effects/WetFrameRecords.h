#pragma once
// The plain records of the wetmap: one frame's contact result as the
// wetmap's per-node cache keeps it, one frame to recompute, and the box and
// transform the contact pass works with. Standard library only.

#include <cstdint>
#include <vector>

#include "solver/FilePath.h"
#include "solver/Vec3.h"

namespace df {

// An axis-aligned box; empty while min lies above max on some axis.
struct WetBox {
    Vec3 min{1e30f, 1e30f, 1e30f};
    Vec3 max{-1e30f, -1e30f, -1e30f};

    bool Contains(const Vec3& p) const {
        return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
               p.z <= max.z;
    }
    void Add(const Vec3& p);
    WetBox Grown(float by) const {
        return {{min.x - by, min.y - by, min.z - by}, {max.x + by, max.y + by, max.z + by}};
    }
    bool IsEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    bool IsFinite() const;
};

// The box of the finite points among `points`: a point at infinity or NaN
// says nothing about where the mesh is.
WetBox BoxOfFinitePoints(const Vec3* points, std::size_t count);

// An affine transform of row vectors: p' = p.x row[0] + p.y row[1] + p.z row[2] + row[3].
struct WetTransform {
    Vec3 row[4] = {{1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}, {0.f, 0.f, 1.f}, {0.f, 0.f, 0.f}};

    Vec3 Apply(const Vec3& p) const {
        return {p.x * row[0].x + p.y * row[1].x + p.z * row[2].x + row[3].x,
                p.x * row[0].y + p.y * row[1].y + p.z * row[2].y + row[3].y,
                p.x * row[0].z + p.y * row[1].z + p.z * row[2].z + row[3].z};
    }
};

// One frame's contact result.
struct WetFrameEntry {
    // The frame key the entry was computed for; 0 when new.
    uint64_t key = 0;
    // At least one vertex got a non-zero wetness.
    bool touched = false;
    // One byte per mesh vertex, 0..255; empty (and holding no memory) when
    // nothing was touched.
    std::vector<uint8_t> wetness;
};

// The bytes an entry holds, which is what the wetmap's memory limit counts.
inline uint64_t HeldBytes(const WetFrameEntry& entry) {
    return entry.wetness.capacity();
}

// One frame to recompute.
struct WetFrameJob {
    WetFrameEntry* entry = nullptr;
    uint64_t key = 0;
    // The frame's cache file; empty when the file does not exist.
    FilePath path;
    // From simulator space into the mesh's object space.
    WetTransform transform;
};

}  // namespace df
