#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gpu/Advection.h"
#include "gpu/Colliders.h"
#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/LaunchGeometry.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

using cuda_emulation::ScopedDevice;
using testing::Download;
using testing::Upload;

// A backend whose grid arrays hold a still, empty grid: no splat weight (so
// particles move with their own velocity), every cell air, no colliders.
class DeviceGrid {
public:
    DeviceGrid(int32_t nx, int32_t ny, int32_t nz, float dx, Vec3 origin = Vec3()) {
        EXPECT_TRUE(CreateGpuBackend(&backend_, nx, ny, nz, dx, origin));
        GpuBackend& b = *backend_;
        for (float* face : {b.u, b.uWeight}) {
            EXPECT_EQ(cudaMemset(face, 0, sizeof(float) * b.uCount), cudaSuccess);
        }
        for (float* face : {b.v, b.vWeight}) {
            EXPECT_EQ(cudaMemset(face, 0, sizeof(float) * b.vCount), cudaSuccess);
        }
        for (float* face : {b.w, b.wWeight}) {
            EXPECT_EQ(cudaMemset(face, 0, sizeof(float) * b.wCount), cudaSuccess);
        }
        EXPECT_EQ(cudaMemset(b.cellType, kAirCell, b.cellCount), cudaSuccess);
        EXPECT_EQ(cudaMemset(b.colliderVel, 0, sizeof(Vec3) * b.cellCount), cudaSuccess);
        EXPECT_TRUE(EnsureDeviceArrayOnce(b.deadCounter, 1));
        EXPECT_EQ(cudaMemset(b.deadCounter, 0, sizeof(int32_t)), cudaSuccess);
    }
    ~DeviceGrid() { DestroyGpuBackend(&backend_); }
    DeviceGrid(const DeviceGrid&) = delete;
    DeviceGrid& operator=(const DeviceGrid&) = delete;

    GpuBackend& operator*() { return *backend_; }
    GpuBackend* operator->() { return backend_; }

    void UploadParticles(const std::vector<Particle>& particles) {
        testing::UploadParticles(*backend_, particles);
    }
    std::vector<Particle> Particles() {
        return Download(backend_->particles, backend_->particleCount);
    }
    int32_t DeadCount() { return Download(backend_->deadCounter, 1).front(); }
    std::vector<uint32_t> Counts() { return Download(backend_->cellOcc, backend_->cellCount); }

private:
    GpuBackend* backend_ = nullptr;
};

Particle At(Vec3 position, Vec3 velocity = Vec3()) {
    Particle particle;
    particle.position = position;
    particle.velocity = velocity;
    return particle;
}

bool Dead(const Particle& particle) {
    return !std::isfinite(particle.position.x);
}

class GpuAdvection : public ::testing::Test {
protected:
    ~GpuAdvection() override { EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u); }
    ScopedDevice device_;
};

// The device and CPU advections differ in their sub-step rules, so where a
// particle travels through free space or stops at a closed wall they agree
// to float rounding of the path's sum, not bitwise.
struct TwinCase {
    const char* name;
    Vec3 start;     // in cells
    Vec3 velocity;  // cells per second
    bool killed;    // leaves through the open top
};
void PrintTo(const TwinCase& c, std::ostream* os) {
    *os << c.name;
}

class AdvectionTwin : public ::testing::TestWithParam<TwinCase> {
protected:
    ScopedDevice device_;
};

TEST_P(AdvectionTwin, MovesLikeTheCpuAdvection) {
    const TwinCase& c = GetParam();
    constexpr int32_t kNx = 12, kNy = 10, kNz = 8;
    constexpr float kDx = 0.5f, kDt = 1.0f / 30.0f;
    LiquidSolver solver;
    SolverSettings settings = testing::GridSettings(kNx, kNy, kNz, kDx);
    settings.closedX = settings.closedY = settings.closedBottom = true;
    settings.closedTop = false;
    settings.sleepSteps = 0;
    ASSERT_TRUE(solver.Init(settings));
    solver.particles = {At(solver.origin + c.start * kDx, c.velocity * kDx)};
    solver.MarkSolidCells({});
    std::fill(solver.uWeight.begin(), solver.uWeight.end(), 0.0f);
    std::fill(solver.vWeight.begin(), solver.vWeight.end(), 0.0f);
    std::fill(solver.wWeight.begin(), solver.wWeight.end(), 0.0f);

    DeviceGrid grid(kNx, kNy, kNz, kDx, solver.origin);
    Upload(grid->cellType, solver.cellType);
    grid.UploadParticles(solver.particles);
    AdvectionParams params;
    params.sides = {true, true, true, false};
    params.dt = kDt;
    ASSERT_TRUE(GpuAdvectParticles(*grid, params));
    solver.AdvectParticles(kDt);

    const std::vector<Particle> device = grid.Particles();
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(Dead(device[0]), c.killed);
    EXPECT_EQ(grid.DeadCount(), c.killed ? 1 : 0);
    ASSERT_EQ(solver.particles.size(), c.killed ? 0u : 1u);
    if (c.killed) {
        return;
    }
    const Particle& cpu = solver.particles[0];
    for (int axis = 0; axis < 3; ++axis) {
        const float* d = &device[0].position.x;
        const float* h = &cpu.position.x;
        EXPECT_NEAR(d[axis], h[axis], 1e-5f) << "position axis " << axis;
        EXPECT_NEAR((&device[0].velocity.x)[axis], (&cpu.velocity.x)[axis], 1e-5f)
            << "velocity axis " << axis;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AdvectionTwin,
    ::testing::Values(
        TwinCase{"FreeFlight", {4.3f, 5.1f, 3.7f}, {30.0f, -12.0f, 9.0f}, false},
        TwinCase{"StopsAtTheClosedWall", {9.5f, 5.0f, 3.0f}, {60.0f, 15.0f, 0.0f}, false},
        TwinCase{"StopsOnTheClosedFloor", {6.0f, 4.0f, 1.6f}, {0.0f, 0.0f, -45.0f}, false},
        TwinCase{"LeavesThroughTheOpenTop", {6.0f, 4.0f, 7.6f}, {0.0f, 0.0f, 30.0f}, true}),
    [](const ::testing::TestParamInfo<TwinCase>& info) { return std::string(info.param.name); });

TEST_F(GpuAdvection, AVeryFastParticleTakesAtMost64SubstepsAndStopsAtTheWall) {
    DeviceGrid grid(200, 4, 4, 1.0f);
    const Particle fast = At(Vec3(2.0f, 2.0f, 2.0f), Vec3(7000.0f, 0.0f, 0.0f));
    grid.UploadParticles({fast});
    AdvectionParams params;
    params.sides = {true, true, true, true};
    params.dt = 1.0f / 30.0f;  // 233 cells, far more than 64 x 0.35
    ASSERT_TRUE(GpuAdvectParticles(*grid, params));
    const Particle after = grid.Particles().front();
    EXPECT_FLOAT_EQ(after.position.x, 200.0f - 1.02f);
    EXPECT_EQ(after.velocity.x, 0.0f);
}

TEST_F(GpuAdvection, AParticleDrivenIntoACornerStaysWithSevenTenthsOfItsVelocity) {
    DeviceGrid grid(5, 5, 5, 1.0f);
    std::vector<uint8_t> flags(grid->cellCount, kSolidCell);
    flags[size_t(2 + 5 * (2 + 5 * 2))] = kAirCell;
    Upload(grid->cellType, flags);
    const Vec3 start(2.95f, 2.95f, 2.95f);
    const Vec3 velocity(9.0f, 9.0f, 9.0f);
    grid.UploadParticles({At(start, velocity)});
    AdvectionParams params;
    params.dt = 1.0f / 30.0f;
    ASSERT_TRUE(GpuAdvectParticles(*grid, params));
    const Particle after = grid.Particles().front();
    EXPECT_EQ(after.position, start);
    EXPECT_EQ(after.velocity, velocity * 0.7f);
}

TEST_F(GpuAdvection, ASleepingParticleStaysButDiesOutsideAnOpenSide) {
    DeviceGrid grid(6, 6, 6, 1.0f);
    const std::vector<Particle> particles = {At(Vec3(3.0f, 3.0f, 3.0f), Vec3(20.0f, 0.0f, 0.0f)),
                                             At(Vec3(-0.5f, 3.0f, 3.0f))};
    grid.UploadParticles(particles);
    Upload(grid->sleepCounters, std::vector<uint8_t>{5, 5});
    AdvectionParams params;
    params.dt = 0.1f;
    params.sleepLimit = 5;
    ASSERT_TRUE(GpuAdvectParticles(*grid, params));
    const std::vector<Particle> after = grid.Particles();
    EXPECT_EQ(after[0].position, particles[0].position);
    EXPECT_TRUE(Dead(after[1]));
    EXPECT_EQ(grid.DeadCount(), 1);
}

// A wall of two triangles across x = 4 of a 16 x 8 x 8 grid of 0.5 cells.
class GpuColliderResponse : public GpuAdvection {
protected:
    static constexpr float kDx = 0.5f;
    static constexpr float kWallX = 4.0f;

    void Voxelize(Vec3 wallVelocity) {
        const Vec3 a(kWallX, 0.0f, 0.0f), b(kWallX, 4.0f, 0.0f), c(kWallX, 4.0f, 4.0f),
            d(kWallX, 0.0f, 4.0f);
        const std::vector<ColliderTri> wall = {{a, b, c, wallVelocity}, {a, c, d, wallVelocity}};
        ASSERT_TRUE(GpuVoxelizeColliders(*grid_, ColliderWalls{}, wall));
        ASSERT_EQ(grid_->collidersPresent, 1);
        ASSERT_EQ(cudaMemset(grid_->cellType, kAirCell, grid_->cellCount), cudaSuccess);
    }

    DeviceGrid grid_{16, 8, 8, kDx};
};

struct ImpactCase {
    const char* name;
    float approach;    // cells per second
    float bounceBack;  // share of the approach speed
};
void PrintTo(const ImpactCase& c, std::ostream* os) {
    *os << c.name;
}

class GpuImpact : public GpuColliderResponse, public ::testing::WithParamInterface<ImpactCase> {};

TEST_P(GpuImpact, RemovesTheNormalSpeedOrBouncesFastImpacts) {
    const ImpactCase& c = GetParam();
    Voxelize(Vec3());
    const float speed = c.approach * kDx;
    grid_.UploadParticles({At(Vec3(kWallX + 0.8f * kDx, 1.3f, 2.6f), Vec3(-speed, 0.0f, 0.0f))});
    AdvectionParams params;
    params.dt = 1.5f * kDx / speed;  // would carry it 0.7 cells through the wall
    ASSERT_TRUE(GpuAdvectParticles(*grid_, params));
    const Particle after = grid_.Particles().front();
    EXPECT_GE(after.position.x, kWallX + 0.3f * kDx - 1e-5f);
    EXPECT_NEAR(after.velocity.x, c.bounceBack * speed, 1e-4f * speed);
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, GpuImpact,
    ::testing::Values(ImpactCase{"Slow", 10.0f, 0.0f}, ImpactCase{"AtTheRampStart", 15.0f, 0.0f},
                      ImpactCase{"Halfway", 30.0f, 0.16f}, ImpactCase{"Fast", 45.0f, 0.32f},
                      ImpactCase{"VeryFast", 90.0f, 0.32f}),
    [](const ::testing::TestParamInfo<ImpactCase>& info) { return std::string(info.param.name); });

TEST_F(GpuColliderResponse, AMovingColliderPushesARestingParticleAhead) {
    const float wallSpeed = 5.0f;
    const float dt = 0.02f;
    Voxelize(Vec3(wallSpeed, 0.0f, 0.0f));
    // The wall swept from x = 3.9 to 4 this substep, over the particle.
    grid_.UploadParticles({At(Vec3(3.95f, 1.3f, 2.6f))});
    AdvectionParams params;
    params.dt = dt;
    params.colliderLookBack = dt;
    params.largestColliderStep = wallSpeed * dt;
    ASSERT_TRUE(GpuAdvectParticles(*grid_, params));
    const Particle after = grid_.Particles().front();
    EXPECT_GE(after.position.x, kWallX + 0.3f * kDx - 1e-5f);
    EXPECT_GE(after.velocity.x, wallSpeed - 1e-5f);
}

TEST_F(GpuColliderResponse, AnAlmostStillParticleIsPushedOutAndKeptInsideTheWalls) {
    Voxelize(Vec3());
    // 0.1 cells in front of the wall and beyond the closed y limit.
    grid_.UploadParticles({At(Vec3(kWallX + 0.1f * kDx, 0.4f, 2.6f), Vec3(0.001f, 0, 0))});
    AdvectionParams params;
    params.sides = {false, true, false, false};
    params.dt = 0.02f;
    ASSERT_TRUE(GpuAdvectParticles(*grid_, params));
    const Particle after = grid_.Particles().front();
    EXPECT_NEAR(after.position.x, kWallX + 0.3f * kDx, 1e-5f);
    EXPECT_FLOAT_EQ(after.position.y, 1.02f * kDx);
    EXPECT_EQ(after.velocity.x, 0.001f);
}

// Particles of one cell near its +x face, so a nudge of 0.12 cells moves
// them into the neighbour; `around` particles in each other neighbour cell.
// A cell of `crowd` particles at (2, 2, 2), its five spread neighbours and
// the other cells of its 3 x 3 x 3 block (among them the one below) at no
// more than the crowd reference, so that only the cell itself may shed.
struct RelaxCase {
    const char* name;
    int32_t crowd;
    bool fast;
    int32_t around;    // particles in +x, -x, +y, -y, +z
    bool onlyPlusX;    // the other four of them are solid
    int32_t block;     // particles in each other cell of the block, -z among them
    int32_t farAbove;  // particles two cells above
    int32_t ownAfter;  // particles left in the crowded cell
    int32_t farAfter;  // particles two cells above afterwards
};
void PrintTo(const RelaxCase& c, std::ostream* os) {
    *os << c.name;
}

class GpuRelax : public GpuAdvection, public ::testing::WithParamInterface<RelaxCase> {};

std::vector<Particle> CellOf(int32_t count, int32_t i, int32_t j, int32_t k, Vec3 velocity) {
    std::vector<Particle> particles;
    for (int32_t n = 0; n < count; ++n) {
        const float spread = float(n) / float(count + 1);
        particles.push_back(
            At(Vec3(float(i) + 0.92f + 0.05f * spread, float(j) + 0.2f + 0.6f * spread,
                    float(k) + 0.8f - 0.6f * spread),
               velocity));
    }
    return particles;
}

TEST_P(GpuRelax, ShedsOnlyCrowdedLiquidDownToTheReferenceAndNeverDownward) {
    const RelaxCase& c = GetParam();
    DeviceGrid grid(6, 6, 6, 1.0f);
    const Vec3 velocity = c.fast ? Vec3(0.0f, 3.5f, 0.0f) : Vec3(0.0f, 0.5f, 0.0f);
    std::vector<Particle> particles = CellOf(c.crowd, 2, 2, 2, velocity);
    for (const auto& [i, j, k] : {std::array{3, 2, 2}, std::array{1, 2, 2}, std::array{2, 3, 2},
                                  std::array{2, 1, 2}, std::array{2, 2, 3}}) {
        const std::vector<Particle> more = CellOf(c.around, i, j, k, Vec3());
        particles.insert(particles.end(), more.begin(), more.end());
    }
    for (int32_t k = 1; k <= 3; ++k) {
        for (int32_t j = 1; j <= 3; ++j) {
            for (int32_t i = 1; i <= 3; ++i) {
                const int32_t off = std::abs(i - 2) + std::abs(j - 2) + std::abs(k - 2);
                const bool spread = off == 1 && !(k == 1);
                if (off == 0 || spread) {
                    continue;
                }
                const std::vector<Particle> more = CellOf(c.block, i, j, k, Vec3());
                particles.insert(particles.end(), more.begin(), more.end());
            }
        }
    }
    const std::vector<Particle> above = CellOf(c.farAbove, 2, 2, 4, Vec3());
    particles.insert(particles.end(), above.begin(), above.end());
    grid.UploadParticles(particles);
    if (c.onlyPlusX) {
        std::vector<uint8_t> flags(grid->cellCount, kAirCell);
        for (const auto& [i, j, k] :
             {std::array{1, 2, 2}, std::array{2, 3, 2}, std::array{2, 1, 2}, std::array{2, 2, 3}}) {
            flags[size_t(i + 6 * (j + 6 * k))] = kSolidCell;
        }
        Upload(grid->cellType, flags);
    }
    ASSERT_TRUE(GpuRelaxOverpacked(*grid, AdvectionParams{}));

    std::vector<int32_t> counts(size_t(grid->cellCount), 0);
    for (const Particle& particle : grid.Particles()) {
        ++counts[size_t(CellIndexInside(GridShape{6, 6, 6, 1.0f, Vec3()}, particle.position))];
    }
    auto cell = [](int32_t i, int32_t j, int32_t k) { return size_t(i + 6 * (j + 6 * k)); };
    EXPECT_EQ(counts[cell(2, 2, 2)], c.ownAfter);
    EXPECT_EQ(counts[cell(2, 2, 1)], c.block) << "nothing moves down";
    EXPECT_EQ(counts[cell(2, 2, 4)], c.farAfter);
    // The device counts follow the moves.
    const std::vector<uint32_t> device = grid.Counts();
    EXPECT_EQ(device[cell(2, 2, 2)], uint32_t(c.ownAfter));
}

INSTANTIATE_TEST_SUITE_P(
    Cells, GpuRelax,
    ::testing::Values(
        // Only +x is free: the cell sheds until +x is no longer two emptier,
        // slow or fast alike.
        RelaxCase{"SlowCrowdedLiquidShedsTowardItsEmptierSide", 17, false, 9, true, 9, 0, 13, 0},
        RelaxCase{"FastCrowdedLiquidShedsTowardItsEmptierSide", 17, true, 9, true, 9, 0, 13, 0},
        RelaxCase{"ALoneClumpAtTheSurfaceStays", 17, false, 0, false, 0, 0, 17, 0},
        RelaxCase{"NoEmptierNeighbourAndNothingModerateKeepThem", 10, false, 9, false, 9, 0, 10, 0},
        RelaxCase{"NoEmptierNeighbourRelocateOneToAModerateCell", 10, false, 9, false, 9, 5, 9, 6}),
    [](const ::testing::TestParamInfo<RelaxCase>& info) { return std::string(info.param.name); });

// Twenty separate crowded cells and a spray of particles, some leaving the
// open sides: blocks run in order or on threads give the same particles
// after the advection and the same cell counts after the relaxation.
TEST_F(GpuAdvection, ParallelBlocksGiveTheSameParticlesAndCounts) {
    std::vector<Particle> particles;
    for (int32_t n = 0; n < 20; ++n) {
        const std::vector<Particle> cell =
            CellOf(17 + n % 4, 1 + 3 * (n % 5), 1 + 3 * (n / 5 % 2), 2 + 3 * (n / 10), Vec3());
        particles.insert(particles.end(), cell.begin(), cell.end());
    }
    for (int32_t n = 0; n < 300; ++n) {
        const float t = float(n);
        particles.push_back(
            At(Vec3(1.0f + std::fmod(t * 0.37f, 14.0f), 5.6f + std::fmod(t * 0.53f, 2.3f),
                    1.0f + std::fmod(t * 0.71f, 6.0f)),
               Vec3(std::sin(t) * 40.0f, std::cos(t) * 10.0f, std::sin(2 * t) * 20.0f)));
    }
    struct Result {
        std::vector<Particle> advected;
        int32_t dead;
        std::vector<uint32_t> counts;
    };
    auto run = [&](bool parallel) {
        cuda_emulation::SetParallelBlocks(parallel);
        DeviceGrid grid(16, 8, 8, 1.0f);
        std::vector<uint8_t> flags(grid->cellCount, kAirCell);
        flags[size_t(5 + 16 * (4 + 8 * 4))] = kSolidCell;
        Upload(grid->cellType, flags);
        grid.UploadParticles(particles);
        AdvectionParams params;
        params.sides = {false, true, true, false};
        params.dt = 1.0f / 20.0f;
        EXPECT_TRUE(GpuAdvectParticles(*grid, params));
        Result result{grid.Particles(), grid.DeadCount(), {}};
        EXPECT_TRUE(GpuRelaxOverpacked(*grid, params));
        result.counts = grid.Counts();
        cuda_emulation::SetParallelBlocks(false);
        return result;
    };
    const Result serial = run(false);
    const Result parallel = run(true);
    ASSERT_EQ(serial.advected.size(), parallel.advected.size());
    EXPECT_EQ(std::memcmp(serial.advected.data(), parallel.advected.data(),
                          serial.advected.size() * sizeof(Particle)),
              0);
    EXPECT_GT(serial.dead, 0);
    EXPECT_EQ(serial.dead, parallel.dead);
    EXPECT_EQ(serial.counts, parallel.counts);
}

// Eight crowded cells of 32 particles, each in a block of cells at the
// crowd reference with only its +x neighbour free: each sheds into +x until
// that is no longer two emptier, 21 and 20, and threads of different blocks
// running at once leave the same counts. A thread reads the counts of its
// cell and the cells around it while others change them, so the only counts
// that change (a crowded cell's and its +x neighbour's) belong to threads of
// one thread block: each crowded cell's particles, then its +x neighbour's,
// fill one run of indices that no block boundary cuts (unused records pad
// the rest of a block). Every other cell keeps its count throughout.
TEST_F(GpuAdvection, CrowdedBlocksRelaxAlikeOnParallelBlocks) {
    const GridShape shape{16, 8, 8, 1.0f, Vec3()};
    std::vector<FloorCell> crowded;
    for (int32_t n = 0; n < 8; ++n) {
        crowded.push_back({1 + 4 * (n % 4) - (n % 4 == 3 ? 1 : 0), 1 + 4 * (n / 4 % 2), 2});
    }
    std::vector<Particle> particles;
    std::vector<uint8_t> flags(size_t(shape.nx) * shape.ny * shape.nz, kAirCell);
    const Particle unused = At(Vec3(std::nanf(""), 0.0f, 0.0f));
    for (const FloorCell& c : crowded) {
        std::vector<Particle> run = CellOf(32, c.i, c.j, c.k, Vec3());
        const std::vector<Particle> receiving = CellOf(9, c.i + 1, c.j, c.k, Vec3());
        run.insert(run.end(), receiving.begin(), receiving.end());
        const size_t blockRoom = kItemBlockSize - particles.size() % kItemBlockSize;
        if (run.size() > blockRoom) {
            particles.insert(particles.end(), blockRoom, unused);
        }
        particles.insert(particles.end(), run.begin(), run.end());
    }
    for (const FloorCell& c : crowded) {
        for (int32_t k = c.k - 1; k <= c.k + 1; ++k) {
            for (int32_t j = c.j - 1; j <= c.j + 1; ++j) {
                for (int32_t i = c.i - 1; i <= c.i + 1; ++i) {
                    const int32_t off = std::abs(i - c.i) + std::abs(j - c.j) + std::abs(k - c.k);
                    if (off == 0 || (off == 1 && i == c.i + 1)) {
                        continue;
                    }
                    const bool walled = off == 1 && i == c.i && k != c.k - 1;
                    const bool walledX = off == 1 && i == c.i - 1;
                    if (walled || walledX) {
                        flags[size_t(shape.Cell(i, j, k))] = kSolidCell;
                        continue;
                    }
                    const std::vector<Particle> more = CellOf(9, i, j, k, Vec3());
                    particles.insert(particles.end(), more.begin(), more.end());
                }
            }
        }
    }
    auto run = [&](bool parallel) {
        cuda_emulation::SetParallelBlocks(parallel);
        DeviceGrid grid(shape.nx, shape.ny, shape.nz, 1.0f);
        Upload(grid->cellType, flags);
        grid.UploadParticles(particles);
        EXPECT_TRUE(GpuRelaxOverpacked(*grid, AdvectionParams{}));
        std::vector<uint32_t> counts = grid.Counts();
        cuda_emulation::SetParallelBlocks(false);
        return counts;
    };
    const std::vector<uint32_t> serial = run(false);
    const std::vector<uint32_t> parallel = run(true);
    EXPECT_EQ(serial, parallel);
    for (const FloorCell& c : crowded) {
        EXPECT_EQ(serial[size_t(shape.Cell(c.i, c.j, c.k))], 21u) << c.i << " " << c.j;
        EXPECT_EQ(serial[size_t(shape.Cell(c.i + 1, c.j, c.k))], 20u) << c.i << " " << c.j;
        EXPECT_EQ(serial[size_t(shape.Cell(c.i, c.j, c.k - 1))], 9u) << "nothing moves down";
    }
}

TEST_F(GpuAdvection, EveryRefusedCallAnswersFalseAndTheNextCallWorks) {
    DeviceGrid grid(6, 6, 6, 1.0f);
    grid.UploadParticles(CellOf(17, 2, 2, 2, Vec3()));
    using cuda_emulation::RuntimeCall;
    struct Failure {
        RuntimeCall call;
        int nth;
    };
    const AdvectionParams params;
    const ClosedSides sides;
    struct Operation {
        const char* name;
        std::function<bool()> run;
        std::vector<Failure> failures;
    };
    const std::vector<Operation> operations = {
        {"advect", [&] { return GpuAdvectParticles(*grid, params); }, {{RuntimeCall::kLaunch, 1}}},
        {"relax",
         [&] { return GpuRelaxOverpacked(*grid, params); },
         {{RuntimeCall::kMemsetAsync, 1}, {RuntimeCall::kLaunch, 1}, {RuntimeCall::kLaunch, 2}}},
        {"mark fluid",
         [&] { return GpuMarkFluidCells(*grid, sides, false); },
         {{RuntimeCall::kLaunch, 1}}},
        {"surface",
         [&] { return GpuMarkSurfaceAndAirDistance(*grid); },
         {{RuntimeCall::kLaunch, 1}, {RuntimeCall::kLaunch, 2}}},
    };
    for (const Operation& operation : operations) {
        for (const Failure& failure : operation.failures) {
            cuda_emulation::FailNthCall(failure.call, failure.nth);
            EXPECT_FALSE(operation.run()) << operation.name << " call " << failure.nth;
            cuda_emulation::ResetHooks();
            EXPECT_TRUE(operation.run()) << operation.name;
            EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kFree), 0) << operation.name;
        }
    }
}

}  // namespace
}  // namespace df
