#pragma once
// Space warps and what binds objects to them: modifiers with their deformer,
// the world-space modifier that a warp creates for each bound object, warps
// that build their icon from a parameter block, and the particle-object
// interface through which a bound particle system receives force fields.

#include "platform/max/Modifier.h"
#include "platform/max/Object.h"

// Moves points; a modifier hands one to objects that deform point by point.
class Deformer {
public:
    virtual ~Deformer() = default;
    virtual Point3 Map(int index, Point3 p) = 0;
};

class WSModifier : public Modifier {
public:
    SClass_ID SuperClassID() override { return WSM_CLASS_ID; }
    // A warp moves points: it reads and changes the geometry.
    ChannelMask ChannelsUsed() override { return GEOM_CHANNEL; }
    ChannelMask ChannelsChanged() override { return GEOM_CHANNEL; }
};

// A world-space modifier that refers to its space-warp object (reference 0)
// and the warp's node (reference 1).
class SimpleWSMMod : public WSModifier {
public:
    WSMObject* obRef = nullptr;
    INode* nodeRef = nullptr;

    int NumRefs() override { return 2; }
    RefTargetHandle GetReference(int i) override;
    RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID,
                               RefMessage message, BOOL propagate) override;
    // The warp object as its node evaluates at t, else the referenced one.
    WSMObject* GetWSMObject(TimeValue t);
    virtual Deformer& GetDeformer(TimeValue t, ModContext& mc, Matrix3& mat, Matrix3& invmat) = 0;
    // Points this modifier's references at those of `source`.
    void SimpleWSMModClone(SimpleWSMMod* source);

protected:
    void SetReference(int i, RefTargetHandle target) override;
};

// A space-warp object whose icon is a mesh it builds for a time.
class SimpleWSMObject : public SimpleMeshObject<WSMObject> {};

// The same with a version-2 parameter block as reference 0.
class SimpleWSMObject2 : public ParamBlock2Object<SimpleWSMObject> {};

// The interface id under which particle systems answer.
inline constexpr ULONG I_PARTICLEOBJ = 4304;

// A particle system: bound force warps hand it their fields while the
// system is evaluated; it applies them when it moves its particles.
class ParticleObject : public GeomObject {
public:
    virtual void ApplyForceField(ForceField* field) = 0;
};

// The particle interface of an object, or null when it is no particle system.
ParticleObject* GetParticleInterface(Object* object);
