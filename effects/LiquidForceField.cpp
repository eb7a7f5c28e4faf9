// The force field of the liquid force: one set-up per time (parameters,
// liquid samplers, the domain transform), then per particle the stencil and
// the push or spin.

#include <algorithm>
#include <cmath>

#include "effects/ForceStats.h"
#include "effects/LiquidForce.h"
#include "effects/LiquidSamplerCache.h"
#include "simulator/SimulatorParamIds.h"

namespace {

// Floor division, also for negative times.
int64_t FloorDiv(int64_t a, int64_t b) {
    // C++ division rounds toward zero, so an inexact quotient with mixed signs is one too high.
    // For a = -1 and b = 160, q is 0 with remainder -1, and the result is -1.
    const int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The simulator node and block that `block`'s `simulator` names, when that
// node's base object is a liquid simulator with a block.
bool SimulatorOf(IParamBlock2* block, TimeValue t, INode*& node, IParamBlock2*& simulatorBlock) {
    // `node` is written before the checks, so it may be set even when the result is false; use the
    // outputs only on true.
    node = block->GetINode(kForceSimulator, t);
    if (node == nullptr || node->GetObjectRef() == nullptr)
        return false;
    Object* base = node->GetObjectRef()->FindBaseObject();
    if (base == nullptr || base->ClassID() != QK_LIQUID_SIMULATOR_CLASS_ID)
        return false;
    simulatorBlock = base->GetParamBlock(0);
    return simulatorBlock != nullptr;
}

}  // namespace

// Takes no lock itself; Force calls it while holding `mutex_`. The samplers are dropped first, so
// every early return leaves the field without liquid and Force then gives zero, unless the debug
// value is set.
void QKLiquidForceField::Setup(TimeValue t) {
    setUp_ = true;
    time_ = t;
    current_.reset();
    previous_.reset();
    sampledFrame_ = INT_MIN;
    if (owner == nullptr || owner->pblock2 == nullptr)
        return;
    IParamBlock2* own = owner->pblock2;
    LiquidForceSettings& s = settings_;
    const float f = float(std::max(GetFrameRate(), 1));
    s.frameRate = f;
    // The application counts 4800 ticks to the second, whatever the frame rate.
    s.timeSeconds = float(t) / 4800.0f;
    // The mode, the debug value and the three spin gains come from the force's own block, even
    // when the rest comes from a linked push force.
    s.mode = own->GetInt(kForceMode, t);
    s.debugRawZ = own->GetFloat(kForceDebugRawZ, t);
    s.waveTilt = std::max(own->GetFloat(kForceWaveTilt, t), 0.0f);
    s.eddySpin = std::max(own->GetFloat(kForceEddySpin, t), 0.0f);
    s.rotationDamping = std::max(own->GetFloat(kForceRotationDamping, t), 0.0f);

    IParamBlock2* source = LiquidForceSourceBlock(own, t);
    s.agitation = std::max(source->GetFloat(kForceAgitation, t), 0.0f);
    // The period is a divisor in the agitation noise, so it is kept away from zero.
    s.agitationPeriod = std::max(source->GetFloat(kForceAgitationPeriod, t), 0.1f);

    INode* simulator = nullptr;
    IParamBlock2* simulatorBlock = nullptr;
    if (!SimulatorOf(source, t, simulator, simulatorBlock))
        return;
    // At 160 ticks per frame, times 1 to 160 read liquid frame 0, time 161 reads frame 1 and time
    // 0 reads frame -1.
    const int64_t ticksPerFrame = std::max(GetTicksPerFrame(), 1);
    // Time (N - 1) * tpf + 1 .. N * tpf reads liquid frame N - 1: the liquid
    // of the frame a particle system steps toward is not there yet.
    const int frame = int(FloorDiv(int64_t(t) - 1, ticksPerFrame));
    current_ = GetLiquidSampler(simulator, simulatorBlock, frame);
    sampledFrame_ = frame;
    // An empty sampler is treated like a missing one, so later code needs to test only for null.
    // The frame number stays recorded for the statistics.
    if (current_ == nullptr || current_->Empty()) {
        current_.reset();
        return;
    }
    if (s.mode == kForceRotate) {
        // The earlier frame serves the tilt rate in Rotate mode only. Without it the other parts
        // of the spin still work.
        previous_ = GetLiquidSampler(simulator, simulatorBlock, frame - 1);
        if (previous_ != nullptr && previous_->Empty())
            previous_.reset();
    }
    // The transform is taken at the liquid frame's own time rather than at t, so a moving domain
    // matches its samples. The previous frame's sampler is looked up through this same transform.
    domainTM_ = simulator->GetObjectTM(TimeValue(int64_t(frame) * ticksPerFrame));
    inverseDomainTM_ = Inverse(domainTM_);

    const float liquidDensity = std::max(source->GetFloat(kForceLiquidDensity, t), 0.0f);
    const float objectDensity = std::max(source->GetFloat(kForceObjectDensity, t), 1.0f);
    // Gravity is given per frame squared and the settings hold per second squared. At 30 frames
    // per second a gravity of 1 becomes 900; with densities 1000 and 600 and buoyancy 100 the
    // acceleration is 1500.
    const float gravity = source->GetFloat(kForceTyflowGravity, t) * f * f;
    s.buoyancyAcceleration =
        source->GetFloat(kForceBuoyancy, t) * (liquidDensity / objectDensity) * gravity * 0.01f;
    s.drag = std::max(source->GetFloat(kForceDrag, t), 0.0f);
    s.surfaceDamping = std::max(source->GetFloat(kForceSurfaceDamping, t), 0.0f);
    s.objectRadius = std::max(source->GetFloat(kForceObjectRadius, t), 0.001f);
    const float halfHeight = source->GetFloat(kForceObjectHalfHeight, t);
    // A half height of 0 means the object is as tall as it is wide.
    s.halfHeight = halfHeight > 0.0f ? halfHeight : s.objectRadius;
    s.cellSize = std::max(simulatorBlock->GetFloat(kSimCellSize, 0), 0.001f);
}

Point3 QKLiquidForceField::Force(TimeValue t, const Point3& position, const Point3& velocity, int) {
    std::lock_guard lock(mutex_);
    // Set-up is repeated only when the time differs from the last one, so the particles of one
    // time share its cost.
    if (!setUp_ || t != time_)
        Setup(t);
    const LiquidForceSettings& s = settings_;
    if (!(s.debugRawZ == 0.0f))
        return Point3(0.0f, 0.0f, s.debugRawZ);

    Point3 result(0.0f, 0.0f, 0.0f);
    float submerged = 0.0f;
    if (current_ != nullptr) {
        // RotateSpin works out this radius again with the same formula to turn differences into
        // slopes, so both must change together. A cell size of 10 and an object radius of 10 give
        // 20.
        const float ringRadius = 0.5f * s.cellSize + 1.5f * s.objectRadius;
        const LiquidStencil stencil = SampleLiquidStencil(*current_, domainTM_, inverseDomainTM_,
                                                          position, s.halfHeight, ringRadius);
        submerged = stencil.submerged;
        if (submerged > kLiquidForceMinSubmerged) {
            if (s.mode == kForcePush) {
                result = PushAcceleration(s, stencil, position, velocity);
            } else {
                LiquidStencil before;
                // Only the wave tilt looks at the previous frame.
                const bool withBefore =
                    previous_ != nullptr && s.waveTilt > 0.0f && submerged < 0.999f;
                if (withBefore)
                    before = SampleLiquidStencil(*previous_, domainTM_, inverseDomainTM_, position,
                                                 s.halfHeight, ringRadius);
                result = RotateSpin(s, stencil, withBefore ? &before : nullptr, position, velocity);
            }
        }
    }
    if (ForceStatsEnabled())
        RecordForceStats(t, position, velocity, result, submerged, sampledFrame_,
                         current_ != nullptr ? current_->pointCount : 0);
    return result;
}

LiquidForceSettings QKLiquidForceField::Settings() {
    // Returns a copy made under the lock, so a set-up on another thread cannot change it halfway.
    std::lock_guard lock(mutex_);
    return settings_;
}

int QKLiquidForceField::SampledFrame() {
    std::lock_guard lock(mutex_);
    return sampledFrame_;
}
