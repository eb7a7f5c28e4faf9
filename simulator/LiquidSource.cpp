/*
 * Defines the liquid source as a 3ds Max object: its class descriptor, its parameter block and the
 * object's viewport behaviour. A static initialiser fills the block descriptor while the module
 * loads. After that each constructed source gets its block from the class descriptor, and drawing,
 * picking, bounds and mesh read their size and shape from that block. The count of live sources,
 * changed only by constructor and destructor, also decides which colour number a newly created
 * source takes. A loaded source registers a callback that runs after loading, and a clone swaps
 * its own block for a copy of the original's.
 */
#include "simulator/LiquidSource.h"

#include "simulator/LiquidSourceParts.h"

#include <algorithm>
#include <cmath>

#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"

namespace {

// Goes up in the constructor and down in the destructor, so it includes loaded and cloned sources
// as well as newly created ones.
int gLiveSources = 0;

// The size used for the glyph, bounding box and mesh: the block's size, or
// 10 when the source has no block.
float SourceSize(IParamBlock2* block, TimeValue t) {
    // The floor of 0.1 matches the lower limit of the `size` parameter, so the glyph and the box
    // never collapse to a point.
    return block ? std::max(0.1f, block->GetFloat(kSrcSize, t)) : 10.f;
}

}  // namespace

class QKLiquidSourceDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL loading) override;
    const MCHAR* ClassName() override { return L"QK_LiquidSource"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_LiquidSource"; }
    const MCHAR* InternalName() override { return L"QK_LiquidSource"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    // Scene files identify the object's class by this id together with the superclass id, so
    // changing either one would leave saved sources without their class.
    Class_ID ClassID() override { return QK_LIQUID_SOURCE_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
    HINSTANCE HInstance() override { return hInstance; }
};

// The class descriptor is built before the parameter-block descriptor that
// registers with it.
static QKLiquidSourceDesc gLiquidSourceDesc;
static qkSourceDlgProc gSourceDlgProc;
static QKSrcColorNumberAccessor gColorNumberAccessor;
// With P_AUTO_CONSTRUCT the class descriptor creates the block for each new source, and with
// P_AUTO_UI it opens and closes the rollout, which is why the object's own edit methods only
// forward to it.
static ParamBlockDesc2 gSourceBlockDesc(0, L"Parameters", 0, &gLiquidSourceDesc,
                                        P_AUTO_CONSTRUCT | P_AUTO_UI);

// Geometric objects only, for the mesh and container pick.
class GeomNodeValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        // An empty pick is valid, so `mesh_node` can be cleared.
        if (node == nullptr)
            return TRUE;
        Object* object = node->GetObjectRef();
        return object && object->SuperClassID() == GEOMOBJECT_CLASS_ID;
    }
};
static GeomNodeValidator gGeomNodeValidator;

static constexpr wchar_t kEmittersOnly[] = L"not for a container (`shape` 3)";

// The bool has no use of its own: initialising it runs the lambda once at module load. It has to
// stay below the descriptors in this file, because statics of one file are built from top to
// bottom and the lambda works on the finished block descriptor.
static const bool gSourceBlockBuilt = [] {
    ParamBlockDesc2& d = gSourceBlockDesc;
    // The block is reference 0 of the object; Clone relies on the same number when it replaces the
    // block.
    d.AutoConstruct(0);
    d.AutoUI(IDD_LIQUID_SOURCE, 0, 0, 0, &gSourceDlgProc);
    // Parameter ids are stored in scene files, so an id must keep its meaning and new parameters
    // need new ids. The radio buttons stand in value order: the first gives 0 and the fourth gives
    // 3. The shape is not animatable, so a source has one shape for the whole timeline.
    d.AddParam(kSrcShape, L"shape", TYPE_INT, 0, 0)
        .Default(0)
        .Range(0, 3)
        .Radio({IDC_SRC_SPHERE, IDC_SRC_BOX, IDC_SRC_MESH, IDC_SRC_CONTAINER})
        .Tooltip(L"Where the liquid comes from.")
        .Values({{0, L"Sphere: emits from a sphere of radius `size` around the pivot"},
                 {1, L"Box: emits from a cube of half-extent `size` around the pivot"},
                 {2,
                  L"Mesh: `mesh_node` emits, its closed volume or, with `surface_mode`, its "
                  L"surface along the normals (`size` unused)"},
                 {3,
                  L"Container (pre-filled): `mesh_node` is filled to `fill_percent` of its "
                  L"inner volume at the start frame and is a collider; it never emits (`size`, "
                  L"`flow` and the velocities unused)"}});
    d.AddParam(kSrcSize, L"size", TYPE_WORLD, P_ANIMATABLE, 0)
        .Default(3.5f)
        .Range(0.1f, 10000.f)
        .Spinner(EDITTYPE_UNIVERSE, IDC_SRC_SIZE_EDIT, IDC_SRC_SIZE_SPIN, SPIN_AUTOSCALE)
        .Note(L"`shape` 0 and 1 only");
    d.AddParam(kSrcVelX, L"vel_x", TYPE_FLOAT, P_ANIMATABLE, 0)
        .Default(0.f)
        .Range(-100000.f, 100000.f)
        .Spinner(EDITTYPE_FLOAT, IDC_SRC_VELX_EDIT, IDC_SRC_VELX_SPIN, 0.5f)
        .Unit(L"scene units per second, along the node's local X")
        .Note(kEmittersOnly);
    d.AddParam(kSrcVelY, L"vel_y", TYPE_FLOAT, P_ANIMATABLE, 0)
        .Default(0.f)
        .Range(-100000.f, 100000.f)
        .Spinner(EDITTYPE_FLOAT, IDC_SRC_VELY_EDIT, IDC_SRC_VELY_SPIN, 0.5f)
        .Unit(L"scene units per second, along the node's local Y")
        .Note(kEmittersOnly);
    d.AddParam(kSrcVelZ, L"vel_z", TYPE_FLOAT, P_ANIMATABLE, 0)
        .Default(0.f)
        .Range(-100000.f, 100000.f)
        .Spinner(EDITTYPE_FLOAT, IDC_SRC_VELZ_EDIT, IDC_SRC_VELZ_SPIN, 0.5f)
        .Unit(L"scene units per second, along the node's local Z")
        .Note(kEmittersOnly);
    d.AddParam(kSrcEnabled, L"enabled", TYPE_BOOL, P_ANIMATABLE, 0)
        .Default(true)
        .CheckBox(IDC_SRC_ENABLED);
    d.AddParam(kSrcFlow, L"flow", TYPE_FLOAT, P_ANIMATABLE, 0)
        .Default(1.f)
        .Range(0.f, 50.f)
        .Spinner(EDITTYPE_FLOAT, IDC_SRC_FLOW_EDIT, IDC_SRC_FLOW_SPIN, 0.05f)
        .Unit(L"times the emitted amount")
        .Values({{0, L"closed"}})
        .Note(kEmittersOnly);
    d.AddParam(kSrcMeshNode, L"mesh_node", TYPE_INODE, 0, 0)
        .SClassID(GEOMOBJECT_CLASS_ID)
        .Validator(&gGeomNodeValidator)
        .PickNodeButton(IDC_SRC_PICK_MESH);
    d.AddParam(kSrcSurfaceMode, L"surface_mode", TYPE_BOOL, 0, 0)
        .Default(false)
        .CheckBox(IDC_SRC_SURFACE)
        .Note(L"`shape` 2 only");
    d.AddParam(kSrcNormalSpeed, L"normal_speed", TYPE_FLOAT, P_ANIMATABLE, 0)
        .Default(30.f)
        .Range(-100000.f, 100000.f)
        .Tooltip(L"The speed of liquid emitted along a mesh's normals.")
        .Note(L"kept for scenes and scripts; nothing reads it");
    d.AddParam(kSrcFillPercent, L"fill_percent", TYPE_FLOAT, 0, 0)
        .Default(50.f)
        .Range(0.f, 100.f)
        .Spinner(EDITTYPE_FLOAT, IDC_SRC_FILL_EDIT, IDC_SRC_FILL_SPIN, 1.f)
        .Unit(L"%")
        .Note(L"`shape` 3 only");
    d.AddParam(kSrcLiquidColor, L"liquid_color", TYPE_RGBA, P_ANIMATABLE, 0)
        .Default(Color(1.f, 1.f, 1.f))
        .Tooltip(
            L"The colour this source's `color_number` starts with in the simulator "
            L"material's \"QK_Liquid_Colors\" map; white leaves the map's own colour.")
        .Note(
            L"of the sources with one `color_number`, the first in the simulator's `sources` "
            L"decides");
    d.AddParam(kSrcLiquidMaterial, L"liquid_material", TYPE_MTL, 0, 0).MtlButton(IDC_SRC_MATERIAL);
    // The default -1 stays in place until something assigns a number. Create does that for new
    // sources, and the callback registered in Load does it for sources saved without one. None of
    // the four radio buttons stands for -1.
    d.AddParam(kSrcColorNumber, L"color_number", TYPE_INT, 0, 0)
        .Default(-1)
        .Range(-1, 3)
        .Radio({IDC_SRC_COLOR_1, IDC_SRC_COLOR_2, IDC_SRC_COLOR_3, IDC_SRC_COLOR_4})
        .Values(
            {{-1, L"unassigned (counts as colour 1); new sources take 0, 1, 2, 3, 0, ... in turn"},
             {0, L"colour 1 of the simulator material's \"QK_Liquid_Colors\" map"},
             {1, L"colour 2"},
             {2, L"colour 3"},
             {3, L"colour 4"}})
        .Accessor(&gColorNumberAccessor);
    // The rest say what their controls' tooltips say.
    TooltipsFromRollout(d, SourceTooltipRows());
    return true;
}();

ClassDesc2* GetLiquidSourceDesc() {
    return &gLiquidSourceDesc;
}
ParamBlockDesc2* GetLiquidSourceBlockDesc() {
    return &gSourceBlockDesc;
}

// Counts first and then builds the block. Create depends on the source already being counted when
// the constructor returns.
QKLiquidSource::QKLiquidSource() {
    ++gLiveSources;
    gLiquidSourceDesc.MakeAutoParamBlocks(this);
}

QKLiquidSource::~QKLiquidSource() {
    --gLiveSources;
}

int QKLiquidSource::LiveCount() {
    return gLiveSources;
}

// The constructor has already counted this source, hence the minus one: the first live source gets
// (1 - 1) % 4 = 0, the fourth gets 3 and the fifth gets 0 again. The turn follows the number of
// sources alive, not the number ever created, so deleting one moves it back. With colours 0, 1 and
// 2 in the scene, deleting the source with 0 makes the next one (3 - 1) % 4 = 2, a second source
// of that colour.
void* QKLiquidSourceDesc::Create(BOOL loading) {
    auto* source = new QKLiquidSource();
    // New sources take the next colour in turn; loaded ones keep their own.
    if (!loading && source->pblock2 != nullptr)
        source->pblock2->SetValue(kSrcColorNumber, 0, (gLiveSources - 1) % 4);
    return source;
}

void QKLiquidSource::GetClassName(MSTR& s, bool) const {
    s = L"QK_LiquidSource";
}

const MCHAR* QKLiquidSource::GetObjectName(bool) const {
    return L"QK_LiquidSource";
}

// The base class goes first, then the class descriptor opens the automatic rollout for this
// object; EndEditParams keeps the same order.
void QKLiquidSource::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    SimpleObjectBase::BeginEditParams(ip, flags, prev);
    gLiquidSourceDesc.BeginEditParams(ip, this, flags, prev);
}

void QKLiquidSource::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    SimpleObjectBase::EndEditParams(ip, flags, next);
    gLiquidSourceDesc.EndEditParams(ip, this, flags, next);
}

// The constructor gives the clone a block with default values, which is then replaced by the
// remapped copy of this source's block. The clone therefore keeps the original's colour number
// instead of taking the next in turn, yet it counts as a live source for later ones.
RefTargetHandle QKLiquidSource::Clone(RemapDir& remap) {
    auto* clone = new QKLiquidSource();
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, clone, remap);
    return clone;
}

// Refreshes only the control of the parameter that changed last; without a block, -1 refreshes the
// whole rollout.
void QKLiquidSource::InvalidateUI() {
    gSourceBlockDesc.InvalidateUI(pblock2 ? pblock2->LastNotifyParamID() : -1);
}

// Builds eight corner vertices and no faces, so the mesh has an extent but nothing to render. For
// the mesh and container shapes the half-extent is half of `size`, held between 1 and 3.5: size
// 3.5 gives 1.75, size 10 gives 3.5 and size 0.1 gives 1.
void QKLiquidSource::BuildMesh(TimeValue t) {
    float b = SourceSize(pblock2, t);
    int shape = pblock2 ? pblock2->GetInt(kSrcShape, t) : 0;
    if (shape == kShapeMesh || shape == kShapeContainer)
        b = std::max(1.f, std::min(3.5f, 0.5f * b));
    mesh.setNumVerts(8);
    mesh.setNumFaces(0);
    const Point3 corners[8] = {{-b, -b, -b}, {b, -b, -b}, {b, b, -b}, {-b, b, -b},
                               {-b, -b, b},  {b, -b, b},  {b, b, b},  {-b, b, b}};
    for (int i = 0; i < 8; ++i)
        mesh.setVert(i, corners[i]);
    // The vertices were written directly into the mesh, so its cached geometry and topology have
    // to be dropped by hand.
    mesh.InvalidateGeomCache();
    mesh.InvalidateTopologyCache();
    // `size` can be animated, so the mesh counts as valid for this one time and is built again for
    // another.
    ivalid.SetInstant(t);
}

// For the sphere and box shapes the box reaches `size` in each direction. For the mesh and
// container shapes it reaches a quarter of `size`, at most 2.5: size 3.5 gives 0.875, and from
// size 10 upwards it stays at 2.5.
void QKLiquidSource::GetLocalBoundBox(TimeValue t, INode*, ViewExp*, Box3& box) {
    float b = SourceSize(pblock2, t);
    int shape = pblock2 ? pblock2->GetInt(kSrcShape, t) : 0;
    if (shape == kShapeMesh || shape == kShapeContainer)
        b = std::min(2.5f, 0.25f * b);
    box = Box3(Point3(-b, -b, -b), Point3(b, b, b));
}

int QKLiquidSource::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr || pblock2 == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    if (gw == nullptr)
        return 0;
    gw->setTransform(inode->GetObjectTM(t));
    DWORD limits = gw->getRndLimits();
    // With the depth test off the glyph shows through geometry in front of it, such as the
    // container a source sits in. The saved limits go back after drawing, because the graphics
    // window is shared with whatever is drawn next.
    gw->setRndLimits(limits & ~GW_Z_BUFFER);
    if (inode->Selected())
        gw->setColor(LINE_COLOR, 1.f, 1.f, 1.f);
    else
        gw->setColor(LINE_COLOR, 0.15f, 0.85f, 1.f);
    DrawSourceGlyph(gw, pblock2->GetInt(kSrcShape, t), SourceSize(pblock2, t));
    gw->setRndLimits(limits);
    return 0;
}

// Finds a hit by drawing the same glyph as Display in pick mode, where lines are tested against
// the hit region instead of reaching the screen. Whatever changes the glyph thus changes the
// clickable area with it.
int QKLiquidSource::HitTest(TimeValue t, INode* inode, int type, int crossing, int flags,
                            IPoint2* p, ViewExp* vpt) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr || pblock2 == nullptr)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    if (gw == nullptr)
        return 0;
    if ((flags & HIT_UNSELONLY) && inode->Selected())
        return 0;
    HitRegion region;
    // The 4 is the pick tolerance in pixels around the cursor for a point hit; without it the thin
    // lines would be hard to click.
    MakeHitRegion(region, type, crossing, 4, p);
    gw->setHitRegion(&region);
    // The hit code persists in the graphics window, so a hit left by an earlier object would
    // otherwise count for this one.
    gw->clearHitCode();
    gw->setTransform(inode->GetObjectTM(t));
    DWORD limits = gw->getRndLimits();
    gw->setRndLimits((limits & ~GW_Z_BUFFER) | GW_PICK);
    DrawSourceGlyph(gw, pblock2->GetInt(kSrcShape, t), SourceSize(pblock2, t));
    gw->setRndLimits(limits);
    return gw->checkHitCode() ? 1 : 0;
}

// The colour number is settled in a callback, since the parameter values are complete only once
// loading has ended. The callback deletes itself after running, so nothing here keeps or frees it.
IOResult QKLiquidSource::Load(ILoad* iload) {
    IOResult result = SimpleObject2::Load(iload);
    if (iload != nullptr)
        iload->RegisterPostLoadCallback(new QKSourceColorNumberPostLoadCB(this));
    return result;
}

// One callback object serves all sources and is pointed at this one on each call. The caller must
// not delete it, and a later call from another source redirects it.
CreateMouseCallBack* QKLiquidSource::GetCreateMouseCallBack() {
    static QKLiquidSourceCreateCB createCallback;
    createCallback.SetObj(this);
    return &createCallback;
}
