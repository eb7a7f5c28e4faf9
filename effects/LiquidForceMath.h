#pragma once
// The liquid force's arithmetic, over plain values: the twelve-point look at
// the liquid around a particle, the slow agitation noise, and the push or
// spin that a particle gets from them. The force field reads its settings
// and samplers for a time and hands them here.

#include <array>

#include "effects/LiquidSampler.h"
#include "platform/max/Matrix3.h"

// Settings of one force evaluation time, derived from the force's blocks.
struct LiquidForceSettings {
    float frameRate = 30.0f;
    // Scene units per second squared.
    float buoyancyAcceleration = 0.0f;
    float drag = 0.0f;
    float surfaceDamping = 0.0f;
    float objectRadius = 0.0f;
    float halfHeight = 0.0f;
    float cellSize = 1.0f;
    int mode = 0;
    float agitation = 0.0f;
    float agitationPeriod = 3.0f;
    float waveTilt = 0.0f;
    float eddySpin = 0.0f;
    float debugRawZ = 0.0f;
    float timeSeconds = 0.0f;
    float rotationDamping = 1.0f;
};

// The liquid on three rings (bottom, middle, top) of four points (+x, -x,
// +y, -y) around a particle.
struct LiquidStencil {
    // Weighted mean occupancy, at most 1.
    float submerged = 0.0f;
    // Occupancy toward +x, -x, +y, -y, summed over the rings with their weights.
    std::array<float, 4> directional{};
    // World space.
    Point3 meanVelocity{0.0f, 0.0f, 0.0f};
    std::array<Point3, 12> pointVelocities{};
};

LiquidStencil SampleLiquidStencil(const df::LiquidSampler& sampler, const Matrix3& domainTM,
                                  const Matrix3& inverseDomainTM, const Point3& centre,
                                  float halfHeight, float ringRadius);

// Three sine terms drifting with time; about -1 to 1.
float LiquidTurbulence(float timeSeconds, float period, const Point3& position, float size,
                       int seed);

// Push mode: the acceleration (scene units per frame squared) of a particle
// at `position` with `velocity` (scene units per frame) in the stencil's liquid.
Point3 PushAcceleration(const LiquidForceSettings& settings, const LiquidStencil& stencil,
                        const Point3& position, const Point3& velocity);

// Rotate mode: the spin (degrees per frame, times the rotation damping).
// `previous` is the stencil one liquid frame earlier, or null.
Point3 RotateSpin(const LiquidForceSettings& settings, const LiquidStencil& stencil,
                  const LiquidStencil* previous, const Point3& position, const Point3& velocity);

// Below this the particle counts as out of the liquid.
inline constexpr float kLiquidForceMinSubmerged = 1e-4f;
