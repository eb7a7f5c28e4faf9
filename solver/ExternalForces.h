#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// An external force as the scene's space warps define it: the acceleration
// (scene units per s^2) at a domain-space position and velocity for an item
// index. May be empty; it is called from several threads at once.
using ForceFunctor = std::function<Vec3(const Vec3& position, const Vec3& velocity, int index)>;

// Path following runs only when both lists are given and neither is empty.
inline bool HasPathRecords(const std::vector<PathFollowDesc>* descriptors,
                           const std::vector<PathFollowSeg>* segments) {
    return descriptors != nullptr && segments != nullptr && !descriptors->empty() &&
           !segments->empty();
}

// The path-follow acceleration of one particle: pulled onto the nearest path,
// driven along it at the path's speed, optionally swirled around it, and freed
// from gravity while it follows.
Vec3 PathFollowForce(const Vec3& position, const Vec3& velocity, uint32_t index,
                     const std::vector<PathFollowDesc>& descriptors,
                     const std::vector<PathFollowSeg>& segments, const Vec3& gravity);

}  // namespace df
