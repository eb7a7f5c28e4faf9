/*
 * Exercises GpuSolvePressure, which takes host faces, divergence and cell types, solves on the
 * device and writes the projected faces back into the caller's vectors. One test drives whole
 * LiquidSolver scenes on the CPU and on the device and compares them exactly; the others call the
 * function with hand-built arrays. The pressure stays in the backend's device memory, so it is
 * read through DevicePressure, and it carries over from one call to the next as the starting
 * guess, which two of the edge cases depend on. The emulated device supplies the call counts and
 * the injected failures, and it has to outlive the backends created on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;

// A closed box filled to the lid with stirred liquid: no air cell, so the
// CPU solve and the device solve see the same system.
void FullBox(LiquidSolver& solver, bool useGpu, int32_t iterations) {
    SolverSettings settings = testing::GridSettings(10, 9, 8, 1.0f);
    settings.closedTop = true;
    settings.useGpu = useGpu;
    settings.pressureIters = iterations;
    ASSERT_TRUE(solver.Init(settings));
    testing::FillBlock(solver, 0, 0, 0, 10, 9, 8, Vec3(2.0f, -1.0f, 0.5f));
    // Each component is varied only along another axis, so the stirring is shear with no
    // divergence of its own in the continuum; the solve's work comes from the walls and from
    // sampling on the grid.
    for (size_t n = 0; n < solver.particles.size(); ++n) {
        Particle& p = solver.particles[n];
        p.velocity += Vec3(std::sin(p.position.z), std::cos(p.position.x), std::sin(p.position.y));
    }
    // The steps leave the grid exactly where the pressure solve begins, and the caller runs that
    // solve. The two counts below are taken after the transfer and keep the comparison from
    // passing on a scene with air or with too little liquid.
    solver.MarkSolidCells({});
    solver.ParticlesToGrid();
    solver.AddGravity(0.01f);
    ASSERT_EQ(std::count(solver.cellType.begin(), solver.cellType.end(), kAirCell), 0);
    ASSERT_GT(std::count(solver.cellType.begin(), solver.cellType.end(), kFluidCell), 300);
}

std::vector<float> DevicePressure(GpuBackend& backend) {
    return testing::Download(backend.pressure, backend.cellCount);
}

// Same system, same order of operations: the hand-off gives the CPU solve's
// velocities bit for bit, with blocks run in order or on several threads.
TEST(GpuSolvePressure, AnswersTheCpuHandOffWithTheCpuResultWithoutAirCells) {
    LiquidSolver cpu;
    FullBox(cpu, false, 30);
    // Kept to prove that the CPU solve changes the faces; otherwise two solvers that both did
    // nothing would compare equal.
    const std::vector<float> unprojected = cpu.u;
    cpu.SolvePressure(0.01f);
    ASSERT_FALSE(cpu.HasActiveGpu());
    ASSERT_NE(cpu.u, unprojected);

    for (bool parallelBlocks : {false, true}) {
        // Declared before the solver so that it is destroyed after it, and made anew for each mode
        // so that counts do not carry over.
        ScopedDevice device;
        cuda_emulation::SetParallelBlocks(parallelBlocks);
        LiquidSolver gpu;
        FullBox(gpu, true, 30);
        ASSERT_TRUE(gpu.HasActiveGpu());
        const std::vector<float> hostPressure = gpu.pressure;
        gpu.SolvePressure(0.01f);
        // Two launches for each of the 30 iterations plus two more make 62. It is a lower bound
        // that shows the device did the work, since a fallback to the CPU would give the same
        // velocities.
        EXPECT_GE(cuda_emulation::CallCount(RuntimeCall::kLaunch), 2 * 30 + 2);
        EXPECT_EQ(gpu.u, cpu.u) << parallelBlocks;
        EXPECT_EQ(gpu.v, cpu.v) << parallelBlocks;
        EXPECT_EQ(gpu.w, cpu.w) << parallelBlocks;
        EXPECT_EQ(DevicePressure(**gpu.GpuHolder()), cpu.pressure);
        EXPECT_EQ(gpu.pressure, hostPressure) << "the host pressure is not written";
    }
}

TEST(GpuSolvePressure, AnswersFalseWithoutABackendOrWithArraysOfAnotherGrid) {
    std::vector<float> u(10), v(10), w(10), divergence(8);
    std::vector<uint8_t> types(8);
    GpuBackend* empty = nullptr;
    // Both ways of having no backend are covered: no holder at all, and a holder that points to
    // null.
    EXPECT_FALSE(GpuSolvePressure(nullptr, 4, u, v, w, divergence, types,
                                  std::vector<uint8_t>(types.size(), 0), {}));
    EXPECT_FALSE(GpuSolvePressure(&empty, 4, u, v, w, divergence, types,
                                  std::vector<uint8_t>(types.size(), 0), {}));
    ScopedDevice device;
    GpuBackend* backend = nullptr;
    // A 3 x 2 x 2 grid has 12 cells and 16, 18 and 18 faces, so neither the arrays of 8 nor those
    // of 10 fit it.
    ASSERT_TRUE(CreateGpuBackend(&backend, 3, 2, 2, 1.0f, Vec3()));
    EXPECT_FALSE(GpuSolvePressure(&backend, 4, u, v, w, divergence, types,
                                  std::vector<uint8_t>(types.size(), 0), {}));
    DestroyGpuBackend(&backend);
}

// A 3 x 3 x 3 grid: the centre cell and its +x neighbour are fluid, the rest
// solid. The second solve walls the neighbour in as well.
class PressureEdgeCases : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, 3, 3, 3, 1.0f, Vec3()));
        u_.assign(backend_->uCount, 0.0f);
        v_.assign(backend_->vCount, 0.0f);
        w_.assign(backend_->wCount, 0.0f);
        types_.assign(backend_->cellCount, kSolidCell);
        divergence_.assign(backend_->cellCount, 0.0f);
        released_.assign(backend_->cellCount, 0);
        types_[Cell(1, 1, 1)] = kFluidCell;
        types_[Cell(2, 1, 1)] = kFluidCell;
        divergence_[Cell(1, 1, 1)] = 1.0f;
        divergence_[Cell(2, 1, 1)] = -1.0f;
        // This is the face shared by the two fluid cells, and the divergences above match it: 1 -
        // 0 = 1 on its left, 0 - 1 = -1 on its right. They sum to zero, which a system without air
        // cells needs to have a solution.
        u_[Face(2, 1, 1)] = 1.0f;
    }
    void TearDown() override { DestroyGpuBackend(&backend_); }

    size_t Cell(int32_t i, int32_t j, int32_t k) const { return size_t(i + 3 * (j + 3 * k)); }
    // A row of u faces holds one more entry than a row of cells, hence the stride of 4: Face(2, 1,
    // 1) is 18, while Cell(2, 1, 1) is 14.
    size_t Face(int32_t i, int32_t j, int32_t k) const { return size_t(i + 4 * (j + 3 * k)); }

    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
    std::vector<float> u_, v_, w_, divergence_;
    std::vector<uint8_t> types_;
    std::vector<uint8_t> released_;
};

TEST_F(PressureEdgeCases, ACellWithOnlySolidNeighboursKeepsItsPressure) {
    ASSERT_TRUE(GpuSolvePressure(&backend_, 20, u_, v_, w_, divergence_, types_, released_, {}));
    const float kept = DevicePressure(*backend_)[Cell(1, 1, 1)];
    ASSERT_NE(kept, 0.0f);
    // The centre cell now has no open neighbour but still carries divergence 1. Dividing by its
    // count of open neighbours would divide by zero, so the sweeps have to leave it alone.
    types_[Cell(2, 1, 1)] = kSolidCell;
    std::vector<float> u = u_;
    ASSERT_TRUE(GpuSolvePressure(&backend_, 5, u, v_, w_, divergence_, types_, released_, {}));
    EXPECT_EQ(DevicePressure(*backend_)[Cell(1, 1, 1)], kept);
    EXPECT_EQ(u, u_) << "faces next to solids keep their values";
}

TEST_F(PressureEdgeCases, ZeroIterationsStillSubtractTheWarmStartGradient) {
    std::vector<float> u = u_;
    ASSERT_TRUE(GpuSolvePressure(&backend_, 20, u, v_, w_, divergence_, types_, released_, {}));
    const std::vector<float> pressure = DevicePressure(*backend_);
    const float step = pressure[Cell(2, 1, 1)] - pressure[Cell(1, 1, 1)];
    ASSERT_NE(step, 0.0f);
    // The faces go back to their starting values while the device keeps its pressure, so the
    // gradient is the only thing that can change them in the next call.
    u = u_;
    ASSERT_TRUE(GpuSolvePressure(&backend_, 0, u, v_, w_, divergence_, types_, released_, {}));
    // With unit cells the gradient is the plain pressure difference. A fully converged pressure
    // would have a step of 1 and bring this face to 1 - 1 = 0; the test uses the step actually
    // reached, so it does not depend on convergence.
    EXPECT_EQ(u[Face(2, 1, 1)], u_[Face(2, 1, 1)] - step);
    EXPECT_EQ(DevicePressure(*backend_), pressure);
}

// Each failing runtime call makes the hand-off answer false; nothing is
// allocated or freed on the way, so the device memory stays as it was.
TEST_F(PressureEdgeCases, EveryFailingRuntimeCallAnswersFalse) {
    struct Failure {
        RuntimeCall call;
        int nth;
    };
    const Failure failures[] = {
        {RuntimeCall::kStreamSynchronize, 1},
        {RuntimeCall::kMemcpy, 1},
        {RuntimeCall::kMemcpy, 3},
        {RuntimeCall::kMemcpy, 5},
        {RuntimeCall::kDeviceSynchronize, 1},
        {RuntimeCall::kMemcpy, 6},
        {RuntimeCall::kMemcpy, 8},
    };
    const size_t live = cuda_emulation::LiveDeviceBytes();
    for (const Failure& failure : failures) {
        // Ordinals count from the last reset, so without it a later entry would fail a different
        // call than the one its row names.
        cuda_emulation::ResetHooks();
        cuda_emulation::FailNthCall(failure.call, failure.nth);
        std::vector<float> u = u_;
        EXPECT_FALSE(GpuSolvePressure(&backend_, 3, u, v_, w_, divergence_, types_, released_, {}))
            << int(failure.call) << " call " << failure.nth;
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), live);
    }
    cuda_emulation::ResetHooks();
    // The same backend must still solve after all the failures, and the fresh reset makes the
    // count below cover this call alone.
    EXPECT_TRUE(GpuSolvePressure(&backend_, 3, u_, v_, w_, divergence_, types_, released_, {}));
    EXPECT_EQ(cuda_emulation::CallCount(RuntimeCall::kStreamSynchronize), 1)
        << "waits for the backend's stream before its copies";
}

}  // namespace
}  // namespace df
