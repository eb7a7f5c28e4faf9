// Ocean coupling kernels. Their c_tune keeps the built-in values: it is never
// uploaded, and none of the kernels reads it.

#include "gpu/OceanCoupling.h"

#include <cmath>

#include "gpu/GpuBackend.h"
#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "solver/CellTypes.h"

namespace df {

namespace {

__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;

// The grid as every coupling kernel reads it.
struct OceanGrid {
    int32_t nx, ny, nz;
    float dx;
    Vec3 origin;
};

__device__ inline float ClampValue(float value, float lo, float hi) {
    return fminf(fmaxf(value, lo), hi);
}

__device__ inline OceanSample SampleAt(const OceanPlacement& ocean, float x, float y,
                                       bool withVelocity) {
    return SampleOcean(ocean.view, x + ocean.originX, y + ocean.originY, ocean.level, withVelocity);
}

// The ocean velocity imposed at depth z, faded below the surface.
__device__ inline Vec3 ImposedVelocity(const OceanPlacement& ocean, const OceanSample& sample,
                                       float z) {
    return sample.velocity * OceanDepthDecay(sample.surface, z, ocean.view.scale);
}

__device__ inline void ShiftArray(const float* in, float* out, int32_t sizeX, int32_t sizeY,
                                  int32_t sizeZ, int32_t i, int32_t j, int32_t k, int32_t sx,
                                  int32_t sy) {
    if (i >= sizeX || j >= sizeY || k >= sizeZ) {
        return;
    }
    const int32_t si = i + sx;
    const int32_t sj = j + sy;
    const int64_t at = (int64_t(k) * sizeY + j) * sizeX + i;
    const bool inside = si >= 0 && si < sizeX && sj >= 0 && sj < sizeY;
    out[at] = inside ? in[(int64_t(k) * sizeY + sj) * sizeX + si] : 0.0f;
}

__global__ void kShiftOceanMACGrid(int nx, int ny, int nz, int sx, int sy, const float* uIn,
                                   float* uOut, const float* vIn, float* vOut, const float* wIn,
                                   float* wOut, const float* pIn, float* pOut) {
    const GridPoint p = ThreadPoint();
    ShiftArray(uIn, uOut, nx + 1, ny, nz, p.i, p.j, p.k, sx, sy);
    ShiftArray(vIn, vOut, nx, ny + 1, nz, p.i, p.j, p.k, sx, sy);
    ShiftArray(wIn, wOut, nx, ny, nz + 1, p.i, p.j, p.k, sx, sy);
    ShiftArray(pIn, pOut, nx, ny, nz, p.i, p.j, p.k, sx, sy);
}

__device__ inline bool InsideLimits(float x, float y, const ScrollLimits& limits) {
    return x >= limits.xMin && x <= limits.xMax && y >= limits.yMin && y <= limits.yMax;
}

__global__ void kShiftOceanParticles(int n, Particle* particles, float shiftX, float shiftY,
                                     ScrollLimits limits, int* counter) {
    const uint64_t item = ThreadItem();
    if (item >= uint64_t(n)) {
        return;
    }
    Particle& particle = particles[item];
    if (!isfinite(particle.position.x)) {
        return;
    }
    const float x = particle.position.x - shiftX;
    const float y = particle.position.y - shiftY;
    particle.position.y = y;
    if (InsideLimits(x, y, limits)) {
        particle.position.x = x;
        return;
    }
    particle.position.x = NAN;
    if (counter != nullptr) {
        atomicAdd(counter, 1);
    }
}

__global__ void kShiftOceanWhitewater(int n, WhitewaterParticle* whitewater, float shiftX,
                                      float shiftY, ScrollLimits limits, int* counter) {
    const uint64_t item = ThreadItem();
    if (item >= uint64_t(n)) {
        return;
    }
    WhitewaterParticle& record = whitewater[item];
    if (record.age < 0.0f) {
        return;
    }
    record.position.x -= shiftX;
    record.position.y -= shiftY;
    if (InsideLimits(record.position.x, record.position.y, limits)) {
        return;
    }
    record.age = -1.0f;
    if (counter != nullptr) {
        atomicAdd(counter, 1);
    }
}

// Whether cell column (i, j) was exposed by the scroll (with one more column
// or row, where the old edge values were extrapolated).
__device__ inline bool ExposedByScroll(int32_t i, int32_t j, int32_t nx, int32_t ny, int32_t sx,
                                       int32_t sy) {
    return (sx > 0 && i >= nx - 1 - sx) || (sx < 0 && i <= -sx) || (sy > 0 && j >= ny - 1 - sy) ||
           (sy < 0 && j <= -sy);
}

__global__ void kSpawnOceanSlices(OceanGrid grid, ScrollLimits limits, float zMin, float zMax,
                                  int sx, int sy, OceanPlacement ocean, OceanColliders colliders,
                                  uint32_t seed, OceanSpawnTarget target) {
    const GridPoint p = ThreadPoint();
    const int32_t a = p.i;
    const int32_t b = p.j;
    if (a >= 2 * grid.nx || b >= 2 * grid.ny) {
        return;
    }
    const int32_t i = a / 2;
    const int32_t j = b / 2;
    if (!ExposedByScroll(i, j, grid.nx, grid.ny, sx, sy)) {
        return;
    }
    const float half = 0.5f * grid.dx;
    const float x = grid.origin.x + (float(a) + 0.5f) * half;
    const float y = grid.origin.y + (float(b) + 0.5f) * half;
    if (!InsideLimits(x, y, limits)) {
        return;
    }
    const OceanSample sample = SampleAt(ocean, x, y, true);
    const float top = fminf(zMax, sample.surface);
    float bottom = zMin;
    if (ocean.depthCells >= 1) {
        bottom = fmaxf(bottom, top - float(ocean.depthCells) * grid.dx);
    }
    if (!(top > bottom)) {
        return;
    }
    const int32_t layers = int32_t(floorf((top - bottom) / half));
    for (int32_t layer = 0; layer < layers; ++layer) {
        const float z = bottom + (float(layer) + 0.5f) * half;
        if (z > top) {
            return;
        }
        const int32_t k = int32_t(floorf((z - grid.origin.z) / grid.dx));
        if (k < 0 || k >= grid.nz) {
            continue;
        }
        if (target.cellOccupancy != nullptr &&
            target.cellOccupancy[CellAt(i, j, k, grid.nx, grid.ny)] > 0) {
            continue;
        }
        if (InsideOceanColliders(colliders, Vec3(x, y, z), grid.dx)) {
            continue;
        }
        const int32_t slot = target.count + atomicAdd(target.counter, 1);
        if (slot >= target.capacity) {
            return;
        }
        const Vec3 jitter = OceanSpawnJitter(uint32_t(a), uint32_t(b), uint32_t(layer), seed);
        Particle particle;
        particle.position = Vec3(ClampValue(x + jitter.x * half, limits.xMin, limits.xMax),
                                 ClampValue(y + jitter.y * half, limits.yMin, limits.yMax),
                                 ClampValue(z + jitter.z * half, zMin, top));
        particle.velocity = sample.velocity * OceanDepthDecay(top, z, ocean.view.scale);
        particle.r = 65535;
        particle.g = 65535;
        particle.b = 65535;
        particle.liquidId = 0;
        target.particles[slot] = particle;
        if (target.sleepCounters != nullptr) {
            target.sleepCounters[slot] = 0;
        }
    }
}

__global__ void kMarkOceanDeepFluid(OceanGrid grid, bool closedX, bool closedY, bool closedBottom,
                                    bool closedTop, OceanPlacement ocean, OceanColliders colliders,
                                    unsigned char* cellType, unsigned int* cellOcc) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (!InsideCells(i, j, k, grid.nx, grid.ny, grid.nz)) {
        return;
    }
    if ((closedX && (i == 0 || i == grid.nx - 1)) || (closedY && (j == 0 || j == grid.ny - 1)) ||
        (closedBottom && k == 0) || (closedTop && k == grid.nz - 1)) {
        return;
    }
    const int64_t cell = CellAt(i, j, k, grid.nx, grid.ny);
    if (cellType[cell] != kAirCell) {
        return;
    }
    const Vec3 centre =
        grid.origin + Vec3(float(i) + 0.5f, float(j) + 0.5f, float(k) + 0.5f) * grid.dx;
    if (InsideOceanColliders(colliders, centre, grid.dx)) {
        return;
    }
    const OceanSample sample = SampleAt(ocean, centre.x, centre.y, false);
    if (centre.z <= sample.surface - float(ocean.depthCells - 1) * grid.dx) {
        cellType[cell] = kFluidCell;
        cellOcc[cell] = 8;
    }
}

// One face array of the deep-velocity fill: `axis` names the component and
// the direction in which the face separates its two cells.
struct DeepFaces {
    float* velocity;
    float* weight;
    float* previous;
};

__device__ inline void FillDeepFace(const OceanGrid& grid, const OceanPlacement& ocean,
                                    const unsigned char* cellType, const DeepFaces& faces,
                                    int32_t axis, int32_t i, int32_t j, int32_t k) {
    const int32_t sizeX = grid.nx + (axis == 0 ? 1 : 0);
    const int32_t sizeY = grid.ny + (axis == 1 ? 1 : 0);
    const int32_t sizeZ = grid.nz + (axis == 2 ? 1 : 0);
    if (i >= sizeX || j >= sizeY || k >= sizeZ) {
        return;
    }
    const int64_t face = (int64_t(k) * sizeY + j) * sizeX + i;
    if (faces.weight[face] > 1e-6f) {
        return;
    }
    const int32_t li = i - (axis == 0 ? 1 : 0);
    const int32_t lj = j - (axis == 1 ? 1 : 0);
    const int32_t lk = k - (axis == 2 ? 1 : 0);
    const bool lowDeep = InsideCells(li, lj, lk, grid.nx, grid.ny, grid.nz) &&
                         cellType[CellAt(li, lj, lk, grid.nx, grid.ny)] == kFluidCell;
    const bool highDeep = InsideCells(i, j, k, grid.nx, grid.ny, grid.nz) &&
                          cellType[CellAt(i, j, k, grid.nx, grid.ny)] == kFluidCell;
    if (!lowDeep && !highDeep) {
        return;
    }
    const float x = grid.origin.x + (float(i) + (axis == 0 ? 0.0f : 0.5f)) * grid.dx;
    const float y = grid.origin.y + (float(j) + (axis == 1 ? 0.0f : 0.5f)) * grid.dx;
    const float z = grid.origin.z + (float(k) + (axis == 2 ? 0.0f : 0.5f)) * grid.dx;
    const OceanSample sample = SampleAt(ocean, x, y, true);
    const Vec3 imposed = ImposedVelocity(ocean, sample, z);
    const float value = axis == 0 ? imposed.x : (axis == 1 ? imposed.y : imposed.z);
    faces.velocity[face] = value;
    faces.previous[face] = value;
    faces.weight[face] = 1.0f;
}

__global__ void kFillOceanDeepVel(OceanGrid grid, OceanPlacement ocean,
                                  const unsigned char* cellType, DeepFaces u, DeepFaces v,
                                  DeepFaces w) {
    const GridPoint p = ThreadPoint();
    FillDeepFace(grid, ocean, cellType, u, 0, p.i, p.j, p.k);
    FillDeepFace(grid, ocean, cellType, v, 1, p.i, p.j, p.k);
    FillDeepFace(grid, ocean, cellType, w, 2, p.i, p.j, p.k);
}

__device__ inline void DriveFace(const OceanGrid& grid, const OceanPlacement& ocean, float& face,
                                 float x, float y, float z, int32_t axis) {
    const OceanSample sample = SampleAt(ocean, x, y, true);
    if (z > sample.surface + 0.5f * grid.dx) {
        return;
    }
    const Vec3 imposed = ImposedVelocity(ocean, sample, z);
    face = 0.7f * face + 0.3f * (axis == 0 ? imposed.x : imposed.y);
}

__global__ void kApplyOceanBoundaries(OceanGrid grid, OceanPlacement ocean, float* u, float* v,
                                      float* /*w*/) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    const int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
    if (k < 2 || k > nz - 2) {
        return;
    }
    const float z = grid.origin.z + (float(k) + 0.5f) * grid.dx;
    if ((i == 2 || i == nx - 2) && j >= 1 && j <= ny - 2) {
        const float x = grid.origin.x + float(i) * grid.dx;
        const float y = grid.origin.y + (float(j) + 0.5f) * grid.dx;
        DriveFace(grid, ocean, u[UFaceAt(i, j, k, nx, ny)], x, y, z, 0);
    }
    if ((j == 2 || j == ny - 2) && i >= 1 && i <= nx - 2) {
        const float x = grid.origin.x + (float(i) + 0.5f) * grid.dx;
        const float y = grid.origin.y + float(j) * grid.dx;
        DriveFace(grid, ocean, v[VFaceAt(i, j, k, nx, ny)], x, y, z, 1);
    }
}

__global__ void kApplyOceanSponge(int n, Particle* particles, OceanGrid grid, float dt,
                                  OceanPlacement ocean, OceanColliders colliders, int* counter) {
    const uint64_t item = ThreadItem();
    if (item >= uint64_t(n)) {
        return;
    }
    Particle& particle = particles[item];
    Vec3 position = particle.position;
    if (!isfinite(position.x)) {
        return;
    }
    const float dx = grid.dx;
    if (InsideOceanColliders(colliders, position, dx)) {
        particle.position.x = NAN;
        if (counter != nullptr) {
            atomicAdd(counter, 1);
        }
        return;
    }
    const float band = fmaxf(float(ocean.bandCells) * dx, 2.0f * dx);
    const float d =
        fminf(fminf(position.x - grid.origin.x, grid.origin.x + float(grid.nx) * dx - position.x),
              fminf(position.y - grid.origin.y, grid.origin.y + float(grid.ny) * dx - position.y));
    if (d >= band && ocean.depthCells < 1) {
        return;
    }
    const OceanSample sample = SampleAt(ocean, position.x, position.y, true);
    Vec3 velocity = particle.velocity;
    if (d < band) {
        const float t = ClampValue((band - d) / band, 0.0f, 1.0f);
        const float pull = ClampValue(10.0f * dt * t * t, 0.0f, 0.85f);
        velocity += (sample.velocity - velocity) * pull;
        if (position.z > sample.surface) {
            const float settle = ClampValue(6.0f * dt * t * t, 0.0f, 0.5f);
            position.z += settle * (sample.surface - position.z);
        }
    }
    if (ocean.depthCells >= 1) {
        const float floor = sample.surface - (float(ocean.depthCells) + 0.5f) * dx;
        if (position.z < floor) {
            position.z = floor;
            velocity.z = fmaxf(velocity.z, sample.velocity.z);
        }
    }
    particle.position.z = position.z;
    particle.velocity = velocity;
}

__global__ void kApplyOceanPhiBoundaries(int mx, int my, int mz, float dx, Vec3 origin,
                                         OceanPlacement ocean, int skirtCells,
                                         const unsigned char* mask, float* phi,
                                         unsigned char* rowFlags) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (i >= mx || j >= my || k >= mz) {
        return;
    }
    const int64_t at = (int64_t(k) * my + j) * mx + i;
    const Vec3 position = origin + Vec3(float(i), float(j), float(k)) * dx;
    const OceanSample sample = SampleAt(ocean, position.x, position.y, false);
    const float q = position.z - sample.surface;
    const bool masked = mask != nullptr && mask[at] != 0;
    float value = phi[at];
    if (!masked) {
        const int32_t deep = ocean.depthCells > 3 ? ocean.depthCells : 3;
        if (position.z <= sample.surface - (float(deep) - 1.5f) * dx ||
            (k <= 2 && position.z < sample.surface - 0.5f * dx)) {
            value = fminf(value, -0.5f * dx);
        }
    }
    const int32_t e = min(min(i, mx - 1 - i), min(j, my - 1 - j));
    const int32_t quarter = min(mx - 1, my - 1) / 4;
    const int32_t width = max(min(quarter, skirtCells), 4);
    if (e < 3) {
        value = q;
    } else if (e < width + 2 && !masked) {
        const float t = float(e - 2) / float(width);
        const float r = 1.0f - t;
        const float g = r * r * (3.0f - 2.0f * r);
        value = (1.0f - g) * value + g * q;
    }
    phi[at] = value;
    if (e <= width + 2 && rowFlags != nullptr && fabsf(q) <= 2.5f * dx) {
        for (int32_t kk = max(k - 1, 0); kk <= min(k, mz - 2); ++kk) {
            for (int32_t jj = max(j - 1, 0); jj <= min(j, my - 2); ++jj) {
                rowFlags[int64_t(kk) * (my - 1) + jj] = 1;
            }
        }
    }
}

__device__ inline Vec3 Normalised(Vec3 v) {
    const float length = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 1e-6f ? v / length : Vec3(0.0f, 0.0f, 0.0f);
}

__global__ void kBlendOceanSkirt(int n, int nx, int ny, float dx, Vec3 origin, OceanPlacement ocean,
                                 int skirtCells, Vec3* positions, Vec3* normals, Vec3* velocities) {
    const uint64_t item = ThreadItem();
    if (item >= uint64_t(n)) {
        return;
    }
    Vec3 position = positions[item];
    const float xMax = origin.x + float(nx) * dx;
    const float yMax = origin.y + float(ny) * dx;
    const float d = fminf(fminf(position.x - origin.x, xMax - position.x),
                          fminf(position.y - origin.y, yMax - position.y));
    const float width = float(max(min(min(nx, ny) / 4, skirtCells), 4)) * dx;
    if (d >= 2.0f * dx + width) {
        return;
    }
    float g = 1.0f;
    if (d > 2.0f * dx) {
        const float t = ClampValue(1.0f - (d - 2.0f * dx) / width, 0.0f, 1.0f);
        g = t * t * (3.0f - 2.0f * t);
    }
    const OceanSample sample = SampleAt(ocean, position.x, position.y, true);
    const float q = 0.25f * dx;
    const float slopeX = (SampleAt(ocean, position.x + q, position.y, false).surface -
                          SampleAt(ocean, position.x - q, position.y, false).surface) /
                         (2.0f * q);
    const float slopeY = (SampleAt(ocean, position.x, position.y + q, false).surface -
                          SampleAt(ocean, position.x, position.y - q, false).surface) /
                         (2.0f * q);
    const Vec3 oceanNormal = Normalised(Vec3(-slopeX, -slopeY, 1.0f));
    position.x = ClampValue(position.x, origin.x, xMax);
    position.y = ClampValue(position.y, origin.y, yMax);
    position.z += g * (sample.surface - position.z);
    positions[item] = position;
    if (normals != nullptr) {
        const Vec3 old = normals[item];
        const Vec3 blended = old + (oceanNormal - old) * g;
        const float length =
            sqrtf(blended.x * blended.x + blended.y * blended.y + blended.z * blended.z);
        normals[item] = length > 1e-6f ? blended / length : oceanNormal;
    }
    if (velocities != nullptr) {
        const Vec3 old = velocities[item];
        velocities[item] = old + (sample.velocity - old) * g;
    }
}

bool Launched() {
    return cudaGetLastError() == cudaSuccess;
}

OceanGrid GridOf(const GpuBackend& b) {
    return OceanGrid{b.nx, b.ny, b.nz, b.dx, b.origin};
}

}  // namespace

int ReadOceanCouplingTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

bool LaunchShiftOceanGrid(GpuBackend& b, int32_t sx, int32_t sy) {
    DF_LAUNCH(kShiftOceanMACGrid, FaceNodeGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
    (b.nx, b.ny, b.nz, sx, sy, b.u, b.uShift, b.v, b.vShift, b.w, b.wShift, b.pressure,
     b.divergence);
    return Launched();
}

bool LaunchShiftOceanParticles(cudaStream_t stream, int32_t n, Particle* particles, float shiftX,
                               float shiftY, const ScrollLimits& limits, int32_t* counter) {
    if (n <= 0) {
        return true;
    }
    DF_LAUNCH(kShiftOceanParticles, ItemGrid(uint64_t(n)), ItemBlock(), 0, stream)
    (n, particles, shiftX, shiftY, limits, counter);
    return Launched();
}

bool LaunchShiftOceanWhitewater(cudaStream_t stream, int32_t n, WhitewaterParticle* whitewater,
                                float shiftX, float shiftY, const ScrollLimits& limits,
                                int32_t* counter) {
    if (n <= 0) {
        return true;
    }
    DF_LAUNCH(kShiftOceanWhitewater, ItemGrid(uint64_t(n)), ItemBlock(), 0, stream)
    (n, whitewater, shiftX, shiftY, limits, counter);
    return Launched();
}

bool LaunchSpawnOceanSlices(GpuBackend& b, const ScrollLimits& limits, float zMin, float zMax,
                            int32_t sx, int32_t sy, const OceanPlacement& ocean,
                            const OceanColliders& colliders, uint32_t seed,
                            const OceanSpawnTarget& target) {
    DF_LAUNCH(kSpawnOceanSlices, OceanSpawnGrid(b.nx, b.ny), OceanSpawnBlock(), 0, b.stream)
    (GridOf(b), limits, zMin, zMax, sx, sy, ocean, colliders, seed, target);
    return Launched();
}

bool LaunchMarkOceanDeepFluid(GpuBackend& b, bool closedX, bool closedY, bool closedBottom,
                              bool closedTop, const OceanPlacement& ocean,
                              const OceanColliders& colliders) {
    DF_LAUNCH(kMarkOceanDeepFluid, CellGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
    (GridOf(b), closedX, closedY, closedBottom, closedTop, ocean, colliders, b.cellType, b.cellOcc);
    return Launched();
}

bool LaunchFillOceanDeepVelocity(GpuBackend& b, const OceanPlacement& ocean) {
    DF_LAUNCH(kFillOceanDeepVel, FaceNodeGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
    (GridOf(b), ocean, b.cellType, DeepFaces{b.u, b.uWeight, b.uPrev},
     DeepFaces{b.v, b.vWeight, b.vPrev}, DeepFaces{b.w, b.wWeight, b.wPrev});
    return Launched();
}

bool LaunchApplyOceanBoundaries(GpuBackend& b, const OceanPlacement& ocean) {
    DF_LAUNCH(kApplyOceanBoundaries, FaceNodeGrid(b.nx, b.ny, b.nz), GridBlock(), 0, b.stream)
    (GridOf(b), ocean, b.u, b.v, b.w);
    return Launched();
}

bool LaunchApplyOceanSponge(GpuBackend& b, float dt, const OceanPlacement& ocean,
                            const OceanColliders& colliders, int32_t* deadCounter) {
    const int n = int(b.particleCount);
    if (n == 0) {
        return true;
    }
    DF_LAUNCH(kApplyOceanSponge, ItemGrid(b.particleCount), ItemBlock(), 0, b.stream)
    (n, b.particles, GridOf(b), dt, ocean, colliders, deadCounter);
    return Launched();
}

bool LaunchApplyOceanPhiBoundaries(cudaStream_t stream, int32_t mx, int32_t my, int32_t mz,
                                   float dx, Vec3 origin, const OceanPlacement& ocean,
                                   int32_t skirtCells, const uint8_t* mask, float* phi,
                                   uint8_t* rowFlags) {
    // The face geometry of an (mx-1, my-1, mz-1) cell grid covers the samples.
    DF_LAUNCH(kApplyOceanPhiBoundaries, FaceNodeGrid(mx - 1, my - 1, mz - 1), GridBlock(), 0,
              stream)
    (mx, my, mz, dx, origin, ocean, skirtCells, mask, phi, rowFlags);
    return Launched();
}

bool LaunchBlendOceanSkirt(cudaStream_t stream, int32_t n, int32_t nx, int32_t ny, float dx,
                           Vec3 origin, const OceanPlacement& ocean, int32_t skirtCells,
                           Vec3* positions, Vec3* normals, Vec3* velocities) {
    if (n <= 0) {
        return true;
    }
    DF_LAUNCH(kBlendOceanSkirt, ItemGrid(uint64_t(n)), ItemBlock(), 0, stream)
    (n, nx, ny, dx, origin, ocean, skirtCells, positions, normals, velocities);
    return Launched();
}

}  // namespace df
