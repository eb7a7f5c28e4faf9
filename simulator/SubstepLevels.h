#pragma once
// The substep levels of the simulator: level k (1 to 10) stands for the k-th
// raw substep count per frame.

#include <array>

inline constexpr std::array<int, 10> kSubstepCountOfLevel = {8, 10, 11, 12, 13, 14, 16, 17, 18, 20};
