#pragma once
// Scene objects: the base classes of objects, geometric objects, simple
// objects that build a mesh from a parameter block, and triangle objects.

#include "platform/max/Graphics.h"
#include "platform/max/Mesh.h"
#include "platform/max/ParamBlock2.h"
#include "platform/max/Reference.h"

class INode;
class Object;
class IObjParam;
class Modifier;

class ObjectState {
public:
    ObjectState() = default;
    explicit ObjectState(Object* o) : obj(o) {}
    Object* obj = nullptr;
};

// Mouse creation.
constexpr int MOUSE_ABORT = 0;
constexpr int MOUSE_POINT = 1;
constexpr int MOUSE_MOVE = 2;
constexpr int MOUSE_DBLCLICK = 3;
constexpr int MOUSE_INIT = 4;
constexpr int MOUSE_UNINIT = 5;
constexpr int MOUSE_FREEMOVE = 6;
constexpr int CREATE_CONTINUE = 1;
constexpr int CREATE_STOP = 0;
constexpr int CREATE_ABORT = -1;

class CreateMouseCallBack {
public:
    virtual ~CreateMouseCallBack() = default;
    virtual int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) = 0;
};

// Hit-test flags.
constexpr int HIT_SELONLY = 1 << 0;
constexpr int HIT_UNSELONLY = 1 << 2;
constexpr int HIT_ABORTONHIT = 1 << 3;

class BaseObject : public ReferenceTarget {
public:
    virtual int Display(TimeValue, INode*, ViewExp*, int) { return 0; }
    virtual int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*) { return 0; }
    virtual CreateMouseCallBack* GetCreateMouseCallBack() { return nullptr; }
    virtual void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) { box.Init(); }
    virtual void GetWorldBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box);
    virtual const MCHAR* GetObjectName(bool localized = true) const;
};

// Channel numbers of an object's validity: topology, geometry, texture
// maps, materials, selection, sub-object selection, display, vertex colours.
constexpr int TOPO_CHAN_NUM = 0;
constexpr int GEOM_CHAN_NUM = 1;
constexpr int TEXMAP_CHAN_NUM = 2;
constexpr int MTL_CHAN_NUM = 3;
constexpr int SELECT_CHAN_NUM = 4;
constexpr int SUBSEL_TYPE_CHAN_NUM = 5;
constexpr int DISP_ATTRIB_CHAN_NUM = 6;
constexpr int VERT_COLOR_CHAN_NUM = 7;
constexpr int NUM_OBJ_CHANS = 8;

// The same channels as masks, for copies and for what a modifier changes.
using ChannelMask = ULONG;
constexpr ChannelMask TOPO_CHANNEL = 1u << TOPO_CHAN_NUM;
constexpr ChannelMask GEOM_CHANNEL = 1u << GEOM_CHAN_NUM;
constexpr ChannelMask TEXMAP_CHANNEL = 1u << TEXMAP_CHAN_NUM;
constexpr ChannelMask MTL_CHANNEL = 1u << MTL_CHAN_NUM;
constexpr ChannelMask SELECT_CHANNEL = 1u << SELECT_CHAN_NUM;
constexpr ChannelMask SUBSEL_TYPE_CHANNEL = 1u << SUBSEL_TYPE_CHAN_NUM;
constexpr ChannelMask DISP_ATTRIB_CHANNEL = 1u << DISP_ATTRIB_CHAN_NUM;
constexpr ChannelMask VERTCOLOR_CHANNEL = 1u << VERT_COLOR_CHAN_NUM;

class Object : public BaseObject {
public:
    virtual ObjectState Eval(TimeValue) { return ObjectState(this); }
    virtual Interval ObjectValidity(TimeValue) { return FOREVER; }
    // Validity of one channel (0 topology, 1 geometry, ...).
    virtual Interval ChannelValidity(TimeValue t, int) { return ObjectValidity(t); }
    // A modifier that changed a channel narrows its validity.
    virtual void UpdateValidity(int, Interval) {}
    virtual void GetDeformBBox(TimeValue t, Box3& box, Matrix3* tm = nullptr, BOOL = FALSE) {
        Box3 local;
        GetLocalBoundBox(t, nullptr, nullptr, local);
        box = tm ? local * *tm : local;
    }
    virtual int CanConvertToType(Class_ID) { return FALSE; }
    virtual Object* ConvertToType(TimeValue, Class_ID) { return nullptr; }
    virtual int IsRenderable() { return FALSE; }
    virtual Object* FindBaseObject() { return this; }
    virtual void InitNodeName(MSTR& s) { GetClassName(s); }
    // A new object sharing the asked channels (this stand-in copies them).
    virtual Object* MakeShallowCopy(ChannelMask) { return nullptr; }
};

class GeomObject : public Object {
public:
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    int IsRenderable() override { return TRUE; }
    // The mesh to render at t; needDelete says whether the caller owns it.
    virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete);
};

// A space warp's force: the acceleration (in ticks) at a world position and
// velocity for an item index. Made per query by WSMObject::GetForceField and
// released with DeleteThis.
class ForceField {
public:
    virtual ~ForceField() = default;
    virtual Point3 Force(TimeValue t, const Point3& position, const Point3& velocity,
                         int index) = 0;
    virtual void DeleteThis() { delete this; }
};

// A space-warp object: its node's force field, or null for warps that are
// not forces.
class WSMObject : public Object {
public:
    SClass_ID SuperClassID() override { return WSM_OBJECT_CLASS_ID; }
    virtual ForceField* GetForceField(INode*) { return nullptr; }
    // The modifier that binds an object to this warp at `node` (the caller
    // owns it); null for warps that bind nothing.
    virtual Modifier* CreateWSMMod(INode*) { return nullptr; }
};

class TriObject : public GeomObject {
public:
    Mesh mesh;
    Mesh& GetMesh() { return mesh; }
    // Per-channel validity, each channel valid forever until told otherwise.
    Interval ChannelValidity(TimeValue t, int channel) override;
    void UpdateValidity(int channel, Interval valid) override;
    void ResetChannelValidity(Interval valid);
    // The intersection of every channel's validity.
    Interval ObjectValidity(TimeValue t) override;
    // Takes the asked channels of another triangle object (the mesh for
    // topology or geometry).
    void ShallowCopy(Object* from, ChannelMask channels);
    Object* MakeShallowCopy(ChannelMask channels) override;
    // Hit-tests the mesh's face edges in the view.
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                ViewExp* vpt) override;
    Class_ID ClassID() override { return triObjectClassID; }
    void GetClassName(MSTR& s, bool) const override { s = L"Editable Mesh"; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
    int CanConvertToType(Class_ID id) override { return id == triObjectClassID; }
    Object* ConvertToType(TimeValue, Class_ID id) override {
        return id == triObjectClassID ? this : nullptr;
    }
    Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override {
        needDelete = FALSE;
        return &mesh;
    }
    void GetLocalBoundBox(TimeValue, INode*, ViewExp*, Box3& box) override {
        box = mesh.getBoundingBox();
    }
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    RefTargetHandle Clone(RemapDir& remap) override;

private:
    Interval channelValid_[NUM_OBJ_CHANS] = {FOREVER, FOREVER, FOREVER, FOREVER,
                                             FOREVER, FOREVER, FOREVER, FOREVER};
};
TriObject* CreateNewTriObject();

// Draws a mesh as a wire in the node's object space (nothing for a dead
// view or no node); what the application's simple objects show.
int DisplayMeshWire(TimeValue t, INode* inode, ViewExp* vpt, Mesh& mesh);

// What the application's simple objects share, whatever object they are: a
// mesh built for a time and kept while its validity holds, shown as a wire.
template <class ObjectBase>
class SimpleMeshObject : public ObjectBase {
public:
    Mesh mesh;
    Interval ivalid;

    virtual void BuildMesh(TimeValue t) = 0;
    virtual BOOL OKtoDisplay(TimeValue) { return TRUE; }
    virtual void InvalidateUI() {}
    void UpdateMesh(TimeValue t) {
        if (!ivalid.InInterval(t))
            BuildMesh(t);
    }

    ObjectState Eval(TimeValue t) override {
        UpdateMesh(t);
        return ObjectState(this);
    }
    Interval ObjectValidity(TimeValue t) override {
        UpdateMesh(t);
        return ivalid;
    }
    void GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) override {
        UpdateMesh(t);
        box = mesh.getBoundingBox();
    }
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int) override {
        // A dead view or a hidden object builds no mesh.
        if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr || !OKtoDisplay(t))
            return 0;
        UpdateMesh(t);
        return DisplayMeshWire(t, inode, vpt, mesh);
    }
    void BeginEditParams(IObjParam* objParam, ULONG, Animatable*) override { ip = objParam; }
    void EndEditParams(IObjParam*, ULONG, Animatable*) override { ip = nullptr; }

protected:
    IObjParam* ip = nullptr;
};

// A simple object whose one reference is its version-2 parameter block: a
// change of the block invalidates the mesh and the rollout.
template <class MeshObject>
class ParamBlock2Object : public MeshObject {
public:
    IParamBlock2* pblock2 = nullptr;

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock2 : nullptr; }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
    IParamBlock2* GetParamBlockByID(short id) override {
        return pblock2 && pblock2->ID() == id ? pblock2 : nullptr;
    }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                               BOOL) override {
        if (message == REFMSG_CHANGE && target == pblock2) {
            this->ivalid.SetEmpty();
            this->InvalidateUI();
        }
        return REF_SUCCEED;
    }

protected:
    void SetReference(int i, RefTargetHandle target) override {
        if (i == 0)
            pblock2 = static_cast<IParamBlock2*>(target);
    }
};

// A geometric simple object: it also converts to a triangle object, renders
// its mesh and hit-tests the wire.
class SimpleObjectBase : public SimpleMeshObject<GeomObject> {
public:
    int CanConvertToType(Class_ID id) override { return id == triObjectClassID; }
    Object* ConvertToType(TimeValue t, Class_ID id) override;
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    int HitTest(TimeValue t, INode* inode, int type, int crossing, int flags, IPoint2* p,
                ViewExp* vpt) override;
};

class SimpleObject2 : public ParamBlock2Object<SimpleObjectBase> {};
