// The host side of the wake simulator: the Froude scaling of a step's inputs,
// the hull's heading and extent, the grid's scrolling, and the quantisation
// of the device results into a WakeFrame.

#include "ocean/OceanWake.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "ocean/OceanFFT.h"
#include "ocean/OceanWakeDevice.h"
#include "ocean/OceanWakeMath.h"

namespace df {

namespace {

// A NaN passes through both comparisons unchanged, so callers that may meet one test with isfinite
// first.
float Clamp(float x, float lo, float hi) {
    return std::min(std::max(x, lo), hi);
}

// Running range of one coordinate over hull corners.
struct Range {
    // The inverted start makes the first Add set both ends. Until then lo and hi mean nothing, so
    // users look at count first.
    float lo = 1e30f;
    float hi = -1e30f;
    int32_t count = 0;

    void Add(float x) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        ++count;
    }
};

}  // namespace

// Rounds up to the next supported size and stops at 1024: 300 gives 512, and zero or a negative
// number gives 256.
int32_t WakeGridSize(int32_t resolution) {
    return resolution <= 256 ? 256 : (resolution <= 512 ? 512 : 1024);
}

// The result is finite and positive, which the divisions and square roots by the scale rely on.
float ClampWakeBoatScale(float boatScale) {
    return std::isfinite(boatScale) ? Clamp(boatScale, 0.03f, 15.0f) : 1.0f;
}

// A scale below 1 lengthens the simulated frame by 1/sqrt(s), so the substep count grows by the
// same factor to keep each substep short. Four iterations at scale 0.25 give 8 substeps. Scales
// above 1 keep the requested count, and the cap of 48 bites at very small scales: 12 iterations at
// 0.03 would want 70.
int32_t WakeSubstepCount(int32_t iterations, float boatScale) {
    const float s = ClampWakeBoatScale(boatScale);
    const float wanted =
        std::ceil(float(std::min(iterations, 12)) * std::max(1.0f / std::sqrt(s), 1.0f));
    return int32_t(Clamp(wanted, 2.0f, 48.0f));
}

// Expects triangles already in simulation units with the water at z = 0, as MakeWakeStepPlan
// prepares them. The heading comes first, because the extents are then measured along and across
// it.
WakeHullShape MakeWakeHullShape(const std::vector<ColliderTri>& hull, float boatX, float boatY) {
    WakeHullShape shape;
    if (hull.empty()) {
        return shape;
    }
    float sumX = 0.0f;
    float sumY = 0.0f;
    int32_t moving = 0;
    for (const ColliderTri& t : hull) {
        // The threshold is a squared speed, so triangles at 0.2 or slower are left out and do not
        // dilute the average. Each remaining triangle counts equally, whatever its area.
        if (t.velocity.x * t.velocity.x + t.velocity.y * t.velocity.y > 0.04f) {
            sumX += t.velocity.x;
            sumY += t.velocity.y;
            ++moving;
        }
    }
    if (moving > 0) {
        shape.velocityX = sumX / float(moving);
        shape.velocityY = sumY / float(moving);
        shape.speed =
            std::sqrt(shape.velocityX * shape.velocityX + shape.velocityY * shape.velocityY);
    }
    // Below this speed the direction is too uncertain, so the shape keeps its default heading. The
    // measured speed is still kept.
    if (shape.speed > 0.4f) {
        shape.cos = shape.velocityX / shape.speed;
        shape.sin = shape.velocityY / shape.speed;
    }

    Range along;
    Range across;
    Range alongNear;  // corners between 4 below and 2.5 above the water
    Range acrossNear;
    Range alongWet;  // corners between 4 below and 0.3 above the water
    for (const ColliderTri& t : hull) {
        for (const Vec3& corner : {t.a, t.b, t.c}) {
            float a = 0.0f;
            float c = 0.0f;
            WakeBoatFrame(corner.x, corner.y, boatX, boatY, shape.cos, shape.sin, a, c);
            along.Add(a);
            across.Add(c);
            if (corner.z >= -4.0f && corner.z <= 2.5f) {
                alongNear.Add(a);
                acrossNear.Add(c);
            }
            if (corner.z >= -4.0f && corner.z <= 0.3f) {
                alongWet.Add(a);
            }
        }
    }
    // The whole hull is the fallback when fewer than three corners lie near the water.
    float stern = along.lo;
    float end = along.hi;
    float width = across.hi - across.lo;
    shape.centreOffset = 0.5f * (across.lo + across.hi);
    if (alongNear.count >= 3) {
        // The stern is taken from wet corners where possible, so an overhang above the water does
        // not push it back. The forward end still uses the taller band.
        stern = alongWet.count >= 3 ? alongWet.lo : alongNear.lo;
        end = alongNear.hi;
        shape.centreOffset = 0.5f * (acrossNear.lo + acrossNear.hi);
        width = acrossNear.hi - acrossNear.lo;
    }
    shape.stern = stern;
    // These minimums keep tiny or degenerate hulls usable; the length is also a divisor in the
    // Froude number.
    shape.halfWidth = std::max(0.5f * width, 1.2f);
    shape.length = std::max(end - stern, 4.0f);
    return shape;
}

// Froude scaling: lengths shrink by s, velocities and times by sqrt(s), which leaves the Froude
// number unchanged. At unit scale 1 and s = 4, a 40 unit hull at speed 8 becomes 10 at speed 4,
// and both give about 0.40.
WakeStepPlan MakeWakeStepPlan(const OceanWakeSettings& settings, float oceanZ, float unitScale,
                              float frameDt, float boatX, float boatY,
                              const std::vector<ColliderTri>& hull) {
    WakeStepPlan plan;
    const float s = ClampWakeBoatScale(settings.boatScale);
    const float E = std::max(unitScale, 1e-6f) / s;
    const float V = std::sqrt(s) * E;
    const float L = E * oceanZ;
    plan.boatScale = s;
    plan.unitsPerSceneUnit = E;
    plan.velocityFactor = V;
    plan.oceanLevel = L;
    plan.boatX = E * boatX;
    plan.boatY = E * boatY;

    plan.triangles.reserve(hull.size());
    for (const ColliderTri& t : hull) {
        // Heights become relative to the ocean level, so a point at oceanZ lands on 0. Velocities
        // are scaled but never shifted.
        auto scaled = [E, L](const Vec3& p) { return Vec3(E * p.x, E * p.y, E * p.z - L); };
        plan.triangles.push_back({scaled(t.a), scaled(t.b), scaled(t.c), t.velocity * V});
    }
    plan.hull = MakeWakeHullShape(plan.triangles, plan.boatX, plan.boatY);

    const float U = plan.hull.speed;
    const float froude = U / std::sqrt(9.81f * plan.hull.length);
    // Fades from 1 at Froude number 0.22 to 0 at 0.52; a boat slower than 1 gets 0 as well.
    plan.displacementFactor =
        U < 1.0f ? 0.0f : 1.0f - WakeSmoothStep(Clamp((froude - 0.22f) / 0.3f, 0.0f, 1.0f));
    plan.waveSpeed = Clamp(0.36f * U, 3.0f, 7.0f);
    const float strength = settings.waveStrength;
    // Saturates with growing strength: 1 gives 0.78, 10 gives 2.63, and the limit is 1 / 0.28,
    // about 3.57.
    plan.strengthSaturation = strength / (0.28f * strength + 1.0f);
    plan.scaleFactor = Clamp(s, 1.0f, 3.0f);
    plan.speedFactor = std::min(std::max(U / 12.9f, 0.25f), 1.0f);

    plan.propellers = settings.propellers;
    // The count is limited to the four array slots. The loop below scales all four, used or not.
    plan.propellers.count = std::min(std::max(settings.propellers.count, 0), 4);
    for (int32_t k = 0; k < 4; ++k) {
        plan.propellers.x[k] *= E;
        plan.propellers.y[k] *= E;
        plan.propellers.radius[k] *= E;
        plan.propellers.z[k] = plan.propellers.z[k] * E - L;
    }

    // At scale 4 a frame of 1/24 s becomes 1/48 s of simulated time.
    plan.frameStep = std::max(frameDt, 1e-4f) / std::sqrt(s);
    plan.substeps = WakeSubstepCount(settings.iterations, s);
    // The floor is applied again because dividing by sqrt(s) can bring the step back under 1e-4.
    plan.substepDt = std::max(plan.frameStep, 1e-4f) / float(plan.substeps);
    return plan;
}

// Each input grid must hold n * n values. Heights and depths are stored relative to their own
// peak, and the peak travels with the frame as its scale.
void QuantiseWakeGrids(int32_t n, float originX, float originY, float size, float E,
                       const std::vector<float>& height, const std::vector<float>& foam,
                       const std::vector<float>& hullMask, const std::vector<float>& hullDepth,
                       WakeFrame& out) {
    const size_t cells = size_t(n) * size_t(n);
    // The small starting peaks keep a flat grid from dividing by zero, and fmax skips NaN values.
    float heightMax = 1e-4f;
    for (float h : height) {
        heightMax = std::fmax(heightMax, std::fabs(h));
    }
    float depthMax = 0.25f;
    for (float d : hullDepth) {
        depthMax = std::fmax(depthMax, d);
    }
    // Simulation lengths return to scene units: a size of 100 at E = 0.25 is written as 400.
    const float inverseE = 1.0f / E;
    out.n = n;
    out.originX = originX * inverseE;
    out.originY = originY * inverseE;
    out.size = size * inverseE;
    out.heightScale = heightMax * inverseE;
    out.depthScale = depthMax * inverseE;
    out.heights.resize(cells);
    out.foam.resize(cells);
    out.hullMask.resize(cells);
    out.hullDepth.resize(cells);
    for (size_t c = 0; c < cells; ++c) {
        out.heights[c] = QuantiseWakeHeight(height[c], heightMax);
        out.foam[c] = QuantiseWakeByte(foam[c]);
        out.hullMask[c] = QuantiseWakeByte(hullMask[c]);
        out.hullDepth[c] = QuantiseWakeByte(hullDepth[c] / depthMax);
    }
}

OceanWakeSim::OceanWakeSim() : device_(new WakeDeviceState) {}

OceanWakeSim::~OceanWakeSim() {
    // Must precede the delete, since it works on the state device_ points to.
    ReleaseGpu();
    delete device_;
}

// Leaves the grid size and the initialised flag alone, so a following Step delivers flat frames of
// full size.
void OceanWakeSim::ReleaseDevice() {
    ReleaseWakeDevice(*device_);
    device_->stagingHeight = {};
    device_->stagingFoam = {};
    device_->stagingHullMask = {};
    device_->stagingHullDepth = {};
    device_->hostParticles = {};
    gpuActive_ = false;
}

// Also forgets the set-up, so the next Step runs Init again.
void OceanWakeSim::ReleaseGpu() {
    ReleaseDevice();
    n_ = 0;
    initialised_ = false;
}

int32_t OceanWakeSim::ParticleCount() const {
    return device_->count;
}

int32_t OceanWakeSim::ParticleCapacity() const {
    return device_->capacity;
}

// Succeeds without a usable device too, because Step then falls back to flat frames. Resolution
// and domain size are read only here; a change needs a new Init.
bool OceanWakeSim::Init(const OceanWakeSettings& settings, float unitScale, float boatX,
                        float boatY) {
    ReleaseGpu();
    n_ = WakeGridSize(settings.resolution);
    // The domain is measured in simulation metres, so 100 at boat scale 2 covers 200 m of the
    // scene.
    size_ = std::max(settings.domainSize, 20.0f);
    cellSize_ = size_ / float(n_);
    const float E = std::max(unitScale, 1e-6f) / ClampWakeBoatScale(settings.boatScale);
    originX_ = E * boatX - 0.5f * size_;
    originY_ = E * boatY - 0.5f * size_;
    offsetX_ = 0.0f;
    offsetY_ = 0.0f;
    hasOffset_ = false;
    // A failed set-up frees what it made but keeps the grid size, so the
    // flat frames that follow are whole frames.
    gpuActive_ =
        WakeDeviceAvailable() && SetUpWakeDevice(*device_, n_, settings.whitewaterCapacity);
    initialised_ = true;
    firstStep_ = true;
    return true;
}

void OceanWakeSim::FlatFrame(float E, WakeFrame& out) const {
    const size_t cells = size_t(n_) * size_t(n_);
    const float inverseE = 1.0f / E;
    // Starting from an empty frame drops particles left in out by an earlier step.
    out = WakeFrame{};
    out.n = n_;
    out.originX = originX_ * inverseE;
    out.originY = originY_ * inverseE;
    out.size = size_ * inverseE;
    out.heightScale = 1.0f;
    out.depthScale = 100.0f;
    out.heights.assign(cells, 0);
    out.foam.assign(cells, 0);
    out.hullMask.assign(cells, 0);
    out.hullDepth.assign(cells, 0);
}

// Plans the step, scrolls the grid, runs the device and packs its results. A false return means
// the device step failed, and out is then untouched.
bool OceanWakeSim::Step(const OceanWakeSettings& settings, const OceanSpectrum& spectrum,
                        float oceanZ, float unitScale, float frameDt, float boatX, float boatY,
                        const std::vector<ColliderTri>& hull, uint32_t seed, WakeFrame& out) {
    if (!initialised_) {
        Init(settings, unitScale, boatX, boatY);
    }
    const WakeStepPlan plan =
        MakeWakeStepPlan(settings, oceanZ, unitScale, frameDt, boatX, boatY, hull);
    const float E = plan.unitsPerSceneUnit;
    const WakeHullShape& shape = plan.hull;

    // Look a little behind a moving boat, smoothly.
    float targetX = 0.0f;
    float targetY = 0.0f;
    // The reach grows to 0.24 of the domain at speed 3, so a 100 m grid is centred up to 24 m
    // behind the boat and holds more of its wake.
    if (shape.speed > 0.4f) {
        const float reach =
            WakeSmoothStep(Clamp((shape.speed - 0.4f) / 2.6f, 0.0f, 1.0f)) * 0.24f * size_;
        targetX = -shape.cos * reach;
        targetY = -shape.sin * reach;
    }
    if (hasOffset_) {
        // Eases towards the target by a share of the gap: a step of 1/24 s closes 6.25 % of it.
        // The first step jumps there directly.
        const float k = Clamp(1.5f * plan.frameStep, 0.05f, 1.0f);
        offsetX_ += (targetX - offsetX_) * k;
        offsetY_ += (targetY - offsetY_) * k;
    } else {
        offsetX_ = targetX;
        offsetY_ = targetY;
        hasOffset_ = true;
    }

    // Follow the boat by whole cells.
    const float scrollX = std::round((plan.boatX + offsetX_ - 0.5f * size_ - originX_) / cellSize_);
    const float scrollY = std::round((plan.boatY + offsetY_ - 0.5f * size_ - originY_) / cellSize_);
    // Converting a non-finite or out-of-range float to an integer is undefined, hence the test and
    // the limit.
    const int32_t dx = std::isfinite(scrollX) ? int32_t(Clamp(scrollX, -1e9f, 1e9f)) : 0;
    const int32_t dy = std::isfinite(scrollY) ? int32_t(Clamp(scrollY, -1e9f, 1e9f)) : 0;
    // Whole cells let the grid contents shift without resampling. With 0.25 m cells a 0.6 m move
    // scrolls two cells, and the remaining 0.1 m counts in the next step.
    originX_ += float(dx) * cellSize_;
    originY_ += float(dy) * cellSize_;

    if (!gpuActive_) {
        FlatFrame(E, out);
        return true;
    }

    WakeDeviceStepInputs in;
    in.plan = &plan;
    in.settings = &settings;
    const float s = plan.boatScale;
    in.view = spectrum.GetGPUView(E);
    // The tiles shrink by s like the hull, and the inverse grows to stay the reciprocal: at s = 4,
    // a tile of 40 becomes 10 and 0.025 becomes 0.1.
    for (int32_t c = 0; c < 3; ++c) {
        in.view.tileSize[c] /= s;
        in.view.inverseTileSize[c] *= s;
    }
    in.view.heightGain = 1.0f / s;
    in.view.velocityGain = 1.0f / std::sqrt(s);
    in.originX = originX_;
    in.originY = originY_;
    in.cellSize = cellSize_;
    in.size = size_;
    in.scrollX = dx;
    in.scrollY = dy;
    in.seedImmersion = firstStep_;
    in.seed = seed;
    // Cleared before the run, so a failed first step does not request seeding again.
    firstStep_ = false;
    WakeDeviceState& device = *device_;
    if (!RunWakeDeviceStep(device, in)) {
        return false;
    }

    // Live particles go out; the device buffer is compacted only when many
    // are dead or it is nearly full.
    out = WakeFrame{};
    out.particles.reserve(device.hostParticles.size());
    for (const WhitewaterParticle& p : device.hostParticles) {
        // A negative age marks a dead particle.
        if (p.age >= 0.0f && std::isfinite(p.position.x)) {
            out.particles.push_back(p);
        }
    }
    const size_t downloaded = device.hostParticles.size();
    // Compacts when under 85 % are alive, so 849 of 1000 triggers it and 850 does not, or when at
    // most 2048 slots remain.
    if (device.capacity > 0 &&
        (out.particles.size() * 100 < downloaded * 85 || device.count >= device.capacity - 2048)) {
        ReplaceWakeParticles(device, out.particles);
    }
    // Velocities change from per simulated second to per scene second: at s = 4, a velocity of 4
    // becomes 2. This must follow the compaction, which hands the device its own unscaled
    // velocities.
    const float timeFactor = std::sqrt(s);
    if (timeFactor != 1.0f) {
        for (WhitewaterParticle& p : out.particles) {
            p.velocity = p.velocity / timeFactor;
        }
    }
    QuantiseWakeGrids(n_, originX_, originY_, size_, E, device.stagingHeight, device.stagingFoam,
                      device.stagingHullMask, device.stagingHullDepth, out);
    return true;
}

}  // namespace df
