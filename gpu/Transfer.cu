// Grid transfer, advection, forces, pins, emission, compaction and colour
// kernels. Their c_tune receives every tuning upload.

#include "gpu/Transfer.h"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "gpu/Advection.h"
#include "gpu/BackendColliders.h"
#include "gpu/BlockOffsets.h"
#include "gpu/ColourMixing.h"
#include "gpu/DeviceArrays.h"
#include "gpu/DiffusionKernels.h"
#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/ParticleAdvection.h"
#include "gpu/ParticleEmission.h"
#include "gpu/ParticleForces.h"
#include "gpu/SharedFlag.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "gpu/ViscousFaces.h"
#include "solver/AdvectionDomain.h"
#include "solver/CellTypes.h"
#include "solver/ColourMixRules.h"
#include "solver/CrowdCorrection.h"
#include "solver/FaceDiffusion.h"
#include "solver/FlipBlend.h"
#include "solver/ForceFieldSampling.h"
#include "solver/GridLookup.h"
#include "solver/PathFollowForce.h"
#include "solver/SettleRules.h"

namespace df {

namespace {

__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;

// A particle lives while its x coordinate is finite.
DF_HOST_DEVICE inline bool Alive(const Particle& particle) {
    const float x = particle.position.x;
    return x - x == 0.0f;
}

DF_HOST_DEVICE inline float Clamp(float value, float low, float high) {
    return value < low ? low : (value > high ? high : value);
}

DF_HOST_DEVICE inline int32_t ClampInt(int32_t value, int32_t n) {
    return value < 0 ? 0 : (value >= n ? n - 1 : value);
}

// The cell of a position, clamped into the grid.
__device__ inline int64_t ClampedCellAt(const Vec3& p, int32_t nx, int32_t ny, int32_t nz,
                                        float inverseDx, float ox, float oy, float oz) {
    return CellAt(ClampedCellOnAxis((p.x - ox) * inverseDx, nx),
                  ClampedCellOnAxis((p.y - oy) * inverseDx, ny),
                  ClampedCellOnAxis((p.z - oz) * inverseDx, nz), nx, ny);
}

// Counts of a cell and its six face neighbours inside the grid.
__device__ inline uint32_t NeighbourhoodCount(const uint32_t* counts, int32_t i, int32_t j,
                                              int32_t k, int32_t nx, int32_t ny, int32_t nz) {
    uint32_t sum = counts[CellAt(i, j, k, nx, ny)];
    const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                   {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    for (const auto& o : offsets) {
        const int32_t a = i + o[0], b = j + o[1], c = k + o[2];
        if (InsideCells(a, b, c, nx, ny, nz)) {
            sum += counts[CellAt(a, b, c, nx, ny)];
        }
    }
    return sum;
}

// A lone droplet resting on a collider: near it, sparse in its cell and in
// its neighbourhood. Such a particle must not make the grid believe there is
// liquid there.
__device__ inline bool IsLoneDroplet(const uint32_t* counts, const float* colliderDistance,
                                     int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny,
                                     int32_t nz, float dx) {
    const float occupancyLimit = c_tune[kBallisticOcc];
    if (counts == nullptr || colliderDistance == nullptr || !(occupancyLimit >= 1.0f)) {
        return false;
    }
    const int64_t cell = CellAt(i, j, k, nx, ny);
    if (!(colliderDistance[cell] < c_tune[kBallisticDist] * dx) ||
        !(float(counts[cell]) <= occupancyLimit)) {
        return false;
    }
    return float(NeighbourhoodCount(counts, i, j, k, nx, ny, nz)) <= c_tune[kDropletNbMax];
}

// Adds value x weight and the weight to the eight faces of one stencil.
__device__ inline void SplatFaces(float* face, float* weight, int32_t dimX, int32_t dimY,
                                  int32_t dimZ, float fx, float fy, float fz, float value) {
    const StencilAxis x = StencilFor(fx, dimX);
    const StencilAxis y = StencilFor(fy, dimY);
    const StencilAxis z = StencilFor(fz, dimZ);
    const int32_t xs[2] = {x.index, x.upper};
    const int32_t ys[2] = {y.index, y.upper};
    const int32_t zs[2] = {z.index, z.upper};
    const float wx[2] = {1.0f - x.fraction, x.fraction};
    const float wy[2] = {1.0f - y.fraction, y.fraction};
    const float wz[2] = {1.0f - z.fraction, z.fraction};
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < 2; ++b) {
            for (int a = 0; a < 2; ++a) {
                const float s = wx[a] * wy[b] * wz[c];
                const int64_t index =
                    xs[a] + int64_t(dimX) * (ys[b] + int64_t(dimY) * int64_t(zs[c]));
                atomicAdd(&face[index], s * value);
                atomicAdd(&weight[index], s);
            }
        }
    }
}

// Trilinear collider distance at a point, each corner value capped at 1.5 dx.
__device__ inline float CappedDistanceAt(const float* distance, int32_t nx, int32_t ny, int32_t nz,
                                         float dx, const Vec3& g) {
    const float coords[3] = {g.x - 0.5f, g.y - 0.5f, g.z - 0.5f};
    const int32_t dims[3] = {nx, ny, nz};
    int32_t lower[3], upper[3];
    float fraction[3];
    for (int a = 0; a < 3; ++a) {
        const float c = Clamp(coords[a], 0.0f, float(dims[a] - 1));
        lower[a] = int32_t(c);
        upper[a] = lower[a] + 1 < dims[a] ? lower[a] + 1 : dims[a] - 1;
        fraction[a] = c - float(lower[a]);
    }
    const float cap = 1.5f * dx;
    float result = 0.0f;
    for (int c = 0; c < 2; ++c) {
        for (int b = 0; b < 2; ++b) {
            for (int a = 0; a < 2; ++a) {
                const int32_t i = a ? upper[0] : lower[0];
                const int32_t j = b ? upper[1] : lower[1];
                const int32_t k = c ? upper[2] : lower[2];
                const float w = (a ? fraction[0] : 1.0f - fraction[0]) *
                                (b ? fraction[1] : 1.0f - fraction[1]) *
                                (c ? fraction[2] : 1.0f - fraction[2]);
                const float d = distance[CellAt(i, j, k, nx, ny)];
                result += w * (d < cap ? d : cap);
            }
        }
    }
    return result;
}

// The collider's outward normal near p from central differences of the
// capped distance; straight up where the field is flat.
__device__ inline Vec3 ColliderNormal(const float* distance, int32_t nx, int32_t ny, int32_t nz,
                                      float dx, float inverseDx, const Vec3& origin,
                                      const Vec3& p) {
    const float h = 0.35f * dx;
    auto at = [&](const Vec3& q) {
        return CappedDistanceAt(distance, nx, ny, nz, dx, (q - origin) * inverseDx);
    };
    const Vec3 n(at(p + Vec3(h, 0, 0)) - at(p - Vec3(h, 0, 0)),
                 at(p + Vec3(0, h, 0)) - at(p - Vec3(0, h, 0)),
                 at(p + Vec3(0, 0, h)) - at(p - Vec3(0, 0, h)));
    const float length = sqrtf(Dot(n, n));
    return length < 1e-5f ? Vec3(0.0f, 0.0f, 1.0f) : n / length;
}

// The floor cell of a position, found with the reciprocal cell size the
// kernels receive.
__device__ inline FloorCell CellOfPosition(const Vec3& p, int32_t nx, int32_t ny, int32_t nz,
                                           float inverseDx, float ox, float oy, float oz) {
    return {FloorCellOnAxis((p.x - ox) * inverseDx, nx),
            FloorCellOnAxis((p.y - oy) * inverseDx, ny),
            FloorCellOnAxis((p.z - oz) * inverseDx, nz)};
}

// A kernel's grid, closed sides and wall limits as one domain.
__device__ inline AdvectionDomain KernelDomain(int32_t nx, int32_t ny, int32_t nz, float dx,
                                               float ox, float oy, float oz, bool closedX,
                                               bool closedY, bool closedBottom, bool closedTop,
                                               float xmin, float xmax, float ymin, float ymax,
                                               float zmin, float zmax) {
    AdvectionDomain domain = MakeAdvectionDomain(GridShape{nx, ny, nz, dx, Vec3(ox, oy, oz)},
                                                 closedX, closedY, closedBottom, closedTop);
    domain.lo = Vec3(xmin, ymin, zmin);
    domain.hi = Vec3(xmax, ymax, zmax);
    return domain;
}

// Particle-count reads of cells that other threads change atomically.
__device__ inline unsigned int LoadCount(const unsigned int* count) {
#if DF_EMULATED_CUDA
    return cuda_emulation::Atomic(const_cast<unsigned int*>(count)).load(std::memory_order_relaxed);
#else
    return *static_cast<const volatile unsigned int*>(count);
#endif
}

__device__ inline void KillParticle(Particle& particle, int* deadCounter) {
    particle.position.x = __uint_as_float(kDeadParticleBits);
    if (deadCounter != nullptr) {
        atomicAdd(deadCounter, 1);
    }
}

// Moves a particle out of an over-packed cell to `target` (inside the grid)
// unless other threads already brought the cell down to its limit.
__device__ inline void LeaveCell(unsigned int* counts, int64_t own, int64_t target, uint32_t limit,
                                 const Vec3& to, Particle& particle) {
    if (atomicSub(&counts[own], 1u) > limit) {
        particle.position = to;
        atomicAdd(&counts[target], 1u);
    } else {
        atomicAdd(&counts[own], 1u);
    }
}

// Puts a particle of an over-packed cell into the first moderately filled
// cell (3 to 8 particles) up to three cells above or beside it.
__device__ inline void RelocateParticle(const GridShape& grid, const uint8_t* flags,
                                        unsigned int* counts, int32_t i, int32_t j, int32_t k,
                                        uint32_t limit, uint32_t index, Particle& particle) {
    const int32_t offsets[5][3] = {{0, 0, 1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int32_t r = 1; r <= 3; ++r) {
        for (const auto& o : offsets) {
            const int32_t a = i + r * o[0], b = j + r * o[1], c = k + r * o[2];
            if (!InsideGrid(grid, a, b, c)) {
                continue;
            }
            const int64_t target = grid.Cell(a, b, c);
            const uint32_t held = LoadCount(&counts[target]);
            if (flags[target] == kSolidCell || held < 3u || held > 8u) {
                continue;
            }
            const float spread = 0.6f * grid.dx;
            const Vec3 to =
                grid.CellCentre(a, b, c) + spread * Vec3(IndexJitter(index, 0x9E3779B1u, 0),
                                                         IndexJitter(index, 0x9E3779B1u, 1),
                                                         IndexJitter(index, 0x9E3779B1u, 2));
            LeaveCell(counts, grid.Cell(i, j, k), target, limit, to, particle);
            return;
        }
    }
}

}  // namespace

__global__ void kClearSubstepGrid(unsigned long long uCount, unsigned long long vCount,
                                  unsigned long long wCount, unsigned long long cellCount, float* u,
                                  float* uWeight, float* v, float* vWeight, float* w,
                                  float* wWeight, unsigned int* counts,
                                  const unsigned char* colliderFlags, unsigned char* flags) {
    const uint64_t index = ThreadItem();
    if (index < uCount) {
        u[index] = 0.0f;
        uWeight[index] = 0.0f;
    }
    if (index < vCount) {
        v[index] = 0.0f;
        vWeight[index] = 0.0f;
    }
    if (index < wCount) {
        w[index] = 0.0f;
        wWeight[index] = 0.0f;
    }
    if (index < cellCount) {
        counts[index] = 0;
        flags[index] = colliderFlags[index];
    }
}

__global__ void kCountCellOcc(int n, const Particle* particles, int nx, int ny, int nz,
                              float inverseDx, float ox, float oy, float oz, unsigned int* counts) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    const Vec3& p = particles[index].position;
    const int32_t i = ClampedCellOnAxis((p.x - ox) * inverseDx, nx);
    const int32_t j = ClampedCellOnAxis((p.y - oy) * inverseDx, ny);
    const int32_t k = ClampedCellOnAxis((p.z - oz) * inverseDx, nz);
    atomicAdd(&counts[CellAt(i, j, k, nx, ny)], 1u);
}

__global__ void kParticlesToGrid(int n, const Particle* particles, int nx, int ny, int nz,
                                 float inverseDx, float ox, float oy, float oz, float* u,
                                 float* uWeight, float* v, float* vWeight, float* w, float* wWeight,
                                 unsigned int* counts, const float* colliderDistance, float dx,
                                 bool counting) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    const Particle& particle = particles[index];
    const Vec3 g((particle.position.x - ox) * inverseDx, (particle.position.y - oy) * inverseDx,
                 (particle.position.z - oz) * inverseDx);
    const int32_t i = FloorCellOnAxis(g.x, nx);
    const int32_t j = FloorCellOnAxis(g.y, ny);
    const int32_t k = FloorCellOnAxis(g.z, nz);
    const bool inside = InsideCells(i, j, k, nx, ny, nz);
    if (counting) {
        if (inside) {
            atomicAdd(&counts[CellAt(i, j, k, nx, ny)], 1u);
        }
    } else if (inside && IsLoneDroplet(counts, colliderDistance, i, j, k, nx, ny, nz, dx)) {
        return;
    }
    const Vec3& velocity = particle.velocity;
    SplatFaces(u, uWeight, nx + 1, ny, nz, g.x, g.y - 0.5f, g.z - 0.5f, velocity.x);
    SplatFaces(v, vWeight, nx, ny + 1, nz, g.x - 0.5f, g.y, g.z - 0.5f, velocity.y);
    SplatFaces(w, wWeight, nx, ny, nz + 1, g.x - 0.5f, g.y - 0.5f, g.z, velocity.z);
}

__global__ void kNormalizeAndSavePrev(unsigned long long count, float* face, const float* weight,
                                      float* previous) {
    const uint64_t index = ThreadItem();
    if (index >= count) {
        return;
    }
    float value = weight[index] > 1e-6f ? face[index] / weight[index] : 0.0f;
    if (fabsf(value) < 1e-4f) {
        value = 0.0f;
    }
    face[index] = value;
    previous[index] = value;
}

__global__ void kAddGravity(unsigned long long count, float* face, const float* weight,
                            float increment) {
    const uint64_t index = ThreadItem();
    if (index < count && weight[index] > 1e-6f) {
        face[index] += increment;
    }
}

__global__ void kViscousJacobi(int component, int nx, int ny, int nz, float alpha, int parity,
                               float dx, bool closedX, bool closedY, bool closedBottom,
                               bool closedTop, float wallStick, const float* colliderDistance,
                               const float* rightHandSide, float* face, const float* weights,
                               const unsigned char* flags, const Vec3* colliderVelocity,
                               const unsigned char* pinFlags, const Vec3* pinVelocity) {
    const GridPoint at = ThreadPoint();
    const int32_t dimX = nx + (component == 0), dimY = ny + (component == 1),
                  dimZ = nz + (component == 2);
    if (at.i >= dimX || at.j >= dimY || at.k >= dimZ || (at.i + at.j + at.k) % 2 != parity) {
        return;
    }
    const int64_t row = dimX, slice = int64_t(dimX) * dimY;
    const int64_t index = at.i + row * at.j + slice * at.k;
    if (!(weights[index] > 1e-6f)) {
        return;
    }
    const ViscousGrid g{component, nx,           ny,        nz,    closedX,
                        closedY,   closedBottom, closedTop, flags, colliderVelocity,
                        pinFlags,  pinVelocity};
    const float stick = wallStick < 0.999f ? (wallStick > 0.0f ? wallStick : 0.0f) : 1.0f;
    const FaceRole own = RoleOfFace(g, at.i, at.j, at.k);
    if (own.kind == FaceKind::kWall || own.kind == FaceKind::kPinned ||
        (own.kind == FaceKind::kSolid && stick >= 1.0f)) {
        face[index] = own.value;
        return;
    }
    float c = alpha;
    if (wallStick > 1.001f && colliderDistance != nullptr) {
        const int32_t ai = ClampInt(at.i - (component == 0), nx),
                      aj = ClampInt(at.j - (component == 1), ny),
                      ak = ClampInt(at.k - (component == 2), nz);
        const float da = colliderDistance[CellAt(ai, aj, ak, nx, ny)];
        const float db = colliderDistance[CellAt(ClampInt(at.i, nx), ClampInt(at.j, ny),
                                                 ClampInt(at.k, nz), nx, ny)];
        const float d = da < db ? da : db;
        const float t = Clamp((1.5f * dx - d) / dx, 0.0f, 1.0f);
        c = alpha * (1.0f + t * fminf(1.0f, (wallStick - 1.0f) * 0.5f) * 4.0f);
    }
    float sum = rightHandSide[index];
    float denominator = 1.0f;
    const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                   {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    for (const auto& o : offsets) {
        const int32_t a = at.i + o[0], b = at.j + o[1], cc = at.k + o[2];
        if (a < 0 || b < 0 || cc < 0 || a >= dimX || b >= dimY || cc >= dimZ) {
            continue;
        }
        const FaceRole role = RoleOfFace(g, a, b, cc);
        const int64_t neighbour = a + row * b + slice * cc;
        float coefficient = 0.0f;
        float value = 0.0f;
        switch (role.kind) {
            case FaceKind::kWall:
                coefficient = c;
                break;
            case FaceKind::kPinned:
                coefficient = c;
                value = role.value;
                break;
            case FaceKind::kSolid:
                coefficient = stick * c;
                value = role.value;
                break;
            case FaceKind::kFree:
                if (weights[neighbour] > 1e-6f) {
                    coefficient = c;
                    value = face[neighbour];
                }
                break;
        }
        sum += coefficient * value;
        denominator += coefficient;
    }
    const float result = sum / denominator;
    face[index] =
        own.kind == FaceKind::kSolid ? stick * own.value + (1.0f - stick) * result : result;
}

namespace {

// One diffusion step of the face at the thread's point of a face array of
// dimX x dimY x dimZ along `axis`.
__device__ inline void DiffuseFace(int32_t axis, int32_t dimX, int32_t dimY, int32_t dimZ, float a,
                                   const float* in, float* out) {
    const GridPoint at = ThreadPoint();
    if (at.i >= dimX || at.j >= dimY || at.k >= dimZ) {
        return;
    }
    const int64_t index = at.i + int64_t(dimX) * (at.j + int64_t(dimY) * at.k);
    out[index] = OnOwnAxisBoundary(axis, at.i, at.j, at.k, dimX, dimY, dimZ)
                     ? in[index]
                     : DiffusedFace(in, dimX, dimY, dimZ, at.i, at.j, at.k, a);
}

}  // namespace

__global__ void kDiffuseU(int nx, int ny, int nz, float a, const float* in, float* out) {
    DiffuseFace(0, nx + 1, ny, nz, a, in, out);
}

__global__ void kDiffuseV(int nx, int ny, int nz, float a, const float* in, float* out) {
    DiffuseFace(1, nx, ny + 1, nz, a, in, out);
}

__global__ void kDiffuseW(int nx, int ny, int nz, float a, const float* in, float* out) {
    DiffuseFace(2, nx, ny, nz + 1, a, in, out);
}

__global__ void kGridToParticles(int n, Particle* particles, int nx, int ny, int nz, float dx,
                                 float inverseDx, float ox, float oy, float oz, float dt,
                                 float gravity, float gx, float gy, float gz, float flipRatio,
                                 float settle, float restDamping, int sleepLimit,
                                 float dropletAdhesion, const float* colliderDistance,
                                 const unsigned int* counts, unsigned char* sleepCounters,
                                 const float* u, const float* v, const float* w, const float* uPrev,
                                 const float* vPrev, const float* wPrev, bool highViscosity,
                                 float viscosity, float wallStick, const Vec3* colliderVelocity,
                                 const unsigned char* flags, bool closedX, bool closedY,
                                 bool closedBottom, bool closedTop) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    Particle& particle = particles[index];
    const Vec3 origin(ox, oy, oz);
    const Vec3 p = particle.position;
    const Vec3 vp = particle.velocity;
    const FaceStencils stencils(nx, ny, nz, (p - origin) * inverseDx);
    const Vec3 vg = stencils.Sample(u, v, w);
    const Vec3 vo = stencils.Sample(uPrev, vPrev, wPrev);
    const float gridSpeed = Length(vg);
    float share = FlipShare(flipRatio, gridSpeed, dx);
    if (viscosity > 1e-5f && c_tune[kViscPic] > 0.0f) {
        share *= 1.0f -
                 Clamp((viscosity - 0.3f) / 0.7f, 0.0f, 1.0f) * Clamp(c_tune[kViscPic], 0.0f, 1.0f);
    }
    const Vec3 blended = FlipBlend(share, vg, vo, vp);

    const Vec3 g = (p - origin) * inverseDx;
    const int32_t i = ClampedCellOnAxis(g.x, nx);
    const int32_t j = ClampedCellOnAxis(g.y, ny);
    const int32_t k = ClampedCellOnAxis(g.z, nz);
    const int64_t cell = CellAt(i, j, k, nx, ny);
    const float distance = colliderDistance ? colliderDistance[cell] : 1e30f;
    const uint32_t count = counts ? counts[cell] : 0u;
    const uint32_t neighbourhood = counts ? NeighbourhoodCount(counts, i, j, k, nx, ny, nz) : 0u;
    const float adhesion = Clamp(dropletAdhesion, 0.0f, 2.0f);
    const float adhesionOne = adhesion < 1.0f ? adhesion : 1.0f;
    const float reach = (0.6f + 0.35f * adhesionOne) * dx;
    const uint32_t countMax = 2u + uint32_t(floorf(3.0f * adhesion + 0.5f));
    const float slowA = (40.0f + 140.0f * adhesion) * dx;
    const float slowB = (0.4f + 0.8f * adhesion) * gravity * dt;
    const float slow = slowA > slowB ? slowA : slowB;
    const float particleSpeed = Length(vp);
    const bool sparse = float(neighbourhood) <= c_tune[kDropletNbMax];
    uint8_t& counter = sleepCounters[index];
    const Vec3 direction(gx, gy, gz);

    const bool ballistic = c_tune[kBallisticOcc] >= 1.0f &&
                           distance < c_tune[kBallisticDist] * dx &&
                           float(count) <= c_tune[kBallisticOcc];
    const bool adhering =
        adhesion > 0.0f && distance < reach && count <= countMax && particleSpeed < slow;
    if (colliderDistance && counts && !highViscosity && sparse && (ballistic || adhering)) {
        const Vec3 normal = ColliderNormal(colliderDistance, nx, ny, nz, dx, inverseDx, origin, p);
        const Vec3 pull = gravity * direction;
        const float stick =
            adhesion > 0.0f && particleSpeed < slow ? fminf(0.82f * adhesion, 0.96f) : 0.0f;
        Vec3 velocity = vp + dt * (pull - stick * (pull - normal * Dot(pull, normal)));
        const float capA = c_tune[kDropletSlideCap] * gravity;
        const float cap = capA > particleSpeed ? capA : particleSpeed;
        const float speed = Length(velocity);
        if (speed > cap && speed > 1e-12f) {
            velocity *= cap / speed;
        }
        const float into = Dot(velocity, normal);
        if (into < 0.0f) {
            velocity -= into * normal;
        }
        if (adhesion > 0.0f) {
            const Vec3 tangential = velocity - Dot(velocity, normal) * normal;
            if (Length(tangential) < slow) {
                velocity *= 1.0f - fminf(0.5f * adhesion + 0.45f, 0.96f);
                if (sleepLimit >= 1) {
                    counter = counter >= 252 ? 255 : uint8_t(counter + 4);
                    if (counter >= sleepLimit) {
                        velocity = Vec3();
                    }
                }
            } else {
                counter = 0;
            }
        }
        particle.velocity = velocity;
        return;
    }

    Vec3 velocity = blended;
    if (colliderDistance && counts && count <= countMax && distance < reach && adhesion > 0.0f &&
        sparse && !highViscosity && Length(velocity) < 2.0f * slow) {
        velocity *= 1.0f - 0.18f * adhesionOne;
    }
    if (colliderDistance && viscosity > 1e-5f && wallStick > 1.001f && distance < 1.5f * dx) {
        const float weight = Clamp((wallStick - 1.0f) * 0.5f, 0.0f, 1.0f) *
                             Clamp((1.5f * dx - distance) / dx, 0.0f, 1.0f);
        if (weight > 0.0f) {
            const Vec3 normal =
                ColliderNormal(colliderDistance, nx, ny, nz, dx, inverseDx, origin, p);
            const Vec3 carrier = colliderVelocity ? colliderVelocity[cell] : Vec3();
            const Vec3 relative = velocity - carrier;
            const float normalSpeed = Dot(relative, normal);
            const float fade = expf(-60.0f * weight * dt);
            const float newNormal =
                (normalSpeed > 0.0f ? normalSpeed * fade : normalSpeed) - 30.0f * weight * dx * dt;
            velocity = carrier + normal * newNormal + (relative - normal * normalSpeed) * fade;
        }
    }
    const Vec3 up = -direction;
    const float threshold = SettleSpeedAt(SettleSpeed(dx, settle), p.z - oz, distance, dx);
    bool sleepAllowed = true;
    if (viscosity > 1e-5f) {
        if (c_tune[kViscSleep] < 0.25f) {
            counter = 0;
            particle.velocity = velocity;
            return;
        }
        sleepAllowed = c_tune[kViscSleep] >= 0.99f;
    }
    const bool sparseCell = SparseSettleCell(count);
    const SettleSupport support =
        MakeSettleSupport(flags, nx, ny, nz, direction, closedX, closedY, closedBottom, closedTop);
    const bool held = HeldFromBelow(support, cell);
    if (held) {
        velocity = SettleVelocity(velocity, up, threshold, restDamping, sparseCell, sleepAllowed);
    }
    const bool counting = held && sparseCell && settle > 0.0f && sleepLimit > 0 && sleepAllowed;
    if (AdvanceSleepCounter(counter, counting, Length(velocity), gridSpeed, threshold,
                            sleepLimit)) {
        velocity = Vec3();
    }
    particle.velocity = velocity;
}

__global__ void kMarkFluidCells(int n, const Particle* particles, int nx, int ny, int nz, float dx,
                                float inverseDx, float ox, float oy, float oz, bool closedX,
                                bool closedY, bool closedBottom, bool closedTop, int triangleCount,
                                const ColliderTri* triangles, const float* colliderDistance,
                                const unsigned long long* nearestTriangle, unsigned char* flags,
                                unsigned char* backing, const unsigned int* counts) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    const Vec3 p = particles[index].position;
    const FloorCell at = CellOfPosition(p, nx, ny, nz, inverseDx, ox, oy, oz);
    const int32_t i = at.i, j = at.j, k = at.k;
    if (!InsideCells(i, j, k, nx, ny, nz)) {
        return;
    }
    if ((closedX && (i == 0 || i == nx - 1)) || (closedY && (j == 0 || j == ny - 1)) ||
        (closedBottom && k == 0) || (closedTop && k == nz - 1)) {
        return;
    }
    if (IsLoneDroplet(counts, colliderDistance, i, j, k, nx, ny, nz, dx)) {
        return;
    }
    const int64_t cell = CellAt(i, j, k, nx, ny);
    SetSharedFlag(&flags[cell], kFluidCell);

    // Leak guard: the cells on the far side of the nearest triangle's plane
    // become solid backing, so liquid cannot seep through a thin collider.
    if (triangleCount < 1 || triangles == nullptr || colliderDistance == nullptr ||
        nearestTriangle == nullptr || backing == nullptr ||
        !(colliderDistance[cell] <= 0.75f * dx)) {
        return;
    }
    const int64_t nearest = int64_t(nearestTriangle[cell] & 0xFFFFFFFFull);
    if (nearest >= triangleCount) {
        return;
    }
    const ColliderTri& t = triangles[nearest];
    const Vec3 normal = Cross(t.b - t.a, t.c - t.a);
    if (!(Dot(normal, normal) > 1e-12f)) {
        return;
    }
    const float side = Dot(p - t.a, normal);
    if (!(fabsf(side) > 1e-7f)) {
        return;
    }
    const GridShape grid{nx, ny, nz, dx, Vec3(ox, oy, oz)};
    const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                   {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    for (const auto& o : offsets) {
        const int32_t a = i + o[0], b = j + o[1], c = k + o[2];
        if (InsideCells(a, b, c, nx, ny, nz) &&
            side * Dot(grid.CellCentre(a, b, c) - t.a, normal) <= 0.0f) {
            SetSharedFlag(&backing[CellAt(a, b, c, nx, ny)], 1);
        }
    }
}

__global__ void kMarkSurfaceAndInitAirDist(int nx, int ny, int nz, float dx,
                                           const unsigned char* flags, unsigned char* surface,
                                           float* airDistance) {
    const GridPoint at = ThreadPoint();
    if (!InsideCells(at.i, at.j, at.k, nx, ny, nz)) {
        return;
    }
    const int64_t cell = CellAt(at.i, at.j, at.k, nx, ny);
    airDistance[cell] = 2.0f * dx;
    bool nearAir = false;
    if (flags[cell] == kFluidCell) {
        const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                       {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
        for (const auto& o : offsets) {
            const int32_t a = at.i + o[0], b = at.j + o[1], c = at.k + o[2];
            nearAir = nearAir || (InsideCells(a, b, c, nx, ny, nz) &&
                                  flags[CellAt(a, b, c, nx, ny)] == kAirCell);
        }
    }
    surface[cell] = nearAir ? 1 : 0;
}

__global__ void kComputeAirFluidDist(int n, const Particle* particles, int nx, int ny, int nz,
                                     float dx, float inverseDx, float ox, float oy, float oz,
                                     const unsigned char* flags, const unsigned char* surface,
                                     float* airDistance) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    const Vec3 p = particles[index].position;
    const FloorCell at = CellOfPosition(p, nx, ny, nz, inverseDx, ox, oy, oz);
    const int32_t i = at.i, j = at.j, k = at.k;
    if (!InsideCells(i, j, k, nx, ny, nz) || surface[CellAt(i, j, k, nx, ny)] == 0) {
        return;
    }
    const GridShape grid{nx, ny, nz, dx, Vec3(ox, oy, oz)};
    for (int32_t c = k - 1; c <= k + 1; ++c) {
        for (int32_t b = j - 1; b <= j + 1; ++b) {
            for (int32_t a = i - 1; a <= i + 1; ++a) {
                if (!InsideCells(a, b, c, nx, ny, nz) ||
                    flags[CellAt(a, b, c, nx, ny)] != kAirCell) {
                    continue;
                }
                // Non-negative floats order as their bit patterns do.
                const float distance = Length(grid.CellCentre(a, b, c) - p);
                atomicMin(reinterpret_cast<unsigned int*>(&airDistance[CellAt(a, b, c, nx, ny)]),
                          __float_as_uint(distance));
            }
        }
    }
}

__global__ void kAdvectParticles(
    int n, Particle* particles, int nx, int ny, int nz, float dx, float inverseDx, float ox,
    float oy, float oz, float dt, int sleepLimit, const unsigned char* sleepCounters, bool closedX,
    bool closedY, bool closedBottom, bool closedTop, float xmin, float xmax, float ymin, float ymax,
    float zmin, float zmax, const float* u, const float* v, const float* w, const float* uWeight,
    const float* vWeight, const float* wWeight, const unsigned char* flags,
    const Vec3* colliderVelocity, const float* colliderDistance, int triangleCount,
    const ColliderTri* triangles, const unsigned int* listStart, const int* listEntries,
    int* deadCounter, float lookBack, float largestColliderStep, bool advectWithGrid) {
    (void)inverseDx;  // cells are found as the CPU advection finds them
    (void)colliderDistance;
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    AdvectionStep step;
    step.domain = KernelDomain(nx, ny, nz, dx, ox, oy, oz, closedX, closedY, closedBottom,
                               closedTop, xmin, xmax, ymin, ymax, zmin, zmax);
    step.dt = dt;
    step.sleepLimit = sleepLimit;
    step.lookBack = lookBack;
    step.largestColliderStep = largestColliderStep;
    step.advectWithGrid = advectWithGrid;
    const AdvectionFields fields{u, v, w, uWeight, vWeight, wWeight, flags, colliderVelocity};
    const ColliderSet set{triangleCount, triangles, listStart, listEntries};
    Particle& particle = particles[index];
    const uint8_t counter = sleepCounters != nullptr ? sleepCounters[index] : 0;
    if (!AdvectParticleOnDevice(step, fields, set, counter, uint32_t(index), particle)) {
        KillParticle(particle, deadCounter);
    }
}

__global__ void kRelaxOverpacked(int n, Particle* particles, int nx, int ny, int nz, float dx,
                                 float inverseDx, float ox, float oy, float oz, bool closedX,
                                 bool closedY, bool closedBottom, bool closedTop, float xmin,
                                 float xmax, float ymin, float ymax, float zmin, float zmax,
                                 const unsigned char* flags, const float* colliderDistance,
                                 int triangleCount, const ColliderTri* triangles,
                                 const unsigned int* listStart, const int* listEntries,
                                 unsigned int* counts, bool viscosityOn,
                                 const unsigned char* pinFlags) {
    (void)inverseDx;
    (void)colliderDistance;
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || !Alive(particles[index])) {
        return;
    }
    Particle& particle = particles[index];
    const Vec3 p = particle.position;
    const AdvectionDomain domain =
        KernelDomain(nx, ny, nz, dx, ox, oy, oz, closedX, closedY, closedBottom, closedTop, xmin,
                     xmax, ymin, ymax, zmin, zmax);
    const GridShape& grid = domain.grid;

    float strength = 0.12f;
    if (viscosityOn) {
        const int64_t inside = CellIndexInside(grid, p);
        const bool pinned = pinFlags != nullptr && inside >= 0 && pinFlags[inside] != 0;
        if (!pinned) {
            strength = 0.12f * Clamp(c_tune[kViscRelaxOverpacked], 0.0f, 1.0f);
        }
    }
    if (!(strength > 0.0001f)) {
        return;
    }
    int32_t i, j, k;
    ClampedCell(grid, p, i, j, k);
    const int64_t own = grid.Cell(i, j, k);
    const auto countAt = [counts](int64_t cell) { return LoadCount(&counts[cell]); };
    const uint32_t count = countAt(own);
    // Over-packed is judged as the CPU's spreading judges it: the cell and
    // the block around it both hold more than the crowd reference, and the
    // cell gives particles away only down to it. Single cells of flowing
    // liquid at its rest density hold 4 to 13 particles; a fixed limit of 11
    // (16 for slow particles) shed that natural surplus into the emptiest
    // neighbour, at the surface an air cell, and a dam break swelled by a
    // quarter over 2 s.
    // The block is read only for a cell above the reference, so liquid at
    // its rest density costs one count.
    if (!(float(count) > kCrowdReference) ||
        !CrowdedCell(int32_t(count), BlockParticleCountOf(countAt, flags, nx, ny, nz, i, j, k))) {
        return;
    }
    const uint32_t limit = uint32_t(kCrowdReference);
    const bool fast = Length(particle.velocity) >= 3.0f * dx;
    if (!viscosityOn && flags[own] == kSolidCell) {
        RelocateParticle(grid, flags, counts, i, j, k, limit, uint32_t(index), particle);
        return;
    }
    const int32_t chosen = EmptierNeighbour(grid, countAt, flags, i, j, k, count);
    if (chosen < 0) {
        if (!viscosityOn && !fast) {
            RelocateParticle(grid, flags, counts, i, j, k, limit, uint32_t(index), particle);
        }
        return;
    }
    const FloorCell direction = SpreadDirection(chosen);
    const float nudge = strength * dx;
    Vec3 e = ClampIntoClosedSides(domain,
                                  p + Vec3(float(direction.i) * nudge, float(direction.j) * nudge,
                                           float(direction.k) * nudge));
    const ColliderSet set{triangleCount, triangles, listStart, listEntries};
    if (set.HasLists()) {
        PushOutQuery query;
        query.margin = 0.45f * dx;
        PushOutOfColliders(set, grid, p, e, query, [](const Vec3&, const ColliderTri&) {});
        e = ClampIntoClosedSides(domain, e);
    }
    const int64_t target = CellIndexInside(grid, e);
    if (target < 0 || flags[target] == kSolidCell) {
        return;
    }
    LeaveCell(counts, own, target, limit, e, particle);
}

int UploadTransferTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadTransferTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

namespace {

bool Launched() {
    return cudaGetLastError() == cudaSuccess;
}

}  // namespace

bool GpuCountCellOccupancy(GpuBackend& b) {
    const int n = int(b.particleCount);
    if (n == 0) {
        return true;
    }
    DF_LAUNCH(kCountCellOcc, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z, b.cellOcc);
    return Launched();
}

bool GpuParticlesToGrid(GpuBackend& b, const float* colliderDistance) {
    uint64_t largest = b.uCount > b.vCount ? b.uCount : b.vCount;
    largest = largest > b.wCount ? largest : b.wCount;
    largest = largest > b.cellCount ? largest : b.cellCount;
    DF_LAUNCH(kClearSubstepGrid, ItemGrid(largest), ItemBlock(), 0, b.stream)
    (b.uCount, b.vCount, b.wCount, b.cellCount, b.u, b.uWeight, b.v, b.vWeight, b.w, b.wWeight,
     b.cellOcc, b.colliderCellType, b.cellType);
    if (!Launched()) {
        return false;
    }
    const int n = int(b.particleCount);
    const float inverseDx = 1.0f / b.dx;
    // The droplet exclusion needs complete counts before any splat; without
    // it the splat counts as it goes.
    const bool counting = colliderDistance == nullptr;
    if (n > 0) {
        if (!counting && !GpuCountCellOccupancy(b)) {
            return false;
        }
        DF_LAUNCH(kParticlesToGrid, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
        (n, b.particles, b.nx, b.ny, b.nz, inverseDx, b.origin.x, b.origin.y, b.origin.z, b.u,
         b.uWeight, b.v, b.vWeight, b.w, b.wWeight, b.cellOcc, colliderDistance, b.dx, counting);
        if (!Launched()) {
            return false;
        }
    }
    struct Faces {
        uint64_t count;
        float* face;
        const float* weight;
        float* previous;
    };
    const Faces faces[3] = {{b.uCount, b.u, b.uWeight, b.uPrev},
                            {b.vCount, b.v, b.vWeight, b.vPrev},
                            {b.wCount, b.w, b.wWeight, b.wPrev}};
    for (const Faces& f : faces) {
        DF_LAUNCH(kNormalizeAndSavePrev, ItemGrid(f.count), ItemBlock(), 0, b.stream)
        (f.count, f.face, f.weight, f.previous);
        if (!Launched()) {
            return false;
        }
    }
    return true;
}

bool GpuAddGravity(GpuBackend& b, Vec3 increment) {
    struct Faces {
        uint64_t count;
        float* face;
        const float* weight;
        float increment;
    };
    const Faces faces[3] = {{b.uCount, b.u, b.uWeight, increment.x},
                            {b.vCount, b.v, b.vWeight, increment.y},
                            {b.wCount, b.w, b.wWeight, increment.z}};
    for (const Faces& f : faces) {
        DF_LAUNCH(kAddGravity, ItemGrid(f.count), ItemBlock(), 0, b.stream)
        (f.count, f.face, f.weight, f.increment);
        if (!Launched()) {
            return false;
        }
    }
    return true;
}

bool GpuViscousSweeps(GpuBackend& b, const ViscousSweeps& sweeps) {
    if (!EnsureDeviceArrayOnce(b.viscU0, b.uCount) || !EnsureDeviceArrayOnce(b.viscV0, b.vCount) ||
        !EnsureDeviceArrayOnce(b.viscW0, b.wCount)) {
        return false;
    }
    struct Component {
        float* face;
        float* copy;
        const float* weight;
        uint64_t count;
    };
    const Component components[3] = {{b.u, b.viscU0, b.uWeight, b.uCount},
                                     {b.v, b.viscV0, b.vWeight, b.vCount},
                                     {b.w, b.viscW0, b.wWeight, b.wCount}};
    for (const Component& c : components) {
        if (cudaMemcpyAsync(c.copy, c.face, sizeof(float) * c.count, cudaMemcpyDeviceToDevice,
                            b.stream) != cudaSuccess) {
            return false;
        }
    }
    const bool colliders = b.collidersPresent != 0;
    const ClosedSides& s = sweeps.sides;
    for (int32_t iteration = 0; iteration < sweeps.iterations; ++iteration) {
        for (int parity = 0; parity < 2; ++parity) {
            for (int axis = 0; axis < 3; ++axis) {
                const Component& c = components[axis];
                DF_LAUNCH(kViscousJacobi, FaceNodeGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
                (axis, b.nx, b.ny, b.nz, sweeps.alpha, parity, b.dx, s.closedX, s.closedY,
                 s.closedBottom, s.closedTop, sweeps.wallStick,
                 colliders ? b.colliderDist : nullptr, c.copy, c.face, c.weight, b.cellType,
                 b.colliderVel, sweeps.usePins ? b.pinFlags : nullptr,
                 sweeps.usePins ? b.pinVel : nullptr);
                if (!Launched()) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool GpuGridToParticles(GpuBackend& b, const GridToParticleParams& params) {
    const int n = int(b.particleCount);
    if (n == 0) {
        return true;
    }
    const bool colliders = b.collidersPresent != 0;
    const Vec3 d = params.gravityDirection;
    DF_LAUNCH(kGridToParticles, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z,
     params.dt, params.gravity, d.x, d.y, d.z, params.flipRatio, params.settle, params.restDamping,
     params.sleepLimit, params.dropletAdhesion, colliders ? b.colliderDist : nullptr, b.cellOcc,
     b.sleepCounters, b.u, b.v, b.w, b.uPrev, b.vPrev, b.wPrev, params.highViscosity,
     params.viscosity, params.wallStick, colliders ? b.colliderVel : nullptr, b.cellType,
     params.sides.closedX, params.sides.closedY, params.sides.closedBottom, params.sides.closedTop);
    return Launched();
}

AdvectionDomain BackendAdvectionDomain(const GpuBackend& b, const ClosedSides& sides) {
    return MakeAdvectionDomain(GridShape{b.nx, b.ny, b.nz, b.dx, b.origin}, sides.closedX,
                               sides.closedY, sides.closedBottom, sides.closedTop);
}

bool GpuAdvectParticles(GpuBackend& b, const AdvectionParams& params) {
    const int n = int(b.particleCount);
    if (n == 0) {
        return true;
    }
    const AdvectionDomain d = BackendAdvectionDomain(b, params.sides);
    const ColliderSet set = BackendColliders(b);
    const ClosedSides& c = params.sides;
    DF_LAUNCH(kAdvectParticles, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z,
     params.dt, params.sleepLimit, b.sleepCounters, c.closedX, c.closedY, c.closedBottom,
     c.closedTop, d.lo.x, d.hi.x, d.lo.y, d.hi.y, d.lo.z, d.hi.z, b.u, b.v, b.w, b.uWeight,
     b.vWeight, b.wWeight, b.cellType, set.triangleCount > 0 ? b.colliderVel : nullptr,
     set.triangleCount > 0 ? b.colliderDist : nullptr, set.triangleCount, set.triangles,
     set.listStart, set.listEntries, b.deadCounter, params.colliderLookBack,
     params.largestColliderStep, params.advectWithGrid);
    return Launched();
}

bool GpuRelaxOverpacked(GpuBackend& b, const AdvectionParams& params) {
    const int n = int(b.particleCount);
    if (cudaMemsetAsync(b.cellOcc, 0, sizeof(uint32_t) * b.cellCount, b.stream) != cudaSuccess) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    if (!GpuCountCellOccupancy(b)) {
        return false;
    }
    const AdvectionDomain d = BackendAdvectionDomain(b, params.sides);
    const ColliderSet set = BackendColliders(b);
    const ClosedSides& c = params.sides;
    DF_LAUNCH(kRelaxOverpacked, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z,
     c.closedX, c.closedY, c.closedBottom, c.closedTop, d.lo.x, d.hi.x, d.lo.y, d.hi.y, d.lo.z,
     d.hi.z, b.cellType, set.triangleCount > 0 ? b.colliderDist : nullptr, set.triangleCount,
     set.triangles, set.listStart, set.listEntries, b.cellOcc, params.viscosityOn,
     params.usePinFlags ? b.pinFlags : nullptr);
    return Launched();
}

bool GpuMarkFluidCells(GpuBackend& b, const ClosedSides& sides, bool colliderAware) {
    const int n = int(b.particleCount);
    if (n == 0) {
        return true;
    }
    const bool colliders = b.collidersPresent != 0;
    DF_LAUNCH(kMarkFluidCells, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z,
     sides.closedX, sides.closedY, sides.closedBottom, sides.closedTop,
     colliders ? b.colliderTriCount : 0, colliders ? b.colliderTris : nullptr,
     colliders ? b.colliderDist : nullptr,
     colliders ? reinterpret_cast<const unsigned long long*>(b.nearestTriKey) : nullptr, b.cellType,
     colliders ? b.solidBacking : nullptr, colliderAware ? b.cellOcc : nullptr);
    return Launched();
}

bool GpuMarkSurfaceAndAirDistance(GpuBackend& b) {
    DF_LAUNCH(kMarkSurfaceAndInitAirDist, CellGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
    (b.nx, b.ny, b.nz, b.dx, b.cellType, b.surfaceCell, b.airDist);
    if (!Launched()) {
        return false;
    }
    const int n = int(b.particleCount);
    if (n == 0) {
        return true;
    }
    DF_LAUNCH(kComputeAirFluidDist, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (n, b.particles, b.nx, b.ny, b.nz, b.dx, 1.0f / b.dx, b.origin.x, b.origin.y, b.origin.z,
     b.cellType, b.surfaceCell, b.airDist);
    return Launched();
}

}  // namespace df

// The module's particle-force, emission, compaction and colour kernels, kept
// in their own files but compiled here: a module is one compilation unit,
// and they read this module's c_tune.
#include "gpu/ColourMixing.cuh"
#include "gpu/ParticleEmission.cuh"
#include "gpu/ParticleForces.cuh"
