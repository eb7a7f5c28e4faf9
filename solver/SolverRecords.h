#pragma once

// Records the solver shares byte for byte with the GPU backend's device
// buffers. Their layouts are part of the kernels' contract: every offset is
// checked below.

#include <cstddef>
#include <cstdint>

#include "solver/Vec3.h"

namespace df {

// One liquid particle; alive while position.x is finite.
struct Particle {
    Vec3 position;
    Vec3 velocity;
    // Colour channels hold an 8-bit value times 257; white by default.
    uint16_t r = 0xFFFF;
    uint16_t g = 0xFFFF;
    uint16_t b = 0xFFFF;
    uint16_t liquidId = 0;
};

enum WhitewaterType : uint8_t { kSpray = 0, kFoam = 1, kBubble = 2 };

// One spray, foam or bubble record; alive while 0 <= age < life.
struct WhitewaterParticle {
    Vec3 position;
    Vec3 velocity;
    float age = 0.0f;
    float life = 1.0f;
    uint8_t type = kSpray;
    // Liquid id of the particle that spawned it, capped at 255.
    uint8_t liquidId = 0;
    uint8_t reserved[2] = {0, 0};
};

// A collider triangle in domain space; velocity is the mean corner
// displacement per second since the previous frame.
struct ColliderTri {
    Vec3 a;
    Vec3 b;
    Vec3 c;
    Vec3 velocity;
};

// Holds viscous liquid inside its emitter (GPU step only).
struct PinVolume {
    Vec3 centre;
    Vec3 halfSize;
    Vec3 velocity;
    int32_t sphere = 0;
    Vec3 displacement;
};

// One path-follow space warp as the solver sees it in one frame.
struct PathFollowDesc {
    int32_t firstSeg = 0;
    int32_t segCount = 0;
    float range = 1.0f;
    float speed = 20.0f;
    float speedBoostPct = 0.0f;
    float speedBoostVarPct = 0.0f;
    float swirl = 0.0f;
    float swirlVarPct = 0.0f;
    int32_t swirlMode = 0;
    uint8_t rangeLimited = 0;
    uint8_t strongFollow = 0;
    uint8_t closed = 0;
    uint8_t reversed = 0;
};

// One segment of a path-follow path; dir is the unit direction of travel.
struct PathFollowSeg {
    Vec3 start;
    Vec3 end;
    Vec3 dir{0.0f, 0.0f, 1.0f};
};

static_assert(sizeof(Vec3) == 12);

static_assert(sizeof(Particle) == 32);
static_assert(offsetof(Particle, position) == 0);
static_assert(offsetof(Particle, velocity) == 12);
static_assert(offsetof(Particle, r) == 24);
static_assert(offsetof(Particle, g) == 26);
static_assert(offsetof(Particle, b) == 28);
static_assert(offsetof(Particle, liquidId) == 30);

static_assert(sizeof(WhitewaterParticle) == 36);
static_assert(offsetof(WhitewaterParticle, velocity) == 12);
static_assert(offsetof(WhitewaterParticle, age) == 24);
static_assert(offsetof(WhitewaterParticle, life) == 28);
static_assert(offsetof(WhitewaterParticle, type) == 32);
static_assert(offsetof(WhitewaterParticle, liquidId) == 33);

static_assert(sizeof(ColliderTri) == 48);
static_assert(offsetof(ColliderTri, b) == 12);
static_assert(offsetof(ColliderTri, c) == 24);
static_assert(offsetof(ColliderTri, velocity) == 36);

static_assert(sizeof(PinVolume) == 52);
static_assert(offsetof(PinVolume, halfSize) == 12);
static_assert(offsetof(PinVolume, velocity) == 24);
static_assert(offsetof(PinVolume, sphere) == 36);
static_assert(offsetof(PinVolume, displacement) == 40);

static_assert(sizeof(PathFollowDesc) == 40);
static_assert(offsetof(PathFollowDesc, segCount) == 4);
static_assert(offsetof(PathFollowDesc, range) == 8);
static_assert(offsetof(PathFollowDesc, speed) == 12);
static_assert(offsetof(PathFollowDesc, speedBoostPct) == 16);
static_assert(offsetof(PathFollowDesc, speedBoostVarPct) == 20);
static_assert(offsetof(PathFollowDesc, swirl) == 24);
static_assert(offsetof(PathFollowDesc, swirlVarPct) == 28);
static_assert(offsetof(PathFollowDesc, swirlMode) == 32);
static_assert(offsetof(PathFollowDesc, rangeLimited) == 36);
static_assert(offsetof(PathFollowDesc, strongFollow) == 37);
static_assert(offsetof(PathFollowDesc, closed) == 38);
static_assert(offsetof(PathFollowDesc, reversed) == 39);

static_assert(sizeof(PathFollowSeg) == 36);
static_assert(offsetof(PathFollowSeg, end) == 12);
static_assert(offsetof(PathFollowSeg, dir) == 24);

// The quiet NaN the solver writes into position.x to kill a particle.
inline constexpr uint32_t kDeadParticleBits = 0x7FC00000u;

// The CPU solver never holds more liquid particles than this.
inline constexpr size_t kMaxParticles = 8000000;

// How often the particle cap stopped the solver adding particles since it
// was initialised. The solver stops there whatever these say; they only let
// a run tell its user that the liquid is short of what was asked.
struct ParticleCapStops {
    // Substeps whose emission the cap cut, on the CPU or the device.
    uint64_t emission = 0;
    // Container and ocean fills the cap cut.
    uint64_t fills = 0;

    bool Any() const { return emission > 0 || fills > 0; }
};

// The whitewater list never holds more records than this.
inline constexpr size_t kMaxWhitewater = 250000;

}  // namespace df
