#pragma once
// The application's editable line, known to the class directory as "Line": a
// shape of one or more splines, each a list of knots in object space, open or
// closed, with corner knots (straight segments) or smooth knots (curves
// through the knots whose tangents follow the neighbouring knots).

#include <vector>

#include "platform/max/ClassDesc.h"
#include "platform/max/Shape.h"

inline constexpr Class_ID SPLINESHAPE_CLASS_ID(0x0000000a, 0);

struct SplineKnots {
    std::vector<Point3> knots;
    bool closed = false;
    bool smooth = false;
};

class SplineShape : public ShapeObject {
public:
    Class_ID ClassID() override { return SPLINESHAPE_CLASS_ID; }
    void GetClassName(MSTR& s, bool) const override { s = L"Line"; }
    const MCHAR* GetObjectName(bool) const override { return L"Line"; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
    RefTargetHandle Clone(RemapDir& remap) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box) override;
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;

    void MakePolyShape(TimeValue t, PolyShape& shape, int steps = PSHAPE_BUILTIN_STEPS,
                       BOOL optimize = FALSE) override;

    const std::vector<SplineKnots>& Splines() const { return splines_; }
    // Replaces the splines and tells the dependents.
    void SetSplines(std::vector<SplineKnots> splines);
    // The shape's own interpolation steps (0 to 100; 6 at creation).
    int Steps() const { return steps_; }
    void SetSteps(int steps);

private:
    std::vector<SplineKnots> splines_;
    int steps_ = 6;
};

ClassDesc2* GetSplineShapeDesc();
