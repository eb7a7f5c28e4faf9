// Colour mixing between liquids: each particle's channels (colours, or
// liquid-mix weights) move toward the average of its neighbourhood, measured
// on a grid of half the solver's resolution.

#include <algorithm>
#include <array>
#include <cmath>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// Trilinear footprint of a particle on the mixing grid.
struct MixFootprint {
    int32_t i[3];
    float t[3];
};

float MixAxis(float p, float origin, float scale, int32_t cells, int32_t& index) {
    float c = (p - origin) * scale - 0.5f;
    // A NaN coordinate lands on cell 0 like a negative one.
    if (!(c > 0.0f)) {
        c = 0.0f;
    }
    c = std::min(c, float(cells) - 1.0f - 0.001f);
    index = int32_t(c);
    return c - float(index);
}

}  // namespace

float LiquidSolver::ColourMixStrength(float frameDt) const {
    float mix = settings.colourMix;
    if (!(mix > 0.0f)) {
        return 0.0f;
    }
    mix = std::min(mix, 1.0f);
    return 1.0f - std::exp(-6.0f * mix * std::max(frameDt, 0.0f));
}

void LiquidSolver::MixParticleColours(float strength) {
    if (!(strength > 0.0f) || particles.empty()) {
        return;
    }
    const int32_t hx = std::max(2, (nx + 1) / 2);
    const int32_t hy = std::max(2, (ny + 1) / 2);
    const int32_t hz = std::max(2, (nz + 1) / 2);
    const float scale = 0.5f / dx;
    // Red, green, blue sums and the weight sum of every cell.
    std::vector<std::array<float, 4>> cells(size_t(hx) * size_t(hy) * size_t(hz), {0, 0, 0, 0});

    auto footprint = [&](const Vec3& p) {
        MixFootprint f;
        f.t[0] = MixAxis(p.x, origin.x, scale, hx, f.i[0]);
        f.t[1] = MixAxis(p.y, origin.y, scale, hy, f.i[1]);
        f.t[2] = MixAxis(p.z, origin.z, scale, hz, f.i[2]);
        return f;
    };
    // Calls visit(cell, weight) for the eight cells around the footprint.
    auto forCorners = [&](const MixFootprint& f, auto&& visit) {
        for (int32_t dz = 0; dz < 2; ++dz) {
            const float wz = dz ? f.t[2] : 1.0f - f.t[2];
            for (int32_t dy = 0; dy < 2; ++dy) {
                const float wy = dy ? f.t[1] : 1.0f - f.t[1];
                for (int32_t dxi = 0; dxi < 2; ++dxi) {
                    const float wx = dxi ? f.t[0] : 1.0f - f.t[0];
                    const size_t cell =
                        size_t(f.i[0] + dxi) +
                        size_t(hx) * (size_t(f.i[1] + dy) + size_t(hy) * size_t(f.i[2] + dz));
                    visit(cells[cell], wx * wy * wz);
                }
            }
        }
    };

    // Serial, so the sums (and hence the colours) do not depend on threads.
    for (const Particle& particle : particles) {
        const float r = float(particle.r) / 65535.0f;
        const float g = float(particle.g) / 65535.0f;
        const float b = float(particle.b) / 65535.0f;
        forCorners(footprint(particle.position), [&](std::array<float, 4>& cell, float w) {
            cell[0] += w * r;
            cell[1] += w * g;
            cell[2] += w * b;
            cell[3] += w;
        });
    }

    auto apply = [&](uint64_t begin, uint64_t end) {
        for (uint64_t index = begin; index < end; ++index) {
            Particle& particle = particles[index];
            float sums[4] = {0, 0, 0, 0};
            forCorners(footprint(particle.position),
                       [&](const std::array<float, 4>& cell, float w) {
                           for (int c = 0; c < 4; ++c) {
                               sums[c] += w * cell[size_t(c)];
                           }
                       });
            if (!(sums[3] > 1e-6f)) {
                continue;
            }
            uint16_t* channels[3] = {&particle.r, &particle.g, &particle.b};
            for (int c = 0; c < 3; ++c) {
                const float average = sums[c] / sums[3];
                const float own = float(*channels[c]) / 65535.0f;
                const float mixed = std::clamp(own + (average - own) * strength, 0.0f, 1.0f);
                *channels[c] = uint16_t(mixed * 65535.0f + 0.5f);
            }
        }
    };
    SpawnParallelFor(particles.size(), apply);
}

}  // namespace df
