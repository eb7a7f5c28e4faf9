/*
 * Gives the scene object its life cycle and its meshes. Eval refills the viewport mesh when the
 * time or the wake change count has moved, while GetRenderMesh and ConvertToType build at full
 * detail; these builds run BuildOceanMesh under meshMutex. During a render GetRenderMesh marks the
 * ring meshes it hands out, and the last RenderEnd or the next render frame clears the marks.
 * Constructor and destructor keep LiveOceanRegistry in step for the two notification procedures
 * that walk it. The mouse callback and the boat accessor place an ocean by click or by picked
 * boat.
 */
#include "ocean/OceanObject.h"

#include <algorithm>
#include <exception>

#include "ocean/BoatMeasures.h"
#include "ocean/BoatMigration.h"
#include "ocean/OceanBoats.h"
#include "ocean/OceanObjectParts.h"
#include "ocean/OceanWakeRun.h"
#include "render/DefaultMaterials.h"

// Holds plain pointers and owns none of them: the constructor adds an ocean, the destructor
// removes it.
std::vector<QKOceanObject*> LiveOceanRegistry;

namespace {

// Raised by the first ocean constructed and not lowered again, so both procedures are registered a
// single time however many oceans follow.
bool gOceanStaticsRegistered = false;

// After a scene opens, oceans that never had a frame range take the
// scene's animation range, and boats picked by older oceans get modifiers.
void OceanFileOpenProc(void*, NotifyInfo*) {
    for (QKOceanObject* ocean : LiveOceanRegistry) {
        InitOceanFrameRange(ocean->pblock2);
    }
    if (Interface* ip = GetCOREInterface()) {
        MigrateLegacyOceanBoats(ip->GetRootNode());
    }
}

// A new render frame: the renderer let go of the meshes of the last one.
void OceanRenderFrameProc(void*, NotifyInfo*) {
    for (QKOceanObject* ocean : LiveOceanRegistry) {
        ocean->ReleaseRenderMeshes();
    }
}

void RegisterOceanStatics() {
    if (gOceanStaticsRegistered) {
        return;
    }
    gOceanStaticsRegistered = true;
    RegisterNotification(OceanFileOpenProc, nullptr, NOTIFY_FILE_POST_OPEN);
    RegisterNotification(OceanRenderFrameProc, nullptr, NOTIFY_PRE_RENDERFRAME);
}

}  // namespace

QKOceanCreateCBClass QKOceanCreateCB;

QKOceanObject::QKOceanObject() {
    RegisterOceanStatics();
    GetOceanDesc()->MakeAutoParamBlocks(this);
    LiveOceanRegistry.push_back(this);
}

QKOceanObject::~QKOceanObject() {
    // A wake run of this ocean must not outlive it.
    FinishOceanWakeOf(this);
    std::erase(LiveOceanRegistry, this);
}

void QKOceanObject::GetClassName(MSTR& s, bool) const {
    s = L"QK_Ocean";
}

const MCHAR* QKOceanObject::GetObjectName(bool) const {
    return L"QK_Ocean";
}

void QKOceanObject::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    SimpleObjectBase::BeginEditParams(ip, flags, prev);
    GetOceanDesc()->BeginEditParams(ip, this, flags, prev);
}

void QKOceanObject::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    SimpleObjectBase::EndEditParams(ip, flags, next);
    GetOceanDesc()->EndEditParams(ip, this, flags, next);
}

int QKOceanObject::RenderBegin(TimeValue, ULONG) {
    ++renderCount;
    return 0;
}

int QKOceanObject::RenderEnd(TimeValue) {
    // An unmatched RenderEnd must not push the count below zero, or the next RenderBegin would
    // leave it at 0 and the render would go unnoticed.
    if (renderCount > 0) {
        --renderCount;
    }
    // With overlapping renders the first RenderEnd takes the count from 2 to 1 and the marks stay;
    // the second frees the ring.
    if (renderCount == 0) {
        ReleaseRenderMeshes();
    }
    return 0;
}

void QKOceanObject::ReleaseRenderMeshes() {
    std::lock_guard<std::mutex> lock(meshMutex);
    // Clears the marks only. Meshes and their topology keys stay, so a later build with the same
    // counts can keep its faces.
    std::fill(std::begin(renderMeshInUse), std::end(renderMeshInUse), false);
}

IOResult QKOceanObject::Load(ILoad* iload) {
    if (iload != nullptr) {
        // The block's saved values are not read yet at this point, so the conversion waits in a
        // callback that runs after loading.
        iload->RegisterPostLoadCallback(new QKOceanUnitsPostLoadCB(this));
    }
    return SimpleObject2::Load(iload);
}

void QKOceanUnitsPostLoadCB::proc(ILoad*) {
    if (ocean_ != nullptr) {
        MigrateOceanUnits(ocean_->pblock2);
    }
    // Frees the object that Load allocated; no member may be used after this.
    delete this;
}

RefTargetHandle QKOceanObject::Clone(RemapDir& remap) {
    auto* clone = new QKOceanObject();
    // Puts the cloned block in reference slot 0, in place of what the constructor set up there.
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    // An empty interval contains no time, so the clone's first Eval builds its own mesh.
    clone->ivalid.SetEmpty();
    BaseClone(this, clone, remap);
    return clone;
}

CreateMouseCallBack* QKOceanObject::GetCreateMouseCallBack() {
    QKOceanCreateCB.SetObj(this);
    return &QKOceanCreateCB;
}

void QKOceanObject::InvalidateUI() {
    GetOceanBlockDesc()->InvalidateUI(pblock2 ? pblock2->LastNotifyParamID() : -1);
}

ObjectState QKOceanObject::Eval(TimeValue t) {
    // New wake frames change the surface without touching the block.
    if (!ivalid.InInterval(t) || builtWakeChanges != wakes.meshChanges.load()) {
        BuildMesh(t);
    }
    return SimpleObject2::Eval(t);
}

void QKOceanObject::BuildMesh(TimeValue t) {
    std::lock_guard<std::mutex> lock(meshMutex);
    // The waves move with time, so the mesh is valid for this one instant and another time needs a
    // rebuild.
    ivalid = Interval(t, t);
    // Read before the build: if the count goes from 7 to 8 meanwhile, 7 is kept and the next Eval
    // rebuilds. Read afterwards, 8 could be recorded for a mesh that lacks the new frame.
    builtWakeChanges = wakes.meshChanges.load();
    BuildOceanMesh(this, t, mesh, false, viewportKey);
}

namespace {

bool RenderInProgress(const QKOceanObject* ocean) {
    return ocean->renderCount > 0 || IsPlaybackOrRendering();
}

}  // namespace

Object* QKOceanObject::ConvertToType(TimeValue t, Class_ID id) {
    // Outside a render, or for another target class, the base class converts as usual.
    if (id != triObjectClassID || !RenderInProgress(this)) {
        return SimpleObject2::ConvertToType(t, id);
    }
    TriObject* tri = CreateNewTriObject();
    // Its counts start at -1, which forces a new topology for the empty mesh of the new TriObject.
    OceanTopologyKey fresh;
    std::lock_guard<std::mutex> lock(meshMutex);
    BuildOceanMesh(this, t, tri->mesh, true, fresh);
    return tri;
}

Mesh* QKOceanObject::GetRenderMesh(TimeValue t, INode* inode, View&, BOOL& needDelete) {
    needDelete = FALSE;
    std::lock_guard<std::mutex> lock(meshMutex);
    if (inode != nullptr && !materialCreated) {
        // Raised before the call, so the material is attempted once per object, at the first
        // request that brings a node.
        materialCreated = true;
        CreateOceanMaterial(inode);
    }
    const bool rendering = RenderInProgress(this);
    int32_t index = -1;
    for (int32_t step = 1; step <= kOceanRenderMeshes; ++step) {
        // Starts after the mesh handed out last and tries that one at the end: from index 3 the
        // order is 0, 1, 2, 3. The most recently used mesh is thus overwritten last.
        const int32_t candidate = (renderMeshIndex + step) % kOceanRenderMeshes;
        if (!renderMeshInUse[candidate]) {
            index = candidate;
            break;
        }
    }
    if (index < 0) {
        // Every ring mesh is still the renderer's: rebuilding one would change
        // geometry it reads.
        auto fresh = std::make_unique<Mesh>();
        OceanTopologyKey key;
        BuildOceanMesh(this, t, *fresh, true, key);
        needDelete = TRUE;
        return fresh.release();
    }
    renderMeshIndex = index;
    BuildOceanMesh(this, t, renderMeshes[index], true, renderKeys[index]);
    // Outside a render no mark is set, as no RenderEnd would come to clear it; the ring then
    // simply rotates.
    if (rendering) {
        renderMeshInUse[index] = true;
    }
    return &renderMeshes[index];
}

QKOceanObject* OceanOfNode(INode* node) {
    Object* object = node ? node->GetObjectRef() : nullptr;
    // Looks beneath the node's modifiers. The class id test that follows is what makes the
    // static_cast valid.
    object = object ? object->FindBaseObject() : nullptr;
    if (object == nullptr || object->ClassID() != QK_OCEAN_CLASS_ID) {
        return nullptr;
    }
    return static_cast<QKOceanObject*>(object);
}

int QKOceanCreateCBClass::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
    if (vpt == nullptr || !vpt->IsAlive()) {
        return CREATE_STOP;
    }
    if (msg != MOUSE_POINT && msg != MOUSE_MOVE) {
        return msg != MOUSE_ABORT ? CREATE_CONTINUE : CREATE_ABORT;
    }
    IPoint2 snapped;
    const Point3 p = vpt->SnapPoint(m, snapped, nullptr, 1);
    // Only the first point places the ocean; moves before the click update the transform and the
    // click itself ends creation.
    if (point > 0) {
        return CREATE_CONTINUE;
    }
    mat = Matrix3(TRUE);
    mat.SetTrans(p);
    return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
}

void QKOceanPBAccessorClass::Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int, TimeValue t) {
    // Undo and redo bring back the transform and radii from their own records, so placing the
    // ocean again here would interfere.
    if (id != df::kOceanBoatNode || owner == nullptr || theHold.RestoreOrRedoing()) {
        return;
    }
    auto* boat = static_cast<INode*>(v.r);
    auto* ocean = dynamic_cast<QKOceanObject*>(owner);
    if (boat == nullptr || ocean == nullptr || ocean->pblock2 == nullptr) {
        return;
    }
    INode* oceanNode = FindNodeOfObject(ocean);
    if (oceanNode == nullptr || oceanNode == boat) {
        return;
    }
    Interface* ip = GetCOREInterface();
    const TimeValue now = ip ? ip->GetTime() : t;
    Matrix3 tm = oceanNode->GetNodeTM(now);
    const Point3 boatPosition = boat->GetNodeTM(now).GetTrans();
    // Takes x and y from the boat but keeps the ocean's own height and rotation.
    tm.SetTrans(Point3(boatPosition.x, boatPosition.y, tm.GetTrans().z));
    oceanNode->SetNodeTM(now, tm);
    const float b = df::BoatScaleOfLength(MeasureBoatLength(boat, now));
    const float s = std::max(float(GetSystemUnitScale(UNITS_METERS)), 1e-6f);
    // Metres divided by metres per unit: b = 0.5 at 0.01 gives a detail radius of 2500 units. The
    // outer radius does not shrink below a scale of 1, so it stays 90000.
    ocean->pblock2->SetValue(df::kOceanDetailRadius, now, 50.0f * b / s);
    ocean->pblock2->SetValue(df::kOceanOuterRadius, now, 900.0f * std::max(b, 1.0f) / s);
    ocean->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}
