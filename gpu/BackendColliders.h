#pragma once

// The backend's collider triangles and cell lists as the kernels take them.

#include "gpu/ColliderPushOut.h"
#include "gpu/GpuBackend.h"

namespace df {

// The backend's collider set, empty without colliders.
inline ColliderSet BackendColliders(const GpuBackend& b) {
    if (b.collidersPresent == 0) {
        return {};
    }
    return {b.colliderTriCount, b.colliderTris, b.cellTriStart,
            reinterpret_cast<const int*>(b.cellTris)};
}

}  // namespace df
