// The GPU kernel groups on the CPU device stand-in (serial blocks), counted
// in launched threads per second: a correctness tool's speed, which sets the
// GPU test program's time. Each benchmark also reports the global-memory
// bytes its kernels move per cell (or triangle), counted from their loads
// and stores without cache reuse, so a real device's bandwidth bound can be
// read off: bytes per cell x cells / bandwidth.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/Advection.h"
#include "gpu/Colliders.h"
#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/Transfer.h"
#include "gpu/Turbulence.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"

namespace {

constexpr int32_t kCells = 48;

struct Device {
    Device() {
        df::InstallGpuBackend();
        cuda_emulation::ResetHooks();
        cuda_emulation::SetDeviceCount(1);
        df::CreateGpuBackend(&backend, kCells, kCells, kCells, 1.0f, df::Vec3());
    }
    ~Device() {
        df::DestroyGpuBackend(&backend);
        cuda_emulation::SetDeviceCount(0);
    }
    df::GpuBackend* backend = nullptr;
};

// Liquid in the lower half of the box, the rest air.
std::vector<uint8_t> HalfFullFlags() {
    std::vector<uint8_t> flags(size_t(kCells) * kCells * kCells, df::kAirCell);
    for (size_t c = 0; c < flags.size() / 2; ++c) {
        flags[c] = df::kFluidCell;
    }
    return flags;
}

// A closed bumpy sphere of 2 x 40 x 80 triangles across the middle of the box.
std::vector<df::ColliderTri> BumpySphere() {
    const int32_t rings = 40, segments = 80;
    auto point = [&](int32_t ring, int32_t segment) {
        const float theta = 3.14159265f * float(ring) / float(rings);
        const float phi = 6.2831853f * float(segment) / float(segments);
        const float radius = 14.0f + 1.5f * std::sin(5.0f * phi) * std::sin(3.0f * theta);
        return df::Vec3(24.0f + radius * std::sin(theta) * std::cos(phi),
                        24.0f + radius * std::sin(theta) * std::sin(phi),
                        24.0f + radius * std::cos(theta));
    };
    std::vector<df::ColliderTri> tris;
    for (int32_t r = 0; r < rings; ++r) {
        for (int32_t s = 0; s < segments; ++s) {
            df::ColliderTri a, b;
            a.a = point(r, s);
            a.b = point(r + 1, s);
            a.c = point(r, s + 1);
            b.a = point(r + 1, s);
            b.b = point(r + 1, s + 1);
            b.c = point(r, s + 1);
            a.velocity = b.velocity = df::Vec3(1.0f, 0.0f, 0.0f);
            tris.push_back(a);
            tris.push_back(b);
        }
    }
    return tris;
}

void BM_ColliderVoxelisation(benchmark::State& state) {
    Device device;
    df::GpuBackend& b = *device.backend;
    const std::vector<df::ColliderTri> tris = BumpySphere();
    for (auto _ : state) {
        b.colliderHashValid = 0;
        df::GpuVoxelizeColliders(b, df::ColliderWalls{true, true, true, false}, tris);
    }
    // Threads: three cell kernels, two triangle kernels, the row scan.
    const double threads =
        3.0 * double(b.cellCount) + 2.0 * double(tris.size()) + double(b.rowCount);
    state.SetItemsProcessed(int64_t(double(state.iterations()) * threads));
    state.counters["triangles"] = double(tris.size());
    // Per cell: wall flags 1, distance 4, key 8, velocity 12, counts and
    // offsets 8 (fills), finalise 4 + 8 + 1 + 12 (+48 for a triangle read
    // near colliders), offsets 8; per covered (triangle, cell) pair: distance
    // and key atomics 12, count and fill 12; 48 per triangle read twice.
    state.counters["bytes/cell"] = 1 + 4 + 8 + 12 + 8 + 25 + 8;
    state.counters["bytes/pair"] = 24;
    state.counters["bytes/triangle"] = 96;
}
BENCHMARK(BM_ColliderVoxelisation)->Unit(benchmark::kMillisecond);

// Eight particles per cell in the lower half of the box, moving.
std::vector<df::Particle> HalfFullParticles() {
    std::vector<df::Particle> particles;
    for (int32_t k = 0; k < kCells; ++k) {
        for (int32_t j = 0; j < 2 * kCells; ++j) {
            for (int32_t i = 0; i < 2 * kCells; ++i) {
                df::Particle p;
                p.position = df::Vec3(0.5f * float(i) + 0.25f, 0.5f * float(j) + 0.25f,
                                      0.5f * float(k) + 0.25f);
                p.velocity = df::Vec3(0.3f, -0.2f, 0.1f * float(k % 3));
                particles.push_back(p);
            }
        }
    }
    return particles;
}

void UploadParticles(df::GpuBackend& b, const std::vector<df::Particle>& particles) {
    df::EnsureDeviceCapacity(b.particles, b.particleCapacity, particles.size(),
                             df::Growth::kDouble);
    df::EnsureSleepCounterCapacity(b, particles.size(), false, 0);
    cudaMemcpy(b.particles, particles.data(), particles.size() * sizeof(df::Particle),
               cudaMemcpyHostToDevice);
    b.particleCount = particles.size();
}

void BM_ParticlesToGrid(benchmark::State& state) {
    Device device;
    df::GpuBackend& b = *device.backend;
    cudaMemset(b.colliderCellType, 0, b.cellCount);
    UploadParticles(b, HalfFullParticles());
    for (auto _ : state) {
        df::GpuParticlesToGrid(b, nullptr);
    }
    const uint64_t largest = std::max({b.uCount, b.vCount, b.wCount, b.cellCount});
    const double threads =
        double(largest) + double(b.particleCount) + double(b.uCount + b.vCount + b.wCount);
    state.SetItemsProcessed(int64_t(double(state.iterations()) * threads));
    state.counters["particles"] = double(b.particleCount);
    // Per particle: read 32, count atomic 4, 3 x 8 faces of value and weight
    // atomics (read and write 16 each) 384. Per face: clear 8, normalise
    // read 8 and write 8. Per cell: clear 4 + 1 + 1.
    state.counters["bytes/particle"] = 32 + 4 + 384;
    state.counters["bytes/face"] = 8 + 16;
    state.counters["bytes/cell"] = 6;
}
BENCHMARK(BM_ParticlesToGrid)->Unit(benchmark::kMillisecond);

void BM_GridToParticles(benchmark::State& state) {
    Device device;
    df::GpuBackend& b = *device.backend;
    cudaMemset(b.colliderCellType, 0, b.cellCount);
    UploadParticles(b, HalfFullParticles());
    df::GpuParticlesToGrid(b, nullptr);
    df::GridToParticleParams params;
    params.dt = 1.0f / 240.0f;
    params.settle = 0.11f;
    params.restDamping = 0.3f;
    params.sleepLimit = 13;
    for (auto _ : state) {
        df::GpuGridToParticles(b, params);
    }
    state.SetItemsProcessed(int64_t(double(state.iterations()) * double(b.particleCount)));
    // Per particle: read and write 32 + 32, sleep counter 2, 6 arrays x 8
    // faces x 4 bytes 192, seven counts 28.
    state.counters["bytes/particle"] = 64 + 2 + 192 + 28;
}
BENCHMARK(BM_GridToParticles)->Unit(benchmark::kMillisecond);

// The grid of the box after a transfer of the half-full liquid, for the
// particle moves.
void PrepareMovingGrid(df::GpuBackend& b) {
    cudaMemset(b.colliderCellType, 0, b.cellCount);
    UploadParticles(b, HalfFullParticles());
    df::GpuParticlesToGrid(b, nullptr);
    df::EnsureDeviceArrayOnce(b.deadCounter, 1);
    cudaMemset(b.deadCounter, 0, sizeof(int32_t));
}

// Advection with closed walls, without (0) or with (1) the bumpy sphere as
// a moving collider.
void BM_AdvectParticles(benchmark::State& state) {
    Device device;
    df::GpuBackend& b = *device.backend;
    const bool colliders = state.range(0) != 0;
    if (colliders) {
        df::GpuVoxelizeColliders(b, df::ColliderWalls{true, true, true, false}, BumpySphere());
    }
    PrepareMovingGrid(b);
    cudaMemcpy(b.cellType, b.colliderCellType, b.cellCount, cudaMemcpyDeviceToDevice);
    const std::vector<df::Particle> start = HalfFullParticles();
    df::AdvectionParams params;
    params.sides = {true, true, true, false};
    params.dt = 1.0f / 240.0f;
    params.colliderLookBack = colliders ? params.dt : 0.0f;
    params.largestColliderStep = colliders ? params.dt : 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        cudaMemcpy(b.particles, start.data(), start.size() * sizeof(df::Particle),
                   cudaMemcpyHostToDevice);
        state.ResumeTiming();
        df::GpuAdvectParticles(b, params);
    }
    state.SetItemsProcessed(int64_t(double(state.iterations()) * double(b.particleCount)));
    state.counters["particles"] = double(b.particleCount);
    // Per particle: read and write 32 + 32, sleep counter 1, the midpoint's
    // 6 arrays x 8 faces x 4 bytes 192, the end cell's flag per sub-step 1
    // (one or two sub-steps here). Near colliders add per listed triangle 4
    // (entry) + 48 (triangle) for each push-out pass, and 8 for the offsets.
    state.counters["bytes/particle"] = 64 + 1 + 192 + 2;
    state.counters["bytes/listed triangle"] = 52;
}
BENCHMARK(BM_AdvectParticles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The recount and the relaxation of over-packed cells: every cell of the
// liquid holds 8 particles, and the cell of every 64th particle 9 more.
void BM_RelaxOverpacked(benchmark::State& state) {
    Device device;
    df::GpuBackend& b = *device.backend;
    PrepareMovingGrid(b);
    cudaMemcpy(b.cellType, b.colliderCellType, b.cellCount, cudaMemcpyDeviceToDevice);
    std::vector<df::Particle> start = HalfFullParticles();
    for (size_t n = 0; n < start.size(); n += 64) {
        for (size_t m = 0; m < 9; ++m) {
            start.push_back(start[n]);
        }
    }
    df::EnsureDeviceCapacity(b.particles, b.particleCapacity, start.size(), df::Growth::kDouble);
    b.particleCount = start.size();
    df::AdvectionParams params;
    for (auto _ : state) {
        state.PauseTiming();
        cudaMemcpy(b.particles, start.data(), start.size() * sizeof(df::Particle),
                   cudaMemcpyHostToDevice);
        state.ResumeTiming();
        df::GpuRelaxOverpacked(b, params);
    }
    state.SetItemsProcessed(int64_t(double(state.iterations()) * double(b.particleCount) * 2.0));
    state.counters["particles"] = double(b.particleCount);
    // Per particle: the count's read 32 + atomic 4; the relaxation's read 32,
    // own count 4, five neighbour counts and flags 25, own flag 1; a moved
    // particle adds two count atomics 8 and its position 12. Per cell: fill 4.
    state.counters["bytes/particle"] = 36 + 62;
    state.counters["bytes/moved particle"] = 20;
    state.counters["bytes/cell"] = 4;
}
BENCHMARK(BM_RelaxOverpacked)->Unit(benchmark::kMillisecond);

void BM_PressureHandOff(benchmark::State& state) {
    Device device;
    df::GpuBackend& b = *device.backend;
    const int32_t iterations = int32_t(state.range(0));
    std::vector<float> u(b.uCount, 0.5f), v(b.vCount, 0.0f), w(b.wCount, -0.25f);
    std::vector<float> divergence(b.cellCount);
    for (size_t c = 0; c < divergence.size(); ++c) {
        divergence[c] = float(int32_t(c % 7) - 3) * 0.1f;
    }
    const std::vector<uint8_t> flags = HalfFullFlags();
    for (auto _ : state) {
        std::vector<float> uu = u, vv = v, ww = w;
        df::GpuSolvePressure(&device.backend, iterations, uu, vv, ww, divergence, flags,
                             std::vector<uint8_t>(flags.size(), 0), {});
    }
    const double threads = double(b.cellCount) * (2.0 * iterations + 2.0);
    state.SetItemsProcessed(int64_t(double(state.iterations()) * threads));
    // Per cell and half-sweep: own flag 1, six neighbour flags 6, six
    // pressures 24, right-hand side 4, pressure read and write 8 (fluid
    // cells of the half-sweep's parity; others read their flag only).
    state.counters["bytes/cell/sweep"] = 43;
    // Gradient: flags 4, pressures 16, faces read and written 24; warm start 5.
    state.counters["bytes/cell/gradient"] = 44;
    // Host copies per call: faces, divergence and flags up, faces back.
    state.counters["copy bytes/cell"] = 4.0 * 3 * 2 + 4 + 1;
}
BENCHMARK(BM_PressureHandOff)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_Turbulence(benchmark::State& state) {
    Device device;
    df::GpuBackend& b = *device.backend;
    df::EnsureDeviceArrayOnce(b.turbDepth, b.cellCount);
    df::EnsureDeviceArrayOnce(b.turbDepthTmp, b.cellCount);
    const std::vector<uint8_t> flags = HalfFullFlags();
    cudaMemcpy(b.cellType, flags.data(), flags.size(), cudaMemcpyHostToDevice);
    df::turb::Params params;
    params.strength = 2.0f;
    params.size = 6.0f;
    params.inverseSize = 1.0f / params.size;
    params.band = 4.0f;
    params.octaves = 2;
    const bool recompute = state.range(0) != 0;
    for (auto _ : state) {
        df::GpuApplyTurbulence(b.stream, b.nx, b.ny, b.nz, b.dx, 0.0f, 0.0f, 0.0f, b.cellType,
                               b.turbDepth, b.turbDepthTmp, recompute, &params, 0.01f, b.u, b.v,
                               b.w);
        params.time += 0.01f;
    }
    const int32_t sweeps = df::TurbulenceDepthSweeps(params.band, b.dx);
    const double threads = double(b.uCount + b.vCount + b.wCount) +
                           (recompute ? double(b.cellCount) * (1.0 + sweeps) : 0.0);
    state.SetItemsProcessed(int64_t(double(state.iterations()) * threads));
    // Per face: two flags 2, four edges of four cells' flags and depths 80,
    // face read and write 8. Depth: init 11 per cell, each sweep 139.
    state.counters["bytes/face"] = 90;
    state.counters["bytes/cell/sweep"] = 139;
}
BENCHMARK(BM_Turbulence)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
