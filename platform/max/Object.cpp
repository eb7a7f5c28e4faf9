/*
 * Supplies the bounds, wire drawing, picking and mesh conversion that scene objects share. Display
 * and hit-testing both set the node's object transform and draw through DrawMeshWire, so what can
 * be picked is the wire that is shown. Simple objects call UpdateMesh before their mesh is used,
 * while triangle objects own theirs directly and track validity per channel.
 */
#include "platform/max/Object.h"

#include "platform/max/MeshWire.h"
#include "platform/max/Node.h"

void BaseObject::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box) {
    Box3 local;
    GetLocalBoundBox(t, inode, vp, local);
    // Without a node there is no transform to apply, so the box stays in object space.
    box = inode ? local * inode->GetObjectTM(t) : local;
}

const MCHAR* BaseObject::GetObjectName(bool) const {
    return L"Object";
}

Mesh* GeomObject::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) {
    needDelete = FALSE;
    if (!CanConvertToType(triObjectClassID))
        return nullptr;
    Object* converted = ConvertToType(t, triObjectClassID);
    if (converted == nullptr)
        return nullptr;
    auto* tri = static_cast<TriObject*>(converted);
    // An object that converts to itself lends its own mesh, and needDelete stays FALSE. Otherwise
    // the converted object is temporary: its mesh is copied before DeleteMe, and the caller must
    // delete the copy.
    if (converted == this)
        return &tri->mesh;
    auto* mesh = new Mesh(tri->mesh);
    tri->DeleteMe();
    needDelete = TRUE;
    return mesh;
}

void DrawMeshWire(GraphicsWindow* gw, Mesh& mesh) {
    for (const Face& face : mesh.faces) {
        Point3 corners[3] = {mesh.verts[face.v[0]], mesh.verts[face.v[1]], mesh.verts[face.v[2]]};
        gw->polyline(3, corners, nullptr, TRUE, nullptr);
    }
}

// Draws the mesh's face edges in pick mode against the hit region at p.
static int HitTestMeshWire(TimeValue t, INode* inode, int type, int crossing, IPoint2* p,
                           ViewExp* vpt, Mesh& mesh) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr || p == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    HitRegion region;
    MakeHitRegion(region, type, crossing, 4, p);
    gw->setHitRegion(&region);
    // A hit left over from an earlier test would otherwise be reported as a hit on this mesh.
    gw->clearHitCode();
    gw->setTransform(inode->GetObjectTM(t));
    // The limits are saved and put back after the draw, so pick mode doesn't carry over into later
    // drawing.
    const DWORD limits = gw->getRndLimits();
    gw->setRndLimits(limits | GW_PICK);
    DrawMeshWire(gw, mesh);
    gw->setRndLimits(limits);
    return gw->checkHitCode();
}

Interval TriObject::ChannelValidity(TimeValue, int channel) {
    // An unknown channel reports FOREVER, which narrows nothing when intersected.
    return channel >= 0 && channel < NUM_OBJ_CHANS ? channelValid_[channel] : FOREVER;
}

void TriObject::UpdateValidity(int channel, Interval valid) {
    if (channel >= 0 && channel < NUM_OBJ_CHANS)
        channelValid_[channel] = valid;
}

void TriObject::ResetChannelValidity(Interval valid) {
    for (Interval& v : channelValid_)
        v = valid;
}

Interval TriObject::ObjectValidity(TimeValue) {
    // Starting from FOREVER lets each channel only narrow the result: topology valid over 0 to 100
    // and geometry over 50 to 200, with the rest forever, give 50 to 100.
    Interval valid = FOREVER;
    for (const Interval& v : channelValid_)
        valid &= v;
    return valid;
}

void TriObject::ShallowCopy(Object* from, ChannelMask channels) {
    // Topology and geometry live in the same mesh, so asking for either one copies the whole mesh
    // and both validities. A mask with neither bit leaves this object as it was.
    if (from == nullptr || from->ClassID() != triObjectClassID ||
        !(channels & (TOPO_CHANNEL | GEOM_CHANNEL)))
        return;
    auto* source = static_cast<TriObject*>(from);
    mesh = source->mesh;
    channelValid_[TOPO_CHAN_NUM] = source->channelValid_[TOPO_CHAN_NUM];
    channelValid_[GEOM_CHAN_NUM] = source->channelValid_[GEOM_CHAN_NUM];
}

Object* TriObject::MakeShallowCopy(ChannelMask channels) {
    TriObject* copy = CreateNewTriObject();
    copy->ShallowCopy(this, channels);
    return copy;
}

int TriObject::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p,
                       ViewExp* vpt) {
    return HitTestMeshWire(t, inode, type, crossing, p, vpt, mesh);
}

int TriObject::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
    return DisplayMeshWire(t, inode, vpt, mesh);
}

RefTargetHandle TriObject::Clone(RemapDir& remap) {
    TriObject* clone = CreateNewTriObject();
    clone->mesh = mesh;
    BaseClone(this, clone, remap);
    return clone;
}

TriObject* CreateNewTriObject() {
    return new TriObject();
}

Object* SimpleObjectBase::ConvertToType(TimeValue t, Class_ID id) {
    if (id != triObjectClassID)
        return nullptr;
    // Done after the type check, so a refused type costs no mesh build. The result is a new object
    // with its own copy of the mesh, which later rebuilds here don't touch.
    UpdateMesh(t);
    TriObject* tri = CreateNewTriObject();
    tri->mesh = mesh;
    return tri;
}

Mesh* SimpleObjectBase::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete) {
    UpdateMesh(t);
    needDelete = FALSE;
    // The mesh is lent, not copied: it remains this object's, and a later rebuild may change it
    // under the caller.
    return &mesh;
}

int DisplayMeshWire(TimeValue t, INode* inode, ViewExp* vpt, Mesh& mesh) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    gw->setTransform(inode->GetObjectTM(t));
    DrawMeshWire(gw, mesh);
    return 0;
}

int SimpleObjectBase::HitTest(TimeValue t, INode* inode, int type, int crossing, int, IPoint2* p,
                              ViewExp* vpt) {
    // HitTestMeshWire draws the mesh as given, so it must be current for t first.
    UpdateMesh(t);
    return HitTestMeshWire(t, inode, type, crossing, p, vpt, mesh);
}
