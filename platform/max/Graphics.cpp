/*
 * Draws primitives into a viewport that either tallies them or hit-tests them, and converts
 * between world and screen positions. The drawing calls all funnel into Record, which applies the
 * current transform and, when GW_PICK is set, hands the world points to HitTestPoints instead of
 * counting them. Picking needs a region from setHitRegion first; hits then build up over
 * successive primitives until clearHitCode, so a caller clears before each object it wants to tell
 * apart. ViewExp keeps its own copy of the view settings for the way back from screen to world,
 * and its SetView passes the same values to its window so that both directions agree.
 */
#include "platform/max/Graphics.h"

#include <algorithm>
#include <cmath>

// Starts from a fresh region, so with null points the position keeps its default value. RECT_RGN
// reads two points, every other type only the first.
void MakeHitRegion(HitRegion& region, int type, int crossing, int epsilon, IPoint2* points) {
    region = HitRegion();
    region.type = type;
    region.crossing = crossing;
    region.epsilon = epsilon;
    if (points == nullptr)
        return;
    if (type == RECT_RGN) {
        // The corners may come in any order, since InRect needs left <= right and top <= bottom: a
        // drag from (90, 40) to (10, 70) gives left 10, right 90, top 40, bottom 70.
        region.rect.left = std::min(points[0].x, points[1].x);
        region.rect.right = std::max(points[0].x, points[1].x);
        region.rect.top = std::min(points[0].y, points[1].y);
        region.rect.bottom = std::max(points[0].y, points[1].y);
    } else {
        region.pt.x = points[0].x;
        region.pt.y = points[0].y;
    }
}

GraphicsWindow::GraphicsWindow() = default;

void GraphicsWindow::setColor(ColorType type, float r, float g, float b) {
    if (type == LINE_COLOR)
        lineColor_ = Point3(r, g, b);
}

void GraphicsWindow::SetView(const Matrix3& worldToView, int width, int height,
                             float pixelsPerUnit) {
    worldToView_ = worldToView;
    width_ = width;
    height_ = height;
    pixelsPerUnit_ = pixelsPerUnit;
}

POINT GraphicsWindow::WorldToScreen(const Point3& world) const {
    Point3 view = world * worldToView_;
    POINT p;
    // With the default 640 by 480 window and scale 1, view point (10, 20) lands on pixel (330,
    // 220); y is subtracted because screen y grows downwards.
    p.x = static_cast<LONG>(std::lround(width_ * 0.5f + view.x * pixelsPerUnit_));
    p.y = static_cast<LONG>(std::lround(height_ * 0.5f - view.y * pixelsPerUnit_));
    return p;
}

// The region is copied, so the caller's may go away afterwards. Null turns hit testing off.
void GraphicsWindow::setHitRegion(HitRegion* region) {
    hasRegion_ = region != nullptr;
    if (region)
        region_ = *region;
}

void GraphicsWindow::ClearRecords() {
    counts_ = DrawCounts();
    // Swapping with an empty vector releases the storage; clear() would keep the capacity.
    std::vector<DrawRecord>().swap(records_);
}

void GraphicsWindow::Count(DrawRecord::Kind kind, int count) {
    switch (kind) {
        case DrawRecord::kPolyline:
            ++counts_.polylines;
            break;
        case DrawRecord::kSegment:
            ++counts_.segments;
            break;
        case DrawRecord::kMarker:
            ++counts_.markers;
            break;
        case DrawRecord::kText:
            ++counts_.texts;
            break;
    }
    counts_.points += size_t(count);
}

// Counts and stores only outside pick mode, and returns before transforming anything when records
// are off, which keeps ordinary drawing cheap.
void GraphicsWindow::Record(DrawRecord::Kind kind, const Point3* xyz, int count, bool closed) {
    if (xyz == nullptr || count <= 0)
        return;
    const bool picking = (rndLimits_ & GW_PICK) != 0;
    if (!picking) {
        Count(kind, count);
        if (!keepRecords_)
            return;
    }
    std::vector<Point3> world;
    world.reserve(count);
    for (int i = 0; i < count; ++i)
        world.push_back(xyz[i] * transform_);
    if (picking) {
        HitTestPoints(world, closed);
        return;
    }
    DrawRecord record;
    record.kind = kind;
    record.points.assign(xyz, xyz + count);
    record.worldPoints = std::move(world);
    record.color = lineColor_;
    record.closed = closed;
    record.rndLimits = rndLimits_;
    record.transform = transform_;
    records_.push_back(std::move(record));
}

void GraphicsWindow::polyline(int count, Point3* xyz, Point3*, int closed, int*) {
    Record(DrawRecord::kPolyline, xyz, count, closed != 0);
}

void GraphicsWindow::segment(Point3* xyz, int) {
    Record(DrawRecord::kSegment, xyz, 2, false);
}

void GraphicsWindow::marker(Point3* xyz, MarkerType type) {
    // Record may add nothing (pick mode, records off, null point), so the marker type is set only
    // if the list grew; otherwise it would overwrite an earlier record.
    const size_t kept = records_.size();
    Record(DrawRecord::kMarker, xyz, 1, false);
    if (records_.size() > kept)
        records_.back().marker = type;
}

void GraphicsWindow::text(Point3* xyz, const MCHAR* s) {
    const size_t kept = records_.size();
    Record(DrawRecord::kText, xyz, 1, false);
    if (records_.size() > kept)
        records_.back().text = s ? s : L"";
}

namespace {
// Projects the point onto the segment and clamps to its ends: (5, 3) against (0, 0)-(10, 0) gives
// u = 0.5 and distance 3. A segment of zero length leaves u at 0, so the result is the distance to
// its one point.
float DistanceToSegment(float px, float py, POINT a, POINT b) {
    float dx = static_cast<float>(b.x - a.x), dy = static_cast<float>(b.y - a.y);
    float len2 = dx * dx + dy * dy;
    float u = len2 > 0.f ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0.f;
    u = std::clamp(u, 0.f, 1.f);
    float cx = a.x + u * dx - px, cy = a.y + u * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}
bool InRect(const RECT& r, POINT p) {
    return p.x >= r.left && p.x <= r.right && p.y >= r.top && p.y <= r.bottom;
}
}  // namespace

void GraphicsWindow::HitTestPoints(const std::vector<Point3>& world, bool closed) {
    if (!hasRegion_ || world.empty())
        return;
    std::vector<POINT> screen;
    for (const Point3& p : world)
        screen.push_back(WorldToScreen(p));
    // Repeats the first point to test the closing edge; with two points that edge would only
    // retrace the first.
    if (closed && screen.size() > 2)
        screen.push_back(screen.front());
    if (region_.type == RECT_RGN) {
        bool any = false, all = true;
        for (size_t i = 0; i < screen.size(); ++i) {
            // Sample each segment so crossing selection sees lines through the box.
            size_t steps = i + 1 < screen.size() ? 16 : 0;
            for (size_t s = 0; s <= steps; ++s) {
                POINT p = screen[i];
                if (steps > 0) {
                    float u = static_cast<float>(s) / steps;
                    p.x = static_cast<LONG>(
                        std::lround(screen[i].x + u * (screen[i + 1].x - screen[i].x)));
                    p.y = static_cast<LONG>(
                        std::lround(screen[i].y + u * (screen[i + 1].y - screen[i].y)));
                }
                bool inside = InRect(region_.rect, p);
                any = any || inside;
                all = all && inside;
            }
        }
        // Crossing needs one sample inside the box, window selection needs all of them.
        if (region_.crossing ? any : all)
            hit_ = true, hitDistance_ = 0.f;
        return;
    }
    float px = static_cast<float>(region_.pt.x), py = static_cast<float>(region_.pt.y);
    float best = 1e30f;
    if (screen.size() == 1) {
        best = DistanceToSegment(px, py, screen[0], screen[0]);
    } else {
        for (size_t i = 0; i + 1 < screen.size(); ++i)
            best = std::min(best, DistanceToSegment(px, py, screen[i], screen[i + 1]));
    }
    // Keeps the nearest distance over all primitives since the last clear.
    if (best <= static_cast<float>(region_.epsilon)) {
        hit_ = true;
        hitDistance_ = std::min(hitDistance_, best);
    }
}

Point3 ViewExp::GetPointOnCP(const IPoint2& screen) {
    // Screen to view-plane coordinates, then back to world on the plane z = 0.
    float vx = (screen.x - width_ * 0.5f) / pixelsPerUnit_;
    float vy = (height_ * 0.5f - screen.y) / pixelsPerUnit_;
    Matrix3 viewToWorld = Inverse(worldToView_);
    Point3 origin = Point3(vx, vy, 0.f) * viewToWorld;
    Point3 direction = VectorTransform(viewToWorld, Point3(0.f, 0.f, 1.f));
    // The view runs parallel to the construction plane, so there is no intersection to divide for;
    // the point on the view plane is returned instead.
    if (std::fabs(direction.z) < 1e-6f)
        return origin;
    float u = -origin.z / direction.z;
    return origin + direction * u;
}

Point3 ViewExp::SnapPoint(const IPoint2& in, IPoint2& out, Matrix3*, DWORD) {
    out = in;
    return GetPointOnCP(in);
}

void ViewExp::SetView(const Matrix3& worldToView, int width, int height, float pixelsPerUnit) {
    worldToView_ = worldToView;
    width_ = width;
    height_ = height;
    pixelsPerUnit_ = pixelsPerUnit;
    gw_.SetView(worldToView, width, height, pixelsPerUnit);
}
