/*
 * Turns the liquid around one particle into a push or a spin, using only the values passed in.
 * SampleLiquidStencil reads twelve points and reduces them to occupancy and velocity figures;
 * PushAcceleration or RotateSpin then combines those with the settings and the agitation noise.
 * The work is done per second, and the results are converted to per frame at the end. No state is
 * kept between calls, so the same input gives the same result.
 */
#include "effects/LiquidForceMath.h"

#include <algorithm>
#include <cmath>

namespace {

df::Vec3 ToVec3(const Point3& p) {
    return {p.x, p.y, p.z};
}
Point3 ToPoint3(const df::Vec3& v) {
    return {v.x, v.y, v.z};
}

// One sine wave of the noise. The amplitudes in the table add up to 1, which bounds the sum to -1
// to 1, and the uneven frequencies keep the pattern from repeating after one period.
struct TurbulenceTerm {
    Point3 direction;
    float frequency;
    float amplitude;
};
constexpr TurbulenceTerm kTurbulenceTerms[3] = {
    {{0.73f, 0.41f, 0.55f}, 1.0f, 0.6f},
    {{-0.38f, 0.81f, 0.44f}, 1.618f, 0.3f},
    {{0.52f, -0.27f, 0.81f}, 2.414f, 0.1f},
};

// Rings bottom, middle, top; points +x, -x, +y, -y.
constexpr float kRingWeights[3] = {0.25f, 0.5f, 0.25f};
enum Direction { kPlusX = 0, kMinusX = 1, kPlusY = 2, kMinusY = 3 };

// Tilt about x and about y of the surface seen by a stencil.
void Tilts(const LiquidStencil& s, float slopeGain, float& aboutX, float& aboutY) {
    // Liquid standing higher toward +y is a positive turn about x; higher toward +x is a negative
    // turn about y, hence the minus sign below.
    aboutX = std::atan((s.directional[kPlusY] - s.directional[kMinusY]) * slopeGain);
    aboutY = -std::atan((s.directional[kPlusX] - s.directional[kMinusX]) * slopeGain);
}

Point3 RelativeVelocity(const LiquidForceSettings& settings, const LiquidStencil& stencil,
                        const Point3& velocity) {
    // Particle velocity is per frame and liquid velocity per second, so the particle's is scaled
    // up before the two are subtracted.
    return stencil.meanVelocity - velocity * settings.frameRate;
}

}  // namespace

LiquidStencil SampleLiquidStencil(const df::LiquidSampler& sampler, const Matrix3& domainTM,
                                  const Matrix3& inverseDomainTM, const Point3& centre,
                                  float halfHeight, float ringRadius) {
    LiquidStencil stencil;
    const Point3 offsets[4] = {{ringRadius, 0.0f * ringRadius, 0.0f},
                               {-ringRadius, 0.0f * ringRadius, 0.0f},
                               {0.0f * ringRadius, ringRadius, 0.0f},
                               {0.0f * ringRadius, -ringRadius, 0.0f}};
    float submerged = 0.0f;
    float occupancyTotal = 0.0f;
    df::Vec3 velocityTotal;
    for (int ring = 0; ring < 3; ++ring) {
        // The rings lie at the centre and one half height below and above it, along world z,
        // however the domain is turned.
        const float z = centre.z + float(ring - 1) * halfHeight;
        for (int d = 0; d < 4; ++d) {
            const Point3 world{centre.x + offsets[d].x, centre.y + offsets[d].y, z};
            df::Vec3 velocity;
            // Points go into the sampler's space and velocities come back out. Directions are
            // transformed without the translation.
            const float o = sampler.Sample(ToVec3(world * inverseDomainTM), &velocity);
            stencil.pointVelocities[size_t(ring * 4 + d)] =
                VectorTransform(domainTM, ToPoint3(velocity));
            stencil.directional[size_t(d)] += kRingWeights[ring] * o;
            // The twelve weights add up to 1. With the bottom and middle rings full and the top
            // ring empty, the result is 0.75.
            submerged += 0.25f * kRingWeights[ring] * o;
            occupancyTotal += o;
            // Weighting by occupancy keeps dry points from slowing the mean; the ring weights are
            // not used here.
            velocityTotal += velocity * o;
        }
    }
    stencil.submerged = std::min(submerged, 1.0f);
    // With almost no liquid the mean stays zero instead of dividing by nearly nothing.
    if (occupancyTotal > 1e-6f)
        stencil.meanVelocity = VectorTransform(domainTM, ToPoint3(velocityTotal / occupancyTotal));
    return stencil;
}

float LiquidTurbulence(float timeSeconds, float period, const Point3& position, float size,
                       int seed) {
    constexpr float kTwoPi = 6.2831855f;
    const float inverseSize = 1.0f / std::max(size, 0.001f);
    const float angularRate = kTwoPi / std::max(period, 0.1f);
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const TurbulenceTerm& term = kTurbulenceTerms[i];
        // The seed shifts each term by a different amount, so the axes do not move in step: seed 0
        // gives shifts of 0, 2.3 and 4.6, seed 1 gives 1.7, 6.3 and 10.9.
        const float phase = DotProd(position, term.direction) * inverseSize +
                            angularRate * term.frequency * timeSeconds + 1.7f * float(seed) +
                            2.3f * float(i) * float(seed + 1);
        sum += term.amplitude * std::sin(phase);
    }
    return sum;
}

Point3 PushAcceleration(const LiquidForceSettings& settings, const LiquidStencil& stencil,
                        const Point3& position, const Point3& velocity) {
    const float f = settings.frameRate;
    const float s = stencil.submerged;
    const Point3 w = RelativeVelocity(settings, stencil, velocity);
    // One frame changes the velocity by k / f of the difference, so the cap of 0.9 f keeps a
    // strong drag from overshooting the liquid's speed. At 30 frames per second, full submersion
    // and drag 10, a third of the difference goes in each frame.
    const float k = std::min(s * settings.drag, 0.9f * f);
    Point3 a{k * w.x, k * w.y, s * settings.buoyancyAcceleration + k * w.z};
    // The factor 4 s (1 - s) is 1 at half submersion and 0 when fully in or out, so this damps
    // bobbing at the surface. It gets only what drag left of the 0.9 f limit, and nothing once
    // drag has reached it.
    const float q = std::min(settings.surfaceDamping * 4.0f * s * (1.0f - s), 0.9f * f - k);
    if (q > 0.0f)
        a.z += q * w.z;
    const float r = settings.objectRadius;
    // The radius term keeps a particle that drifts with the liquid slightly restless: at radius
    // 10, agitation 0.5 and full submersion it gives 15 units per second squared.
    const float amplitude = (2.0f * Length(w) + 3.0f * r) * s * settings.agitation;
    float noise[3];
    for (int j = 0; j < 3; ++j)
        noise[j] =
            LiquidTurbulence(settings.timeSeconds, settings.agitationPeriod, position, 4.0f * r, j);
    const Point3 total{a.x + amplitude * noise[0], a.y + amplitude * noise[1],
                       a.z + 0.3f * amplitude * noise[2]};
    return total / (f * f);
}

Point3 RotateSpin(const LiquidForceSettings& settings, const LiquidStencil& stencil,
                  const LiquidStencil* previous, const Point3& position, const Point3& velocity) {
    const float f = settings.frameRate;
    const float s = stencil.submerged;
    const float r = settings.objectRadius;
    const float h = settings.halfHeight;
    const float ringRadius = 0.5f * settings.cellSize + 1.5f * r;
    Point3 spin{0.0f, 0.0f, 0.0f};

    // The surface's tilt change since the previous liquid frame.
    if (previous != nullptr && settings.waveTilt > 0.0f && s < 0.999f &&
        previous->submerged > kLiquidForceMinSubmerged && previous->submerged < 0.999f) {
        // Occupancy difference times the column height 2h gives a height difference, and 2
        // ringRadius is the distance across. With h = 10 and a ring radius of 20 the gain is 0.5,
        // so a difference of 0.5 is a slope of 0.25, about 14 degrees.
        const float slopeGain = (2.0f * h) / (2.0f * ringRadius);
        float nowX, nowY, thenX, thenY;
        Tilts(stencil, slopeGain, nowX, nowY);
        Tilts(*previous, slopeGain, thenX, thenY);
        spin.x += (nowX - thenX) * f * settings.waveTilt;
        spin.y += (nowY - thenY) * f * settings.waveTilt;
    }

    // Half the curl of the liquid's velocity across the stencil.
    const float eddy = 0.5f * settings.eddySpin * s;
    auto sideMean = [&](int d) {
        return (stencil.pointVelocities[size_t(d)] + stencil.pointVelocities[size_t(4 + d)] +
                stencil.pointVelocities[size_t(8 + d)]) /
               3.0f;
    };
    auto ringMean = [&](int ring) {
        const size_t b = size_t(ring * 4);
        return (stencil.pointVelocities[b] + stencil.pointVelocities[b + 1] +
                stencil.pointVelocities[b + 2] + stencil.pointVelocities[b + 3]) /
               4.0f;
    };
    // A central difference: opposite sides lie two ring radii apart. The vertical one below spans
    // two half heights.
    const Point3 dx = (sideMean(kPlusX) - sideMean(kMinusX)) * (0.5f / ringRadius);
    const Point3 dy = (sideMean(kPlusY) - sideMean(kMinusY)) * (0.5f / ringRadius);
    const Point3 dz = (ringMean(2) - ringMean(0)) * (0.5f / h);
    // A body turning rigidly has a curl of twice its angular velocity, so the half in `eddy`
    // yields radians per second.
    spin.x += eddy * (dy.z - dz.y);
    spin.y += eddy * (dz.x - dx.z);
    spin.z += eddy * (dx.y - dy.x);

    // Rocking: the rate of change of the agitation noise.
    const float period = settings.agitationPeriod;
    // The noise is sampled 5% of a period to each side, so the slope fits slow and fast agitation
    // alike. Seeds 3 to 5 keep the rocking apart from the push noise, which uses 0 to 2.
    const float delta = 0.05f * period;
    float rate[3];
    for (int j = 0; j < 3; ++j) {
        const float ahead =
            LiquidTurbulence(settings.timeSeconds + delta, period, position, 4.0f * r, 3 + j);
        const float behind =
            LiquidTurbulence(settings.timeSeconds - delta, period, position, 4.0f * r, 3 + j);
        rate[j] = (ahead - behind) / (2.0f * delta);
    }
    const Point3 w = RelativeVelocity(settings, stencil, velocity);
    const float rocking = (Length(w) / (2.0f * r) + 1.0f) * settings.agitation * 0.25f * s;
    spin += Point3(rate[0], rate[1], 0.5f * rate[2]) * rocking;

    const float length = Length(spin);
    // Limits the spin to 3 radians per second and keeps its axis. The rotation damping multiplies
    // afterwards: at 1 and 30 frames per second the most is about 5.73 degrees per frame.
    if (length > 3.0f)
        spin = spin * (3.0f / length);
    return spin * (settings.rotationDamping * (57.29578f / f));
}
