#pragma once
// Shapes: objects made of lines rather than faces (splines, paths). Any shape
// can be evaluated at a time into polylines, each an ordered list of points
// in the object's space, open or closed; a closed line does not repeat its
// first point.

#include <vector>

#include "platform/max/Object.h"

// Interpolation steps of a shape's own choosing.
constexpr int PSHAPE_BUILTIN_STEPS = -2;

class PolyPt {
public:
    PolyPt() = default;
    explicit PolyPt(const Point3& point) : p(point) {}
    Point3 p;
};

class PolyLine {
public:
    int NumPts() const { return static_cast<int>(pts.size()); }
    BOOL IsClosed() const { return closed_ ? TRUE : FALSE; }
    void Close() { closed_ = true; }
    void Open() { closed_ = false; }
    void Append(const PolyPt& point) { pts.push_back(point); }
    PolyPt& operator[](int i) { return pts[static_cast<size_t>(i)]; }
    const PolyPt& operator[](int i) const { return pts[static_cast<size_t>(i)]; }

    std::vector<PolyPt> pts;

private:
    bool closed_ = false;
};

class PolyShape {
public:
    int NumLines() const { return static_cast<int>(lines.size()); }
    void NewShape() { lines.clear(); }
    PolyLine& NewLine() { return lines.emplace_back(); }

    std::vector<PolyLine> lines;
};

class ShapeObject : public GeomObject {
public:
    SClass_ID SuperClassID() override { return SHAPE_CLASS_ID; }
    // Shapes do not render unless asked to; this stand-in never does.
    int IsRenderable() override { return FALSE; }
    // The shape at t as polylines in object space: each curve segment
    // between two knots becomes `steps` inner points besides its knots
    // (PSHAPE_BUILTIN_STEPS: the shape's own count); with `optimize`, straight
    // segments get none.
    virtual void MakePolyShape(TimeValue t, PolyShape& shape, int steps = PSHAPE_BUILTIN_STEPS,
                               BOOL optimize = FALSE) = 0;
    int NumberOfCurves(TimeValue t);
    BOOL CurveClosed(TimeValue t, int curve);
};
