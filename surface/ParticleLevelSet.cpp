/*
 * Turns particles into the node distances and cell row flags that surface extraction works from.
 * Splatting gathers weighted positions and weights per node and marks the touched node rows; phi
 * is then computed from the sums, and the row flags from the marks. Phi must be sized and filled
 * beforehand, because nodes with too little weight are not written. Closing the boundary comes
 * after computing phi, which could otherwise lower the outer faces again. Parallel node writes are
 * divided by z slice, so no two threads write the same node.
 */
#include "surface/ParticleLevelSet.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "solver/ThreadPool.h"
#include "surface/SplatKernel.h"

namespace df {

namespace {

// Node slice boundaries of `slabCount` slabs holding about the same number of
// particles each (by nearest slice), so the liquid's usual place at the bottom
// of the domain does not leave most threads idle.
std::vector<int32_t> BalancedSlabBounds(const std::vector<int32_t>& nearestSlice, int32_t slices,
                                        int32_t slabCount) {
    std::vector<uint64_t> perSlice(size_t(slices), 0);
    uint64_t total = 0;
    for (int32_t k0 : nearestSlice) {
        // Particles beyond the lattice are left out of the balance, yet they are still splatted: a
        // nearest slice of -2 reaches slice 0.
        if (k0 >= 0 && k0 < slices) {
            ++perSlice[size_t(k0)];
            ++total;
        }
    }
    // The last bound keeps this value, so the slabs together cover each slice exactly once.
    std::vector<int32_t> bounds(size_t(slabCount) + 1, slices);
    bounds[0] = 0;
    uint64_t running = 0;
    int32_t slab = 1;
    for (int32_t k = 0; k < slices && slab < slabCount; ++k) {
        running += perSlice[size_t(k)];
        // Slab s begins after the slice where the running count reaches s / slabCount of the
        // total, compared by cross-multiplying to stay in integers. Counts 6, 1, 1 with two slabs:
        // after slice 0, 6 x 2 >= 8 x 1, so the slabs are slice 0 and slices 1 to 2. A crowded
        // slice can pass several targets at once; the slabs in between then have equal bounds and
        // stay empty.
        while (slab < slabCount && running * uint64_t(slabCount) >= total * uint64_t(slab)) {
            bounds[size_t(slab++)] = k + 1;
        }
    }
    return bounds;
}

// Runs body(slab) for every slab, one thread each, the last on the caller. A
// thread that cannot be started leaves its slab to the caller.
template <class Body>
void RunSlabs(int32_t slabCount, Body& body) {
    std::vector<std::thread> threads;
    std::vector<int32_t> leftToCaller;
    for (int32_t slab = 0; slab + 1 < slabCount; ++slab) {
        try {
            threads.emplace_back([&body, slab] { body(slab); });
        } catch (...) {
            leftToCaller.push_back(slab);
        }
    }
    for (int32_t slab : leftToCaller) {
        body(slab);
    }
    body(slabCount - 1);
    // The threads hold a reference to body, so none may outlive this call.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace

void SplatParticles(const MeshLattice& lattice, const std::vector<Particle>& particles,
                    float kernelRadius, ParticleSplat& splat, int32_t threadCount) {
    const size_t nodeCount = size_t(lattice.NodeCount());
    // Cleared before the empty check, so that a reused splat does not keep the sums of an earlier
    // particle list.
    splat.nodes.assign(nodeCount, SplatNode());
    splat.touchedNodeRows.assign(size_t(lattice.ny + 1) * size_t(lattice.nz + 1), 0);
    if (particles.empty()) {
        return;
    }
    const int32_t slices = lattice.nz + 1;
    // Found once per particle, because the balancing needs it and each slab tests it again for the
    // whole list.
    std::vector<int32_t> nearestSlice(particles.size());
    auto findSlices = [&](uint64_t begin, uint64_t end) {
        for (uint64_t p = begin; p < end; ++p) {
            nearestSlice[p] = NearestSplatNode(particles[p].position.z - lattice.origin.z,
                                               lattice.dx, lattice.nz);
        }
    };
    SpawnParallelFor(particles.size(), findSlices);

    // At most one slab per node slice, and a thread count of zero or less gives one slab.
    const int32_t slabCount = std::clamp(threadCount, 1, slices);
    const std::vector<int32_t> bounds = BalancedSlabBounds(nearestSlice, slices, slabCount);

    const float radiusSquared = kernelRadius * kernelRadius;
    // Each slab scans every particle in list order and adds only to its own
    // node slices: a node's sum is built in particle order, as in one thread.
    auto splatSlab = [&](int32_t slab) {
        const int32_t kBegin = bounds[size_t(slab)];
        const int32_t kEnd = bounds[size_t(slab) + 1];
        if (kBegin >= kEnd) {
            return;
        }
        for (size_t p = 0; p < particles.size(); ++p) {
            const int32_t k0 = nearestSlice[p];
            // Skips a particle whose five slices all miss this slab. For slices 4 to 7 (kEnd 8),
            // nearest slices 2 to 9 take part, while 1 and 10 do not.
            if (k0 + 2 < kBegin || k0 - 2 >= kEnd) {
                continue;
            }
            const Vec3 position = particles[p].position;
            const int32_t i0 =
                NearestSplatNode(position.x - lattice.origin.x, lattice.dx, lattice.nx);
            const int32_t j0 =
                NearestSplatNode(position.y - lattice.origin.y, lattice.dx, lattice.ny);
            // Clipping to the slab keeps this thread off its neighbours' nodes, and also inside
            // the lattice, since the bounds run from 0 to nz + 1.
            for (int32_t k = std::max(k0 - 2, kBegin); k <= std::min(k0 + 2, kEnd - 1); ++k) {
                // Rounding is monotonic, so a partial sum of squares at or
                // beyond R^2 rules out every node of the slice or row without
                // changing which nodes receive weight.
                const float dz = lattice.origin.z + float(k) * lattice.dx - position.z;
                if (dz * dz >= radiusSquared) {
                    continue;
                }
                for (int32_t j = std::max(j0 - 2, 0); j <= std::min(j0 + 2, lattice.ny); ++j) {
                    const float dy = lattice.origin.y + float(j) * lattice.dx - position.y;
                    if (dy * dy + dz * dz >= radiusSquared) {
                        continue;
                    }
                    bool touched = false;
                    for (int32_t i = std::max(i0 - 2, 0); i <= std::min(i0 + 2, lattice.nx); ++i) {
                        const Vec3 d = lattice.NodePosition(i, j, k) - position;
                        const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
                        if (d2 < radiusSquared) {
                            const float w = SplatWeight(d2, radiusSquared);
                            SplatNode& node = splat.nodes[size_t(lattice.NodeIndex(i, j, k))];
                            node.weightedPosition += position * w;
                            node.weight += w;
                            touched = true;
                        }
                    }
                    if (touched) {
                        // A node row lies in a single slice, so its byte is written by one slab
                        // only.
                        splat.touchedNodeRows[size_t(j) + size_t(lattice.ny + 1) * size_t(k)] = 1;
                    }
                }
            }
        }
    };
    RunSlabs(slabCount, splatSlab);
}

void ComputeLevelSet(const MeshLattice& lattice, const ParticleSplat& splat, float particleRadius,
                     std::vector<float>& phi, ThreadPool& pool) {
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t k = begin; k < end; ++k) {
            for (int32_t j = 0; j <= lattice.ny; ++j) {
                for (int32_t i = 0; i <= lattice.nx; ++i) {
                    const size_t node = size_t(lattice.NodeIndex(i, j, k));
                    const float w = splat.nodes[node].weight;
                    // Keeps the division by the weight away from zero. A node near the kernel's
                    // rim can be marked as touched and still fail here: at d^2 / R^2 = 0.995 the
                    // weight is 0.005^3 = 1.25e-7, and phi keeps its previous value.
                    if (w > 1e-6f) {
                        phi[node] =
                            ZhuBridsonPhi(lattice.NodePosition(i, j, k),
                                          splat.nodes[node].weightedPosition, w, particleRadius);
                    }
                }
            }
        }
    };
    pool.ParallelFor(lattice.nz + 1, body);
}

// Flags are set here but never cleared, so rowFlags has to come in with one zeroed entry per cell
// row.
void RowFlagsFromSplat(const MeshLattice& lattice, const ParticleSplat& splat,
                       std::vector<uint8_t>& rowFlags) {
    const size_t nodeRowsPerSlice = size_t(lattice.ny + 1);
    auto touched = [&](int32_t j, int32_t k) {
        return splat.touchedNodeRows[size_t(j) + nodeRowsPerSlice * size_t(k)] != 0;
    };
    for (int32_t k = 0; k < lattice.nz; ++k) {
        for (int32_t j = 0; j < lattice.ny; ++j) {
            // There is one more node row than cell rows in both directions, so j + 1 and k + 1
            // stay in range.
            if (touched(j, k) || touched(j + 1, k) || touched(j, k + 1) || touched(j + 1, k + 1)) {
                rowFlags[size_t(lattice.RowIndex(j, k))] = 1;
            }
        }
    }
}

void CloseLevelSetAtBoundary(const MeshLattice& lattice, std::vector<float>& phi,
                             ThreadPool& pool) {
    const float floor = 0.2f * lattice.dx;
    auto raise = [&](int32_t i, int32_t j, int32_t k) {
        float& value = phi[size_t(lattice.NodeIndex(i, j, k))];
        // Values already above the floor are kept: with dx = 0.1, -0.03 becomes 0.02 and 0.05
        // stays.
        value = std::max(value, floor);
    };
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t k = begin; k < end; ++k) {
            const bool outerSlice = k == 0 || k == lattice.nz;
            for (int32_t j = 0; j <= lattice.ny; ++j) {
                // In an outer slice or outer row each node lies on a face; in other rows just the
                // two end nodes do.
                if (outerSlice || j == 0 || j == lattice.ny) {
                    for (int32_t i = 0; i <= lattice.nx; ++i) {
                        raise(i, j, k);
                    }
                } else {
                    raise(0, j, k);
                    raise(lattice.nx, j, k);
                }
            }
        }
    };
    pool.ParallelFor(lattice.nz + 1, body);
}

}  // namespace df
