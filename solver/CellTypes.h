#pragma once

// What a grid cell holds, as LiquidSolver::cellType stores it: the solid
// marking writes these and every grid stage reads them.

#include <cstdint>

namespace df {

inline constexpr uint8_t kAirCell = 0;
inline constexpr uint8_t kFluidCell = 1;
inline constexpr uint8_t kSolidCell = 2;

}  // namespace df
