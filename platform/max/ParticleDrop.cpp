/*
 * Simulates a grid of falling particles and keeps the outcome as state: positions, velocities and
 * the frame they belong to. Eval converts the time to a frame, calls Release if there is no usable
 * state, then lets Step advance one frame at a time while GatherFields collects the warps' forces.
 * A later time continues from the stored state, whereas an earlier one replays from the release. A
 * change notice from the parameter block discards the state and the binding modifiers, which the
 * next evaluation rebuilds.
 */
#include "platform/max/ParticleDrop.h"

#include <algorithm>
#include <cmath>

#include "platform/max/Interface.h"
#include "platform/max/Node.h"

namespace {

class ParticleDropClassDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new ParticleDrop(); }
    const MCHAR* ClassName() override { return L"ParticleDrop"; }
    const MCHAR* NonLocalizedClassName() override { return L"ParticleDrop"; }
    SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
    Class_ID ClassID() override { return PARTICLE_DROP_CLASS_ID; }
    const MCHAR* Category() override { return L"Particle Systems"; }
};

// Space warps only: the objects a particle system can be bound to.
class SpaceWarpValidator : public PBValidator {
public:
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        // An empty slot is valid, so an entry can be cleared.
        if (node == nullptr)
            return TRUE;
        Object* object = node->GetObjectRef();
        return object && object->SuperClassID() == WSM_OBJECT_CLASS_ID;
    }
};

ParticleDropClassDesc& DropDesc() {
    // Built on first use and never deleted, so the pointer the block descriptor keeps to it stays
    // valid for the whole process.
    static auto* desc = new ParticleDropClassDesc();
    return *desc;
}

ParamBlockDesc2& DropBlockDesc() {
    static auto* validator = new SpaceWarpValidator();
    static ParamBlockDesc2* block = [] {
        auto* d = new ParamBlockDesc2(0, L"Parameters", 0, &DropDesc(), P_AUTO_CONSTRUCT);
        d->AutoConstruct(0);
        d->AddParam(kDropCountX, L"count_x", TYPE_INT, 0, 0)
            .Default(3)
            .Range(1, 1000)
            .Tooltip(L"The particles along the node's X.");
        d->AddParam(kDropCountY, L"count_y", TYPE_INT, 0, 0)
            .Default(3)
            .Range(1, 1000)
            .Tooltip(L"The particles along the node's Y.");
        d->AddParam(kDropSpacing, L"spacing", TYPE_WORLD, 0, 0)
            .Default(10.f)
            .Range(0.f, 1e6f)
            .Tooltip(L"The distance between neighbouring particles.");
        d->AddParam(kDropGravity, L"gravity", TYPE_FLOAT, 0, 0)
            .Default(1.f)
            .Range(-1e4f, 1e4f)
            .Unit(L"scene units per frame^2")
            .Tooltip(L"How fast the particles fall along world -Z; negative: they rise.");
        d->AddParam(kDropStartFrame, L"start_frame", TYPE_INT, 0, 0)
            .Default(0)
            .Range(-100000, 100000)
            .Unit(L"frame")
            .Tooltip(L"The frame the particles are released at.");
        d->AddParam(kDropForces, L"forces", TYPE_INODE_TAB, 0, 0)
            .SClassID(WSM_OBJECT_CLASS_ID)
            .Validator(validator)
            .Tooltip(L"The space warps that push the particles each frame.");
        return d;
    }();
    return *block;
}

// Enumeration halts at the first node met, so an object shared by several nodes gets just one of
// them.
class FindNode : public DependentEnumProc {
public:
    int proc(ReferenceMaker* maker) override {
        if (auto* node = dynamic_cast<INode*>(maker)) {
            found = node;
            return DEP_ENUM_HALT;
        }
        return DEP_ENUM_CONTINUE;
    }
    INode* found = nullptr;
};

// Rounds toward minus infinity, where plain division truncates toward zero. With 160 ticks per
// frame, tick -1 gives 0 - 1 = -1, so it belongs to frame -1 and not to frame 0; tick -320 has no
// remainder and stays at -2.
int FloorDiv(int a, int b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

ClassDesc2* GetParticleDropDesc() {
    // Called for its side effect: the block descriptor must be attached to the class before an
    // object asks for its automatic blocks.
    DropBlockDesc();
    return &DropDesc();
}

ParticleDrop::ParticleDrop() {
    GetParticleDropDesc()->MakeAutoParamBlocks(this);
}

ParticleDrop::~ParticleDrop() {
    DropBindings();
}

void ParticleDrop::SetReference(int i, RefTargetHandle target) {
    if (i == 0)
        pblock2 = static_cast<IParamBlock2*>(target);
}

RefResult ParticleDrop::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                         RefMessage message, BOOL) {
    // Any change of the parameters or of a bound warp (which reaches this
    // object through the block's node list) makes the particles start over.
    if (message == REFMSG_CHANGE && target == pblock2) {
        // The old positions stay readable until the next Eval, which sees the cleared flag and
        // releases again.
        released_ = false;
        DropBindings();
    }
    return REF_SUCCEED;
}

RefTargetHandle ParticleDrop::Clone(RemapDir& remap) {
    auto* clone = new ParticleDrop();
    // The constructor has already made a default block; the cloned one takes its place. Simulation
    // state is not carried over, so the clone releases its own particles when first evaluated.
    clone->ReplaceReference(0, remap.CloneRef(pblock2));
    BaseClone(this, clone, remap);
    return clone;
}

INode* ParticleDrop::OwnNode() {
    FindNode find;
    DoEnumDependents(&find);
    return find.found;
}

// The modifiers made in GatherFields belong to this object and are deleted here. An entry may hold
// null, for a warp that supplied no modifier.
void ParticleDrop::DropBindings() {
    for (Binding& binding : bindings_)
        if (binding.modifier != nullptr)
            binding.modifier->DeleteMe();
    bindings_.clear();
}

void ParticleDrop::Release(TimeValue t) {
    positions_.clear();
    velocities_.clear();
    if (pblock2 == nullptr)
        return;
    const int nx = pblock2->GetInt(kDropCountX, t);
    const int ny = pblock2->GetInt(kDropCountY, t);
    const float spacing = pblock2->GetFloat(kDropSpacing, t);
    INode* node = OwnNode();
    const Matrix3 tm = node ? node->GetObjectTM(t) : Matrix3();
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // The grid is centred on the node's origin: 3 particles spaced 10 apart lie at -10, 0
            // and 10, and 2 lie at -5 and 5. The node's matrix is applied once, here, so from now
            // on positions are in world space and do not follow the node.
            const Point3 local{(float(i) - 0.5f * float(nx - 1)) * spacing,
                               (float(j) - 0.5f * float(ny - 1)) * spacing, 0.0f};
            positions_.push_back(local * tm);
            velocities_.push_back(Point3(0.0f, 0.0f, 0.0f));
        }
    stateFrame_ = pblock2->GetInt(kDropStartFrame, t);
    released_ = true;
}

void ParticleDrop::ApplyForceField(ForceField* field) {
    if (field != nullptr)
        fields_.push_back(field);
}

// Every bound warp's binding modifier hands its field over, as the
// application's modifier stack does when it evaluates a bound particle
// system; a warp without a binding modifier gives its field directly.
void ParticleDrop::GatherFields(TimeValue t, std::vector<ForceField*>& owned) {
    fields_.clear();
    const int count = pblock2->Count(kDropForces);
    for (int b = 0; b < count; ++b) {
        INode* warp = pblock2->GetINode(kDropForces, t, b);
        if (warp == nullptr)
            continue;
        Object* object = warp->EvalWorldState(t).obj;
        if (object == nullptr || object->SuperClassID() != WSM_OBJECT_CLASS_ID)
            continue;
        auto* warpObject = static_cast<WSMObject*>(object);
        // One modifier is kept per warp node and reused for later frames. A null result is stored
        // too, so CreateWSMMod is not called again each frame. The iterator is taken anew after
        // push_back, which may move the vector's storage.
        auto bound = std::find_if(bindings_.begin(), bindings_.end(),
                                  [&](const Binding& x) { return x.warp == warp; });
        if (bound == bindings_.end()) {
            bindings_.push_back({warp, warpObject->CreateWSMMod(warp)});
            bound = bindings_.end() - 1;
        }
        if (bound->modifier != nullptr) {
            ModContext context;
            ObjectState state(this);
            bound->modifier->ModifyObject(t, context, &state, OwnNode());
        } else if (ForceField* field = warpObject->GetForceField(warp)) {
            // Only fields obtained this way are listed in `owned`, for Step to delete; those
            // handed over by a modifier are merely used.
            owned.push_back(field);
            fields_.push_back(field);
        }
    }
}

void ParticleDrop::Step(int toFrame) {
    const int ticksPerFrame = std::max(GetTicksPerFrame(), 1);
    while (stateFrame_ < toFrame) {
        // Gravity and forces are sampled at the frame being reached, not the one being left.
        const TimeValue t = (stateFrame_ + 1) * ticksPerFrame;
        const float gravity = pblock2->GetFloat(kDropGravity, t);
        std::vector<ForceField*> owned;
        GatherFields(t, owned);
        for (size_t p = 0; p < positions_.size(); ++p) {
            Point3 acceleration(0.0f, 0.0f, -gravity);
            for (ForceField* field : fields_)
                acceleration += field->Force(t, positions_[p], velocities_[p], int(p));
            // Velocity is updated before position, so the new speed already counts in this frame.
            // With gravity 1 and no warps, the velocities are -1, -2, -3 and the heights -1, -3,
            // -6. Swapping the two lines would change every trajectory.
            velocities_[p] += acceleration;
            positions_[p] += velocities_[p];
        }
        // The list is emptied before the owned fields are deleted, so it never holds dangling
        // pointers.
        fields_.clear();
        for (ForceField* field : owned)
            field->DeleteThis();
        ++stateFrame_;
    }
}

ObjectState ParticleDrop::Eval(TimeValue t) {
    if (pblock2 == nullptr)
        return ObjectState(this);
    const int frame = FloorDiv(t, std::max(GetTicksPerFrame(), 1));
    // The simulation can't run backwards. If it was released at frame 10 and stands at 25, asking
    // for 30 adds 5 steps, while asking for 20 releases again and takes 10. Before the start
    // frame, Step has nothing to do and the particles rest on their grid.
    if (!released_ || frame < stateFrame_)
        Release(pblock2->GetInt(kDropStartFrame, 0) * std::max(GetTicksPerFrame(), 1));
    Step(frame);
    return ObjectState(this);
}

Interval ParticleDrop::ObjectValidity(TimeValue t) {
    // Valid for a single instant, so a result is not reused for another time.
    return Interval(t, t);
}

void ParticleDrop::GetLocalBoundBox(TimeValue, INode* inode, ViewExp*, Box3& box) {
    box.Init();
    const Matrix3 toLocal = inode ? Inverse(inode->GetObjectTM(0)) : Matrix3();
    for (const Point3& p : positions_)
        box += p * toLocal;
}

int ParticleDrop::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
    if (vpt == nullptr || !vpt->IsAlive() || inode == nullptr)
        return 0;
    Eval(t);
    GraphicsWindow* gw = vpt->getGW();
    // Positions are already in world space; the node's own matrix would move them a second time.
    gw->setTransform(Matrix3());
    for (const Point3& p : positions_) {
        Point3 cross[2] = {p - Point3(0.5f, 0.0f, 0.0f), p + Point3(0.5f, 0.0f, 0.0f)};
        gw->polyline(2, cross, nullptr, FALSE, nullptr);
    }
    return 0;
}
