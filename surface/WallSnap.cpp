/*
 * Moves mesh vertices onto nearby closed walls in one parallel pass, judged by normals taken
 * before anything moves. Each vertex first goes to the walls it faces; if it then lies on a wall,
 * looser normal limits let it reach the neighbouring ones. The frame's own normals are recomputed
 * only when a vertex moved and there is one normal per vertex. The triangle indices stay as they
 * are.
 */
#include "surface/WallSnap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "solver/ThreadPool.h"
#include "surface/LiquidMeshSmoothing.h"

namespace df {

namespace {

// One axis's pair of walls at -half and +half.
struct WallPair {
    bool closed;
    float half;
};

// Facing: the normal component must exceed `facing` toward the wall.
void SnapToPair(float& p, float n, const WallPair& walls, float margin, float facing) {
    if (!walls.closed) {
        return;
    }
    // The position test has no outer limit, so a vertex beyond the wall is pulled back too. A
    // negative `facing` loosens the normal test: with -0.3 the upper wall accepts n > -0.3 and the
    // lower one n < 0.3. If a narrow domain puts p within reach of both, the upper wall is tried
    // first.
    if (p > walls.half - margin && n > facing) {
        p = walls.half;
    } else if (p < margin - walls.half && n < -facing) {
        p = -walls.half;
    }
}

bool OnPair(float p, const WallPair& walls, float tolerance) {
    return walls.closed &&
           (std::fabs(p - walls.half) <= tolerance || std::fabs(p + walls.half) <= tolerance);
}

}  // namespace

void SnapMeshToClosedWalls(FrameData& frame, const DomainWalls& walls) {
    SnapMeshToClosedWalls(frame, walls, GetThreadPool());
}

void SnapMeshToClosedWalls(FrameData& frame, const DomainWalls& walls, ThreadPool& pool) {
    if (frame.vertices.empty() || frame.indices.size() < 3 || walls.oceanLinked) {
        return;
    }
    if (!walls.closedX && !walls.closedY && !walls.closedBottom && !walls.closedTop) {
        return;
    }
    const WallPair xWalls{walls.closedX, walls.sizeX * 0.5f};
    const WallPair yWalls{walls.closedY, walls.sizeY * 0.5f};
    const float height = walls.sizeZ;
    // A cell size of 0.1 gives a margin of 0.13; below 0.05 the margin stays at 0.065.
    const float margin = std::max(walls.cellSize, 0.05f) * 1.3f;
    const float tolerance = std::max(margin, 1.0f) * 1e-4f;

    std::vector<Vec3> normals;
    try {
        AreaWeightedVertexNormals(frame.vertices, frame.indices, normals, pool);
    } catch (...) {
        return;  // out of memory for the scratch normals: no snap
    }
    std::atomic<bool> moved{false};
    // Each range writes only its own vertices and reads normals that stay fixed, so the ranges
    // share nothing but the flag.
    auto body = [&](int32_t begin, int32_t end) {
        bool movedHere = false;
        for (int32_t v = begin; v < end; ++v) {
            Vec3& p = frame.vertices[size_t(v)];
            const Vec3& n = normals[size_t(v)];
            const Vec3 original = p;
            // Vertices facing a wall.
            SnapToPair(p.x, n.x, xWalls, margin, 0.3f);
            SnapToPair(p.y, n.y, yWalls, margin, 0.3f);
            if (walls.closedBottom && p.z < margin && n.z < -0.3f) {
                p.z = 0.0f;
            }
            if (walls.closedTop && p.z > height - margin && n.z > 0.3f) {
                p.z = height;
            }
            // Vertices on one wall near another: corners and edges.
            const bool onX = OnPair(p.x, xWalls, tolerance);
            const bool onY = OnPair(p.y, yWalls, tolerance);
            const bool onFloor = walls.closedBottom && std::fabs(p.z) <= tolerance;
            const bool onCeiling = walls.closedTop && std::fabs(p.z - height) <= tolerance;
            // The flags are taken after the first snaps. A vertex with normal (1, 0, 0) near the
            // +x and +y walls is put on +x above, then on +y here, since 0 > -0.3.
            if (onX || onY || onFloor || onCeiling) {
                if (!onX) {
                    SnapToPair(p.x, n.x, xWalls, margin, -0.3f);
                }
                if (!onY) {
                    SnapToPair(p.y, n.y, yWalls, margin, -0.3f);
                }
                if (!onFloor && walls.closedBottom && p.z < margin && n.z < 0.3f) {
                    p.z = 0.0f;
                }
                if (!onCeiling && walls.closedTop && p.z > height - margin && n.z > -0.3f) {
                    p.z = height;
                }
            }
            movedHere = movedHere || std::memcmp(&p, &original, sizeof(Vec3)) != 0;
        }
        if (movedHere) {
            moved.store(true, std::memory_order_relaxed);
        }
    };
    pool.ParallelFor(int32_t(frame.vertices.size()), body);
    if (moved.load() && frame.normals.size() == frame.vertices.size()) {
        // In place: no allocation, so nothing to fail.
        AreaWeightedVertexNormals(frame.vertices, frame.indices, frame.normals, pool);
    }
}

}  // namespace df
