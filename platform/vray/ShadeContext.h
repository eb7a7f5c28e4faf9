#pragma once
// The shading context of one ray hit as the renderer hands it to the
// shading queries of the object it hit.

#include "platform/vray/MeshVoxel.h"

namespace VUtils {

// Set in flags when the ray hit the back of the face.
constexpr int RT_BACKSIDE = 0x1000;

struct ShadeContext {
    int faceIndex = -1;
    // Weights of the hit face's corners 0, 1, 2.
    float bary[3] = {0, 0, 0};
    Vector worldPoint;
    // Geometric normal of the hit face, unit length.
    Vector normal;
    // World positions of the hit face's corners 0, 1, 2.
    Vector corners[3];
    int flags = 0;
};

}  // namespace VUtils
