#pragma once
// The simple particle system: a particle object that keeps its particles in
// arrays, rebuilds them per time through UpdateParticles and answers the
// application's questions about particle i. Reference 0 of a simple particle
// system is its own (legacy) parameter block.

#include <vector>

#include "platform/max/Object.h"
#include "platform/max/SpaceWarps.h"

// Which per-particle channels a particle system keeps besides positions.
constexpr DWORD PARTICLE_VELS = 1u << 0;
constexpr DWORD PARTICLE_AGES = 1u << 1;

class ParticleSys {
public:
    std::vector<Point3> points;
    std::vector<Point3> vels;
    std::vector<TimeValue> ages;
    float size = 0.0f;

    int Count() const { return static_cast<int>(points.size()); }
    // n particles with the channels of `channels`, all at the origin.
    void SetCount(int n, DWORD channels) {
        const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0u;
        points.assign(count, Point3(0.0f, 0.0f, 0.0f));
        vels.assign(channels & PARTICLE_VELS ? count : 0u, Point3(0.0f, 0.0f, 0.0f));
        ages.assign(channels & PARTICLE_AGES ? count : 0u, 0);
    }
};

class SimpleParticle : public ParticleObject {
public:
    // The base's own block (reference 0); a derived class may leave it empty.
    ReferenceTarget* pblock = nullptr;
    ParticleSys parts;
    // The time the particles were made for.
    TimeValue tvalid = TIME_NegInfinity;
    BOOL valid = FALSE;
    // The emitter's icon mesh.
    Mesh mesh;

    // The force fields bound warps handed over since the last update; a
    // system that moves its particles applies them, and every system drops
    // them when it updates (the warps own them).
    std::vector<ForceField*> fields;

    virtual void UpdateParticles(TimeValue t, INode* node) = 0;
    virtual void BuildEmitter(TimeValue t, Mesh& emitter) = 0;
    virtual void InvalidateUI() {}
    virtual int NumParticles() { return parts.Count(); }
    // Diameter of particle i at t.
    virtual float ParticleSize(TimeValue, int) { return parts.size; }
    // Life of particle i in ticks; -1 when unknown.
    virtual TimeValue ParticleLife(TimeValue, int) { return -1; }
    virtual Point3 ParticlePosition(TimeValue, int i) {
        return i >= 0 && i < parts.Count() ? parts.points[static_cast<std::size_t>(i)]
                                           : Point3(0.0f, 0.0f, 0.0f);
    }
    void ApplyForceField(ForceField* field) override { fields.push_back(field); }
    ObjectState Eval(TimeValue) override { return ObjectState(this); }
    Interval ObjectValidity(TimeValue t) override { return Interval(t, t); }
    int NumRefs() override { return 1; }
    RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
    void BeginEditParams(IObjParam* objParam, ULONG, Animatable*) override { ip = objParam; }
    void EndEditParams(IObjParam*, ULONG, Animatable*) override { ip = nullptr; }

protected:
    void SetReference(int i, RefTargetHandle target) override {
        if (i == 0)
            pblock = target;
    }
    IObjParam* ip = nullptr;
};
