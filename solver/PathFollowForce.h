#pragma once

// The path-follow acceleration of one particle or whitewater record, shared
// by the CPU stages and the device kernels: pulled onto the nearest path,
// driven along it at the path's speed, optionally swirled around it, and
// freed from gravity while it follows.

#include <cstdint>

#include "solver/HostDevice.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

namespace path_follow {

struct NearestSegment {
    float distanceSquared = 1e30f;
    int32_t index = 0;
    float s = 0.0f;
    Vec3 dir{0.0f, 0.0f, 1.0f};
    Vec3 closest;
};

DF_HOST_DEVICE inline float Clamp01(float s) {
    return s < 0.0f ? 0.0f : (1.0f < s ? 1.0f : s);
}

DF_HOST_DEVICE inline NearestSegment FindNearest(const Vec3& p, const PathFollowDesc& path,
                                                 const PathFollowSeg* segments,
                                                 int64_t segmentCount) {
    NearestSegment nearest;
    nearest.closest = p;
    for (int32_t e = 0; e < path.segCount; ++e) {
        const int64_t slot = int64_t(path.firstSeg) + e;
        // A descriptor that points past the segment list is read as far as it goes.
        if (slot < 0 || slot >= segmentCount) {
            continue;
        }
        const PathFollowSeg& segment = segments[slot];
        const Vec3 along = segment.end - segment.start;
        const float lengthSquared = Dot(along, along);
        const float s =
            lengthSquared > 1e-8f ? Dot(p - segment.start, along) / lengthSquared : 0.0f;
        const Vec3 q = segment.start + along * Clamp01(s);
        const Vec3 offset = p - q;
        const float distanceSquared = Dot(offset, offset);
        if (distanceSquared < nearest.distanceSquared) {
            nearest.distanceSquared = distanceSquared;
            nearest.index = e;
            nearest.s = s;
            nearest.dir = segment.dir;
            nearest.closest = q;
        }
    }
    return nearest;
}

// A unit tangent around the path at the radial offset, or around a fixed
// axis when the particle sits on the path.
DF_HOST_DEVICE inline Vec3 SwirlTangent(const Vec3& dir, const Vec3& radial) {
    Vec3 tangent = Cross(dir, radial);
    const float length = Length(tangent);
    if (length > 1e-4f) {
        return tangent / length;
    }
    tangent = fabsf(dir.z) < 0.9f ? Cross(dir, Vec3(0.0f, 0.0f, 1.0f))
                                  : Cross(dir, Vec3(1.0f, 0.0f, 0.0f));
    const float fallbackLength = Length(tangent);
    return fallbackLength > 1e-6f ? tangent / fallbackLength : tangent;
}

}  // namespace path_follow

// Per-item variation in [-1, 1]; the product wraps, which keeps its value
// modulo 65,536.
DF_HOST_DEVICE inline float PathFollowVariation(uint32_t index) {
    return float((index * 31153u) % 65536u) / 32767.5f - 1.0f;
}

// The summed acceleration of every descriptor on an item at `position` with
// `velocity`; `gravity` is the gravity vector the followed item is freed of.
DF_HOST_DEVICE inline Vec3 PathFollowAcceleration(const Vec3& position, const Vec3& velocity,
                                                  uint32_t index, const PathFollowDesc* descriptors,
                                                  int64_t descriptorCount,
                                                  const PathFollowSeg* segments,
                                                  int64_t segmentCount, const Vec3& gravity) {
    using namespace path_follow;
    Vec3 result;
    const float variation = PathFollowVariation(index);
    for (int64_t d = 0; d < descriptorCount; ++d) {
        const PathFollowDesc& path = descriptors[d];
        if (path.segCount <= 0) {
            continue;
        }
        const NearestSegment nearest = FindNearest(position, path, segments, segmentCount);
        if (!path.closed) {
            const bool beforeStart = path.reversed && nearest.index == 0 && nearest.s < 0.0f;
            const bool pastEnd =
                !path.reversed && nearest.index == path.segCount - 1 && nearest.s > 1.0f;
            if (beforeStart || pastEnd) {
                continue;
            }
        }
        const float r = sqrtf(nearest.distanceSquared);
        float weight = 1.0f;
        if (path.rangeLimited) {
            if (r > path.range) {
                continue;
            }
            weight = 1.0f - r / path.range;
        }
        const float boost =
            1.0f + 0.01f * path.speedBoostPct * (1.0f + 0.01f * path.speedBoostVarPct * variation);
        const float target = (0.1f < boost ? boost : 0.1f) * path.speed;
        const Vec3& dir = nearest.dir;
        const float along = Dot(velocity, dir);
        const float gain = path.strongFollow ? 22.0f : 14.0f;
        Vec3 acceleration = dir * (gain * (target - along)) +
                            (nearest.closest - position) * 160.0f -
                            (velocity - dir * along) * 25.3f;
        if (fabsf(path.swirl) > 1e-4f) {
            const Vec3 offset = position - nearest.closest;
            const Vec3 radial = offset - dir * Dot(offset, dir);
            const bool otherWay = path.swirlMode == 1 || (path.swirlMode == 2 && (index & 1u) != 0);
            const float sign = otherWay ? -1.0f : 1.0f;
            acceleration +=
                SwirlTangent(dir, radial) *
                ((1.0f + 0.01f * path.swirlVarPct * variation) * path.swirl * 200.0f * sign);
        }
        result += (acceleration - gravity) * weight;
    }
    return result;
}

}  // namespace df
