#pragma once

// How the ocean-coupling kernels read the ocean and the colliders: the
// surface level and orbital velocity at a world point, bilinear from the
// packed cascade arrays without the view's gains, the fade of that velocity
// with depth, and the vertical-ray test that tells whether a point lies
// inside a closed collider mesh. Host and device share this arithmetic.

#include <cstdint>

#include "ocean/OceanGPUView.h"
#include "ocean/OceanWakeMath.h"
#include "solver/HostDevice.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The collider interior test visits every triangle, so it stops above this.
inline constexpr int32_t kOceanColliderTriangleLimit = 8192;

// The ocean above one point, in scene units.
struct OceanSample {
    float surface = 0.0f;  // surface level, domain z
    Vec3 velocity;         // orbital velocity at the surface
};

// Samples the three cascades at world (x, y); `level` is the still-water
// height in domain z. The velocity is read only when asked for.
DF_HOST_DEVICE inline OceanSample SampleOcean(const OceanGPUView& view, float x, float y,
                                              float level, bool withVelocity) {
    const float mx = x * view.scale;
    const float my = y * view.scale;
    float height = 0.0f;
    float vx = 0.0f, vy = 0.0f, vz = 0.0f;
    for (int32_t c = 0; c < 3; ++c) {
        const OceanTexels t = OceanTexelsAt(mx, my, view.inverseTileSize[c], c);
        for (int32_t k = 0; k < 4; ++k) {
            height += t.weights[k] * view.displacementFoam[t.cells[k] * 4 + 2];
            if (withVelocity) {
                const float* texel = view.velocity + t.cells[k] * 4;
                vx += t.weights[k] * texel[0];
                vy += t.weights[k] * texel[1];
                vz += t.weights[k] * texel[2];
            }
        }
    }
    OceanSample sample;
    sample.surface = height * view.inverseScale + level;
    sample.velocity = Vec3(vx, vy, vz) * view.inverseScale;
    return sample;
}

// The imposed ocean velocity fades by e^-0.15 per metre below the surface.
DF_HOST_DEVICE inline float OceanDepthDecay(float surface, float z, float metresPerUnit) {
    return expf(-0.15f * fmaxf(0.0f, surface - z) * metresPerUnit);
}

// The frame's colliders as the ocean kernels test them.
struct OceanColliders {
    int32_t triangleCount = 0;
    const ColliderTri* triangles = nullptr;
    Vec3 boxMin{1e30f, 1e30f, 1e30f};
    Vec3 boxMax{-1e30f, -1e30f, -1e30f};
};

// Inside when a vertical line through the point crosses the collider an odd
// number of times both above and below it. The line is nudged off shared
// edges by a fraction of a cell. Too many triangles, none, or a point
// outside the box: outside.
DF_HOST_DEVICE inline bool InsideOceanColliders(const OceanColliders& colliders, Vec3 p, float dx) {
    if (colliders.triangleCount < 1 || colliders.triangleCount > kOceanColliderTriangleLimit ||
        colliders.triangles == nullptr) {
        return false;
    }
    const Vec3& lo = colliders.boxMin;
    const Vec3& hi = colliders.boxMax;
    if (!(p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z)) {
        return false;
    }
    const float px = p.x + 0.0001137f * dx;
    const float py = p.y + 0.0002719f * dx;
    int32_t above = 0;
    int32_t below = 0;
    for (int32_t t = 0; t < colliders.triangleCount; ++t) {
        const ColliderTri& tri = colliders.triangles[t];
        const Vec3 a = tri.a, b = tri.b, c = tri.c;
        if (px < fminf(a.x, fminf(b.x, c.x)) || px > fmaxf(a.x, fmaxf(b.x, c.x)) ||
            py < fminf(a.y, fminf(b.y, c.y)) || py > fmaxf(a.y, fmaxf(b.y, c.y))) {
            continue;
        }
        const float d = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        if (fabsf(d) < 1e-10f) {
            continue;
        }
        const float u = ((px - a.x) * (c.y - a.y) - (py - a.y) * (c.x - a.x)) / d;
        const float v = ((py - a.y) * (b.x - a.x) - (px - a.x) * (b.y - a.y)) / d;
        if (u < 0.0f || v < 0.0f || u + v > 1.0f) {
            continue;
        }
        const float zt = a.z + u * (b.z - a.z) + v * (c.z - a.z);
        if (zt > p.z) {
            ++above;
        } else {
            ++below;
        }
    }
    return (above & 1) != 0 && (below & 1) != 0;
}

// The spawn's jitter of one sample and layer: three offsets in
// [-0.075, 0.075] from a hash of the sample, the layer and the seed.
DF_HOST_DEVICE inline Vec3 OceanSpawnJitter(uint32_t a, uint32_t b, uint32_t layer, uint32_t seed) {
    const uint32_t h = (a * 73856093u) ^ (b * 19349663u) ^ seed;
    const uint32_t hashed = h ^ (layer * 83492791u);
    const uint32_t state = hashed * 747796405u + 2891336453u;
    const uint32_t w1 = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    const uint32_t w2 = (w1 >> 22u) ^ w1;
    const float r0 = float(w2 & 255u);
    const float r1 = float((w2 >> 8u) & 255u);
    const float r2 = float((w1 >> 16u) & 255u);
    return Vec3((r0 / 255.0f - 0.5f) * 0.15f, (r1 / 255.0f - 0.5f) * 0.15f,
                (r2 / 255.0f - 0.5f) * 0.15f);
}

}  // namespace df
