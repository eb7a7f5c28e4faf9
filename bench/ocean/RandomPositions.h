#pragma once
// Sample positions for the samplers' benchmarks: random, so the reads jump
// about the grids as a mesh's far-apart vertices do, and the same every run.

#include <random>
#include <vector>

struct RandomPositions {
    std::vector<float> xs;
    std::vector<float> ys;
};

inline RandomPositions MakeRandomPositions(float extent, size_t count = 4096) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> position(-extent, extent);
    RandomPositions p{std::vector<float>(count), std::vector<float>(count)};
    for (size_t i = 0; i < count; ++i) {
        p.xs[i] = position(random);
        p.ys[i] = position(random);
    }
    return p;
}
