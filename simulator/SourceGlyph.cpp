// The liquid source's viewport glyph.

#include <algorithm>
#include <cmath>

#include "simulator/BoxEdges.h"
#include "simulator/LiquidSource.h"

namespace {

// DrawSourceGlyph picks circles, a cube or a small cross by the source's shape. All are drawn
// around the local origin, and neither transform nor colour is set here, so the caller must set
// both first.
void DrawCircles(GraphicsWindow* gw, float r) {
    constexpr int kSegments = 24;
    Point3 xy[kSegments + 1], xz[kSegments + 1], yz[kSegments + 1];
    // The loop runs to 24 inclusive: the 25th point is a full turn and closes each circle.
    for (int k = 0; k <= kSegments; ++k) {
        float a = static_cast<float>(k) * 6.2831853f / kSegments;
        float c = r * std::cos(a), s = r * std::sin(a);
        xy[k] = Point3(c, s, 0.f);
        xz[k] = Point3(c, 0.f, s);
        yz[k] = Point3(0.f, c, s);
    }
    gw->polyline(kSegments + 1, xy, nullptr, FALSE, nullptr);
    gw->polyline(kSegments + 1, xz, nullptr, FALSE, nullptr);
    gw->polyline(kSegments + 1, yz, nullptr, FALSE, nullptr);
}

void DrawCube(GraphicsWindow* gw, float r) {
    DrawBoxEdges(gw, MakeBoxCorners(Point3(-r, -r, -r), Point3(r, r, r)));
}

// Mesh and container sources show a small cross with a diamond: the emitter
// is the picked mesh, not this node.
void DrawCross(GraphicsWindow* gw, float r) {
    // The arm is a quarter of r but at most 2.5: r = 4 gives 1, and from r = 10 on it stays 2.5.
    float h = std::min(2.5f, 0.25f * r);
    Point3 axes[3][2] = {{{-h, 0.f, 0.f}, {h, 0.f, 0.f}},
                         {{0.f, -h, 0.f}, {0.f, h, 0.f}},
                         {{0.f, 0.f, -h}, {0.f, 0.f, h}}};
    for (auto& axis : axes)
        gw->polyline(2, axis, nullptr, FALSE, nullptr);
    // The fifth point repeats the first to close the diamond, which joins the tips of the x and y
    // arms.
    Point3 diamond[5] = {
        {h, 0.f, 0.f}, {0.f, h, 0.f}, {-h, 0.f, 0.f}, {0.f, -h, 0.f}, {h, 0.f, 0.f}};
    gw->polyline(5, diamond, nullptr, FALSE, nullptr);
}

}  // namespace

void DrawSourceGlyph(GraphicsWindow* gw, int shape, float r) {
    if (gw == nullptr)
        return;
    if (shape == kShapeSphere)
        DrawCircles(gw, r);
    else if (shape == kShapeBox)
        DrawCube(gw, r);
    else
        DrawCross(gw, r);
}
