// Whitewater kernels: advection, emission and compaction of the device's
// spray, foam and bubble records. Their c_tune receives every tuning upload,
// though none of them reads it.

#include "gpu/Whitewater.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "gpu/BackendColliders.h"
#include "gpu/BlockOffsets.h"
#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/ParticleEmission.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "gpu/WhitewaterRules.h"
#include "solver/PathFollowForce.h"

namespace df {

namespace {

__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;

using whitewater::Clamp;
using whitewater::Draws;
using whitewater::Space;
using whitewater::StepsFor;

// A record lives while 0 <= age < life.
DF_HOST_DEVICE inline bool AliveRecord(const WhitewaterParticle& record) {
    return record.age >= 0.0f && record.age < record.life;
}

__device__ inline void KillRecord(WhitewaterParticle& record, int* deadCounter) {
    record.age = -1.0f;
    if (deadCounter != nullptr) {
        atomicAdd(deadCounter, 1);
    }
}

// A counter that other threads of the launch raise atomically.
__device__ inline int LoadCounter(const int* counter) {
#if DF_EMULATED_CUDA
    return cuda_emulation::Atomic(const_cast<int*>(counter)).load(std::memory_order_relaxed);
#else
    return *static_cast<const volatile int*>(counter);
#endif
}

__device__ inline Space KernelSpace(int nx, int ny, int nz, float dx, float inverseDx, float ox,
                                    float oy, float oz, bool closedX, bool closedY,
                                    bool closedBottom, bool closedTop, float xmin, float xmax,
                                    float ymin, float ymax, float zmin, float zmax,
                                    const unsigned char* cellTypes, const float* u, const float* v,
                                    const float* w) {
    Space space;
    space.domain = MakeAdvectionDomain(GridShape{nx, ny, nz, dx, Vec3(ox, oy, oz)}, closedX,
                                       closedY, closedBottom, closedTop);
    space.domain.lo = Vec3(xmin, ymin, zmin);
    space.domain.hi = Vec3(xmax, ymax, zmax);
    space.inverseDx = inverseDx;
    space.cellType = cellTypes;
    space.u = u;
    space.v = v;
    space.w = w;
    return space;
}

// Thick liquid carries its bubbles: they move with the grid (with a slight
// rise) and die outside the liquid. False when the record died.
__device__ inline bool AdvectViscous(const Space& space, float dt, float g, const Vec3& up, Vec3& p,
                                     Vec3& v) {
    if (!space.FluidAt(p)) {
        return false;
    }
    v = space.GridVelocity(p) + up * (0.002f * g);
    p = p + v * dt;
    return !space.Exits(p) && !space.InWallLayer(p) && !space.SolidAt(p);
}

// The behaviour of the record's type for one substep; sets the type the
// record leaves with.
__device__ inline void ApplyTypeRule(const Space& space, float dt, float g, const Vec3& down,
                                     float age, float phi, uint8_t& type, const Vec3& p, Vec3& v) {
    const float dx = space.Grid().dx;
    const Vec3 up = -down;
    const bool f0 = space.FluidAt(p);
    const uint8_t f1 = space.TypeAt(p + up * dx);
    const int32_t above = (f1 == kFluidCell) + space.FluidAt(p + up * (2.0f * dx)) +
                          space.FluidAt(p + up * (3.0f * dx));
    uint8_t acting = type;
    if (acting == kFoam && above > 1) {
        acting = kBubble;
    }
    const float spread = dx > 0.0001f ? dx : 0.0001f;
    const float x = p.x / spread, y = p.y / spread, z = p.z / spread;
    if (acting == kSpray) {
        v = (v + down * (g * dt)) * expf(-0.5f * dt);
        if (age > 0.05f && f0) {
            type = f1 == kFluidCell ? kBubble : kFoam;
        } else {
            type = age > 0.05f && above > 1 ? kBubble : kSpray;
        }
    } else if (acting == kFoam) {
        const bool riding =
            f0 || space.FluidAt(p - up * (0.5f * dx)) || space.FluidAt(p + up * (0.5f * dx));
        if (riding) {
            const Vec3 vg = space.GridVelocity(p);
            v = vg + (v - vg) * expf(-16.0f * dt);
            const float rise = Dot(v, up);
            if (rise > 0.0f) {
                v -= up * (0.85f * rise);
            }
            const float a = 0.02f * g * dt * Clamp(Length(vg) / (10.0f * dx), 0.0f, 1.0f);
            v.x += a * sinf(phi + 7.3f * age + 1.31f * y) * cosf(0.89f * x - phi);
            v.y += a * sinf(8.1f * age + 1.47f * x - 1.23f * phi) * cosf(0.93f * y + phi);
        } else {
            v = (v + down * (g * dt)) * expf(-3.0f * dt);
        }
        type = kFoam;
    } else {
        const Vec3 vg = space.GridVelocity(p);
        v = vg + (v - vg) * expf(-9.0f * dt) + up * (0.16f * g * dt);
        const float a = 0.45f * g * dt * Clamp(Length(vg) / (10.0f * dx), 0.0f, 1.0f);
        v.x += a * sinf(phi + 9.7f * age + 1.43f * y) * cosf(1.17f * z - 0.83f * x);
        v.y += a * sinf(10.9f * age + 1.51f * x - 1.37f * phi) * cosf(1.29f * z + 0.79f * y);
        if ((f0 && f1 != kAirCell) || above > 1) {
            type = kBubble;
        } else {
            v -= up * (0.8f * Dot(v, up));
            type = kFoam;
        }
    }
}

// A closed side pair on one axis: a coordinate beyond either wall is put
// back on it, and the velocity into that wall is scaled by the restitution.
__device__ inline void BounceBetween(float& q, float& v, float lo, float hi, float restitution) {
    if (q < lo) {
        q = lo;
        v = v < 0.0f ? v * restitution : v;
    }
    if (q > hi) {
        q = hi;
        v = v > 0.0f ? v * restitution : v;
    }
}

// One sub-step of a record's move: the closed sides stop or bounce it, a
// blocked cell makes it slide along the free axes, the colliders push it
// out. False when the record died; `stuck` when it could not move at all.
__device__ inline bool MoveOnce(const Space& space, const ColliderSet& set, float h,
                                float restitution, float margin, float lookBack, Vec3& p, Vec3& v,
                                bool& stuck) {
    const AdvectionDomain& d = space.domain;
    Vec3 q = p + v * h;
    if (d.closedX) {
        BounceBetween(q.x, v.x, d.lo.x, d.hi.x, restitution);
    }
    if (d.closedY) {
        BounceBetween(q.y, v.y, d.lo.y, d.hi.y, restitution);
    }
    if (d.closedBottom && q.z < d.lo.z) {
        q.z = d.lo.z;
        v.z = v.z < 0.0f ? 0.0f : v.z;
    }
    if (d.closedTop && q.z > d.hi.z) {
        q.z = d.hi.z;
        v.z = v.z > 0.0f ? -0.2f * v.z : v.z;
    }
    if (space.Exits(q)) {
        return false;
    }
    const bool solidsBlock = set.triangleCount == 0;
    if (BlockedPoint(d, space.cellType, q, true, solidsBlock)) {
        const Vec3 slides[3] = {Vec3(q.x, p.y, p.z), Vec3(p.x, q.y, p.z), Vec3(p.x, p.y, q.z)};
        int32_t axis = 0;
        while (axis < 3 && BlockedPoint(d, space.cellType, slides[axis], true, solidsBlock)) {
            ++axis;
        }
        if (axis == 3) {
            v *= 0.7f;
            stuck = true;
            return true;
        }
        q = slides[axis];
        v.x *= axis == 0 ? 1.0f : 0.92f;
        v.y *= axis == 1 ? 1.0f : 0.92f;
        v.z *= axis == 2 ? 1.0f : 0.92f;
    }
    if (set.HasLists()) {
        whitewater::ResolveColliders(set, space.Grid(), p, q, margin, lookBack, v);
    }
    q = space.BoxClamp(q);
    if (space.Exits(q)) {
        return false;
    }
    p = q;
    return true;
}

}  // namespace

__global__ void kAdvectWhitewater(
    int n, WhitewaterParticle* records, int nx, int ny, int nz, float dx, float inverseDx, float ox,
    float oy, float oz, float dt, float g, float gx, float gy, float gz, bool closedX, bool closedY,
    bool closedBottom, bool closedTop, float xmin, float xmax, float ymin, float ymax, float zmin,
    float zmax, const float* u, const float* v, const float* w, const unsigned char* cellTypes,
    int triangleCount, const ColliderTri* triangles, const unsigned int* cellTriangleOffsets,
    const int* cellTriangleList, int pathDescriptorCount, const PathFollowDesc* pathDescriptors,
    const PathFollowSeg* pathSegments, int* deadCounter, float colliderStepTime,
    float largestColliderStep, bool viscous) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n)) {
        return;
    }
    WhitewaterParticle& record = records[index];
    if (!(record.age >= 0.0f)) {
        return;
    }
    const float age = record.age + dt;
    if (age >= record.life) {
        KillRecord(record, deadCounter);
        return;
    }
    const Space space =
        KernelSpace(nx, ny, nz, dx, inverseDx, ox, oy, oz, closedX, closedY, closedBottom,
                    closedTop, xmin, xmax, ymin, ymax, zmin, zmax, cellTypes, u, v, w);
    const Vec3 down(gx, gy, gz);
    Vec3 p = record.position;
    Vec3 velocity = record.velocity;
    if (viscous) {
        if (!AdvectViscous(space, dt, g, -down, p, velocity)) {
            KillRecord(record, deadCounter);
            return;
        }
        record.position = p;
        record.velocity = velocity;
        record.age = age;
        record.type = kBubble;
        return;
    }
    uint8_t type = record.type;
    ApplyTypeRule(space, dt, g, down, age, whitewater::WobblePhase(record.life), type, p, velocity);
    if (pathDescriptorCount >= 1 && pathDescriptors != nullptr && pathSegments != nullptr) {
        velocity += PathFollowAcceleration(p, velocity, uint32_t(index), pathDescriptors,
                                           pathDescriptorCount, pathSegments, INT64_MAX, down * g) *
                    dt;
    }
    if (space.Exits(p)) {
        KillRecord(record, deadCounter);
        return;
    }
    const ColliderSet set{triangleCount, triangles, cellTriangleOffsets, cellTriangleList};
    const int32_t steps = StepsFor(Length(velocity) * dt, 0.35f * dx, 32);
    const float h = dt / float(steps);
    const float restitution = type == kFoam ? 0.0f : -0.2f;
    const bool collidersMove = colliderStepTime > 0.0f;
    for (int32_t s = 0; s < steps; ++s) {
        const bool first = s == 0 && collidersMove;
        const float margin = 0.24f * dx + (first ? largestColliderStep : 0.0f);
        bool stuck = false;
        if (!MoveOnce(space, set, h, restitution, margin, first ? colliderStepTime : 0.0f, p,
                      velocity, stuck)) {
            KillRecord(record, deadCounter);
            return;
        }
        if (stuck) {
            break;
        }
    }
    if (space.Exits(p) || space.InWallLayer(p) || (triangleCount == 0 && space.SolidAt(p))) {
        KillRecord(record, deadCounter);
        return;
    }
    record.position = p;
    record.velocity = velocity;
    record.age = age;
    record.type = type;
}

__global__ void kEmitWhitewater(
    int threadCount, unsigned long long firstParticle, unsigned long long stride, int particleCount,
    const Particle* particles, int nx, int ny, int nz, float dx, float inverseDx, float ox,
    float oy, float oz, float frameDt, float rate, float life, float unitScale, float gx, float gy,
    float gz, bool closedX, bool closedY, bool closedBottom, bool closedTop, float xmin, float xmax,
    float ymin, float ymax, float zmin, float zmax, unsigned int seed, const float* u,
    const float* v, const float* w, const unsigned char* cellTypes, const float* colliderDistance,
    const Vec3* colliderVelocity, int triangleCount, const ColliderTri* triangles,
    const unsigned int* cellTriangleOffsets, const int* cellTriangleList, int cap,
    int* recordCounter, WhitewaterParticle* records, bool viscous) {
    const uint64_t thread = ThreadItem();
    if (thread >= uint64_t(threadCount) || LoadCounter(recordCounter) >= cap) {
        return;
    }
    const uint64_t index = firstParticle + thread * stride;
    if (index >= uint64_t(particleCount)) {
        return;
    }
    const Particle& particle = particles[index];
    const Vec3 p = particle.position;
    const Vec3 pv = particle.velocity;
    if (!IsFinite(p)) {
        return;
    }
    const Space space =
        KernelSpace(nx, ny, nz, dx, inverseDx, ox, oy, oz, closedX, closedY, closedBottom,
                    closedTop, xmin, xmax, ymin, ymax, zmin, zmax, cellTypes, u, v, w);
    const GridShape& grid = space.Grid();
    const FloorCell c = space.CellOf(p);
    const bool inside = InsideGrid(grid, c.i, c.j, c.k);
    const Vec3 down(gx, gy, gz);
    const float metre = 1.0f / fmaxf(unitScale, 0.00001f);

    WhitewaterParticle made;
    made.liquidId = uint8_t(particle.liquidId < 255 ? particle.liquidId : 255);
    if (viscous) {
        Draws draws(index, whitewater::kViscousMultiplier, whitewater::kViscousExtra, seed);
        if (c.i < 1 || c.j < 1 || c.k < 1 || c.i > nx - 2 || c.j > ny - 2 || c.k > nz - 2) {
            return;
        }
        const int32_t around[7][3] = {{0, 0, 0},  {1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                      {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const auto& o : around) {
            if (cellTypes[grid.Cell(c.i + o[0], c.j + o[1], c.k + o[2])] != kFluidCell) {
                return;
            }
        }
        if (Length(pv) < 0.5f * dx || !(draws.Current() < Clamp(0.004f * rate, 0.0f, 0.2f))) {
            return;
        }
        const float jx = draws.Next(), jy = draws.Next(), jz = draws.Next();
        made.position = p + Vec3(jx - 0.5f, jy - 0.5f, jz - 0.5f) * (0.4f * dx);
        made.velocity = pv;
        made.life = 4.0f * life * (0.7f + 0.6f * draws.Next());
        made.type = kBubble;
    } else {
        Draws draws(index, whitewater::kOrdinaryMultiplier, whitewater::kOrdinaryExtra, seed);
        if (inside && cellTypes[grid.Cell(c.i, c.j, c.k)] == kSolidCell) {
            return;
        }
        // Contact survey over the particle's cell and its six face neighbours.
        const bool colliderInfo = triangleCount > 0 && colliderDistance != nullptr;
        float hardest = -1.0f;
        Vec3 carrier;
        bool wallContact = false;
        const Vec3 probes[7] = {p,
                                p + Vec3(dx, 0.0f, 0.0f),
                                p - Vec3(dx, 0.0f, 0.0f),
                                p + Vec3(0.0f, dx, 0.0f),
                                p - Vec3(0.0f, dx, 0.0f),
                                p + Vec3(0.0f, 0.0f, dx),
                                p - Vec3(0.0f, 0.0f, dx)};
        for (const Vec3& probe : probes) {
            const FloorCell pc = space.CellOf(probe);
            if (!InsideGrid(grid, pc.i, pc.j, pc.k)) {
                continue;
            }
            const int64_t cell = grid.Cell(pc.i, pc.j, pc.k);
            if (colliderInfo && colliderDistance[cell] <= 1.25f * dx) {
                const Vec3 vc = colliderVelocity != nullptr ? colliderVelocity[cell] : Vec3();
                const float relative = Length(pv - vc);
                if (relative > hardest) {
                    hardest = relative;
                    carrier = vc;
                }
            } else if (cellTypes[cell] == kSolidCell) {
                wallContact = true;
            }
        }
        const bool colliderContact = hardest >= 0.0f;
        const Vec3 vg = space.GridVelocity(p);
        const bool impact = colliderContact && hardest > 0.75f * metre;
        float speed = 0.0f, threshold = 0.0f, gain = 0.0f, cap = 0.0f;
        Vec3 base;
        if (impact) {
            speed = hardest;
            threshold = 0.75f * metre;
            gain = 0.05f;
            cap = 0.35f;
            base = pv * 0.6f + carrier * 0.4f;
        } else {
            if (wallContact && !colliderContact) {
                return;
            }
            if (Length(vg) < 1.2f * metre) {
                return;
            }
            speed = Length(pv - vg);
            threshold = 0.85f * metre;
            if (!(speed > threshold)) {
                return;
            }
            gain = 0.035f;
            cap = 0.25f;
            base = pv * 0.7f + vg * 0.3f;
            carrier = Vec3();
        }
        const float chance =
            Clamp(gain * (speed - threshold) / fmaxf(threshold, 0.0001f) * rate, 0.0f, cap);
        if (!(draws.Current() < chance)) {
            return;
        }
        const float r1 = draws.Next(), r2 = draws.Next(), r3 = draws.Next(), r4 = draws.Next();
        Vec3 q = p + base * (r1 * frameDt) + Vec3(r2 - 0.5f, r3 - 0.5f, r4 - 0.5f) * dx;
        q = space.BoxClamp(q);
        if (space.Exits(q)) {
            return;
        }
        if (triangleCount > 0) {
            const ColliderSet set{triangleCount, triangles, cellTriangleOffsets, cellTriangleList};
            const int32_t steps = StepsFor(Length(q - p), 0.35f * dx, 16);
            const Vec3 step = (q - p) / float(steps);
            Vec3 at = p;
            for (int32_t s = 0; s < steps; ++s) {
                const Vec3 from = at;
                at = space.BoxClamp(at + step);
                if (space.Exits(at)) {
                    return;
                }
                if (set.HasLists()) {
                    whitewater::ResolveColliders(set, grid, from, at, 0.24f * dx, 0.0f, base);
                    at = space.BoxClamp(at);
                    if (space.Exits(at)) {
                        return;
                    }
                }
            }
            q = at;
        } else if (space.SolidAt(q)) {
            const float sx = draws.Next(), sy = draws.Next(), sz = draws.Next();
            q = space.BoxClamp(p + Vec3(sx - 0.5f, sy - 0.5f, sz - 0.5f) * (0.5f * dx));
            if (space.Exits(q) || space.SolidAt(q)) {
                return;
            }
        }
        const float lifeFactor = 0.6f + 0.8f * draws.Next();
        const bool submerged = space.FluidAt(p - down * dx);
        uint8_t type = kFoam;
        if (impact) {
            if (submerged) {
                type = speed > 1.0875f * metre && draws.Next() < 0.25f ? kFoam : kBubble;
            } else {
                type = pv.z - carrier.z <= 0.3f * metre || speed <= 1.2f * metre ? kFoam : kSpray;
            }
        } else if (submerged) {
            type = kBubble;
        } else {
            type = pv.z <= 0.24f * metre || Length(pv) <= 1.2f * metre ? kFoam : kSpray;
        }
        made.position = q;
        made.velocity = base;
        made.life = lifeFactor * life;
        made.type = type;
    }
    made.age = 0.0f;
    const int slot = atomicAdd(recordCounter, 1);
    if (slot < 0 || slot >= cap) {
        return;
    }
    records[slot] = made;
}

__global__ void kCountAliveWWBlocks(int n, const WhitewaterParticle* records,
                                    unsigned int* blockCounts) {
    __shared__ unsigned int alive;
    if (threadIdx.x == 0) {
        alive = 0;
    }
    __syncthreads();
    const uint64_t index = ThreadItem();
    if (index < uint64_t(n) && AliveRecord(records[index])) {
        atomicAdd(&alive, 1u);
    }
    __syncthreads();
    if (threadIdx.x == 0) {
        blockCounts[blockIdx.x] = alive;
    }
}

__global__ void kScatterAliveWW(int n, const WhitewaterParticle* records,
                                const unsigned int* blockOffsets, WhitewaterParticle* destination) {
    __shared__ unsigned int taken;
    if (threadIdx.x == 0) {
        taken = 0;
    }
    __syncthreads();
    const uint64_t index = ThreadItem();
    if (index < uint64_t(n) && AliveRecord(records[index])) {
        destination[blockOffsets[blockIdx.x] + atomicAdd(&taken, 1u)] = records[index];
    }
}

int UploadWhitewaterTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadWhitewaterTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

namespace {

bool Launched() {
    return cudaGetLastError() == cudaSuccess;
}

}  // namespace

WhitewaterBox WhitewaterBounds(int32_t nx, int32_t ny, int32_t nz, float dx, Vec3 origin,
                               const ClosedSides& sides, Vec3 domainSize) {
    const float e = 1.25f * dx;
    const float s = 0.25f * dx;
    const Vec3 top = origin + Vec3(float(nx), float(ny), float(nz)) * dx;
    const float hx = 0.5f * domainSize.x;
    const float hy = 0.5f * domainSize.y;
    auto larger = [](float a, float b) { return a > b ? a : b; };
    auto smaller = [](float a, float b) { return a < b ? a : b; };
    WhitewaterBox box;
    box.lo.x = larger(-hx + (sides.closedX ? s : 0.0f), origin.x + (sides.closedX ? e : 0.0f));
    box.hi.x = smaller(hx - (sides.closedX ? s : 0.0f), top.x - (sides.closedX ? e : 0.0f));
    box.lo.y = larger(-hy + (sides.closedY ? s : 0.0f), origin.y + (sides.closedY ? e : 0.0f));
    box.hi.y = smaller(hy - (sides.closedY ? s : 0.0f), top.y - (sides.closedY ? e : 0.0f));
    box.lo.z = larger(sides.closedBottom ? s : 0.0f, origin.z + (sides.closedBottom ? e : 0.0f));
    box.hi.z =
        smaller(domainSize.z - (sides.closedTop ? s : 0.0f), top.z - (sides.closedTop ? e : 0.0f));
    return box;
}

bool GpuUploadWhitewater(GpuBackend& b, const std::vector<WhitewaterParticle>& host,
                         bool reupload) {
    bool upload = reupload || b.whitewater == nullptr || host.size() != b.whitewaterCount;
    if (b.whitewater == nullptr || b.whitewaterCapacity < kDeviceWhitewaterCapacity) {
        FreeDeviceArray(b.whitewater);
        b.whitewaterCapacity = 0;
        if (!AllocateDeviceArray(b.whitewater, kDeviceWhitewaterCapacity)) {
            return false;
        }
        b.whitewaterCapacity = kDeviceWhitewaterCapacity;
        upload = true;
    }
    // The device list holds at most the whitewater limit: a longer host list
    // (which no device frame made) gives its first records only.
    const uint64_t count = host.size() < kMaxWhitewater ? host.size() : kMaxWhitewater;
    if (upload && count > 0 &&
        cudaMemcpyAsync(b.whitewater, host.data(), sizeof(WhitewaterParticle) * count,
                        cudaMemcpyHostToDevice, b.stream) != cudaSuccess) {
        return false;
    }
    b.whitewaterCount = count;
    return EnsureDeviceArrayOnce(b.wwDeadCounter, 1) && EnsureDeviceArrayOnce(b.wwEmitCounter, 1) &&
           cudaMemsetAsync(b.wwDeadCounter, 0, sizeof(int32_t), b.stream) == cudaSuccess;
}

bool GpuAdvectWhitewater(GpuBackend& b, const WhitewaterAdvectionParams& params) {
    const uint64_t count = b.whitewaterCount;
    if (count == 0) {
        return true;
    }
    const ColliderSet set = BackendColliders(b);
    const ClosedSides& c = params.sides;
    const WhitewaterBox& box = params.box;
    const Vec3& d = params.gravityDirection;
    const bool paths = params.pathDescriptorCount > 0 && b.pathDescs != nullptr &&
                       b.pathSegs != nullptr &&
                       uint64_t(params.pathDescriptorCount) <= b.pathDescCapacity;
    DF_LAUNCH(kAdvectWhitewater, ItemGrid(count), ItemBlock(), 0, b.stream)
    (int(count), b.whitewater, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y,
     b.origin.z, params.dt, params.gravity, d.x, d.y, d.z, c.closedX, c.closedY, c.closedBottom,
     c.closedTop, box.lo.x, box.hi.x, box.lo.y, box.hi.y, box.lo.z, box.hi.z, b.u, b.v, b.w,
     b.cellType, set.triangleCount, set.triangles, set.listStart, set.listEntries,
     paths ? params.pathDescriptorCount : 0, paths ? b.pathDescs : nullptr,
     paths ? b.pathSegs : nullptr, b.wwDeadCounter, params.colliderLookBack,
     params.largestColliderStep, params.viscous);
    return Launched();
}

bool GpuEmitWhitewater(GpuBackend& b, const WhitewaterEmissionParams& params) {
    const uint64_t count = b.particleCount;
    const uint64_t existing = b.whitewaterCount;
    if (existing >= kMaxWhitewater || params.phase >= count) {
        return true;
    }
    const uint64_t threads = (count - params.phase + 3) / 4;
    if (threads == 0) {
        return true;
    }
    if (b.whitewater == nullptr || b.whitewaterCapacity < kMaxWhitewater ||
        !EnsureDeviceArrayOnce(b.wwEmitCounter, 1)) {
        return false;
    }
    int32_t counter = int32_t(existing);
    if (cudaMemcpyAsync(b.wwEmitCounter, &counter, sizeof(int32_t), cudaMemcpyHostToDevice,
                        b.stream) != cudaSuccess) {
        return false;
    }
    const ColliderSet set = BackendColliders(b);
    const ClosedSides& c = params.sides;
    const WhitewaterBox& box = params.box;
    const Vec3& d = params.gravityDirection;
    const uint32_t seed = uint32_t(params.frameCounter) * 0x9E3779B9u;
    DF_LAUNCH(kEmitWhitewater, ItemGrid(threads), ItemBlock(), 0, b.stream)
    (int(threads), params.phase, 4ull, int(count), b.particles, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx,
     b.origin.x, b.origin.y, b.origin.z, params.frameDt, params.rate, params.life, params.unitScale,
     d.x, d.y, d.z, c.closedX, c.closedY, c.closedBottom, c.closedTop, box.lo.x, box.hi.x, box.lo.y,
     box.hi.y, box.lo.z, box.hi.z, seed, b.u, b.v, b.w, b.cellType, b.colliderDist, b.colliderVel,
     set.triangleCount, set.triangles, set.listStart, set.listEntries, int(kMaxWhitewater),
     b.wwEmitCounter, b.whitewater, params.viscous);
    if (!Launched() ||
        cudaMemcpyAsync(&counter, b.wwEmitCounter, sizeof(int32_t), cudaMemcpyDeviceToHost,
                        b.stream) != cudaSuccess ||
        cudaStreamSynchronize(b.stream) != cudaSuccess) {
        return false;
    }
    const int64_t landed = counter < 0 ? 0 : int64_t(counter);
    b.whitewaterCount = uint64_t(landed) < kMaxWhitewater ? uint64_t(landed) : kMaxWhitewater;
    return true;
}

bool RunWhitewaterCompaction(GpuBackend& b) {
    const uint64_t count = b.whitewaterCount;
    if (count == 0) {
        return true;
    }
    uint64_t blocks = 0;
    if (!EnsureBlockOffsets(b, count, blocks)) {
        return false;
    }
    DF_LAUNCH(kCountAliveWWBlocks, ItemGrid(count), ItemBlock(), 0, b.stream)
    (int(count), b.whitewater, b.blockOffsets);
    uint64_t total = 0;
    if (!Launched() || !BlockCountsToOffsets(b, blocks, total)) {
        return false;
    }
    if (total == 0) {
        b.whitewaterCount = 0;
        return true;
    }
    if (!EnsureDeviceCapacity(b.compactWhitewater, b.compactWhitewaterCapacity,
                              b.whitewaterCapacity, Growth::kExact)) {
        return false;
    }
    DF_LAUNCH(kScatterAliveWW, ItemGrid(count), ItemBlock(), 0, b.stream)
    (int(count), b.whitewater, b.blockOffsets, b.compactWhitewater);
    if (!Launched()) {
        return false;
    }
    std::swap(b.whitewater, b.compactWhitewater);
    std::swap(b.whitewaterCapacity, b.compactWhitewaterCapacity);
    b.whitewaterCount = total;
    return true;
}

}  // namespace df
