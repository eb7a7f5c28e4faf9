#pragma once
// The liquid force space warp QK_LiquidForce: its object (parameter block,
// icon, creation), the force field it hands out, and the binding modifier
// QK_LiquidForceMod that the application puts on particle systems bound to
// it. The field pushes particles with the simulated liquid's buoyancy, drag
// and current (Push mode) or spins them with its waves and eddies (Rotate).

#include <climits>
#include <memory>
#include <mutex>

#include "effects/LiquidForceMath.h"
#include "effects/LiquidForceParams.h"
#include "effects/LiquidSampler.h"
#include "platform/max/Max.h"

class QKLiquidForceObject;

// Evaluates the force for one time at a time; any thread may call Force,
// each field serialises its own evaluations.
class QKLiquidForceField : public ForceField {
public:
    QKLiquidForceObject* owner = nullptr;
    // The node the field was made for (kept, not read).
    INode* node = nullptr;

    Point3 Force(TimeValue t, const Point3& position, const Point3& velocity, int index) override;
    void DeleteThis() override { delete this; }
    // Re-reads parameters and liquid for time t; Force calls it when the
    // time changes.
    void Setup(TimeValue t);

    // The settings and liquid frame of the last set-up (for tests).
    LiquidForceSettings Settings();
    int SampledFrame();

private:
    std::mutex mutex_;
    // Whether Setup ran, and for which time: a flag rather than a time that
    // never matches, since every time, the smallest too, can be asked for.
    bool setUp_ = false;
    TimeValue time_ = INT_MIN;
    std::shared_ptr<const df::LiquidSampler> current_;
    std::shared_ptr<const df::LiquidSampler> previous_;
    int sampledFrame_ = INT_MIN;
    Matrix3 domainTM_;
    Matrix3 inverseDomainTM_;
    LiquidForceSettings settings_;
};

class QKLiquidForceObject : public SimpleWSMObject2 {
public:
    QKLiquidForceObject();

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return WSM_OBJECT_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_FORCE_CLASS_ID; }
    void BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) override;
    RefTargetHandle Clone(RemapDir& remap) override;
    CreateMouseCallBack* GetCreateMouseCallBack() override;
    const MCHAR* GetObjectName(bool localized = true) const override;
    Modifier* CreateWSMMod(INode* node) override;
    ForceField* GetForceField(INode* node) override;
    void BuildMesh(TimeValue t) override;
    void InvalidateUI() override;
};

class QKLiquidForceMod : public SimpleWSMMod {
public:
    QKLiquidForceMod() = default;
    QKLiquidForceMod(INode* warpNode);
    ~QKLiquidForceMod() override;

    void DeleteThis() override { delete this; }
    void GetClassName(MSTR& s, bool localized = true) const override;
    SClass_ID SuperClassID() override { return WSM_CLASS_ID; }
    Class_ID ClassID() override { return QK_LIQUID_FORCE_MOD_CLASS_ID; }
    RefTargetHandle Clone(RemapDir& remap) override;
    const MCHAR* GetObjectName(bool localized = true) const override;
    Class_ID InputType() override { return defObjectClassID; }
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    Deformer& GetDeformer(TimeValue t, ModContext& mc, Matrix3& mat, Matrix3& invmat) override;
    Interval LocalValidity(TimeValue t) override;

    QKLiquidForceField field;
};

ClassDesc2* GetLiquidForceDesc();
ClassDesc2* GetLiquidForceModDesc();

// The force object of a node whose base object is a liquid force with a
// block; null otherwise.
QKLiquidForceObject* LiquidForceOfNode(INode* node);
// The block a force reads its simulator, size and motion settings from: the
// linked push force's in Rotate mode when it has one, else its own.
IParamBlock2* LiquidForceSourceBlock(IParamBlock2* own, TimeValue t);

// Empties the liquid samplers and tells every liquid force that reads the
// simulator to re-evaluate, before a run or when a particle system was
// evaluated ahead of the liquid; returns how many forces were told.
int ResetLiquidForcesForSimulation(INode* simulatorNode);
