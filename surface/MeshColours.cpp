// Vertex colours of the surface mesh from the particles near each vertex: the
// distance-weighted mean of their colour channels and the liquid id that
// weighs most there.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "surface/FrameData.h"

namespace df {

namespace {

// Particles sorted into bins of twice the cell size, so the 3 x 3 x 3 bins
// around a point cover the 2 dx search radius. A counting sort: start[b] ..
// start[b + 1] are the entries of bin b in `order`, each bin in particle order.
class ColourBins {
public:
    explicit ColourBins(const LiquidSolver& solver)
        : origin_(solver.origin),
          inverseEdge_(1.0f / (2.0f * solver.dx)),
          dims_{std::max(1, (solver.nx + 1) / 2), std::max(1, (solver.ny + 1) / 2),
                std::max(1, (solver.nz + 1) / 2)} {
        const std::vector<Particle>& particles = solver.particles;
        const size_t binCount = size_t(dims_[0]) * dims_[1] * dims_[2];
        start_.assign(binCount + 1, 0);
        std::vector<uint32_t> binOf(particles.size());
        auto findBins = [&](uint64_t begin, uint64_t end) {
            for (uint64_t i = begin; i < end; ++i) {
                binOf[i] = uint32_t(Index(Coordinates(particles[i].position)));
            }
        };
        SpawnParallelFor(particles.size(), findBins);
        for (uint32_t b : binOf) {
            ++start_[b + 1];
        }
        for (size_t b = 0; b < binCount; ++b) {
            start_[b + 1] += start_[b];
        }
        std::vector<uint32_t> cursor(start_.begin(), start_.end() - 1);
        order_.resize(particles.size());
        for (size_t i = 0; i < particles.size(); ++i) {
            order_[cursor[binOf[i]]++] = uint32_t(i);
        }
    }

    struct Coords {
        int32_t x, y, z;
    };

    Coords Coordinates(const Vec3& p) const {
        return {Axis(p.x - origin_.x, 0), Axis(p.y - origin_.y, 1), Axis(p.z - origin_.z, 2)};
    }

    // Calls visit(particle index) for the particles of the existing bins
    // around c, z outermost, x innermost, each bin in particle order, leaving
    // out the bins that lie entirely farther than sqrt(reachSquared) from
    // point (they hold no particle within reach).
    template <class Visit>
    void ForNeighbourhood(Coords c, const Vec3& point, float reachSquared, Visit visit) const {
        for (int32_t z = std::max(c.z - 1, 0); z <= std::min(c.z + 1, dims_[2] - 1); ++z) {
            const float gapZ = Gap(point.z - origin_.z, z, 2);
            for (int32_t y = std::max(c.y - 1, 0); y <= std::min(c.y + 1, dims_[1] - 1); ++y) {
                const float gapY = Gap(point.y - origin_.y, y, 1);
                for (int32_t x = std::max(c.x - 1, 0); x <= std::min(c.x + 1, dims_[0] - 1); ++x) {
                    const float gapX = Gap(point.x - origin_.x, x, 0);
                    if (gapX * gapX + gapY * gapY + gapZ * gapZ > reachSquared) {
                        continue;
                    }
                    const size_t bin = Index({x, y, z});
                    for (uint32_t e = start_[bin]; e < start_[bin + 1]; ++e) {
                        visit(order_[e]);
                    }
                }
            }
        }
    }

private:
    // Distance on one axis from an offset to bin b, whose span is widened by
    // a hundredth of a bin against rounding in the binning; the border bins
    // also hold the particles beyond them, so they reach out without end.
    float Gap(float offset, int32_t b, int axis) const {
        const float edge = 1.0f / inverseEdge_;
        const float low = b == 0 ? -INFINITY : (float(b) - 0.01f) * edge;
        const float high = b == dims_[axis] - 1 ? INFINITY : (float(b) + 1.01f) * edge;
        return offset < low ? low - offset : (offset > high ? offset - high : 0.0f);
    }

    // Clamped to the bins and truncated; a NaN lands in bin 0.
    int32_t Axis(float offset, int axis) const {
        const float c = offset * inverseEdge_;
        const float last = float(dims_[axis] - 1);
        return int32_t(!(c >= 0.0f) ? 0.0f : std::min(c, last));
    }
    size_t Index(Coords c) const {
        return size_t(c.x) + size_t(dims_[0]) * (size_t(c.y) + size_t(dims_[1]) * size_t(c.z));
    }

    Vec3 origin_;
    float inverseEdge_;
    int32_t dims_[3];
    std::vector<uint32_t> start_;
    std::vector<uint32_t> order_;
};

// Weights of at most eight liquid ids, in the order first met.
class LiquidIdWeights {
public:
    void Add(uint32_t id, float weight) {
        for (int32_t i = 0; i < count_; ++i) {
            if (ids_[i] == id) {
                weights_[i] += weight;
                return;
            }
        }
        if (count_ < kCapacity) {
            ids_[count_] = id;
            weights_[count_] = weight;
            ++count_;
        }
    }
    // The heaviest id, the first met on ties; 0 when none.
    uint32_t Dominant() const {
        uint32_t best = 0;
        float bestWeight = 0.0f;
        for (int32_t i = 0; i < count_; ++i) {
            if (i == 0 || weights_[i] > bestWeight) {
                best = ids_[i];
                bestWeight = weights_[i];
            }
        }
        return best;
    }

private:
    static constexpr int32_t kCapacity = 8;
    uint32_t ids_[kCapacity] = {};
    float weights_[kCapacity] = {};
    int32_t count_ = 0;
};

uint8_t ChannelByte(float sum, float weightSum) {
    const float c = std::clamp(sum * (1.0f / 65535.0f) / weightSum, 0.0f, 1.0f);
    return uint8_t(c * 255.0f + 0.5f);
}

uint32_t VertexColour(const LiquidSolver& solver, const ColourBins& bins, const Vec3& vertex) {
    const std::vector<Particle>& particles = solver.particles;
    const float radiusSquared = 4.0f * solver.dx * solver.dx;
    float sum[3] = {0.0f, 0.0f, 0.0f};
    float weightSum = 0.0f;
    LiquidIdWeights idWeights;
    const ColourBins::Coords home = bins.Coordinates(vertex);
    bins.ForNeighbourhood(home, vertex, radiusSquared, [&](uint32_t index) {
        const Particle& particle = particles[index];
        const Vec3 d = particle.position - vertex;
        const float d2 = Dot(d, d);
        if (d2 < radiusSquared) {
            // A linear fall-off over the search radius.
            const float w = 1.0f - d2 / radiusSquared;
            sum[0] += w * float(particle.r);
            sum[1] += w * float(particle.g);
            sum[2] += w * float(particle.b);
            weightSum += w;
            idWeights.Add(particle.liquidId, w);
        }
    });
    if (weightSum > 1e-6f) {
        return (idWeights.Dominant() & 0xFFu) << 24 |
               uint32_t(ChannelByte(sum[0], weightSum)) << 16 |
               uint32_t(ChannelByte(sum[1], weightSum)) << 8 |
               uint32_t(ChannelByte(sum[2], weightSum));
    }
    // Nothing within reach: the nearest particle of all 27 bins, else the first.
    float nearestDistance = 1e30f;
    uint32_t nearest = 0;
    bins.ForNeighbourhood(home, vertex, INFINITY, [&](uint32_t index) {
        const Vec3 d = particles[index].position - vertex;
        const float d2 = Dot(d, d);
        if (d2 < nearestDistance) {
            nearestDistance = d2;
            nearest = index;
        }
    });
    return PackParticleColour(particles[nearestDistance < 1e29f ? nearest : 0]);
}

}  // namespace

void LiquidSolver::TransferColoursToMesh(FrameData& frame) const {
    frame.vertexColours.clear();
    if (frame.vertices.empty() || particles.empty()) {
        return;
    }
    const uint32_t firstWord = PackParticleColour(particles[0]);
    const bool oneWord = std::all_of(particles.begin(), particles.end(), [&](const Particle& p) {
        return PackParticleColour(p) == firstWord;
    });
    if (oneWord) {
        // Plain white liquid stores no colours at all.
        if (firstWord != kNoColourWord) {
            frame.vertexColours.assign(frame.vertices.size(), firstWord);
        }
        return;
    }
    const ColourBins bins(*this);
    frame.vertexColours.resize(frame.vertices.size());
    auto body = [&](uint64_t begin, uint64_t end) {
        for (uint64_t i = begin; i < end; ++i) {
            frame.vertexColours[i] = VertexColour(*this, bins, frame.vertices[i]);
        }
    };
    SpawnParallelFor(frame.vertices.size(), body);
}

}  // namespace df
