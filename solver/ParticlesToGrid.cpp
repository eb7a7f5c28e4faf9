#include <algorithm>

#include "solver/LiquidSolver.h"
#include "solver/PoolBlocks.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The faces are split into tiles of kTileLayers z layers by kTileRows y rows
// for the parallel splat. A particle's stencils span at most three
// consecutive layers and rows, so it falls in at most four tiles.
constexpr int32_t kTileLayers = 4;
constexpr int32_t kTileRows = 8;

// Adds one particle's velocity component to those of the eight faces around
// it whose z layer lies in [layerBegin, layerEnd) and whose y row lies in
// [rowBegin, rowEnd).
void SplatComponent(float* face, float* weight, int32_t dimX, int32_t dimY, int32_t dimZ, float fx,
                    float fy, float fz, float value, int32_t layerBegin, int32_t layerEnd,
                    int32_t rowBegin, int32_t rowEnd) {
    const StencilAxis x = StencilFor(fx, dimX);
    const StencilAxis y = StencilFor(fy, dimY);
    const StencilAxis z = StencilFor(fz, dimZ);
    const int64_t row = dimX;
    const int64_t slice = row * dimY;
    const int32_t xs[2] = {x.index, x.upper};
    const int32_t ys[2] = {y.index, y.upper};
    const int32_t zs[2] = {z.index, z.upper};
    const float wx[2] = {1.0f - x.fraction, x.fraction};
    const float wy[2] = {1.0f - y.fraction, y.fraction};
    const float wz[2] = {1.0f - z.fraction, z.fraction};
    for (int c = 0; c < 2; ++c) {
        if (zs[c] < layerBegin || zs[c] >= layerEnd) {
            continue;
        }
        for (int b = 0; b < 2; ++b) {
            if (ys[b] < rowBegin || ys[b] >= rowEnd) {
                continue;
            }
            for (int a = 0; a < 2; ++a) {
                const float s = wx[a] * wy[b] * wz[c];
                const int64_t index = xs[a] + row * ys[b] + slice * zs[c];
                face[index] += s * value;
                weight[index] += s;
            }
        }
    }
}

// The tiles a particle's three stencils touch: [firstLayerTile,
// lastLayerTile] x [firstRowTile, lastRowTile]; none for a position that is
// not finite.
struct TileSpan {
    int32_t firstLayerTile = 0;
    int32_t lastLayerTile = -1;
    int32_t firstRowTile = 0;
    int32_t lastRowTile = -1;
};

TileSpan TilesOf(const GridShape& grid, const Vec3& p) {
    TileSpan span;
    if (!IsFinite(p)) {
        return span;
    }
    const Vec3 g = grid.GridCoordinates(p);
    const StencilAxis layerUV = StencilFor(g.z - 0.5f, grid.nz);
    const StencilAxis layerW = StencilFor(g.z, grid.nz + 1);
    const StencilAxis rowUW = StencilFor(g.y - 0.5f, grid.ny);
    const StencilAxis rowV = StencilFor(g.y, grid.ny + 1);
    span.firstLayerTile = std::min(layerUV.index, layerW.index) / kTileLayers;
    span.lastLayerTile = std::max(layerUV.upper, layerW.upper) / kTileLayers;
    span.firstRowTile = std::min(rowUW.index, rowV.index) / kTileRows;
    span.lastRowTile = std::max(rowUW.upper, rowV.upper) / kTileRows;
    return span;
}

// Each tile's particles in list order, all tiles in one list: tile t holds
// members[tileStart[t], tileStart[t + 1]).
struct TileLists {
    int32_t rowTiles = 1;
    int32_t tiles = 0;
    std::vector<int64_t> tileStart;
    std::vector<int32_t> members;
};

template <class Visit>
void ForEachTileOf(const TileSpan& span, int32_t rowTiles, Visit&& visit) {
    for (int32_t layer = span.firstLayerTile; layer <= span.lastLayerTile; ++layer) {
        for (int32_t row = span.firstRowTile; row <= span.lastRowTile; ++row) {
            visit(layer * rowTiles + row);
        }
    }
}

// Counts by blocks of the particle list, a prefix over (tile, block) and a
// scatter: the lists come out in list order for every thread count.
void BuildTileLists(ThreadPool& pool, const GridShape& grid, const std::vector<Particle>& particles,
                    TileLists& lists) {
    lists.rowTiles = (grid.ny + 1 + kTileRows - 1) / kTileRows;
    const int32_t layerTiles = (grid.nz + 1 + kTileLayers - 1) / kTileLayers;
    lists.tiles = layerTiles * lists.rowTiles;
    const int32_t tiles = lists.tiles;
    const BlockSplit split = SplitIntoBlocks(int64_t(particles.size()));
    std::vector<int64_t> slots(size_t(split.count) * size_t(tiles), 0);
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t* counts = slots.data() + size_t(block) * size_t(tiles);
        for (int64_t n = split.Begin(block); n < split.End(block); ++n) {
            ForEachTileOf(TilesOf(grid, particles[size_t(n)].position), lists.rowTiles,
                          [&](int32_t tile) { ++counts[tile]; });
        }
    });
    lists.tileStart.assign(size_t(tiles) + 1, 0);
    int64_t total = 0;
    for (int32_t tile = 0; tile < tiles; ++tile) {
        lists.tileStart[size_t(tile)] = total;
        for (int32_t block = 0; block < split.count; ++block) {
            int64_t& slot = slots[size_t(block) * size_t(tiles) + size_t(tile)];
            const int64_t here = slot;
            slot = total;
            total += here;
        }
    }
    lists.tileStart[size_t(tiles)] = total;
    lists.members.resize(size_t(total));
    ForEachBlock(pool, split.count, [&](int32_t block) {
        int64_t* next = slots.data() + size_t(block) * size_t(tiles);
        for (int64_t n = split.Begin(block); n < split.End(block); ++n) {
            ForEachTileOf(TilesOf(grid, particles[size_t(n)].position), lists.rowTiles,
                          [&](int32_t tile) { lists.members[size_t(next[tile]++)] = int32_t(n); });
        }
    });
}

// face := face / weight where weighted, else 0, and prev := the result.
void NormaliseFaces(ThreadPool& pool, std::vector<float>& face, const std::vector<float>& weight,
                    std::vector<float>& prev) {
    prev.resize(face.size());
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
            const float value =
                weight[size_t(i)] > 1e-6f ? face[size_t(i)] / weight[size_t(i)] : 0.0f;
            face[size_t(i)] = value;
            prev[size_t(i)] = value;
        }
    };
    pool.ParallelFor(int32_t(face.size()), body);
}

void ClearFaces(ThreadPool& pool, std::vector<float>& face, std::vector<float>& weight) {
    auto body = [&](int32_t begin, int32_t end) {
        std::fill(face.begin() + begin, face.begin() + end, 0.0f);
        std::fill(weight.begin() + begin, weight.begin() + end, 0.0f);
    };
    pool.ParallelFor(int32_t(face.size()), body);
}

}  // namespace

void LiquidSolver::ParticlesToGrid() {
    ThreadPool& pool = Workers();
    ClearFaces(pool, u, uWeight);
    ClearFaces(pool, v, vWeight);
    ClearFaces(pool, w, wWeight);
    const GridShape grid = Shape();

    // Every face must sum its contributions in particle list order to give
    // the same bits on every run. Tiles of faces are independent, so each
    // tile splats, in list order, the particles that reach it. A position
    // that is not finite belongs to a dying particle and splats nothing;
    // particles outside the grid land on its border faces.
    TileLists lists;
    BuildTileLists(pool, grid, particles, lists);
    ForEachBlock(pool, lists.tiles, [&](int32_t tile) {
        const int32_t layerBegin = (tile / lists.rowTiles) * kTileLayers;
        const int32_t layerEnd = layerBegin + kTileLayers;
        const int32_t rowBegin = (tile % lists.rowTiles) * kTileRows;
        const int32_t rowEnd = rowBegin + kTileRows;
        for (int64_t m = lists.tileStart[size_t(tile)]; m < lists.tileStart[size_t(tile) + 1];
             ++m) {
            const Particle& particle = particles[size_t(lists.members[size_t(m)])];
            const Vec3 g = grid.GridCoordinates(particle.position);
            const Vec3& velocity = particle.velocity;
            SplatComponent(u.data(), uWeight.data(), nx + 1, ny, nz, g.x, g.y - 0.5f, g.z - 0.5f,
                           velocity.x, layerBegin, layerEnd, rowBegin, rowEnd);
            SplatComponent(v.data(), vWeight.data(), nx, ny + 1, nz, g.x - 0.5f, g.y, g.z - 0.5f,
                           velocity.y, layerBegin, layerEnd, rowBegin, rowEnd);
            SplatComponent(w.data(), wWeight.data(), nx, ny, nz + 1, g.x - 0.5f, g.y - 0.5f, g.z,
                           velocity.z, layerBegin, layerEnd, rowBegin, rowEnd);
        }
    });

    NormaliseFaces(pool, u, uWeight, uPrev);
    NormaliseFaces(pool, v, vWeight, vPrev);
    NormaliseFaces(pool, w, wWeight, wPrev);
}

}  // namespace df
