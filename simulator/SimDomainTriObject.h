#pragma once
// The triangle object a simulator converts to: its liquid mesh, with the
// domain box carried along so that the box still bounds and picks the node.
// It keeps every identity of a plain triangle object.

#include "platform/max/Max.h"

class QKSimDomainTriObject : public TriObject {
public:
    ~QKSimDomainTriObject() override = default;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                ViewExp* vpt) override;
    void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) override;
    Object* MakeShallowCopy(ChannelMask channels) override;

    // Half sizes and height of the domain; 0 until set.
    float hx = 0.0f;
    float hy = 0.0f;
    float Z = 0.0f;
};

// The selection filter of a hit test (bit 0x1 selected nodes only, 0x4
// unselected only) and, when a graphics window exists, the domain box drawn
// in pick mode; 1 when `hit` or the box was hit, else 0. Without a live view,
// a node or a point: 0.
int HitTestDomainBox(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p,
                     ViewExp* vpt, float hx, float hy, float z, int hit);
// Whether the hit-test flags leave this node out.
bool HitTestSkipsNode(INode* node, int flags);
