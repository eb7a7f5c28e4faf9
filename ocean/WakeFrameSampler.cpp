// Bilinear sampling of a wake frame at a world position; the ocean mesh calls
// it for every vertex near a boat.

#include <cmath>

#include "ocean/WakeFrame.h"

namespace df {

namespace {

struct Bilinear {
    size_t cells[4];
    float weights[4];

    template <class T>
    float Of(const std::vector<T>& layer) const {
        return float(layer[cells[0]]) * weights[0] + float(layer[cells[1]]) * weights[1] +
               float(layer[cells[2]]) * weights[2] + float(layer[cells[3]]) * weights[3];
    }
};

}  // namespace

void SampleWakeFrame(const WakeFrame& f, float x, float y, float& height, float& foam,
                     float& hullMask, float& hullDepth) {
    height = 0.0f;
    foam = 0.0f;
    hullMask = 0.0f;
    hullDepth = 0.0f;
    if (!f.IsValid()) {
        return;
    }
    const float u = (x - f.originX) / f.size;
    const float v = (y - f.originY) / f.size;
    // The grid's edges count as outside; NaN fails these tests too.
    if (!(u > 0.0f && u < 1.0f && v > 0.0f && v < 1.0f)) {
        return;
    }
    const int32_t n = f.n;
    const float last = float(n - 1);
    const float fx = std::fmin(std::fmax(float(n) * u - 0.5f, 0.0f), last);
    const float fy = std::fmin(std::fmax(float(n) * v - 0.5f, 0.0f), last);
    const int32_t i0 = int32_t(fx);
    const int32_t j0 = int32_t(fy);
    const int32_t i1 = i0 + 1 < n ? i0 + 1 : n - 1;
    const int32_t j1 = j0 + 1 < n ? j0 + 1 : n - 1;
    const float tx = fx - float(i0);
    const float ty = fy - float(j0);
    const size_t row0 = size_t(j0) * size_t(n);
    const size_t row1 = size_t(j1) * size_t(n);
    const Bilinear b{{row0 + i0, row0 + i1, row1 + i0, row1 + i1},
                     {(1.0f - tx) * (1.0f - ty), tx * (1.0f - ty), (1.0f - tx) * ty, tx * ty}};
    // The heights and depths decode through their bounded scales, as the
    // reader of a file keeps them.
    height = b.Of(f.heights) * WakeHeightScale(f).Value() * (1.0f / 32767.0f);
    foam = b.Of(f.foam) / 255.0f;
    if (f.HasHullLayers()) {
        hullMask = b.Of(f.hullMask) / 255.0f;
        hullDepth = b.Of(f.hullDepth) * WakeDepthScale(f).Value() / 255.0f;
    }
}

}  // namespace df
