/*
 * Bounds and picks a node by its liquid mesh and its domain box together. Hit tests and bounds
 * take the triangle object's own result first, then add the box, which spans -hx to hx, -hy to hy
 * and 0 to Z in object space. While Z is zero or less there is no box and the mesh's result stands
 * alone.
 */
#include "simulator/SimDomainTriObject.h"

#include "simulator/BoxEdges.h"
#include "simulator/LiquidSimulator.h"

bool HitTestSkipsNode(INode* node, int flags) {
    return ((flags & HIT_SELONLY) && !node->Selected()) ||
           ((flags & HIT_UNSELONLY) && node->Selected());
}

int HitTestDomainBox(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p,
                     ViewExp* vpt, float hx, float hy, float z, int hit) {
    // A node the selection flags leave out gives 0 even if the caller passed in a hit.
    if (vpt == nullptr || !vpt->IsAlive() || node == nullptr || p == nullptr ||
        HitTestSkipsNode(node, flags))
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    if (gw == nullptr)
        return hit;
    HitRegion region;
    MakeHitRegion(region, type, crossing, 4, p);
    gw->setHitRegion(&region);
    // This drops any code an earlier test left, so a mesh hit survives only through `hit`.
    gw->clearHitCode();
    gw->setTransform(node->GetObjectTM(t));
    const DWORD limits = gw->getRndLimits();
    gw->setRndLimits((limits & ~DWORD(GW_ILLUM | GW_Z_BUFFER)) | GW_PICK);
    QKLiquidSimulator::DrawDomainBox(gw, hx, hy, z);
    // The window is shared with other drawing, so its limits are put back before returning.
    gw->setRndLimits(limits);
    return hit || gw->checkHitCode() ? 1 : 0;
}

int QKSimDomainTriObject::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags,
                                  IPoint2* p, ViewExp* vpt) {
    const int hit = TriObject::HitTest(t, inode, type, crossing, flags, p, vpt);
    if ((hit && (flags & HIT_ABORTONHIT)) || Z <= 0.0f)
        return hit;
    return HitTestDomainBox(t, inode, type, crossing, flags, p, vpt, hx, hy, Z, hit);
}

void QKSimDomainTriObject::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    TriObject::GetLocalBoundBox(t, inode, vpt, box);
    if (Z > 0.0f) {
        box += Point3(-hx, -hy, 0.0f);
        box += Point3(hx, hy, Z);
    }
}

void QKSimDomainTriObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    TriObject::GetWorldBoundBox(t, inode, vpt, box);
    if (Z <= 0.0f || inode == nullptr)
        return;
    const Matrix3 tm = inode->GetObjectTM(t);
    const BoxCorners corners = MakeBoxCorners(Point3(-hx, -hy, 0.0f), Point3(hx, hy, Z));
    // All eight corners are needed: under a rotation the two extremes alone would not bound the
    // box.
    for (const Point3& corner : corners.corner)
        box += corner * tm;
}

Object* QKSimDomainTriObject::MakeShallowCopy(ChannelMask channels) {
    auto* copy = new QKSimDomainTriObject();
    copy->ShallowCopy(this, channels);
    // Without these the copy would keep Z at 0 and lose its box.
    copy->hx = hx;
    copy->hy = hy;
    copy->Z = Z;
    return copy;
}
