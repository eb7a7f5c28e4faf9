// Grid transfer, advection, forces, pins, emission and compaction kernels. Their c_tune
// receives every tuning upload.

#include "gpu/Transfer.h"

#include <cmath>

#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "solver/CellTypes.h"
#include "solver/FlipBlend.h"
#include "solver/GridLookup.h"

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

__global__ void kGridToParticles(int n, Particle* particles, int nx, int ny, int nz, float dx,
                                 float inverseDx, float ox, float oy, float oz, float dt,
                                 float gravity, float gx, float gy, float gz, float flipRatio,
                                 float settle, float restDamping, int sleepLimit,
                                 float dropletAdhesion, const float* colliderDistance,
                                 const unsigned int* counts, unsigned char* sleepCounters,
                                 const float* u, const float* v, const float* w, const float* uPrev,
                                 const float* vPrev, const float* wPrev, bool highViscosity,
                                 float viscosity, float wallStick, const Vec3* colliderVelocity) {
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
    float threshold = 80.0f * dx * settle;
    if (p.z - oz < 2.2f * dx || distance < 0.8f * dx) {
        threshold *= 1.8f;
    }
    bool sleepAllowed = true;
    if (viscosity > 1e-5f) {
        if (c_tune[kViscSleep] < 0.25f) {
            counter = 0;
            particle.velocity = velocity;
            return;
        }
        sleepAllowed = c_tune[kViscSleep] >= 0.99f;
    }
    const bool sparseCell = count < 11u;
    const float speed = Length(velocity);
    if (threshold > 0.0f && speed < threshold) {
        const float x = 1.0f - speed / threshold;
        const float h = x * x * (3.0f - 2.0f * x);
        const float damping = restDamping * h;
        const float vertical = Dot(velocity, up);
        const Vec3 horizontal = velocity - vertical * up;
        const float verticalScale =
            sparseCell || vertical < 0.0f ? 1.0f - fminf(damping, 0.95f) : 1.0f;
        velocity =
            horizontal * (1.0f - fminf(0.3f * damping, 0.65f)) + up * (vertical * verticalScale);
        if (speed < 0.025f * threshold && sparseCell && sleepAllowed) {
            velocity = Vec3();
        }
    }
    if (sparseCell && settle > 0.0f && sleepLimit > 0 && sleepAllowed) {
        const float still = 0.3f * threshold;
        const float settled = Length(velocity);
        if (gridSpeed < still && settled < still) {
            counter = counter < 255 ? uint8_t(counter + 1) : counter;
            if (counter >= sleepLimit) {
                velocity = Vec3();
            }
        } else if (!(gridSpeed < 1.5f * still && settled < 1.5f * still)) {
            counter = 0;
        }
    } else {
        counter = 0;
    }
    particle.velocity = velocity;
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
     params.viscosity, params.wallStick, colliders ? b.colliderVel : nullptr);
    return Launched();
}

}  // namespace df
