// Path following: every particle near a path-follow warp is pulled onto the
// nearest segment, driven along it at the path's speed, optionally swirled
// around it, and freed from gravity while it follows.

#include <algorithm>
#include <cmath>

#include "solver/ExternalForces.h"

namespace df {

namespace {

struct NearestSegment {
    float distanceSquared = 1e30f;
    int32_t index = 0;
    float s = 0.0f;
    Vec3 dir{0.0f, 0.0f, 1.0f};
    Vec3 closest;
};

NearestSegment FindNearest(const Vec3& p, const PathFollowDesc& path,
                           const std::vector<PathFollowSeg>& segments) {
    NearestSegment nearest;
    nearest.closest = p;
    for (int32_t e = 0; e < path.segCount; ++e) {
        const int64_t slot = int64_t(path.firstSeg) + e;
        // A descriptor that points past the segment list is read as far as it goes.
        if (slot < 0 || slot >= int64_t(segments.size())) {
            continue;
        }
        const PathFollowSeg& segment = segments[size_t(slot)];
        const Vec3 along = segment.end - segment.start;
        const float lengthSquared = Dot(along, along);
        const float s =
            lengthSquared > 1e-8f ? Dot(p - segment.start, along) / lengthSquared : 0.0f;
        const Vec3 q = segment.start + along * std::clamp(s, 0.0f, 1.0f);
        const Vec3 offset = p - q;
        const float distanceSquared = Dot(offset, offset);
        if (distanceSquared < nearest.distanceSquared) {
            nearest = {distanceSquared, e, s, segment.dir, q};
        }
    }
    return nearest;
}

// A unit tangent around the path at the radial offset, or around a fixed
// axis when the particle sits on the path.
Vec3 SwirlTangent(const Vec3& dir, const Vec3& radial) {
    Vec3 tangent = Cross(dir, radial);
    const float length = Length(tangent);
    if (length > 1e-4f) {
        return tangent / length;
    }
    tangent = std::fabs(dir.z) < 0.9f ? Cross(dir, Vec3(0.0f, 0.0f, 1.0f))
                                      : Cross(dir, Vec3(1.0f, 0.0f, 0.0f));
    const float fallbackLength = Length(tangent);
    return fallbackLength > 1e-6f ? tangent / fallbackLength : tangent;
}

}  // namespace

Vec3 PathFollowForce(const Vec3& position, const Vec3& velocity, uint32_t index,
                     const std::vector<PathFollowDesc>& descriptors,
                     const std::vector<PathFollowSeg>& segments, const Vec3& gravity) {
    Vec3 result;
    // Per-particle variation in [-1, 1]; the product wraps, which keeps its
    // value modulo 65,536.
    const float variation = float((index * 31153u) % 65536u) / 32767.5f - 1.0f;
    for (const PathFollowDesc& path : descriptors) {
        if (path.segCount <= 0) {
            continue;
        }
        const NearestSegment nearest = FindNearest(position, path, segments);
        if (!path.closed) {
            const bool beforeStart = path.reversed && nearest.index == 0 && nearest.s < 0.0f;
            const bool pastEnd =
                !path.reversed && nearest.index == path.segCount - 1 && nearest.s > 1.0f;
            if (beforeStart || pastEnd) {
                continue;
            }
        }
        const float r = std::sqrt(nearest.distanceSquared);
        float weight = 1.0f;
        if (path.rangeLimited) {
            if (r > path.range) {
                continue;
            }
            weight = 1.0f - r / path.range;
        }
        const float target =
            std::max(0.1f, 1.0f + 0.01f * path.speedBoostPct *
                                      (1.0f + 0.01f * path.speedBoostVarPct * variation)) *
            path.speed;
        const Vec3& dir = nearest.dir;
        const float along = Dot(velocity, dir);
        const float gain = path.strongFollow ? 22.0f : 14.0f;
        Vec3 acceleration = dir * (gain * (target - along)) +
                            (nearest.closest - position) * 160.0f -
                            (velocity - dir * along) * 25.3f;
        if (std::fabs(path.swirl) > 1e-4f) {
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
