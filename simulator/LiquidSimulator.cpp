/*
 * Covers a simulator object's life: construction, loading, cloning, editing, creation by mouse and
 * destruction. The constructor builds the parameter block and enters the object in
 * gLiveSimulators, which other code walks to reach the live simulators; the destructor takes it
 * out again. Render begin and end calls keep a depth count and discard the display mesh when its
 * detail may change. The domain box is derived from the block's sizes wherever it is needed.
 */
#include "simulator/LiquidSimulator.h"

#include <algorithm>
#include <cmath>

#include "simulator/LiquidSimulatorParts.h"
#include "simulator/Presets.h"
#include "simulator/RenderServices.h"
#include "simulator/SimulationRun.h"

std::vector<QKLiquidSimulator*> gLiveSimulators;
QKLiquidSimCreateCBClass QKLiquidSimCreateCB;

QKLiquidSimulator::QKLiquidSimulator() {
    GetLiquidSimulatorDesc()->MakeAutoParamBlocks(this);
    if (pblock2 != nullptr) {
        // A scene being loaded replaces the block afterwards, so an old scene
        // keeps the value it stored.
        theHold.Suspend();
        // Marks the substeps as already stored as a level, so the post-load callback leaves them
        // alone.
        pblock2->SetValue(kSimSubstepsScaled, 0, true);
        if (pblock2->GetReferenceTarget(kSimColliderRefs, 0) == nullptr)
            pblock2->SetValue(kSimColliderRefs, 0, IIndirectRefTargContainer::CreateInstance());
        theHold.Resume();
    }
    if (std::find(gLiveSimulators.begin(), gLiveSimulators.end(), this) == gLiveSimulators.end())
        gLiveSimulators.push_back(this);
    RegisterSimulatorStatics();
}

QKLiquidSimulator::~QKLiquidSimulator() {
    // The run is stopped first, while the object is still whole and listed.
    StopSimulationOf(this);
    std::erase(gLiveSimulators, this);
    // The ring owns its objects, so they are deleted with the simulator; unused slots are null.
    for (Object*& ring : evaluationRing) {
        if (ring != nullptr)
            ring->DeleteThis();
        ring = nullptr;
    }
}

void QKLiquidSimulator::GetClassName(MSTR& s, bool) const {
    s = L"QK_LiquidSimulator";
}

const MCHAR* QKLiquidSimulator::GetObjectName(bool) const {
    return L"QK_LiquidSimulator";
}

namespace {
// The first node among an object's direct dependents.
INode* FirstDependentNode(ReferenceTarget* target) {
    for (ReferenceMaker* maker : target->Dependents())
        if (maker != nullptr && maker->SuperClassID() == BASENODE_CLASS_ID)
            return static_cast<INode*>(maker);
    return nullptr;
}

// The decimated and the full mesh differ only below full viewport detail.
void RefreshDetail(QKLiquidSimulator* sim) {
    // From 99.5 upwards the setting counts as full detail, so the mesh is kept and no dependents
    // are notified.
    if (sim->pblock2 == nullptr || sim->pblock2->GetFloat(kSimViewportDetail, 0) >= 99.5f)
        return;
    sim->ivalid = NEVER;
    sim->NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
}
}  // namespace

void QKLiquidSimulator::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    // The list is repaired before the rollouts open on it.
    RestoreColliderRefs(pblock2);
    SimpleObjectBase::BeginEditParams(ip, flags, prev);
    GetLiquidSimulatorDesc()->BeginEditParams(ip, this, flags, prev);
    if (flags & 1)
        GiveWaterMaterial(FirstDependentNode(this));
}

void QKLiquidSimulator::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    SimpleObjectBase::EndEditParams(ip, flags, next);
    GetLiquidSimulatorDesc()->EndEditParams(ip, this, flags, next);
}

int QKLiquidSimulator::RenderBegin(TimeValue, ULONG) {
    ++renderDepth;
    RefreshDetail(this);
    return 0;
}

int QKLiquidSimulator::RenderEnd(TimeValue) {
    // An end without a matching begin must not take the depth below zero.
    if (renderDepth > 0)
        --renderDepth;
    RefreshDetail(this);
    return 0;
}

Interval QKLiquidSimulator::GetTimeRange() {
    // The object has no keys of its own, so its range is the scene's.
    Interface* ip = GetCOREInterface();
    return ip ? ip->GetAnimRange() : Interval(0, TIME_TICKSPERSEC);
}

IOResult QKLiquidSimulator::Load(ILoad* iload) {
    // The conversion has to wait for the callback because the block's stored values are not
    // available yet.
    if (iload != nullptr)
        iload->RegisterPostLoadCallback(new QKSimSubstepsPostLoadCB(this));
    return SimpleObject2::Load(iload);
}

void QKSimSubstepsPostLoadCB::proc(ILoad*) {
    IParamBlock2* block = sim_ ? sim_->pblock2 : nullptr;
    // The flag makes the conversion happen once: without it, a scene saved after conversion would
    // have its level converted again at the next load.
    if (block != nullptr && block->GetInt(kSimSubstepsScaled, 0) == 0) {
        block->SetValue(kSimSubsteps, 0, SubstepsToLevel(block->GetInt(kSimSubsteps, 0)));
        block->SetValue(kSimSubstepsScaled, 0, true);
    }
    // Load allocated this callback with new and keeps no pointer to it, so it frees itself as its
    // last act.
    delete this;
}

RefTargetHandle QKLiquidSimulator::Clone(RemapDir& remap) {
    auto* clone = new QKLiquidSimulator();
    // The constructor has already given the clone a default block; this puts the remapped copy in
    // its place.
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, clone, remap);
    return clone;
}

CreateMouseCallBack* QKLiquidSimulator::GetCreateMouseCallBack() {
    // One callback object serves all simulators, so it is pointed at this one on each request.
    QKLiquidSimCreateCB.SetObj(this);
    return &QKLiquidSimCreateCB;
}

void QKLiquidSimulator::InvalidateUI() {
    GetLiquidSimulatorBlockDesc()->InvalidateUI(pblock2 ? pblock2->LastNotifyParamID() : -1);
}

// Each GetValue narrows `valid` to the time its size holds. A null block gives the default 100
// cube, from (-50, -50, 0) to (50, 50, 100).
BoxCorners DomainBox(IParamBlock2* block, TimeValue t, Interval* valid) {
    Interval ignored = FOREVER;
    Interval& v = valid ? *valid : ignored;
    float sx = 100.f, sy = 100.f, sz = 100.f;
    if (block != nullptr) {
        block->GetValue(kSimSizeX, t, sx, v);
        block->GetValue(kSimSizeY, t, sy, v);
        block->GetValue(kSimSizeZ, t, sz, v);
    }
    return MakeBoxCorners(Point3(-0.5f * sx, -0.5f * sy, 0.f), Point3(0.5f * sx, 0.5f * sy, sz));
}

VUtils::VRenderInstance* QKLiquidSimulator::newRenderInstance(INode* node, VUtils::VRayCore* core,
                                                              int renderID) {
    return NewSimulatorRenderInstance(this, node, core, renderID);
}

void QKLiquidSimulator::deleteRenderInstance(VUtils::VRenderInstance* instance) {
    delete instance;
}

int QKLiquidSimCreateCBClass::proc(ViewExp* vpt, int msg, int point, int, IPoint2 m, Matrix3& mat) {
    if (vpt == nullptr || !vpt->IsAlive() || msg == MOUSE_ABORT)
        return CREATE_ABORT;
    if (msg != MOUSE_POINT && msg != MOUSE_MOVE)
        return CREATE_CONTINUE;
    IPoint2 snapped;
    if (point == 0) {
        first_ = vpt->SnapPoint(m, snapped, nullptr, 1);
        mat.SetTrans(first_);
        return CREATE_CONTINUE;
    }
    if (point == 1) {
        Point3 p = vpt->SnapPoint(m, snapped, nullptr, 1);
        // The first point is the centre of the base, so the drag is half the size. From (10, 20)
        // to (40, 60) gives 60 by 80, and the height takes the larger, 80.
        float dx = 2.f * std::abs(p.x - first_.x), dy = 2.f * std::abs(p.y - first_.y);
        IParamBlock2* block = sim_ ? sim_->pblock2 : nullptr;
        // A drag of 1 unit or less on either axis leaves the sizes as they were, though a click
        // still ends the creation.
        if (dx > 1.f && dy > 1.f && block != nullptr) {
            block->SetValue(kSimSizeX, 0, dx);
            block->SetValue(kSimSizeY, 0, dy);
            block->SetValue(kSimSizeZ, 0, std::max(dx, dy));
        }
        return msg == MOUSE_POINT ? CREATE_STOP : CREATE_CONTINUE;
    }
    return CREATE_CONTINUE;
}

QKLiquidSimulator* SimulatorOfNode(INode* node) {
    Object* object = node ? node->GetObjectRef() : nullptr;
    // Modifiers may sit on top of the simulator, so the class is tested on the base object; that
    // test is what makes the static_cast below valid.
    object = object ? object->FindBaseObject() : nullptr;
    if (object == nullptr || object->ClassID() != QK_LIQUID_SIMULATOR_CLASS_ID)
        return nullptr;
    return static_cast<QKLiquidSimulator*>(object);
}
