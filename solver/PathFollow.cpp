// Path following: every particle near a path-follow warp is pulled onto the
// nearest segment, driven along it at the path's speed, optionally swirled
// around it, and freed from gravity while it follows.

#include "solver/ExternalForces.h"
#include "solver/PathFollowForce.h"

namespace df {

Vec3 PathFollowForce(const Vec3& position, const Vec3& velocity, uint32_t index,
                     const std::vector<PathFollowDesc>& descriptors,
                     const std::vector<PathFollowSeg>& segments, const Vec3& gravity) {
    return PathFollowAcceleration(position, velocity, index, descriptors.data(),
                                  int64_t(descriptors.size()), segments.data(),
                                  int64_t(segments.size()), gravity);
}

}  // namespace df
