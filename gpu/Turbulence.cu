// Turbulence kernels: the depth below the liquid surface and the curl-noise
// face increments. Their c_tune keeps the built-in values: it is never
// uploaded. The noise and the band weight are the CPU turbulence's own.

#include "gpu/Turbulence.h"

#include <cmath>

#include "gpu/GridThreads.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"
#include "solver/CellTypes.h"
#include "solver/GradientNoise.h"
#include "solver/TurbulenceBand.h"

namespace df {

namespace {

__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;

constexpr float kUnreached = 1e30f;

__device__ inline bool IsFluid(const TurbGrid& g, int32_t i, int32_t j, int32_t k) {
    return InsideCells(i, j, k, g.nx, g.ny, g.nz) &&
           g.cellFlags[CellAt(i, j, k, g.nx, g.ny)] == kFluidCell;
}

__device__ inline float NodeX(const TurbGrid& g, int32_t i) {
    return g.ox + float(i) * g.dx;
}
__device__ inline float NodeY(const TurbGrid& g, int32_t j) {
    return g.oy + float(j) * g.dx;
}
__device__ inline float NodeZ(const TurbGrid& g, int32_t k) {
    return g.oz + float(k) * g.dx;
}
__device__ inline float HalfX(const TurbGrid& g, int32_t i) {
    return g.ox + float(i) * g.dx + 0.5f * g.dx;
}
__device__ inline float HalfY(const TurbGrid& g, int32_t j) {
    return g.oy + float(j) * g.dx + 0.5f * g.dx;
}
__device__ inline float HalfZ(const TurbGrid& g, int32_t k) {
    return g.oz + float(k) * g.dx + 0.5f * g.dx;
}

// One potential sample: a quarter of the four cells' band weights times the
// component's fractal noise; no noise where the weights sum to 0.
__device__ inline float EdgeSample(const turb::Params& params, float weightSum, float x, float y,
                                   float z, int32_t seed) {
    if (!(weightSum > 0.0f)) {
        return 0.0f;
    }
    const Vec3 p(x * params.inverseSize, y * params.inverseSize, z * params.inverseSize);
    return 0.25f * weightSum * TurbulenceFractalNoise(p, params.time, seed, params.octaves);
}

__device__ inline float Weight(const TurbGrid& g, const turb::Params& params, int32_t i, int32_t j,
                               int32_t k) {
    const TurbulenceBand band{g.nx, g.ny, g.nz, g.cellFlags, g.depth, params.band};
    return TurbulenceBandWeight(band, i, j, k);
}

// psi x on the edge along x through cell column i at nodes (j, k).
__device__ inline float PsiX(const TurbGrid& g, const turb::Params& params, int32_t i, int32_t j,
                             int32_t k) {
    const float sum = Weight(g, params, i, j - 1, k - 1) + Weight(g, params, i, j, k - 1) +
                      Weight(g, params, i, j - 1, k) + Weight(g, params, i, j, k);
    return EdgeSample(params, sum, HalfX(g, i), NodeY(g, j), NodeZ(g, k), kTurbulenceSeedX);
}

// psi y on the edge along y through cell row j at nodes (i, k).
__device__ inline float PsiY(const TurbGrid& g, const turb::Params& params, int32_t i, int32_t j,
                             int32_t k) {
    const float sum = Weight(g, params, i - 1, j, k - 1) + Weight(g, params, i, j, k - 1) +
                      Weight(g, params, i - 1, j, k) + Weight(g, params, i, j, k);
    return EdgeSample(params, sum, NodeX(g, i), HalfY(g, j), NodeZ(g, k), kTurbulenceSeedY);
}

// psi z on the edge along z through cell layer k at nodes (i, j).
__device__ inline float PsiZ(const TurbGrid& g, const turb::Params& params, int32_t i, int32_t j,
                             int32_t k) {
    const float sum = Weight(g, params, i - 1, j - 1, k) + Weight(g, params, i, j - 1, k) +
                      Weight(g, params, i - 1, j, k) + Weight(g, params, i, j, k);
    return EdgeSample(params, sum, NodeX(g, i), NodeY(g, j), HalfZ(g, k), kTurbulenceSeedZ);
}

}  // namespace

__global__ void kTurbDepthInit(int nx, int ny, int nz, float dx, const unsigned char* flags,
                               float* depth) {
    const GridPoint p = ThreadPoint();
    if (!InsideCells(p.i, p.j, p.k, nx, ny, nz)) {
        return;
    }
    const int64_t c = CellAt(p.i, p.j, p.k, nx, ny);
    float value = kUnreached;
    if (flags[c] == kAirCell) {
        value = 0.0f;
    } else if (flags[c] == kFluidCell) {
        const int32_t offsets[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                       {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
        for (const auto& o : offsets) {
            const int32_t a = p.i + o[0], b = p.j + o[1], e = p.k + o[2];
            if (InsideCells(a, b, e, nx, ny, nz) && flags[CellAt(a, b, e, nx, ny)] == kAirCell) {
                value = 0.5f * dx;
                break;
            }
        }
    }
    depth[c] = value;
}

__global__ void kTurbDepthRelax(int nx, int ny, int nz, float dx, const unsigned char* flags,
                                const float* depthIn, float* depthOut) {
    const GridPoint p = ThreadPoint();
    if (!InsideCells(p.i, p.j, p.k, nx, ny, nz)) {
        return;
    }
    const int64_t c = CellAt(p.i, p.j, p.k, nx, ny);
    float best = depthIn[c];
    if (flags[c] == kFluidCell) {
        const float steps[4] = {0.0f, 1.0f, 1.41421354f, 1.73205078f};
        for (int32_t e = -1; e <= 1; ++e) {
            for (int32_t b = -1; b <= 1; ++b) {
                for (int32_t a = -1; a <= 1; ++a) {
                    const int32_t axes = (a != 0) + (b != 0) + (e != 0);
                    const int32_t i = p.i + a, j = p.j + b, k = p.k + e;
                    if (axes == 0 || !InsideCells(i, j, k, nx, ny, nz)) {
                        continue;
                    }
                    const int64_t n = CellAt(i, j, k, nx, ny);
                    if (flags[n] == kFluidCell) {
                        const float through = depthIn[n] + dx * steps[axes];
                        best = through < best ? through : best;
                    }
                }
            }
        }
    }
    depthOut[c] = best;
}

__global__ void kTurbAddU(TurbGrid g, turb::Params params, float amplitude, float* u) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (i > g.nx || j >= g.ny || k >= g.nz || (!IsFluid(g, i - 1, j, k) && !IsFluid(g, i, j, k))) {
        return;
    }
    const float e1 = PsiZ(g, params, i, j + 1, k);
    const float e2 = PsiZ(g, params, i, j, k);
    const float e3 = PsiY(g, params, i, j, k + 1);
    const float e4 = PsiY(g, params, i, j, k);
    u[UFaceAt(i, j, k, g.nx, g.ny)] += amplitude * (e1 - e2 - e3 + e4);
}

__global__ void kTurbAddV(TurbGrid g, turb::Params params, float amplitude, float* v) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (i >= g.nx || j > g.ny || k >= g.nz || (!IsFluid(g, i, j - 1, k) && !IsFluid(g, i, j, k))) {
        return;
    }
    const float e1 = PsiX(g, params, i, j, k + 1);
    const float e2 = PsiX(g, params, i, j, k);
    const float e3 = PsiZ(g, params, i + 1, j, k);
    const float e4 = PsiZ(g, params, i, j, k);
    v[VFaceAt(i, j, k, g.nx, g.ny)] += amplitude * (e1 - e2 - e3 + e4);
}

__global__ void kTurbAddW(TurbGrid g, turb::Params params, float amplitude, float* w) {
    const GridPoint p = ThreadPoint();
    const int32_t i = p.i, j = p.j, k = p.k;
    if (i >= g.nx || j >= g.ny || k > g.nz || (!IsFluid(g, i, j, k - 1) && !IsFluid(g, i, j, k))) {
        return;
    }
    const float e1 = PsiY(g, params, i + 1, j, k);
    const float e2 = PsiY(g, params, i, j, k);
    const float e3 = PsiX(g, params, i, j + 1, k);
    const float e4 = PsiX(g, params, i, j, k);
    w[WFaceAt(i, j, k, g.nx, g.ny)] += amplitude * (e1 - e2 - e3 + e4);
}

int32_t TurbulenceDepthSweeps(float band, float dx) {
    const float count = std::ceil(band / dx) + 1.0f;
    // As an integer conversion that fails (not a number, or too large)
    // would: such a band gets the least sweep pair.
    if (!(count >= 1.0f) || !(count < 2147483648.0f)) {
        return 2;
    }
    int32_t sweeps = int32_t(count);
    sweeps = sweeps < 24 ? sweeps : 24;
    return (sweeps & 1) != 0 ? sweeps + 1 : sweeps;
}

void GpuApplyTurbulence(cudaStream_t stream, int32_t nx, int32_t ny, int32_t nz, float dx, float ox,
                        float oy, float oz, const uint8_t* cellFlags, float* depth,
                        float* depthScratch, bool recomputeDepth, const turb::Params* params,
                        float scale, float* u, float* v, float* w) {
    const dim3 cells = CellGrid(nx, ny, nz);
    if (recomputeDepth) {
        DF_LAUNCH(kTurbDepthInit, cells, GridBlock(), 0, stream)(nx, ny, nz, dx, cellFlags, depth);
        const int32_t sweeps = TurbulenceDepthSweeps(params->band, dx);
        for (int32_t s = 0; s < sweeps; ++s) {
            const bool even = (s & 1) == 0;
            DF_LAUNCH(kTurbDepthRelax, cells, GridBlock(), 0, stream)
            (nx, ny, nz, dx, cellFlags, even ? depth : depthScratch, even ? depthScratch : depth);
        }
    }
    const float amplitude = params->size * params->strength * scale / dx;
    const TurbGrid grid{nx, ny, nz, dx, ox, oy, oz, cellFlags, depth};
    const dim3 faces = FaceNodeGrid(nx, ny, nz);
    DF_LAUNCH(kTurbAddU, faces, GridBlock(), 0, stream)(grid, *params, amplitude, u);
    DF_LAUNCH(kTurbAddV, faces, GridBlock(), 0, stream)(grid, *params, amplitude, v);
    DF_LAUNCH(kTurbAddW, faces, GridBlock(), 0, stream)(grid, *params, amplitude, w);
}

int ReadTurbulenceTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

}  // namespace df
