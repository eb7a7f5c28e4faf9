#pragma once

// The whitewater scene the CPU and device whitewater tests share: a
// 20 x 20 x 20 domain of unit cells (origin (-10, -10, 0)) at 0.01 m per
// unit, so impact speed 75, shear speed 85, fast speed 120 units/s and
// gravity 981 units/s^2. Closed sides, bottom and, when asked, top. The grid
// holds no flow and every cell is air.

#include <gtest/gtest.h>

#include <memory>

#include "solver/CellTypes.h"
#include "solver/LiquidSolver.h"

namespace df::whitewater_scenes {

inline std::unique_ptr<LiquidSolver> WhitewaterSolver(bool closedTop = false) {
    SolverSettings settings;
    settings.sizeX = settings.sizeY = settings.sizeZ = 20.0f;
    settings.cellSize = 1.0f;
    settings.closedTop = closedTop;
    settings.useGpu = false;
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(settings));
    return solver;
}

// Liquid in every cell whose centre lies below the given height.
inline void FillCellsBelow(LiquidSolver& solver, float height) {
    for (int32_t k = 0; k < solver.nz; ++k) {
        for (int32_t j = 0; j < solver.ny; ++j) {
            for (int32_t i = 0; i < solver.nx; ++i) {
                if (solver.origin.z + (float(k) + 0.5f) * solver.dx < height) {
                    solver.cellType[size_t(solver.CellIndex(i, j, k))] = kFluidCell;
                }
            }
        }
    }
}

inline WhitewaterParticle WhitewaterRecord(Vec3 position, Vec3 velocity, uint8_t type,
                                           float age = 0.0f, float life = 1.0f) {
    WhitewaterParticle record;
    record.position = position;
    record.velocity = velocity;
    record.type = type;
    record.age = age;
    record.life = life;
    return record;
}

}  // namespace df::whitewater_scenes
