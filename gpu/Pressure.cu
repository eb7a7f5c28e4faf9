// Pressure solve kernels: solid and wall faces, the divergence with its
// over-packing source, red-black Gauss-Seidel over the grid or its fluid
// tiles, the half-resolution level, and the gradient step. Their c_tune
// receives every tuning upload. Also the CPU solver's pressure hand-off.

#include "gpu/Pressure.h"

#include <algorithm>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "solver/CellTypes.h"
#include "solver/CrowdCorrection.h"
#include "solver/SolidFaces.h"
#include "solver/WallFaces.h"

namespace df {

namespace {

__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;

// Fluid fraction of an air neighbour (ghost fluid); 1 without air distances.
__device__ inline float AirFraction(const float* airDist, int64_t cell, float inverseDx) {
    if (airDist == nullptr) {
        return 1.0f;
    }
    float theta = 1.68f - airDist[cell] * inverseDx;
    const float lowest = c_tune[kThetaMin];
    theta = theta < lowest ? lowest : theta;
    return theta > 1.0f ? 1.0f : theta;
}

// Neighbour sum S, diagonal W and the low-fraction flag of one fluid cell,
// in the order -x, +x, -y, +y, -z, +z; a solid behind a released face counts
// as a free surface on the face (kReleasedFaceWeight). Without released
// faces (null) solids count nothing.
struct CellStencil {
    float sum = 0.0f;
    float diagonal = 0.0f;
    bool lowFraction = false;
};

__device__ inline CellStencil StencilOf(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny,
                                        int32_t nz, const float* pressure, const uint8_t* flags,
                                        const float* airDist, float inverseDx,
                                        const uint8_t* released) {
    const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                   {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    const uint8_t releasedHere = released != nullptr ? released[CellAt(i, j, k, nx, ny)] : 0;
    CellStencil stencil;
    for (int32_t order = 0; order < 6; ++order) {
        const int32_t* o = offsets[order];
        const int32_t a = i + o[0], b = j + o[1], c = k + o[2];
        if (!InsideCells(a, b, c, nx, ny, nz)) {
            continue;
        }
        const int64_t n = CellAt(a, b, c, nx, ny);
        if (flags[n] == kFluidCell) {
            stencil.sum += pressure[n];
            stencil.diagonal += 1.0f;
        } else if (flags[n] == kAirCell) {
            const float theta = AirFraction(airDist, n, inverseDx);
            stencil.diagonal += 1.0f / theta;
            stencil.lowFraction = stencil.lowFraction || theta < 0.5f;
        } else if ((releasedHere & ReleasedBit(order)) != 0) {
            stencil.diagonal += kReleasedFaceWeight;
        }
    }
    return stencil;
}

// One red-black update of cell (i, j, k) when it has the parity and is fluid.
__device__ inline void RelaxCell(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny,
                                 int32_t nz, int32_t parity, float omega, float* pressure,
                                 const float* rhs, const uint8_t* flags, const float* airDist,
                                 float inverseDx, const uint8_t* released) {
    if (!InsideCells(i, j, k, nx, ny, nz) || ((i + j + k) & 1) != parity) {
        return;
    }
    const int64_t c = CellAt(i, j, k, nx, ny);
    if (flags[c] != kFluidCell) {
        return;
    }
    const CellStencil s =
        StencilOf(i, j, k, nx, ny, nz, pressure, flags, airDist, inverseDx, released);
    if (s.diagonal > 0.0f) {
        const float relax = s.lowFraction ? 1.0f : omega;
        const float p = pressure[c];
        pressure[c] = p + relax * ((s.sum - rhs[c]) / s.diagonal - p);
    }
}

// The first cell of the tile named by a tile code.
__device__ inline GridPoint TileOrigin(uint32_t code) {
    return {int32_t(code & 1023u) * 8, int32_t((code >> 10) & 1023u) * 8,
            int32_t((code >> 20) & 1023u) * 4};
}

// The face value solid cells impose: the mean of two solid cells' collider
// velocity components; beside one solid cell, its component, unless the
// face's other side lies in the grid and the liquid there leaves the solid.
__device__ inline void ImposeSolid(float& face, bool lowSolid, bool highSolid, bool bothInside,
                                   float lowVelocity, float highVelocity) {
    if (lowSolid && highSolid) {
        face = 0.5f * (lowVelocity + highVelocity);
    } else if (lowSolid) {
        face = bothInside ? HeldFace(face, lowVelocity, false) : lowVelocity;
    } else if (highSolid) {
        face = bothInside ? HeldFace(face, highVelocity, true) : highVelocity;
    }
}

// A solid cell's collider velocity component on `axis`; 0 without the array.
__device__ inline float SolidVelocity(const Vec3* colliderVel, int64_t cell, int32_t axis) {
    if (colliderVel == nullptr) {
        return 0.0f;
    }
    return AxisComponent(colliderVel[cell], axis);
}

// The faces toward solids of fluid cell (i, j, k) decided again against
// its pressure (SolidFaces.h), held faces released only when `releasing`;
// the cell's divergence follows. Only this cell writes its released mask
// and its divergence; `changed` (may be null) counts the faces changed.
__device__ inline void CheckCellFaces(int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny,
                                      int32_t nz, const float* pressure, const uint8_t* flags,
                                      const Vec3* colliderVel, const float* u, const float* v,
                                      const float* w, float* divergence, uint8_t* released,
                                      bool releasing, int32_t* changed) {
    if (!InsideCells(i, j, k, nx, ny, nz)) {
        return;
    }
    const int64_t c = CellAt(i, j, k, nx, ny);
    uint8_t mask = released[c];
    if (flags[c] != kFluidCell || (mask & kBesideSolidMark) == 0) {
        return;
    }
    const int64_t u0 = UFaceAt(i, j, k, nx, ny), v0 = VFaceAt(i, j, k, nx, ny);
    const int64_t w0 = WFaceAt(i, j, k, nx, ny);
    const float faces[6] = {u[u0], u[u0 + 1], v[v0], v[v0 + nx], w[w0], w[w0 + int64_t(nx) * ny]};
    const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                   {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    uint8_t solidSides = 0;
    float solid[6] = {};
    for (int32_t order = 0; order < 6; ++order) {
        const int32_t a = i + offsets[order][0], b = j + offsets[order][1];
        const int32_t e = k + offsets[order][2];
        if (!InsideCells(a, b, e, nx, ny, nz)) {
            continue;
        }
        const int64_t n = CellAt(a, b, e, nx, ny);
        if (flags[n] == kSolidCell) {
            solidSides |= ReleasedBit(order);
            solid[order] = SolidVelocity(colliderVel, n, order / 2);
        }
    }
    int32_t count = 0;
    const float change =
        CheckFacesTowardSolids(faces, solid, solidSides, pressure[c], releasing, mask, count);
    released[c] = mask;
    if (count > 0) {
        divergence[c] += change;
        if (changed != nullptr) {
            atomicAdd(changed, count);
        }
    }
}

// Whether a launch that follows a check runs: only when that check changed
// a face; without a gate (null) always.
__device__ inline bool GateOpen(const int32_t* gate) {
    return gate == nullptr || *gate != 0;
}

}  // namespace

__global__ void kEnforceSolidFaces(int nx, int ny, int nz, bool closedX, bool closedY,
                                   bool closedBottom, bool closedTop, bool, float, const float*,
                                   const unsigned long long*, int, const ColliderTri*,
                                   const unsigned char* flags, const Vec3* colliderVel, float* u,
                                   float* v, float* w) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (i > nx || j > ny || k > nz) {
        return;
    }
    auto solid = [&](int32_t a, int32_t b, int32_t c) {
        return InsideCells(a, b, c, nx, ny, nz) && flags[CellAt(a, b, c, nx, ny)] == kSolidCell;
    };
    auto velocity = [&](int32_t a, int32_t b, int32_t c) {
        return InsideCells(a, b, c, nx, ny, nz) ? colliderVel[CellAt(a, b, c, nx, ny)] : Vec3();
    };
    if (j < ny && k < nz) {
        float& face = u[UFaceAt(i, j, k, nx, ny)];
        if ((i == 0 || i == nx) && closedX) {
            face = 0.0f;
        } else {
            ImposeSolid(face, solid(i - 1, j, k), solid(i, j, k), i >= 1 && i < nx,
                        velocity(i - 1, j, k).x, velocity(i, j, k).x);
        }
    }
    if (i < nx && k < nz) {
        float& face = v[VFaceAt(i, j, k, nx, ny)];
        if ((j == 0 || j == ny) && closedY) {
            face = 0.0f;
        } else {
            ImposeSolid(face, solid(i, j - 1, k), solid(i, j, k), j >= 1 && j < ny,
                        velocity(i, j - 1, k).y, velocity(i, j, k).y);
        }
    }
    if (i < nx && j < ny) {
        float& face = w[WFaceAt(i, j, k, nx, ny)];
        if ((k == 0 && closedBottom) || (k == nz && closedTop)) {
            face = 0.0f;
        } else {
            ImposeSolid(face, solid(i, j, k - 1), solid(i, j, k), k >= 1 && k < nz,
                        velocity(i, j, k - 1).z, velocity(i, j, k).z);
        }
    }
}

// Copies every wall-layer face of one face array from its source face;
// sources lie outside every wall layer, so no face is read and written.
__global__ void kCarryIntoWallLayers(ClosedWalls walls, int axis, int dimX, int dimY, int dimZ,
                                     float* face) {
    const GridPoint p = ThreadPoint();
    if (p.i >= dimX || p.j >= dimY || p.k >= dimZ) {
        return;
    }
    int32_t i = p.i, j = p.j, k = p.k;
    if (WallLayerSource(walls, axis, i, j, k)) {
        const int64_t row = dimX, slice = int64_t(dimX) * dimY;
        face[p.i + row * p.j + slice * p.k] = face[i + row * j + slice * k];
    }
}

__global__ void kComputeDiv(int nx, int ny, int nz, float dx, float dt, float* u, float* v,
                            float* w, const unsigned char* flags, const unsigned int* cellCounts,
                            float* divergence, const float* pressure, const Vec3* colliderVel,
                            unsigned char* released) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (!InsideCells(i, j, k, nx, ny, nz)) {
        return;
    }
    const int64_t c = CellAt(i, j, k, nx, ny);
    if (flags[c] != kFluidCell) {
        divergence[c] = 0.0f;
        released[c] = 0;
        return;
    }
    const int64_t u0 = UFaceAt(i, j, k, nx, ny), v0 = VFaceAt(i, j, k, nx, ny);
    const int64_t w0 = WFaceAt(i, j, k, nx, ny);
    const int64_t vStep = nx, wStep = int64_t(nx) * ny;
    // The faces toward solid neighbours, in the order -x, +x, -y, +y, -z,
    // +z: released, or held at the solid's velocity.
    const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                   {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
    // What each face carries in the solve: a held face toward a solid its
    // solid's velocity.
    float flux[6] = {u[u0], u[u0 + 1], v[v0], v[v0 + vStep], w[w0], w[w0 + wStep]};
    const float warm = pressure[c];
    uint8_t releasedHere = 0;
    for (int32_t order = 0; order < 6; ++order) {
        const int32_t a = i + offsets[order][0], b = j + offsets[order][1];
        const int32_t e = k + offsets[order][2];
        if (!InsideCells(a, b, e, nx, ny, nz)) {
            continue;
        }
        const int64_t n = CellAt(a, b, e, nx, ny);
        if (flags[n] != kSolidCell) {
            continue;
        }
        releasedHere |=
            ReleaseOrHold(flux[order], SolidVelocity(colliderVel, n, order / 2), warm, order);
    }
    released[c] = releasedHere;
    float d = (flux[1] - flux[0]) + (flux[3] - flux[2]) + (flux[5] - flux[4]);

    // Crowded liquid flows out a little faster, judged by the block mean
    // as the CPU divergence judges it. This outflow stands in for the
    // over-packing source of push_thresh, push_gain, push_speed_lo,
    // push_speed_ramp, visc_push_gain and the pinned cells' push_gain, so
    // those keys steer nothing here. Over 2 s of a dam break against the
    // CPU frame, that source spread the liquid over up to 10 % more cells
    // with 8 % fewer particles per cell: the mean of a cell and its face
    // neighbours exceeds 1.08 rest densities in much of a liquid flowing at
    // its rest density. Judged by the block mean it still spread over 3 %
    // more; this outflow stays within about 1 %.
    d -= CrowdOutflow(BlockParticleCount(cellCounts, flags, nx, ny, nz, i, j, k), dx, dt);
    divergence[c] = d;
}

__global__ void kWarmStartPressure(unsigned long long cellCount, float* pressure,
                                   const unsigned char* flags) {
    const uint64_t c = ThreadItem();
    if (c < cellCount && flags[c] != kFluidCell) {
        pressure[c] = 0.0f;
    }
}

__global__ void kRedBlackGS(int nx, int ny, int nz, int parity, float omega, float* pressure,
                            const float* rhs, const unsigned char* flags, const float* airDist,
                            float inverseDx, const unsigned char* released, const int* gate) {
    if (!GateOpen(gate)) {
        return;
    }
    const GridPoint p = ThreadPoint();
    RelaxCell(p.i, p.j, p.k, nx, ny, nz, parity, omega, pressure, rhs, flags, airDist, inverseDx,
              released);
}

__global__ void kBuildActiveFluidTiles(int nx, int ny, int nz, const unsigned char* flags,
                                       unsigned int* tileList, int* tileCount) {
    const int32_t tilesX = (nx + 7) / 8, tilesY = (ny + 7) / 8;
    const uint32_t tile = blockIdx.x;
    const uint32_t tx = tile % uint32_t(tilesX);
    const uint32_t ty = (tile / uint32_t(tilesX)) % uint32_t(tilesY);
    const uint32_t tz = tile / uint32_t(tilesX * tilesY);
    const int32_t i = int32_t(tx * 8 + threadIdx.x), j = int32_t(ty * 8 + threadIdx.y);
    const int32_t k = int32_t(tz * 4 + threadIdx.z);
    const bool fluid =
        InsideCells(i, j, k, nx, ny, nz) && flags[CellAt(i, j, k, nx, ny)] == kFluidCell;
    const int anyFluid = __syncthreads_or(fluid ? 1 : 0);
    if (anyFluid != 0 && threadIdx.x == 0 && threadIdx.y == 0 && threadIdx.z == 0) {
        const int slot = atomicAdd(tileCount, 1);
        tileList[slot] = tx | (ty << 10) | (tz << 20);
    }
}

__global__ void kRedBlackGSActiveTiles(int nx, int ny, int nz, int parity, float omega,
                                       const unsigned int* tileList, const int* tileCount,
                                       float* pressure, const float* rhs,
                                       const unsigned char* flags, const float* airDist,
                                       float inverseDx, const unsigned char* released,
                                       const int* gate) {
    if ((tileCount != nullptr && int64_t(blockIdx.x) >= int64_t(*tileCount)) || !GateOpen(gate)) {
        return;
    }
    const GridPoint origin = TileOrigin(tileList[blockIdx.x]);
    RelaxCell(origin.i + int32_t(threadIdx.x), origin.j + int32_t(threadIdx.y),
              origin.k + int32_t(threadIdx.z), nx, ny, nz, parity, omega, pressure, rhs, flags,
              airDist, inverseDx, released);
}

__global__ void kCheckSolidFaces(int nx, int ny, int nz, const int* gate, bool releasing,
                                 const float* pressure, const unsigned char* flags,
                                 const Vec3* colliderVel, const float* u, const float* v,
                                 const float* w, float* divergence, unsigned char* released,
                                 int* changed) {
    if (!GateOpen(gate)) {
        return;
    }
    const GridPoint p = ThreadPoint();
    CheckCellFaces(p.i, p.j, p.k, nx, ny, nz, pressure, flags, colliderVel, u, v, w, divergence,
                   released, releasing, changed);
}

__global__ void kCheckSolidFacesActiveTiles(int nx, int ny, int nz, const unsigned int* tileList,
                                            const int* tileCount, const int* gate, bool releasing,
                                            const float* pressure, const unsigned char* flags,
                                            const Vec3* colliderVel, const float* u, const float* v,
                                            const float* w, float* divergence,
                                            unsigned char* released, int* changed) {
    if ((tileCount != nullptr && int64_t(blockIdx.x) >= int64_t(*tileCount)) || !GateOpen(gate)) {
        return;
    }
    const GridPoint origin = TileOrigin(tileList[blockIdx.x]);
    CheckCellFaces(origin.i + int32_t(threadIdx.x), origin.j + int32_t(threadIdx.y),
                   origin.k + int32_t(threadIdx.z), nx, ny, nz, pressure, flags, colliderVel, u, v,
                   w, divergence, released, releasing, changed);
}

__global__ void kRestrictToCoarse(int nx, int ny, int nz, int coarseNx, int coarseNy, int coarseNz,
                                  const float* pressure, const float* rhs,
                                  const unsigned char* flags, const float* airDist, float inverseDx,
                                  const unsigned char* released, float* coarsePressure,
                                  float* coarseRhs, unsigned char* coarseFlags) {
    const GridPoint p = ThreadPoint();
    if (!InsideCells(p.i, p.j, p.k, coarseNx, coarseNy, coarseNz)) {
        return;
    }
    const int64_t coarse = CellAt(p.i, p.j, p.k, coarseNx, coarseNy);
    coarsePressure[coarse] = 0.0f;
    float residualSum = 0.0f;
    int32_t fluidCells = 0;
    bool hasAir = false;
    for (int32_t c = 0; c < 2; ++c) {
        for (int32_t b = 0; b < 2; ++b) {
            for (int32_t a = 0; a < 2; ++a) {
                const int32_t i = 2 * p.i + a, j = 2 * p.j + b, k = 2 * p.k + c;
                if (!InsideCells(i, j, k, nx, ny, nz)) {
                    continue;
                }
                const int64_t fine = CellAt(i, j, k, nx, ny);
                if (flags[fine] == kFluidCell) {
                    const CellStencil s = StencilOf(i, j, k, nx, ny, nz, pressure, flags, airDist,
                                                    inverseDx, released);
                    residualSum += rhs[fine] - (s.sum - s.diagonal * pressure[fine]);
                    ++fluidCells;
                } else if (flags[fine] == kAirCell) {
                    hasAir = true;
                }
            }
        }
    }
    if (fluidCells > 0) {
        coarseFlags[coarse] = kFluidCell;
        coarseRhs[coarse] = 4.0f * (residualSum / float(fluidCells));
    } else {
        coarseFlags[coarse] = hasAir ? kAirCell : kSolidCell;
        coarseRhs[coarse] = 0.0f;
    }
}

__global__ void kProlongateFromCoarseActiveTiles(int nx, int ny, int nz, int coarseNx, int coarseNy,
                                                 int coarseNz, const unsigned int* tileList,
                                                 const int* tileCount, const float* coarsePressure,
                                                 const unsigned char* flags, float* pressure) {
    if (tileCount != nullptr && int64_t(blockIdx.x) >= int64_t(*tileCount)) {
        return;
    }
    const GridPoint origin = TileOrigin(tileList[blockIdx.x]);
    const int32_t i = origin.i + int32_t(threadIdx.x), j = origin.j + int32_t(threadIdx.y);
    const int32_t k = origin.k + int32_t(threadIdx.z);
    if (!InsideCells(i, j, k, nx, ny, nz)) {
        return;
    }
    const int64_t c = CellAt(i, j, k, nx, ny);
    if (flags[c] != kFluidCell) {
        return;
    }
    const int32_t ci = i / 2 < coarseNx - 1 ? i / 2 : coarseNx - 1;
    const int32_t cj = j / 2 < coarseNy - 1 ? j / 2 : coarseNy - 1;
    const int32_t ck = k / 2 < coarseNz - 1 ? k / 2 : coarseNz - 1;
    pressure[c] += coarsePressure[CellAt(ci, cj, ck, coarseNx, coarseNy)];
}

__global__ void kSubtractGrad(int nx, int ny, int nz, const float* pressure,
                              const unsigned char* flags, const float* airDist, float inverseDx,
                              float* u, float* v, float* w, const unsigned char* released,
                              const Vec3* colliderVel) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (!InsideCells(i, j, k, nx, ny, nz)) {
        return;
    }
    const int64_t high = CellAt(i, j, k, nx, ny);
    // The face between the lower neighbour `low` and this cell on `axis`; a
    // released face between a fluid cell and a solid takes the solid side's
    // pressure as 0 and is held again, a held one takes its solid's velocity.
    auto step = [&](float& face, int64_t low, int32_t axis) {
        const uint8_t lowType = flags[low], highType = flags[high];
        if (lowType == kSolidCell || highType == kSolidCell) {
            if (lowType == kSolidCell && highType == kFluidCell) {
                face = FaceTowardSolidAfterPressure(face, SolidVelocity(colliderVel, low, axis),
                                                    pressure[high], released[high], 2 * axis);
            } else if (highType == kSolidCell && lowType == kFluidCell) {
                face = FaceTowardSolidAfterPressure(face, SolidVelocity(colliderVel, high, axis),
                                                    pressure[low], released[low], 2 * axis + 1);
            }
            return;
        }
        if (lowType == kFluidCell && highType == kFluidCell) {
            face -= pressure[high] - pressure[low];
        } else if (lowType == kFluidCell && highType == kAirCell) {
            face -= (0.0f - pressure[low]) / AirFraction(airDist, high, inverseDx);
        } else if (lowType == kAirCell && highType == kFluidCell) {
            face -= pressure[high] / AirFraction(airDist, low, inverseDx);
        }
    };
    if (i >= 1) {
        step(u[UFaceAt(i, j, k, nx, ny)], CellAt(i - 1, j, k, nx, ny), 0);
    }
    if (j >= 1) {
        step(v[VFaceAt(i, j, k, nx, ny)], CellAt(i, j - 1, k, nx, ny), 1);
    }
    if (k >= 1) {
        step(w[WFaceAt(i, j, k, nx, ny)], CellAt(i, j, k - 1, nx, ny), 2);
    }
}

namespace {

// `pairs` parity-0 then parity-1 sweeps over the listed tiles; with a gate,
// only when the check before them changed a face.
void TileSweepPairs(GpuBackend& b, int32_t pairs, int32_t tiles, float inverseDx,
                    const int32_t* gate) {
    for (int32_t pair = 0; pair < pairs; ++pair) {
        for (int parity = 0; parity < 2; ++parity) {
            DF_LAUNCH(kRedBlackGSActiveTiles, TileGrid(tiles), GridBlock(), 0, b.stream)
            (b.nx, b.ny, b.nz, parity, 1.7f, b.activeTileList, b.activeTileCounter, b.pressure,
             b.divergence, b.cellType, b.airDist, inverseDx, b.releasedFaces, gate);
        }
    }
}

// The fine level's last `pairs` sweep pairs in blocks of kReleaseCheckPairs,
// each block followed by a check of the faces toward solids against the
// pressure reached (sweep(count, gate) queues count pairs, check(gate,
// releasing, changed) one check); then kReleaseExtraBlocks more blocks with
// their checks, which the device runs only while the check before them
// changed a face, the last of them only holding: `changes` counts the faces
// the last block's check changed, then each extra block's. No host wait: the
// extra launches are always queued.
template <class Sweep, class Check>
bool SweepWithReleaseChecks(int32_t* changes, cudaStream_t stream, int32_t pairs, Sweep&& sweep,
                            Check&& check) {
    if (pairs <= 0) {
        return true;
    }
    if (cudaMemsetAsync(changes, 0, sizeof(int32_t) * kReleaseCheckCounts, stream) != cudaSuccess) {
        return false;
    }
    for (int32_t done = 0; done < pairs;) {
        const int32_t block = std::min(kReleaseCheckPairs, pairs - done);
        sweep(block, nullptr);
        done += block;
        check(nullptr, true, done == pairs ? changes : nullptr);
    }
    for (int32_t extra = 0; extra < kReleaseExtraBlocks; ++extra) {
        sweep(kReleaseCheckPairs, changes + extra);
        check(changes + extra, extra + 1 < kReleaseExtraBlocks, changes + extra + 1);
    }
    return true;
}

// SweepWithReleaseChecks over the whole grid on `stream`: `airDist` null
// counts air at fraction 1, `colliderVel` null holds faces at rest.
bool GridSweepsWithReleaseChecks(GpuBackend& b, cudaStream_t stream, int32_t pairs,
                                 const float* airDist, const Vec3* colliderVel, float inverseDx) {
    const dim3 cells = CellGrid(b.nx, b.ny, b.nz);
    return SweepWithReleaseChecks(
        b.releaseChanges, stream, pairs,
        [&](int32_t count, const int32_t* gate) {
            for (int32_t pair = 0; pair < count; ++pair) {
                for (int parity = 0; parity < 2; ++parity) {
                    DF_LAUNCH(kRedBlackGS, cells, GridBlock(), 0, stream)
                    (b.nx, b.ny, b.nz, parity, 1.7f, b.pressure, b.divergence, b.cellType, airDist,
                     inverseDx, b.releasedFaces, gate);
                }
            }
        },
        [&](const int32_t* gate, bool releasing, int32_t* changed) {
            DF_LAUNCH(kCheckSolidFaces, cells, GridBlock(), 0, stream)
            (b.nx, b.ny, b.nz, gate, releasing, b.pressure, b.cellType, colliderVel, b.u, b.v, b.w,
             b.divergence, b.releasedFaces, changed);
        });
}

}  // namespace

bool GpuEnforceSolidFaces(GpuBackend& b, const PressureProjection& projection) {
    const int32_t nx = b.nx, ny = b.ny, nz = b.nz;
    DF_LAUNCH(kEnforceSolidFaces, FaceNodeGrid(nx, ny, nz), GridBlock(), 0, b.stream)
    (nx, ny, nz, projection.closedX, projection.closedY, projection.closedBottom,
     projection.closedTop, b.collidersPresent != 0, b.dx, b.colliderDist,
     reinterpret_cast<const unsigned long long*>(b.nearestTriKey), b.colliderTriCount,
     b.colliderTris, b.cellType, b.colliderVel, b.u, b.v, b.w);
    return cudaGetLastError() == cudaSuccess;
}

bool GpuSolveProjection(GpuBackend& b, const PressureProjection& projection) {
    cudaStream_t stream = b.stream;
    const int32_t nx = b.nx, ny = b.ny, nz = b.nz;
    const float inverseDx = 1.0f / b.dx;
    const dim3 cells = CellGrid(nx, ny, nz);
    const int32_t pairs = projection.iterations > 0 ? projection.iterations : 0;

    // The faces toward solids are decided from the pressure of the last
    // solve, which the warm start keeps in fluid cells: it runs after.
    DF_LAUNCH(kComputeDiv, cells, GridBlock(), 0, stream)
    (nx, ny, nz, b.dx, projection.dt, b.u, b.v, b.w, b.cellType, b.cellOcc, b.divergence,
     b.pressure, b.colliderVel, b.releasedFaces);
    DF_LAUNCH(kWarmStartPressure, ItemGrid(b.cellCount), ItemBlock(), 0, stream)
    (b.cellCount, b.pressure, b.cellType);

    const bool tilesFit = int32_t(cells.x) < kMaxTilesPerAxis &&
                          int32_t(cells.y) < kMaxTilesPerAxis &&
                          int32_t(cells.z) < kMaxTilesPerAxis;
    if (!tilesFit) {
        if (!GridSweepsWithReleaseChecks(b, stream, pairs, b.airDist, b.colliderVel, inverseDx)) {
            return false;
        }
    } else {
        const int32_t tiles = TileCount(nx, ny, nz);
        if (!EnsureDeviceCapacity(b.activeTileList, b.activeTileListCapacity, uint64_t(tiles),
                                  Growth::kExact) ||
            !EnsureDeviceArrayOnce(b.activeTileCounter, 1) ||
            cudaMemsetAsync(b.activeTileCounter, 0, sizeof(int32_t), stream) != cudaSuccess) {
            return false;
        }
        DF_LAUNCH(kBuildActiveFluidTiles, TileGrid(tiles), GridBlock(), 0, stream)
        (nx, ny, nz, b.cellType, b.activeTileList, b.activeTileCounter);
        // Every block of fine sweeps is followed by a check of the faces
        // toward solids.
        auto check = [&](const int32_t* gate, bool releasing, int32_t* changed) {
            DF_LAUNCH(kCheckSolidFacesActiveTiles, TileGrid(tiles), GridBlock(), 0, stream)
            (nx, ny, nz, b.activeTileList, b.activeTileCounter, gate, releasing, b.pressure,
             b.cellType, b.colliderVel, b.u, b.v, b.w, b.divergence, b.releasedFaces, changed);
        };
        auto finalSweeps = [&](int32_t count) {
            return SweepWithReleaseChecks(
                b.releaseChanges, stream, count,
                [&](int32_t blockPairs, const int32_t* gate) {
                    TileSweepPairs(b, blockPairs, tiles, inverseDx, gate);
                },
                check);
        };
        if (projection.solverChoice == 1 && nx > 7 && ny > 7 && nz > 7) {
            const int32_t cnx = (nx + 1) / 2, cny = (ny + 1) / 2, cnz = (nz + 1) / 2;
            const uint64_t coarseCells = uint64_t(cnx) * uint64_t(cny) * uint64_t(cnz);
            uint64_t correctionCapacity = b.coarseCapacity, rhsCapacity = b.coarseCapacity,
                     typeCapacity = b.coarseCapacity;
            if (!EnsureDeviceCapacity(b.coarseCorrection, correctionCapacity, coarseCells,
                                      Growth::kExact) ||
                !EnsureDeviceCapacity(b.coarseRhs, rhsCapacity, coarseCells, Growth::kExact) ||
                !EnsureDeviceCapacity(b.coarseType, typeCapacity, coarseCells, Growth::kExact)) {
                FreeDeviceArray(b.coarseCorrection);
                FreeDeviceArray(b.coarseRhs);
                FreeDeviceArray(b.coarseType);
                b.coarseCapacity = 0;
                return false;
            }
            b.coarseCapacity = correctionCapacity;
            // The faces toward solids are decided again from the
            // pre-smoothing's pressure before the half-resolution level
            // corrects it.
            TileSweepPairs(b, 4, tiles, inverseDx, nullptr);
            check(nullptr, true, nullptr);
            DF_LAUNCH(kRestrictToCoarse, CellGrid(cnx, cny, cnz), GridBlock(), 0, stream)
            (nx, ny, nz, cnx, cny, cnz, b.pressure, b.divergence, b.cellType, b.airDist, inverseDx,
             b.releasedFaces, b.coarseCorrection, b.coarseRhs, b.coarseType);
            for (int32_t pair = 0; pair < 24; ++pair) {
                for (int parity = 0; parity < 2; ++parity) {
                    DF_LAUNCH(kRedBlackGS, CellGrid(cnx, cny, cnz), GridBlock(), 0, stream)
                    (cnx, cny, cnz, parity, 1.7f, b.coarseCorrection, b.coarseRhs, b.coarseType,
                     nullptr, inverseDx, nullptr, nullptr);
                }
            }
            DF_LAUNCH(kProlongateFromCoarseActiveTiles, TileGrid(tiles), GridBlock(), 0, stream)
            (nx, ny, nz, cnx, cny, cnz, b.activeTileList, b.activeTileCounter, b.coarseCorrection,
             b.cellType, b.pressure);
            if (!finalSweeps(std::max(12, pairs / 2))) {
                return false;
            }
        } else if (!finalSweeps(pairs)) {
            return false;
        }
    }
    DF_LAUNCH(kSubtractGrad, cells, GridBlock(), 0, stream)
    (nx, ny, nz, b.pressure, b.cellType, b.airDist, inverseDx, b.u, b.v, b.w, b.releasedFaces,
     b.colliderVel);
    // Free-slip closed walls, as after the CPU projection.
    const ClosedWalls walls{nx,
                            ny,
                            nz,
                            projection.closedX,
                            projection.closedY,
                            projection.closedBottom,
                            projection.closedTop};
    DF_LAUNCH(kCarryIntoWallLayers, FaceNodeGrid(nx, ny, nz), GridBlock(), 0, stream)
    (walls, 0, nx + 1, ny, nz, b.u);
    DF_LAUNCH(kCarryIntoWallLayers, FaceNodeGrid(nx, ny, nz), GridBlock(), 0, stream)
    (walls, 1, nx, ny + 1, nz, b.v);
    DF_LAUNCH(kCarryIntoWallLayers, FaceNodeGrid(nx, ny, nz), GridBlock(), 0, stream)
    (walls, 2, nx, ny, nz + 1, b.w);
    // Every other call here answers for itself: an error now is a launch's.
    return cudaGetLastError() == cudaSuccess;
}

bool GpuProjectPressure(GpuBackend& b, const PressureProjection& projection) {
    return GpuEnforceSolidFaces(b, projection) && GpuSolveProjection(b, projection);
}

namespace {

// The CPU's solid cell velocities into the collider velocity array, a block
// of cells at a time. The array then no longer holds the frame step's
// colliders: those are found again before it next reads them.
bool UploadSolidVelocities(GpuBackend& b, const SolidCellVelocities& solids) {
    b.colliderHashValid = 0;
    constexpr uint64_t kBlockCells = 1u << 16;
    std::vector<Vec3> block(size_t(std::min<uint64_t>(kBlockCells, b.cellCount)));
    for (uint64_t first = 0; first < b.cellCount; first += kBlockCells) {
        const uint64_t count = std::min<uint64_t>(kBlockCells, b.cellCount - first);
        for (uint64_t n = 0; n < count; ++n) {
            block[size_t(n)] = solids.Of(int64_t(first + n));
        }
        if (cudaMemcpy(b.colliderVel + first, block.data(), count * sizeof(Vec3),
                       cudaMemcpyHostToDevice) != cudaSuccess) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace gpu {

bool GpuSolvePressure(GpuBackend** holder, int32_t iterations, std::vector<float>& u,
                      std::vector<float>& v, std::vector<float>& w,
                      const std::vector<float>& divergence, const std::vector<uint8_t>& cellType,
                      const std::vector<uint8_t>& releasedFaces,
                      const SolidCellVelocities& solids) {
    if (holder == nullptr || *holder == nullptr) {
        return false;
    }
    GpuBackend& b = **holder;
    const bool solidsMove = solids.triangle != nullptr;
    if (u.size() != b.uCount || v.size() != b.vCount || w.size() != b.wCount ||
        divergence.size() != b.cellCount || cellType.size() != b.cellCount ||
        releasedFaces.size() != b.cellCount || (solidsMove && solids.cellCount != b.cellCount)) {
        return false;
    }
    // The solve runs on the default stream, which does not wait for the
    // backend's non-blocking one: work a failed frame step left queued there
    // must end before these copies overwrite its arrays.
    if (cudaStreamSynchronize(b.stream) != cudaSuccess) {
        return false;
    }
    auto upload = [](auto* device, const auto& host) {
        return cudaMemcpy(device, host.data(), host.size() * sizeof(host[0]),
                          cudaMemcpyHostToDevice) == cudaSuccess;
    };
    if (!upload(b.u, u) || !upload(b.v, v) || !upload(b.w, w) ||
        !upload(b.divergence, divergence) || !upload(b.cellType, cellType) ||
        !upload(b.releasedFaces, releasedFaces) ||
        (solidsMove && !UploadSolidVelocities(b, solids))) {
        return false;
    }
    const Vec3* solidVelocity = solidsMove ? b.colliderVel : nullptr;
    cudaStream_t defaultStream = nullptr;
    DF_LAUNCH(kWarmStartPressure, ItemGrid(b.cellCount), ItemBlock(), 0, defaultStream)
    (b.cellCount, b.pressure, b.cellType);
    const dim3 cells = CellGrid(b.nx, b.ny, b.nz);
    const float inverseDx = 1.0f / b.dx;
    if (!GridSweepsWithReleaseChecks(b, defaultStream, iterations, nullptr, solidVelocity,
                                     inverseDx)) {
        return false;
    }
    DF_LAUNCH(kSubtractGrad, cells, GridBlock(), 0, defaultStream)
    (b.nx, b.ny, b.nz, b.pressure, b.cellType, nullptr, inverseDx, b.u, b.v, b.w, b.releasedFaces,
     solidVelocity);
    if (cudaDeviceSynchronize() != cudaSuccess) {
        return false;
    }
    auto download = [](auto& host, const auto* device) {
        return cudaMemcpy(host.data(), device, host.size() * sizeof(host[0]),
                          cudaMemcpyDeviceToHost) == cudaSuccess;
    };
    const bool uBack = download(u, b.u);
    const bool vBack = download(v, b.v);
    const bool wBack = download(w, b.w);
    return uBack && vBack && wBack;
}

}  // namespace gpu

int UploadPressureTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadPressureTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

}  // namespace df
