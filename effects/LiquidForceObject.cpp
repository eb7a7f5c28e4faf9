// The liquid force space warp and its binding modifier: class descriptors,
// the parameter block, the pick validators, creation and the icon.

#include <algorithm>

#include "effects/LiquidForce.h"
#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"
#include "simulator/SimulatorParamIds.h"

// The rollout's dialog procedure (tooltips) and its tooltip table, in
// LiquidForceRollout.cpp.
class QKForceDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
};
std::span<const RolloutTooltip> ForceTooltipRows();

namespace {

// Where a setting acts only in one mode, the reference says so.
constexpr wchar_t kPushOnly[] = L"acts only in Push mode (`mode` 0)";
constexpr wchar_t kFromPushForce[] =
    L"a Rotate force with a `pushForce` reads its push force's value instead of its own";
constexpr wchar_t kRotateOnly[] =
    L"acts only in Rotate mode (`mode` 1); the Rotate force reads its own value, also when it "
    L"has a `pushForce`";

// Looks through modifiers to the base object, so a node with a modifier stack is still recognised.
// A null node, or one without an object, is simply not a match.
bool BaseObjectIs(INode* node, const Class_ID& id) {
    if (node == nullptr || node->GetObjectRef() == nullptr)
        return false;
    Object* base = node->GetObjectRef()->FindBaseObject();
    return base != nullptr && base->ClassID() == id;
}

}  // namespace

class QKLiquidForceDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    // The loading flag is ignored: the constructor makes the parameter block in either case.
    void* Create(BOOL) override { return new QKLiquidForceObject(); }
    const MCHAR* ClassName() override { return L"QK_LiquidForce"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_LiquidForce"; }
    const MCHAR* InternalName() override { return L"QK_LiquidForce"; }
    SClass_ID SuperClassID() override { return WSM_OBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_FORCE_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
    HINSTANCE HInstance() override { return hInstance; }
};

class QKLiquidForceModDesc : public ClassDesc2 {
public:
    // Not offered to users, since the modifier comes into being when something is bound to the
    // force. The descriptor is still needed to create it when a scene is loaded.
    int IsPublic() override { return FALSE; }
    // Starts without a space warp node; the reference arrives afterwards.
    void* Create(BOOL) override { return new QKLiquidForceMod(); }
    const MCHAR* ClassName() override { return L"QK_LiquidForceMod"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_LiquidForceMod"; }
    SClass_ID SuperClassID() override { return WSM_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_FORCE_MOD_CLASS_ID; }
    const MCHAR* Category() override { return L""; }
    HINSTANCE HInstance() override { return hInstance; }
};

// The node named by `pushForce` must be another liquid force.
class QKForceLinkValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        // Null passes, so a link can be cleared. Only a node of the wrong class is refused.
        return node == nullptr || BaseObjectIs(node, QK_LIQUID_FORCE_CLASS_ID);
    }
};

// The node named by `simulator` must be a liquid simulator.
class QKForceSimValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        return node == nullptr || BaseObjectIs(node, QK_LIQUID_SIMULATOR_CLASS_ID);
    }
};

// Handles the mouse while a force is being created: the first click places it and the drag after
// that sets the icon size. Its fields carry the state from one mouse message to the next.
class QKLiquidForceCreateCB : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
    // The force being created, not owned. GetCreateMouseCallBack sets it before the callback is
    // handed out.
    QKLiquidForceObject* object = nullptr;

private:
    // The position of the first click, from which the icon size is measured.
    Point3 start_{0.0f, 0.0f, 0.0f};
};

// Points map to themselves: the force moves particles, not geometry.
class QKLiquidForceDeformer : public Deformer {
public:
    Point3 Map(int, Point3 p) override { return p; }
};

// Descriptors before the parameter-block descriptor that registers with them.
static QKLiquidForceDesc gLiquidForceDesc;
static QKLiquidForceModDesc gLiquidForceModDesc;
static QKForceLinkValidator gForceLinkValidator;
static QKForceSimValidator gForceSimValidator;
static QKForceDlgProc gForceDlgProc;
// One callback serves all creations, so it holds the state of just the latest one.
static QKLiquidForceCreateCB gForceCreateCB;
static QKLiquidForceDeformer gForceDeformer;
static IObjParam* gForceEditInterface = nullptr;
// Construction registers the block with the class descriptor, which must therefore exist already;
// statics in one source file are built from top to bottom.
static ParamBlockDesc2 gLiquidForceParams(0, L"QKLiquidForceParams", 0, &gLiquidForceDesc,
                                          P_AUTO_CONSTRUCT | P_AUTO_UI);

// The flag exists so that this function runs once during static initialisation, after the
// descriptor and the validators it points to. The tooltips are filled in last because they are
// matched to parameters already added.
static const bool gLiquidForceParamsBuilt = [] {
    ParamBlockDesc2& d = gLiquidForceParams;
    // The block is reference 0 of the object, the slot that Clone replaces.
    d.AutoConstruct(0);
    d.AutoUI(IDD_LIQUID_FORCE, IDS_LIQUID_FORCE_TITLE, 0, 0, &gForceDlgProc);
    d.AddParam(kForceSimulator, L"simulator", TYPE_INODE, 0, 0)
        .Validator(&gForceSimValidator)
        .PickNodeButton(IDC_FORCE_SIMULATOR)
        .Note(kFromPushForce);
    // Adds one numeric parameter with its edit field and spinner, and returns it so that the
    // caller can chain a unit or a note. World distances get the universe edit type, which shows
    // them in the user's display units.
    auto spinner = [&](ParamID id, const MCHAR* name, ParamType2 type, int flags, float def,
                       float low, float high, int edit, int spin, float scale) {
        return d.AddParam(id, name, type, flags, 0)
            .Default(def)
            .Range(low, high)
            .Spinner(type == TYPE_WORLD ? EDITTYPE_UNIVERSE : EDITTYPE_FLOAT, edit, spin, scale);
    };
    // The lower limit of 1 keeps this usable as a divisor in the buoyancy formula; Setup applies
    // the same limit again.
    spinner(kForceObjectDensity, L"objectDensity", TYPE_FLOAT, P_ANIMATABLE, 600.f, 1.f, 100000.f,
            IDC_FORCE_OBJECT_DENSITY_EDIT, IDC_FORCE_OBJECT_DENSITY_SPIN, 10.f)
        .Unit(L"kg/m^3")
        .Note(kPushOnly);
    // With the default densities, 600 in 1000, buoyancy equals gravity when the particle is 0.6
    // submerged, so that is where it floats at rest.
    spinner(kForceLiquidDensity, L"liquidDensity", TYPE_FLOAT, P_ANIMATABLE, 1000.f, 1.f, 100000.f,
            IDC_FORCE_LIQUID_DENSITY_EDIT, IDC_FORCE_LIQUID_DENSITY_SPIN, 10.f)
        .Unit(L"kg/m^3")
        .Note(kPushOnly);
    // This does not pull the particles down; it only scales the buoyancy. It has to equal the
    // gravity in the particle system for the floating depth to follow from the densities.
    spinner(kForceTyflowGravity, L"tyflowGravity", TYPE_FLOAT, P_ANIMATABLE, 1.f, 0.f, 100000.f,
            IDC_FORCE_GRAVITY_EDIT, IDC_FORCE_GRAVITY_SPIN, 0.01f)
        .Unit(L"scene units per frame^2")
        .Note(kPushOnly);
    spinner(kForceBuoyancy, L"buoyancy", TYPE_FLOAT, P_ANIMATABLE, 100.f, 0.f, 10000.f,
            IDC_FORCE_BUOYANCY_EDIT, IDC_FORCE_BUOYANCY_SPIN, 1.f)
        .Unit(L"% of the physical buoyancy")
        .Note(kPushOnly);
    // A rate: 10 removes roughly a third of the speed difference per frame at 30 frames per
    // second. PushAcceleration caps it, so very high values stop making a difference.
    spinner(kForceDrag, L"drag", TYPE_FLOAT, P_ANIMATABLE, 10.f, 0.f, 1000.f, IDC_FORCE_DRAG_EDIT,
            IDC_FORCE_DRAG_SPIN, 0.1f)
        .Unit(L"1/s")
        .Note(kPushOnly);
    // Acts on vertical motion and is strongest for a half-submerged particle.
    spinner(kForceSurfaceDamping, L"surfaceDamping", TYPE_FLOAT, P_ANIMATABLE, 10.f, 0.f, 1000.f,
            IDC_FORCE_SURFACE_DAMPING_EDIT, IDC_FORCE_SURFACE_DAMPING_SPIN, 0.1f)
        .Unit(L"1/s")
        .Note(kPushOnly);
    // Also sets how far out the liquid is sampled and how coarse the agitation noise is, so it
    // matters in both modes. Setup raises 0 to 0.001.
    spinner(kForceObjectRadius, L"objectRadius", TYPE_WORLD, P_ANIMATABLE, 10.f, 0.f, 1000000.f,
            IDC_FORCE_RADIUS_EDIT, IDC_FORCE_RADIUS_SPIN, 0.1f)
        .Note(kFromPushForce);
    spinner(kForceIconSize, L"iconSize", TYPE_WORLD, 0, 20.f, 0.f, 1000000.f,
            IDC_FORCE_ICON_SIZE_EDIT, IDC_FORCE_ICON_SIZE_SPIN, 0.5f);
    d.AddParam(kForceMode, L"mode", TYPE_INT, 0, 0)
        .Default(0)
        .Range(0, 1)
        .Radio({IDC_FORCE_PUSH, IDC_FORCE_ROTATE})
        .Tooltip(L"What the force gives the particles: a push or a spin.")
        .Values({{0, L"Push: buoyancy, drag and current"},
                 {1,
                  L"Rotate: the particles tilt and turn with the liquid, by the settings of "
                  L"`pushForce`"}});
    // Read only in Rotate mode. Left empty, the force uses its own simulator, size and motion
    // settings.
    d.AddParam(kForcePushForce, L"pushForce", TYPE_INODE, 0, 0)
        .Validator(&gForceLinkValidator)
        .PickNodeButton(IDC_FORCE_PUSH_FORCE)
        .Note(L"QK_LiquidForce nodes only");
    spinner(kForceAgitation, L"agitation", TYPE_FLOAT, P_ANIMATABLE, 0.5f, 0.f, 100.f,
            IDC_FORCE_AGITATION_EDIT, IDC_FORCE_AGITATION_SPIN, 0.01f)
        .Note(kFromPushForce);
    // The lower limit equals the one Setup and the noise function apply, so the value shown is the
    // value used.
    spinner(kForceAgitationPeriod, L"agitationPeriod", TYPE_FLOAT, P_ANIMATABLE, 3.f, 0.1f, 1000.f,
            IDC_FORCE_PERIOD_EDIT, IDC_FORCE_PERIOD_SPIN, 0.1f)
        .Unit(L"s")
        .Note(kFromPushForce);
    spinner(kForceWaveTilt, L"waveTilt", TYPE_FLOAT, P_ANIMATABLE, 1.f, 0.f, 100.f,
            IDC_FORCE_WAVE_TILT_EDIT, IDC_FORCE_WAVE_TILT_SPIN, 0.05f)
        .Note(kRotateOnly);
    spinner(kForceEddySpin, L"eddySpin", TYPE_FLOAT, P_ANIMATABLE, 1.f, 0.f, 100.f,
            IDC_FORCE_EDDY_SPIN_EDIT, IDC_FORCE_EDDY_SPIN_SPIN, 0.05f)
        .Note(kRotateOnly);
    // A diagnostic without a control: every particle gets (0, 0, value).
    d.AddParam(kForceDebugRawZ, L"debugRawZ", TYPE_FLOAT, P_RESET_DEFAULT, 0)
        .Default(0.f)
        .Tooltip(
            L"A diagnostic: when not 0, every particle gets the force (0, 0, this value) "
            L"whatever the liquid, and no statistics are kept.");
    // The default of 0 stands for the object radius, so round objects need no second size.
    spinner(kForceObjectHalfHeight, L"objectHalfHeight", TYPE_WORLD, P_ANIMATABLE, 0.f, 0.f,
            1000000.f, IDC_FORCE_HALF_HEIGHT_EDIT, IDC_FORCE_HALF_HEIGHT_SPIN, 0.1f)
        .Note(kFromPushForce);
    // A plain factor on the finished spin: 0 stops the rotation and 2 doubles it.
    spinner(kForceRotationDamping, L"rotationDamping", TYPE_FLOAT, P_ANIMATABLE, 1.f, 0.f, 1000.f,
            IDC_FORCE_ROT_DAMPING_EDIT, IDC_FORCE_ROT_DAMPING_SPIN, 0.05f)
        .Unit(L"1/s")
        .Note(kRotateOnly);
    // The rest say what their controls' tooltips say.
    TooltipsFromRollout(d, ForceTooltipRows());
    return true;
}();

ClassDesc2* GetLiquidForceDesc() {
    return &gLiquidForceDesc;
}

ClassDesc2* GetLiquidForceModDesc() {
    return &gLiquidForceModDesc;
}

// A result that is not null has a parameter block, so callers can use `pblock2` without testing
// it.
QKLiquidForceObject* LiquidForceOfNode(INode* node) {
    if (!BaseObjectIs(node, QK_LIQUID_FORCE_CLASS_ID))
        return nullptr;
    // The class id tested above is what makes this cast valid.
    auto* force = static_cast<QKLiquidForceObject*>(node->GetObjectRef()->FindBaseObject());
    return force->pblock2 != nullptr ? force : nullptr;
}

// The link is followed one step and no further, so forces that name each other cannot loop. A
// missing or unsuitable link falls back to the force's own block, and a null block is returned as
// it came.
IParamBlock2* LiquidForceSourceBlock(IParamBlock2* own, TimeValue t) {
    if (own == nullptr || own->GetInt(kForceMode, t) != kForceRotate)
        return own;
    QKLiquidForceObject* push = LiquidForceOfNode(own->GetINode(kForcePushForce, t));
    return push != nullptr ? push->pblock2 : own;
}

// The object.

QKLiquidForceObject::QKLiquidForceObject() {
    // Creates the block declared with P_AUTO_CONSTRUCT and stores it in `pblock2`.
    gLiquidForceDesc.MakeAutoParamBlocks(this);
}

void QKLiquidForceObject::GetClassName(MSTR& s, bool) const {
    s = L"QK_LiquidForce";
}

const MCHAR* QKLiquidForceObject::GetObjectName(bool) const {
    return L"QK_LiquidForce";
}

void QKLiquidForceObject::BeginEditParams(IObjParam* objParam, ULONG flags, Animatable* prev) {
    // The base class goes first; the descriptor then opens the rollout for this object's block.
    SimpleWSMObject::BeginEditParams(objParam, flags, prev);
    gForceEditInterface = objParam;
    gLiquidForceDesc.BeginEditParams(objParam, this, flags, prev);
}

void QKLiquidForceObject::EndEditParams(IObjParam* objParam, ULONG flags, Animatable* next) {
    SimpleWSMObject::EndEditParams(objParam, flags, next);
    gLiquidForceDesc.EndEditParams(objParam, this, flags, next);
    gForceEditInterface = nullptr;
}

RefTargetHandle QKLiquidForceObject::Clone(RemapDir& remap) {
    auto* clone = new QKLiquidForceObject();
    // The constructor has already made a default block. This puts the cloned one in its place, so
    // the copy has the source's values but does not share its block.
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, clone, remap);
    return clone;
}

CreateMouseCallBack* QKLiquidForceObject::GetCreateMouseCallBack() {
    // Must happen at each request, since the callback is shared and would otherwise still size the
    // previous force.
    gForceCreateCB.object = this;
    return &gForceCreateCB;
}

Modifier* QKLiquidForceObject::CreateWSMMod(INode* node) {
    return new QKLiquidForceMod(node);
}

// Each call makes a new field with its own lock and set-up time, so users of different fields do
// not wait for each other. The receiver releases it through DeleteThis. It keeps a plain pointer
// to this object and must not be evaluated after the object is gone.
ForceField* QKLiquidForceObject::GetForceField(INode* node) {
    auto* field = new QKLiquidForceField();
    field->owner = this;
    field->node = node;
    return field;
}

void QKLiquidForceObject::InvalidateUI() {
    // Refreshes the control of the parameter that changed last; without a block, -1 names none.
    gLiquidForceParams.InvalidateUI(pblock2 != nullptr ? pblock2->LastNotifyParamID() : -1);
}

// A square of side 2s in the XY plane crossed by a vertical arrow.
void QKLiquidForceObject::BuildMesh(TimeValue t) {
    // The icon size cannot be animated, so a mesh built once holds for all times.
    ivalid = FOREVER;
    float s = 20.0f;
    Interval valid = FOREVER;
    // A failed read may leave `s` changed, so the default size is put back.
    if (pblock2 == nullptr || !pblock2->GetValue(kForceIconSize, t, s, valid))
        s = 20.0f;
    // Vertices 0 to 3 are the square, 4 and 5 the ends of the shaft, and 7 and 8 the barbs. Vertex
    // 6 repeats 4 to give the shaft's face a third corner. At size 20 the square is 40 wide and
    // the barbs sit at x = -5 and 5, z = 10.
    const Point3 verts[9] = {{-s, -s, 0.f},  {s, -s, 0.f},         {s, s, 0.f},
                             {-s, s, 0.f},   {0.f, 0.f, -s},       {0.f, 0.f, s},
                             {0.f, 0.f, -s}, {-s / 4, 0.f, s / 2}, {s / 4, 0.f, s / 2}};
    mesh.setNumVerts(9);
    for (int i = 0; i < 9; ++i)
        mesh.setVert(i, verts[i]);
    struct IconFace {
        DWORD v[3];
        int edges[3];
    };
    // The three flags show or hide the edges in corner order. The first two faces hide their
    // shared diagonal, 1 to 3. The last three are flat triangles without area and show only their
    // first edge, which draws them as lines.
    constexpr IconFace kFaces[5] = {{{0, 1, 3}, {1, 0, 1}},
                                    {{1, 2, 3}, {1, 1, 0}},
                                    {{4, 5, 6}, {1, 0, 0}},
                                    {{7, 5, 7}, {1, 0, 0}},
                                    {{8, 5, 8}, {1, 0, 0}}};
    mesh.setNumFaces(5);
    for (int f = 0; f < 5; ++f) {
        mesh.faces[f].setVerts(kFaces[f].v[0], kFaces[f].v[1], kFaces[f].v[2]);
        mesh.faces[f].setSmGroup(0);
        mesh.faces[f].setEdgeVisFlags(kFaces[f].edges[0], kFaces[f].edges[1], kFaces[f].edges[2]);
    }
    // Vertices and faces were written directly, so data cached from the earlier mesh has to be
    // dropped.
    mesh.InvalidateGeomCache();
}

int QKLiquidForceCreateCB::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
    // Without a live viewport there is nothing to convert mouse positions with, so the message is
    // left alone.
    if (vpt == nullptr || !vpt->IsAlive())
        return 0;
    if (msg == MOUSE_POINT || msg == MOUSE_MOVE) {
        IPoint2 snapped;
        if (point == 0) {
            // `mat` is the placement of the new node, so the force stands where the snapped click
            // fell.
            start_ = vpt->SnapPoint(m, snapped, nullptr, 1);
            mat.SetTrans(start_);
            return CREATE_CONTINUE;
        }
        // The drag is measured on the construction plane. From (0,0,0) to (30,40,0) the size
        // becomes 50, a square 100 wide; the minimum of 1 keeps a click without a drag visible.
        const Point3 p = vpt->GetPointOnCP(m);
        if (object != nullptr && object->pblock2 != nullptr)
            object->pblock2->SetValue(kForceIconSize, 0, std::max(Length(p - start_), 1.0f));
        // Moves keep updating the size; the second click ends the creation.
        return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
    }
    if (msg == MOUSE_ABORT)
        return CREATE_ABORT;
    return CREATE_CONTINUE;
}

// The binding modifier.

QKLiquidForceMod::QKLiquidForceMod(INode* warpNode) {
    // Reference 1 is the space warp node, which the base class exposes as `nodeRef`.
    ReplaceReference(1, warpNode);
}

QKLiquidForceMod::~QKLiquidForceMod() {
    // References are released here, while the object is still whole, so that the node no longer
    // notifies it.
    DeleteAllRefs();
}

void QKLiquidForceMod::GetClassName(MSTR& s, bool) const {
    s = L"QK_LiquidForceMod";
}

const MCHAR* QKLiquidForceMod::GetObjectName(bool) const {
    return L"QK Liquid Force Binding";
}

RefTargetHandle QKLiquidForceMod::Clone(RemapDir& remap) {
    auto* clone = new QKLiquidForceMod();
    // The copy is bound to the same space warp node, not to a clone of it.
    clone->ReplaceReference(1, nodeRef);
    clone->SimpleWSMModClone(this);
    BaseClone(this, clone, remap);
    return clone;
}

// Acts on particle systems alone; other objects pass through unchanged. It moves nothing itself
// but hands over the field, which the particle system evaluates in its own steps.
void QKLiquidForceMod::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*) {
    if (os == nullptr || nodeRef == nullptr)
        return;
    ParticleObject* particles = GetParticleInterface(os->obj);
    if (particles == nullptr)
        return;
    WSMObject* warp = GetWSMObject(t);
    // The owner is looked up again on each evaluation, because the node's object may have changed.
    // With any other class it is null, and the field then finds no liquid and gives no force.
    field.owner = warp != nullptr && warp->ClassID() == QK_LIQUID_FORCE_CLASS_ID
                      ? static_cast<QKLiquidForceObject*>(warp)
                      : nullptr;
    field.node = nodeRef;
    // The field is a member of this modifier, so the pointer given out is good only while the
    // modifier exists.
    particles->ApplyForceField(&field);
}

Deformer& QKLiquidForceMod::GetDeformer(TimeValue, ModContext&, Matrix3&, Matrix3&) {
    // The deformer has no state, so all bindings can share one.
    return gForceDeformer;
}

Interval QKLiquidForceMod::LocalValidity(TimeValue t) {
    // Starts from forever and is narrowed to the span over which the space warp node's transform
    // stays the same. Without a node it remains forever.
    Interval valid = FOREVER;
    if (nodeRef != nullptr)
        nodeRef->GetObjectTM(t, &valid);
    return valid;
}
