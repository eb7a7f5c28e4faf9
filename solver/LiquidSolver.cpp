/*
 * Turns a domain size and cell size into a grid the solver can index, then allocates and resets
 * the solver's state for it. Init asks SolverGridFits before it derives dimensions or allocates,
 * so an oversized request costs no memory. The check and Init both go through SolverCellSize and
 * SolverAxisCells, and must keep doing so, or the arrays could differ from the sizes that were
 * checked. The GPU backend comes last, because it needs the final dimensions, cell size and
 * origin.
 */
#include "solver/LiquidSolver.h"

#include <cmath>
#include <new>

#include "solver/GpuBackendApi.h"

namespace df {

LiquidSolver::LiquidSolver() = default;

LiquidSolver::~LiquidSolver() {
    // Init makes the slot only when the GPU is wanted and a CUDA device is found, so a solver
    // without one has nothing to destroy.
    if (gpuBackendSlot) {
        DestroyGpuBackend(gpuBackendSlot.get());
    }
}

// A size of 5 with dx 2 gives ceil(2.5) = 3, raised to 4; a size of 100 gives 50.
int64_t SolverAxisCells(float size, float dx) {
    const double cells = std::ceil(double(size) / double(dx));
    if (!std::isfinite(cells)) {
        return 0;
    }
    // Capped before the cast, which would be undefined for a double beyond the 64-bit range; one
    // above the limit is still refused by ProductWithin.
    if (cells > double(kMaxSolverCells)) {
        return kMaxSolverCells + 1;
    }
    return std::max<int64_t>(int64_t(cells), 4);
}

float SolverCellSize(float cellSize) {
    // NaN compares false, so a NaN cell size also takes the minimum.
    return cellSize >= 0.25f ? cellSize : 0.25f;
}

namespace {

// a b c <= kMaxSolverCells, without overflowing on the way (each factor >= 1).
bool ProductWithin(int64_t a, int64_t b, int64_t c) {
    // Dividing the limit replaces multiplying the factors: with a = 2000 and b = 1000, b passes
    // against 1000000, and c may then be at most 1000.
    if (a > kMaxSolverCells || b > kMaxSolverCells / a) {
        return false;
    }
    return c <= kMaxSolverCells / (a * b);
}

}  // namespace

bool SolverGridFits(float sizeX, float sizeY, float sizeZ, float cellSize) {
    const float dx = SolverCellSize(cellSize);
    // An infinite cell size passes SolverCellSize, and would otherwise give the minimum of 4 cells
    // on each axis.
    if (!std::isfinite(dx)) {
        return false;
    }
    const int64_t cellsX = SolverAxisCells(sizeX, dx);
    const int64_t cellsY = SolverAxisCells(sizeY, dx);
    const int64_t cellsZ = SolverAxisCells(sizeZ, dx);
    if (cellsX == 0 || cellsY == 0 || cellsZ == 0) {
        return false;
    }
    // The largest array is a face array with one extra layer on its axis.
    return ProductWithin(cellsX + 1, cellsY, cellsZ) && ProductWithin(cellsX, cellsY + 1, cellsZ) &&
           ProductWithin(cellsX, cellsY, cellsZ + 1);
}

bool LiquidSolver::Init(const SolverSettings& settingsIn) {
    settings = settingsIn;
    if (!SolverGridFits(settings.sizeX, settings.sizeY, settings.sizeZ, settings.cellSize)) {
        return false;
    }
    dx = SolverCellSize(settings.cellSize);
    const int64_t cellsX = SolverAxisCells(settings.sizeX, dx);
    const int64_t cellsY = SolverAxisCells(settings.sizeY, dx);
    const int64_t cellsZ = SolverAxisCells(settings.sizeZ, dx);
    nx = int32_t(cellsX);
    ny = int32_t(cellsY);
    nz = int32_t(cellsZ);
    // Centres the domain on x and y with its floor at z = 0: 50 cells of 2 start at -50.
    origin = Vec3(-0.5f * float(nx) * dx, -0.5f * float(ny) * dx, 0.0f);
    turbulenceTime = 0.0f;

    const size_t cells = size_t(cellsX * cellsY * cellsZ);
    const size_t uCount = size_t((cellsX + 1) * cellsY * cellsZ);
    const size_t vCount = size_t(cellsX * (cellsY + 1) * cellsZ);
    const size_t wCount = size_t(cellsX * cellsY * (cellsZ + 1));
    try {
        u.assign(uCount, 0.0f);
        v.assign(vCount, 0.0f);
        w.assign(wCount, 0.0f);
        uPrev.assign(uCount, 0.0f);
        vPrev.assign(vCount, 0.0f);
        wPrev.assign(wCount, 0.0f);
        uWeight.assign(uCount, 0.0f);
        vWeight.assign(vCount, 0.0f);
        wWeight.assign(wCount, 0.0f);
        pressure.assign(cells, 0.0f);
        divergence.assign(cells, 0.0f);
        cellType.assign(cells, 0);
        colliderDistance.assign(cells, 1e6f);
        colliderCellMark.assign(cells, 0);
        colliderCellVelocity.assign(cells, Vec3());
    } catch (const std::bad_alloc&) {
        // Leave nothing half-sized behind: a refused grid holds no memory.
        for (auto* array : {&u, &v, &w, &uPrev, &vPrev, &wPrev, &uWeight, &vWeight, &wWeight,
                            &pressure, &divergence, &colliderDistance}) {
            // Swapping with an empty temporary releases the storage, whereas clear would keep the
            // capacity.
            std::vector<float>().swap(*array);
        }
        std::vector<uint8_t>().swap(cellType);
        std::vector<uint8_t>().swap(colliderCellMark);
        std::vector<Vec3>().swap(colliderCellVelocity);
        nx = ny = nz = 1;
        return false;
    }

    particles.clear();
    sleepCounters.clear();
    emitAccum.clear();
    whitewater.clear();
    colliderTris.clear();
    solidCellTriangle.clear();
    solidTriangleVelocity.clear();
    cellTriOffsets.clear();
    cellTriIndices.clear();
    colliderHash = 0;
    // The bins were just emptied, so a matching hash must not let the next binning be skipped.
    colliderHashValid = false;
    rngState = 1337;
    forceFieldPrev = ForceFieldGrid();
    forceFieldCur = ForceFieldGrid();
    particleCapStops = ParticleCapStops();

    gpuActive = false;
    if (settings.useGpu && IsCudaDeviceAvailable()) {
        if (!gpuBackendSlot) {
            gpuBackendSlot = std::make_unique<GpuBackend*>(nullptr);
        }
        // A backend that cannot be created leaves gpuActive false, and Init still succeeds with
        // the CPU stages.
        gpuActive = CreateGpuBackend(gpuBackendSlot.get(), nx, ny, nz, dx, origin);
    }
    return true;
}

}  // namespace df
