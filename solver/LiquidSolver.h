#pragma once

// The FLIP liquid solver: one instance per simulation run (and one per remesh).
// It holds the settings, the MAC grid, the particles, the whitewater, the
// binned colliders, the force fields, the ocean coupling and the optional GPU
// backend. Stages are plain functions over these arrays, each in a file of its
// own; this class only owns the state and names the stages.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "solver/CellBesideSolids.h"
#include "solver/ContainerDesc.h"
#include "solver/CpuStageTimes.h"
#include "solver/CrowdedCellSpreading.h"
#include "solver/EmissionFilter.h"
#include "solver/EmitterDesc.h"
#include "solver/ExternalForces.h"
#include "solver/FluidSpan.h"
#include "solver/ForceFieldGrid.h"
#include "solver/GpuBackendApi.h"
#include "solver/GridLookup.h"
#include "solver/OceanCoupling.h"
#include "solver/OrderedBuckets.h"
#include "solver/ParticleCellCounts.h"
#include "solver/SolidCellVelocity.h"
#include "solver/SolverRecords.h"
#include "solver/SolverSettings.h"
#include "solver/SurfaceParticleDistances.h"
#include "solver/Vec3.h"
#include "solver/XorShift.h"

namespace df {

struct FrameData;
struct GpuBackend;
class OceanSurfaceSampler;
class ThreadPool;

class LiquidSolver {
public:
    LiquidSolver();
    ~LiquidSolver();
    LiquidSolver(const LiquidSolver&) = delete;
    LiquidSolver& operator=(const LiquidSolver&) = delete;

    // Sizes the grid for the settings and clears the simulation state. False
    // when the grid cannot be indexed in 32 bits or cannot be allocated; the
    // solver is then unusable and the caller refuses to simulate.
    bool Init(const SolverSettings& settingsIn);

    // Index helpers of the grid layout (x fastest, then y, then z).
    int64_t CellIndex(int32_t i, int32_t j, int32_t k) const {
        return int64_t(i) + int64_t(nx) * (int64_t(j) + int64_t(ny) * int64_t(k));
    }
    int64_t UIndex(int32_t i, int32_t j, int32_t k) const {
        return int64_t(i) + int64_t(nx + 1) * (int64_t(j) + int64_t(ny) * int64_t(k));
    }
    int64_t VIndex(int32_t i, int32_t j, int32_t k) const {
        return int64_t(i) + int64_t(nx) * (int64_t(j) + int64_t(ny + 1) * int64_t(k));
    }
    int64_t WIndex(int32_t i, int32_t j, int32_t k) const {
        return int64_t(i) + int64_t(nx) * (int64_t(j) + int64_t(ny) * int64_t(k));
    }
    int64_t CellCount() const { return int64_t(nx) * ny * nz; }

    // The solver's xorshift32 stream; a uniform draw is (x & 0xFFFFFF) / 2^24.
    uint32_t NextRandom() {
        rngState = XorShift32(rngState);
        return rngState;
    }
    float NextUniform() { return UniformOf(NextRandom()); }

    // GPU backend slot (a pointer to the backend pointer); null without one.
    GpuBackend** GpuHolder() { return gpuBackendSlot.get(); }
    bool HasActiveGpu() const { return gpuActive && gpuBackendSlot && *gpuBackendSlot; }

    // ---- Stages: solid cells, collider binning and pressure projection ----

    // The grid's shape for the index helpers of solver/GridLookup.h.
    GridShape Shape() const { return GridShape{nx, ny, nz, dx, origin}; }

    // The pool the grid stages split their loops over: workerPool when set,
    // else the process-wide pool.
    ThreadPool& Workers() const;

    // Rebuilds cellType (air, fluid, solid) from the closed walls, the cells
    // within 0.85 dx of a collider triangle and the particles; resets
    // colliderDistance to 1e6.
    void MarkSolidCells(const std::vector<ColliderTri>& colliders);

    // Lists, per cell, the triangles within 1.25 dx of its centre; skipped
    // while the collider list hashes as the one binned last.
    void BinColliderTriangles(const std::vector<ColliderTri>& colliders);

    // Projects u, v, w onto divergence-free velocities over the fluid cells
    // (on the GPU backend when active, else red-black Gauss-Seidel).
    void SolvePressure(float dt);

    // ---- Stages: velocity transfer and particle advection ----

    // Grid velocity at a domain point; read-only, safe on the worker pool.
    Vec3 SampleVelocity(const Vec3& p) const;

    // Splats the particle velocities onto u, v, w with trilinear weights,
    // normalises them and keeps copies in uPrev, vPrev, wPrev.
    void ParticlesToGrid();

    // FLIP/PIC blend back onto the particles, then settling and sleep.
    void GridToParticles(float dt, int32_t substeps);

    // Moves awake particles through the grid, keeps them out of walls and
    // solid cells, removes the dead and spreads over-full cells.
    void AdvectParticles(float dt);

    // ---- Stages: gravity and turbulence ----

    // Gravity on faces that received particle weight, viscous smoothing,
    // zero velocity on faces touching a solid cell or a closed wall, then the
    // liquid's tangential velocity carried into the closed walls.
    void AddGravity(float dt);

    // Free-slip closed walls: each tangential face inside a closed wall's
    // layer of cells takes the value of the face one layer inward.
    void CarryVelocityIntoWalls();

    // Divergence-free curl noise in a band below the liquid surface.
    void ApplyTurbulence(float dt, float time);

    // ---- Stages: emission from sources ----

    // One substep of emission on the CPU: builds the candidates and keeps those
    // in a cell that is not solid and holds fewer particles than the limit,
    // until the particle cap. fraction = (substep + 1) / substeps.
    void EmitSourceParticles(const std::vector<EmitterDesc>& emitters, float dt, float fraction);

    // Turns every emitter into candidate particles for one substep and decides
    // the per-cell limit (4 without an active emitter). Shared with the GPU
    // frame step, which filters the candidates itself.
    void BuildEmissionCandidates(const std::vector<EmitterDesc>& emitters, float dt,
                                 std::vector<Particle>& candidates, int32_t& perCellLimit,
                                 float fraction);
    // The same into a list, which is left finished.
    void BuildEmissionCandidates(const std::vector<EmitterDesc>& emitters, float dt,
                                 CandidateList& candidates, int32_t& perCellLimit, float fraction);

    // Speed along gravity and cross-section factor of a viscous jet.
    void ViscousEmitterSpeed(float radius, float flow, float& speed, float& areaFactor) const;

    // Velocity of a viscous source's jet: its own velocity, its motion over
    // the last frame and the jet speed along gravity; areaFactor as
    // ViscousEmitterSpeed gives it. Emission and the GPU pin volumes agree.
    Vec3 ViscousJetVelocity(const EmitterDesc& source, float& areaFactor) const;

    // ---- Stages: external forces and path following ----

    // Geometry of the coarse force-field grid over the domain (values zeroed)
    // and the mean particle velocity at every node, for the capture to
    // evaluate the force warps at.
    void MakeForceFieldGrid(ForceFieldGrid& grid, std::vector<Vec3>& nodeVelocities) const;

    // Installs a new current field; the old one becomes the previous field. An
    // invalid grid empties both.
    void SetForceField(ForceFieldGrid&& grid);

    // The field at a position: the current grid, or with blend the previous
    // grid moved toward the current one by t. Outside the grid the nearest
    // boundary value.
    Vec3 SampleForceField(const Vec3& position, bool blend, float t) const;

    // velocity += dt * functor for the whitewater and, when asked, the particles.
    void ApplyForceFields(float dt, const ForceFunctor& functor, bool includeParticles);

    // The force and path pass of one substep, over the functor and the path
    // lists that StepFrame received.
    void ApplyForcesAndPaths(float dt, bool includePaths);

    // The force-field pass of substep `substep` of `substeps`.
    void ApplyForceFieldPass(float dt, int32_t substep, int32_t substeps);

    // ---- Stages: colour mixing ----

    // Blends every particle's channels toward the average of its neighbourhood
    // on a grid of half the solver's resolution; strength in [0, 1).
    void MixParticleColours(float strength);

    // ---- Frame step ----

    // Advances the simulation by one frame: on the GPU backend when one is
    // active and the GPU frame succeeds, otherwise as CPU substeps. Path lists
    // may be null; path following runs only when both are given and non-empty.
    void StepFrame(const std::vector<EmitterDesc>& sources,
                   const std::vector<ColliderTri>& colliders, const ForceFunctor& force,
                   const std::vector<PathFollowDesc>* pathDescs,
                   const std::vector<PathFollowSeg>* pathSegs);

    // Per-frame colour blend strength for the settings' colour mix.
    float ColourMixStrength(float frameDt) const;

    // The pin volumes that hold viscous liquid in its emitters on the GPU.
    std::vector<PinVolume> BuildPinVolumes(const std::vector<EmitterDesc>& sources) const;

    // ---- Whitewater ----

    // One substep of every whitewater record: ageing, the rule of its type,
    // the path-follow force (when both path lists are given and not empty)
    // and movement against walls and binned colliders; expired records and
    // those that leave the domain are removed. Empties the list when
    // whitewater is off.
    void AdvectWhitewater(float dt, const std::vector<PathFollowDesc>* paths,
                          const std::vector<PathFollowSeg>* segments);

    // Marks the cells within 1.25 dx of a collider triangle with the velocity
    // of the fastest such triangle; skipped while the bins are unchanged.
    void MarkColliderCells(const std::vector<ColliderTri>& colliders);

    // Spawns spray, foam and bubbles from every fourth liquid particle that
    // hits a moving collider or shears past the grid flow (frameDt =
    // 1 / max(fps, 1)); at most kMaxWhitewater records are kept. Does nothing
    // when whitewater is off.
    void EmitWhitewater(float frameDt);

    // ---- Initial fills and ocean coupling ----

    // Fills the closed cavity of a container mesh up to its fill fraction,
    // measured along up (the direction against gravity; (0, 0, 1) when shorter
    // than 1e-6), with one particle per half-cell. Returns `result`. A
    // container without a closed cavity adds nothing and reports innerVolume
    // 0; a fill that runs out of memory adds nothing.
    ContainerFillResult& FillContainer(ContainerFillResult& result, const ContainerDesc& container,
                                       Vec3 up);

    // Cells of a fill lattice that stay free when every wall cell and every
    // slice from sealSlice up is blocked and the free cells connected to the
    // lattice's sides or its bottom slice are flooded: the sealed cavity.
    // Returns its cell count; cellState ends 0 for cavity cells.
    static int64_t CountSealedCavity(const std::vector<uint8_t>& wallCells, int32_t fillX,
                                     int32_t fillY, int32_t fillZ, int32_t sealSlice,
                                     std::vector<uint8_t>& cellState);

    // Fills a band bandCells cells deep under the ocean surface sampled at
    // world (x + originX, y + originY) and raised by level (domain z), with
    // the ocean's orbital velocity, outside the colliders (may be null).
    // Returns the particles added; 0 without evaluated ocean results.
    uint64_t FillOcean(const OceanSurfaceSampler& ocean, float originX, float originY, float level,
                       int32_t bandCells, const std::vector<ColliderTri>* colliders);

    // Stores the ocean coupling record of this frame; coupled only when
    // enabled and the view holds all three cascade arrays.
    void SetOceanCoupling(const OceanCoupling& coupling);

    // ---- Frame export, surface meshing and mesh colours ----
    // (implemented in surface/, which builds on the solver)

    // Fills a freshly constructed frame with the particles, the whitewater and,
    // with withMesh, the surface mesh and its vertex colours. The solver is
    // not changed.
    void ExportFrameData(FrameData& frame, bool withMesh);
    // Replaces the frame's mesh members with the surface of the particles.
    void BuildSurfaceMesh(FrameData& frame);
    // Loads a cached frame's particles, rebuilds the grid from them and meshes
    // them again into out (which may be cached itself).
    void RemeshFrame(FrameData& cached, const std::vector<ColliderTri>& colliders, FrameData& out,
                     bool resetColliders);
    // Replaces the frame's vertex colours with the colours of the particles
    // near each vertex.
    void TransferColoursToMesh(FrameData& frame) const;

    // ---- State (member order as the solver's record defines it) ----
    SolverSettings settings;
    int32_t nx = 1;
    int32_t ny = 1;
    int32_t nz = 1;
    float dx = 2.0f;
    Vec3 origin;
    std::vector<float> u, v, w;
    std::vector<float> uPrev, vPrev, wPrev;
    std::vector<float> uWeight, vWeight, wWeight;
    std::vector<float> pressure;
    std::vector<float> divergence;
    std::vector<uint8_t> cellType;
    std::vector<float> colliderDistance;
    std::vector<uint8_t> colliderCellMark;
    std::vector<Vec3> colliderCellVelocity;
    std::vector<ColliderTri> colliderTris;
    std::vector<uint32_t> cellTriOffsets;
    std::vector<uint32_t> cellTriIndices;
    uint64_t colliderHash = 0;
    bool colliderHashValid = false;
    uint64_t colliderMarkHash = 0;
    bool colliderMarkValid = false;
    int32_t emitCounter = 0;
    std::vector<Particle> particles;
    std::vector<uint8_t> sleepCounters;
    std::vector<WhitewaterParticle> whitewater;
    uint32_t rngState = 1337;
    std::unique_ptr<GpuBackend*> gpuBackendSlot;
    bool gpuActive = false;
    bool gpuParticlesCurrent = false;
    bool gpuWhitewaterCurrent = false;
    // Running timing totals in milliseconds: the GPU frames' stages, and the
    // CPU frames' whitewater stages (the collider lists, the advection, and
    // the collider marks with the emission).
    double gpuColliderMs = 0.0;
    double gpuParticleToGridMs = 0.0;
    double gpuPressureMs = 0.0;
    double gpuAdvectionMs = 0.0;
    double gpuEmissionMs = 0.0;
    double gpuDownloadMs = 0.0;
    double cpuWhitewaterBinningMs = 0.0;
    double gpuWhitewaterMs = 0.0;
    double cpuWhitewaterEmissionMs = 0.0;
    double cpuWhitewaterAdvectionMs = 0.0;
    uint32_t lastActiveTiles = 0;
    int32_t lastTotalTiles = 0;
    uint64_t lastListCapacity = 0;
    // Where the particle cap stopped emission or a fill.
    ParticleCapStops particleCapStops;
    ForceFieldGrid forceFieldPrev;
    ForceFieldGrid forceFieldCur;
    OceanCoupling oceanCoupling;
    float turbulenceTime = 0.0f;
    std::vector<float> emitAccum;

    // ---- State added by the emission, force and frame-step stages ----
    // Emission scratch, kept to avoid reallocating every substep.
    CandidateRecords emitCandidates;
    EmissionFilterScratch emitFilter;
    // The frame's force functor, path lists and gravity vector (scene units
    // per s^2), set only while StepFrame runs.
    const ForceFunctor* frameForce = nullptr;
    const std::vector<PathFollowDesc>* framePathDescs = nullptr;
    const std::vector<PathFollowSeg>* framePathSegs = nullptr;
    Vec3 frameGravity;
    // Running CPU stage times of the frame step.
    CpuStageTimes cpuStageTimes;
    // Colour-mixing scratch: the grid's sums. Its lists as long as the
    // particles are the splat's and the pressure solve's, borrowed after the
    // substeps.
    std::vector<std::array<float, 4>> mixSums;
    // Viscous smoothing scratch: the faces before each pass, kept between substeps.
    std::vector<float> smoothU, smoothV, smoothW;
    // The GPU frame step the solver calls; replaceable so that a failing
    // device frame can be exercised without a device.
    decltype(&GpuStepFrame) gpuFrameStep = &GpuStepFrame;

    // Grid core: the pool the grid stages use; null means the process-wide
    // pool. Tests and benchmarks set a pool of a chosen size.
    ThreadPool* workerPool = nullptr;

    // Each particle's cell and the particles per cell, found by
    // MarkSolidCells and kept while the positions stay; the pressure solve
    // and the transfer back to the particles reuse them, and the advection,
    // which moves the particles, drops them.
    ParticleCells particleCells;
    // particleCells, found afresh unless they describe the current particles.
    const ParticleCells& CurrentParticleCells();
    // The collider triangle each solid cell moves with, and the triangles'
    // velocities, found by MarkSolidCells for the substep (SolidCellVelocity.h);
    // both empty while the grid has no colliders.
    std::vector<uint32_t> solidCellTriangle;
    std::vector<Vec3> solidTriangleVelocity;
    SolidCellVelocities SolidVelocities() const;
    // Scratch of the CPU pressure solve, kept to avoid reallocating: surface
    // marks, each fluid cell's released faces toward solids with its marks
    // (SolidFaces.h; the sweeps' checks change them) and the cells beside
    // solids, air distances, the sweeps' colour-split cells, the particles
    // of the surface cells by row (the colour mixing borrows its picks).
    std::vector<uint8_t> pressureSurface;
    std::vector<uint8_t> pressureReleased;
    std::vector<CellBesideSolids> pressureCellsBesideSolids;
    std::vector<float> pressureTheta;
    std::vector<float> pressureColourCells;
    SurfaceParticleScratch pressureSurfaceParticles;
    // Pressure solve scratch: each grid row's fluid span, and the rows with fluid.
    std::vector<FluidSpan> pressureRowSpans;
    std::vector<FluidSpan> pressureSpans;
    // Scratch of the advection: the compacted lists before they swap in, and
    // the block sums of the spreading.
    std::vector<Particle> particleScratch;
    std::vector<uint8_t> sleepScratch;
    std::vector<int32_t> codeScratch;
    CrowdSpreadScratch spreadScratch;
    // Scratch of the splat: each particle's grid coordinates and tiles, and
    // the tiles' member lists. The colour mixing borrows all three after
    // the substeps.
    std::vector<Vec3> splatCoordinates;
    std::vector<int32_t> splatSpans;
    OrderedBuckets splatTiles;
    // Splat scratch: the order in which the tiles are handed out, and who
    // may reuse splatCoordinates: the splat once MarkSolidCells has found
    // them, the transfer back once the splat has used them. Each use clears
    // its flag, as the particles may move afterwards.
    std::vector<int32_t> splatTileOrder;
    bool splatCoordinatesFromSolids = false;
    bool splatCoordinatesForTransferBack = false;
};

// Largest cell count the solver accepts: every grid array, the face arrays
// included, must stay indexable by a signed 32-bit integer.
inline constexpr int64_t kMaxSolverCells = 2000000000;

// Whether a domain of these sizes and cell size gives a grid the solver can
// index (the count is worked out in 64 bits, so nothing overflows on the way).
bool SolverGridFits(float sizeX, float sizeY, float sizeZ, float cellSize);

// The cell edge Init gives a cell size (at least 0.25; NaN takes the minimum).
float SolverCellSize(float cellSize);

// ceil(size / dx) as a 64-bit count, at least 4; 0 when it cannot be a grid
// axis, beyond kMaxSolverCells when it is too long.
int64_t SolverAxisCells(float size, float dx);

}  // namespace df
