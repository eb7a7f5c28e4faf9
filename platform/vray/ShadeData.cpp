#include <cmath>

#include "platform/vray/ShadeInterfaces.h"

namespace VUtils {
namespace {

Vector Unit(const Vector& v) {
    const float len = std::sqrt(Dot(v, v));
    return len > 0.0f && std::isfinite(len) ? v * (1.0f / len) : v;
}

// Any two unit directions across the normal, and the normal.
void FrameAround(const Vector& normal, Vector bases[3]) {
    const Vector n = Dot(normal, normal) > 0.0f ? Unit(normal) : Vector(0, 0, 1);
    const Vector helper = std::fabs(n.x) < 0.9f ? Vector(1, 0, 0) : Vector(0, 1, 0);
    bases[0] = Unit(Cross(helper, n));
    bases[1] = Cross(n, bases[0]);
    bases[2] = n;
}

}  // namespace

int DefaultShadeData::getMapChannelCorners(const ShadeContext&, int, Vector out[3]) const {
    for (int k = 0; k < 3; ++k)
        out[k] = Vector();
    return 0;
}

void DefaultShadeData::getUVWbases(const ShadeContext& sc, int channel, Vector bases[3],
                                   int flags) const {
    Vector uvw[3];
    FrameAround(sc.normal, bases);
    if (getMapChannelCorners(sc, channel, uvw) != 1)
        return;
    // Solve e1 = du1 * P_u + dv1 * P_v, e2 = du2 * P_u + dv2 * P_v for the
    // surface's rates of change along u and v.
    const Vector e1 = sc.corners[1] - sc.corners[0], e2 = sc.corners[2] - sc.corners[0];
    const float du1 = uvw[1].x - uvw[0].x, dv1 = uvw[1].y - uvw[0].y;
    const float du2 = uvw[2].x - uvw[0].x, dv2 = uvw[2].y - uvw[0].y;
    const float det = du1 * dv2 - du2 * dv1;
    if (!(std::fabs(det) > 1e-12f) || !std::isfinite(det))
        return;
    const float inv = 1.0f / det;
    bases[0] = (e1 * dv2 - e2 * dv1) * inv;
    bases[1] = (e2 * du1 - e1 * du2) * inv;
    if (flags & 1)
        bases[0] = Unit(bases[0]), bases[1] = Unit(bases[1]);
}

}  // namespace VUtils
