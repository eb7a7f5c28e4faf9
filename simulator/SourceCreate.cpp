// Creating a liquid source with the mouse: the first click places it, the
// drag sets its size.

#include "simulator/LiquidSourceParts.h"

// Point 0 stores the snapped position in start_ and moves the node there; point 1 measures from
// start_, so it depends on that earlier step. Moves keep the drag going, and the click at point 1
// ends it.
int QKLiquidSourceCreateCB::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
    if (vpt == nullptr || !vpt->IsAlive())
        return CREATE_ABORT;
    if (msg == MOUSE_POINT || msg == MOUSE_MOVE) {
        IPoint2 snapped;
        if (point == 0) {
            start_ = vpt->SnapPoint(m, snapped, nullptr, 1);
            mat.SetTrans(start_);
            return CREATE_CONTINUE;
        }
        if (point == 1) {
            Point3 p = vpt->SnapPoint(m, snapped, nullptr, 1);
            float d = (p - start_).Length();
            // A distance up to 0.5 leaves the size alone, so a plain click keeps its present
            // value.
            if (d > 0.5f && source_ != nullptr && source_->pblock2 != nullptr)
                source_->pblock2->SetValue(kSrcSize, 0, d);
            return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
        }
        return CREATE_CONTINUE;
    }
    if (msg == MOUSE_ABORT)
        return CREATE_ABORT;
    return CREATE_CONTINUE;
}
