/*
 * Turns lists of knots into polylines, then measures and draws the shape from those polylines.
 * MakePolyShape passes each spline to AppendSpline, which samples smooth segments with Bezier,
 * using handles from Tangent, and corner segments with Lerp. The bounding box and the display both
 * ask for the shape's own step count, so they work from the same points. The setters store the new
 * value before notifying, so a dependent that reacts at once reads the new state.
 */
#include "platform/max/SplineShape.h"

#include <algorithm>

#include "platform/max/Node.h"

namespace {

class SplineShapeClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new SplineShape(); }
    const MCHAR* ClassName() override { return L"Line"; }
    const MCHAR* NonLocalizedClassName() override { return L"Line"; }
    SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
    Class_ID ClassID() override { return SPLINESHAPE_CLASS_ID; }
    const MCHAR* Category() override { return L"Splines"; }
};

Point3 Lerp(const Point3& a, const Point3& b, float u) {
    return a + (b - a) * u;
}

// The four weights sum to 1, so the curve starts at p0 and ends at p3; at u = 0.5 they are 1/8,
// 3/8, 3/8 and 1/8.
Point3 Bezier(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& p3, float u) {
    const float v = 1.f - u;
    return p0 * (v * v * v) + p1 * (3.f * v * v * u) + p2 * (3.f * v * u * u) + p3 * (u * u * u);
}

// The direction of a smooth spline at knot i: along its neighbours, or
// towards the one neighbour at the end of an open spline.
Point3 Tangent(const SplineKnots& s, size_t i) {
    const size_t n = s.knots.size();
    // Adding n before subtracting 1 keeps the unsigned index from wrapping: with 4 knots, i = 0
    // gives 3. With two knots both neighbours are the same knot, so the tangent is zero.
    if (s.closed)
        return (s.knots[(i + 1) % n] - s.knots[(i + n - 1) % n]) * 0.5f;
    // The open cases read a second knot, so callers must pass at least two; AppendSpline calls
    // this only from within a segment, which guarantees it.
    if (i == 0)
        return s.knots[1] - s.knots[0];
    if (i + 1 == n)
        return s.knots[n - 1] - s.knots[n - 2];
    return (s.knots[i + 1] - s.knots[i - 1]) * 0.5f;
}

void AppendSpline(const SplineKnots& s, int steps, bool optimize, PolyShape& shape) {
    const size_t n = s.knots.size();
    if (n == 0)
        return;
    PolyLine& line = shape.NewLine();
    // Four knots make 4 segments when closed, the last one leading back to knot 0, and 3 when
    // open. A single knot makes none.
    const size_t segments = n < 2 ? 0 : (s.closed ? n : n - 1);
    for (size_t i = 0; i < segments; ++i) {
        const size_t j = (i + 1) % n;
        const Point3& a = s.knots[i];
        const Point3& b = s.knots[j];
        line.Append(PolyPt(a));
        if (!s.smooth && optimize)
            continue;
        // A cubic Bezier's end derivative is three times the distance to its handle, so a third of
        // the tangent gives the curve that tangent at the knot.
        const Point3 out = a + Tangent(s, i) * (1.f / 3.f);
        const Point3 in = b - Tangent(s, j) * (1.f / 3.f);
        for (int k = 1; k <= steps; ++k) {
            // Dividing by steps + 1 keeps u strictly between 0 and 1, so no knot is repeated: 3
            // steps give 0.25, 0.5 and 0.75.
            const float u = float(k) / float(steps + 1);
            line.Append(PolyPt(s.smooth ? Bezier(a, out, in, b, u) : Lerp(a, b, u)));
        }
    }
    // Each segment added only its starting knot, so an open line still needs its last one. A lone
    // knot takes this branch even when marked closed and becomes an open line of one point.
    if (s.closed && n > 1)
        line.Close();
    else
        line.Append(PolyPt(s.knots[n - 1]));
}

}  // namespace

ClassDesc2* GetSplineShapeDesc() {
    static SplineShapeClassDesc* desc = new SplineShapeClassDesc();
    return desc;
}

void SplineShape::MakePolyShape(TimeValue, PolyShape& shape, int steps, BOOL optimize) {
    shape.NewShape();
    // The built-in marker is -2, so it must be tested before clamping, which would turn it into 0
    // steps.
    const int count = steps == PSHAPE_BUILTIN_STEPS ? steps_ : std::clamp(steps, 0, 100);
    for (const SplineKnots& spline : splines_)
        AppendSpline(spline, count, optimize != FALSE, shape);
}

void SplineShape::SetSplines(std::vector<SplineKnots> splines) {
    splines_ = std::move(splines);
    NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE);
}

void SplineShape::SetSteps(int steps) {
    steps_ = std::clamp(steps, 0, 100);
    NotifyDependents(FOREVER, PART_GEOM | PART_TOPO, REFMSG_CHANGE);
}

RefTargetHandle SplineShape::Clone(RemapDir& remap) {
    auto* clone = new SplineShape();
    clone->splines_ = splines_;
    clone->steps_ = steps_;
    BaseClone(this, clone, remap);
    return clone;
}

void SplineShape::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
    box.Init();
    PolyShape shape;
    MakePolyShape(t, shape);
    for (const PolyLine& line : shape.lines)
        for (const PolyPt& point : line.pts)
            box += point.p;
}

int SplineShape::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    gw->setTransform(inode->GetObjectTM(t));
    PolyShape shape;
    MakePolyShape(t, shape);
    for (PolyLine& line : shape.lines) {
        std::vector<Point3> points;
        for (const PolyPt& point : line.pts)
            points.push_back(point.p);
        if (!points.empty())
            gw->polyline(line.NumPts(), points.data(), nullptr, line.IsClosed(), nullptr);
    }
    return 0;
}
