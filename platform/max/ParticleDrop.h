#pragma once
// A particle system of the application, known to the class directory as
// "ParticleDrop": a grid of particles (count_x by count_y, `spacing` apart,
// in the node's XY plane) released at `start_frame` under `gravity` (scene
// units per frame squared, downward) and pushed by the force fields of the
// space warps bound to it (`forces`). It steps once per frame, in scene
// units per frame, from its release to the time it is evaluated at; a change
// of its parameters or of a bound warp releases it again.

#include <vector>

#include "platform/max/ClassDesc.h"
#include "platform/max/SpaceWarps.h"

inline constexpr Class_ID PARTICLE_DROP_CLASS_ID(0x00000011, 0x5e0d1a70);

enum ParticleDropParam : ParamID {
    kDropCountX = 0,
    kDropCountY = 1,
    kDropSpacing = 2,
    kDropGravity = 3,
    kDropStartFrame = 4,
    kDropForces = 5,
};

class ParticleDrop : public ParticleObject {
public:
    ParticleDrop();
    ~ParticleDrop() override;

    IParamBlock2* pblock2 = nullptr;

    Class_ID ClassID() override { return PARTICLE_DROP_CLASS_ID; }
    void GetClassName(MSTR& s, bool) const override { s = L"ParticleDrop"; }
    const MCHAR* GetObjectName(bool) const override { return L"ParticleDrop"; }
    int IsRenderable() override { return FALSE; }
    ObjectState Eval(TimeValue t) override;
    Interval ObjectValidity(TimeValue t) override;
    void GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vp, Box3& box) override;
    int Display(TimeValue t, INode* inode, ViewExp* vpt, int flags) override;
    void ApplyForceField(ForceField* field) override;

    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : nullptr; }
    int NumSubs() override { return 1; }
    Animatable* SubAnim(int i) override { return i == 0 ? pblock2 : nullptr; }
    int NumParamBlocks() override { return 1; }
    IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock2 : nullptr; }
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    RefTargetHandle Clone(RemapDir& remap) override;

    // World positions and velocities (scene units per frame) after the last
    // evaluation, and the frame they belong to.
    const std::vector<Point3>& Positions() const { return positions_; }
    const std::vector<Point3>& Velocities() const { return velocities_; }
    int StateFrame() const { return stateFrame_; }

protected:
    void SetReference(int i, RefTargetHandle target) override;

private:
    struct Binding {
        INode* warp = nullptr;
        Modifier* modifier = nullptr;
    };
    void Release(TimeValue t);
    void Step(int toFrame);
    void GatherFields(TimeValue t, std::vector<ForceField*>& owned);
    void DropBindings();
    INode* OwnNode();

    std::vector<Point3> positions_;
    std::vector<Point3> velocities_;
    int stateFrame_ = 0;
    bool released_ = false;
    std::vector<Binding> bindings_;
    std::vector<ForceField*> fields_;
};

ClassDesc2* GetParticleDropDesc();
