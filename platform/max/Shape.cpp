/*
 * Each question about curves is answered by building a throwaway polyline shape without inner
 * points; an out-of-range curve index counts as open.
 */
#include "platform/max/Shape.h"

int ShapeObject::NumberOfCurves(TimeValue t) {
    PolyShape shape;
    MakePolyShape(t, shape, 0, TRUE);
    return shape.NumLines();
}

BOOL ShapeObject::CurveClosed(TimeValue t, int curve) {
    PolyShape shape;
    MakePolyShape(t, shape, 0, TRUE);
    return curve >= 0 && curve < shape.NumLines() ? shape.lines[curve].IsClosed() : FALSE;
}
