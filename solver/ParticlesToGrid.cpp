#include <algorithm>
#include <atomic>
#include <bit>

#include "solver/LiquidSolver.h"
#include "solver/OrderedBuckets.h"
#include "solver/ParticleCellCounts.h"
#include "solver/PoolBlocks.h"
#include "solver/ScratchLists.h"
#include "solver/StageLap.h"
#include "solver/ThreadPool.h"

namespace df {

namespace {

// The faces are split into tiles of kTileLayers z layers by kTileRows y rows
// for the parallel splat. A particle's stencils span at most three
// consecutive layers and rows, so it falls in at most four tiles.
constexpr int32_t kTileLayers = 4;
constexpr int32_t kTileRows = 8;

// The six stencil axes of a particle at grid coordinates g. Along each axis
// the faces normal to it lie at whole coordinates, n + 1 of them, and the
// other faces at cell centres, n of them: u takes (xFace, yCentre, zCentre),
// v (xCentre, yFace, zCentre) and w (xCentre, yCentre, zFace).
struct ParticleAxes {
    StencilAxis xFace, xCentre, yFace, yCentre, zFace, zCentre;

    ParticleAxes(const GridShape& grid, const Vec3& g)
        : xFace(StencilFor(g.x, grid.nx + 1)),
          xCentre(StencilFor(g.x - 0.5f, grid.nx)),
          yFace(StencilFor(g.y, grid.ny + 1)),
          yCentre(StencilFor(g.y - 0.5f, grid.ny)),
          zFace(StencilFor(g.z, grid.nz + 1)),
          zCentre(StencilFor(g.z - 0.5f, grid.nz)) {}
};

// The tiles a finite particle at grid coordinates g touches, in one int:
// 4 x its first tile, plus 2 when it reaches the next layer of tiles and 1
// when it reaches the next row of tiles. The stencils of the three
// components span at most three consecutive layers and rows, fewer than a
// tile holds, so it never reaches further. kNoTiles for a position that is
// not finite.
constexpr int32_t kNoTiles = -1;

// Along z the u and v stencils (on cell centres, g.z - 0.5 over nz samples)
// never start above the w stencil (on faces, g.z over nz + 1 samples) nor
// end below it: the coordinate, its clamp bound and its index bound are all
// lower. So the u and v stencil gives the first layer and the w stencil the
// last; likewise for rows.
int32_t TileSpanOf(const GridShape& grid, const Vec3& g, int32_t rowTiles) {
    const int32_t firstLayerTile = StencilFor(g.z - 0.5f, grid.nz).index / kTileLayers;
    const int32_t lastLayerTile = StencilFor(g.z, grid.nz + 1).upper / kTileLayers;
    const int32_t firstRowTile = StencilFor(g.y - 0.5f, grid.ny).index / kTileRows;
    const int32_t lastRowTile = StencilFor(g.y, grid.ny + 1).upper / kTileRows;
    return 4 * (firstLayerTile * rowTiles + firstRowTile) + 2 * (lastLayerTile - firstLayerTile) +
           (lastRowTile - firstRowTile);
}

template <class Visit>
void ForEachTileOf(int32_t span, int32_t rowTiles, Visit&& visit) {
    if (span == kNoTiles) {
        return;
    }
    const int32_t first = span / 4;
    visit(first);
    if ((span & 1) != 0) {
        visit(first + 1);
    }
    if ((span & 2) != 0) {
        visit(first + rowTiles);
        if ((span & 1) != 0) {
            visit(first + rowTiles + 1);
        }
    }
}

// The tiles of the splat: rowTiles tiles per layer of tiles, `tiles` in all.
struct TileGrid {
    int32_t rowTiles = 1;
    int32_t tiles = 0;
};

TileGrid TileGridOf(const GridShape& grid) {
    TileGrid tileGrid;
    tileGrid.rowTiles = (grid.ny + 1 + kTileRows - 1) / kTileRows;
    const int32_t layerTiles = (grid.nz + 1 + kTileLayers - 1) / kTileLayers;
    tileGrid.tiles = layerTiles * tileGrid.rowTiles;
    return tileGrid;
}

// Each tile's particles in list order. A first pass keeps each particle's
// grid coordinates (unless they are known: known says so and codes tells
// which positions are finite) and tiles, so that neither the sort nor the
// splat divides a position again.
void BuildTileLists(ThreadPool& pool, const GridShape& grid, const TileGrid& tileGrid,
                    const std::vector<Particle>& particles, const int32_t* codes,
                    std::vector<Vec3>& coordinates, std::vector<int32_t>& spans,
                    OrderedBuckets& lists) {
    ResizeForOverwrite(spans, particles.size());
    auto locate = [&](int32_t begin, int32_t end) {
        for (int32_t n = begin; n < end; ++n) {
            const Vec3& p = particles[size_t(n)].position;
            const Vec3 g = grid.GridCoordinates(p);
            coordinates[size_t(n)] = g;
            spans[size_t(n)] = IsFinite(p) ? TileSpanOf(grid, g, tileGrid.rowTiles) : kNoTiles;
        }
    };
    auto locateKnown = [&](int32_t begin, int32_t end) {
        for (int32_t n = begin; n < end; ++n) {
            spans[size_t(n)] = codes[n] != kNoCell
                                   ? TileSpanOf(grid, coordinates[size_t(n)], tileGrid.rowTiles)
                                   : kNoTiles;
        }
    };
    if (codes != nullptr) {
        pool.ParallelFor(int32_t(particles.size()), locateKnown);
    } else {
        ResizeForOverwrite(coordinates, particles.size());
        pool.ParallelFor(int32_t(particles.size()), locate);
    }
    SortIntoBuckets(
        pool, int64_t(particles.size()), tileGrid.tiles,
        [&](int64_t n, auto&& add) { ForEachTileOf(spans[size_t(n)], tileGrid.rowTiles, add); },
        lists);
}

// The tiles from the most members to the fewest, ties in tile order.
void OrderTilesByLoad(const OrderedBuckets& lists, std::vector<int32_t>& order) {
    const size_t tiles = lists.start.size() - 1;
    order.resize(tiles);
    for (size_t tile = 0; tile < tiles; ++tile) {
        order[tile] = int32_t(tile);
    }
    auto load = [&](int32_t tile) {
        return lists.start[size_t(tile) + 1] - lists.start[size_t(tile)];
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return load(a) > load(b); });
}

// One face array's part of a tile, summed in a tile-sized buffer of
// (velocity sum, weight) pairs that stays in the core's cache while the
// tile's particles splat, and written to the solver's arrays once at the
// end. Layers and rows are clipped to the array.
struct TileFaces {
    int32_t dimX = 1;
    int32_t dimY = 1;
    int32_t layerBegin = 0;
    int32_t layerEnd = 0;
    int32_t rowBegin = 0;
    int32_t rowEnd = 0;
    float* pairs = nullptr;

    static constexpr int64_t PairsFor(int32_t dimX) {
        return 2 * int64_t(dimX) * kTileRows * kTileLayers;
    }

    TileFaces(int32_t sizeX, int32_t sizeY, int32_t sizeZ, int32_t tileLayer, int32_t tileRow,
              float* buffer)
        : dimX(sizeX),
          dimY(sizeY),
          layerBegin(tileLayer * kTileLayers),
          layerEnd(std::min(layerBegin + kTileLayers, sizeZ)),
          rowBegin(tileRow * kTileRows),
          rowEnd(std::min(rowBegin + kTileRows, sizeY)),
          pairs(buffer) {}

    float* PairsAt(int32_t y, int32_t z) const {
        return pairs + 2 * int64_t(dimX) * ((y - rowBegin) + int64_t(kTileRows) * (z - layerBegin));
    }

    // Adds one particle's velocity component to the eight faces of its
    // stencil (x, y, z) that lie in the tile, in the order (z, y, x) the
    // sums have always been taken in. Whole: the caller knows the stencil
    // lies in the tile.
    template <bool kWhole>
    void Splat(const StencilAxis& x, const StencilAxis& y, const StencilAxis& z,
               float value) const {
        const int32_t ys[2] = {y.index, y.upper};
        const int32_t zs[2] = {z.index, z.upper};
        const float wx[2] = {1.0f - x.fraction, x.fraction};
        const float wy[2] = {1.0f - y.fraction, y.fraction};
        const float wz[2] = {1.0f - z.fraction, z.fraction};
        // The two x neighbours' pairs lie side by side, four floats the
        // compiler adds as one vector; on an axis of one face both weights
        // fall on that face.
        const bool sideBySide = x.upper == x.index + 1;
        for (int c = 0; c < 2; ++c) {
            if (!kWhole && (zs[c] < layerBegin || zs[c] >= layerEnd)) {
                continue;
            }
            for (int b = 0; b < 2; ++b) {
                if (!kWhole && (ys[b] < rowBegin || ys[b] >= rowEnd)) {
                    continue;
                }
                float* pair = PairsAt(ys[b], zs[c]) + 2 * x.index;
                const float s0 = wx[0] * wy[b] * wz[c];
                const float s1 = wx[1] * wy[b] * wz[c];
                if (sideBySide) {
                    const float add[4] = {s0 * value, s0, s1 * value, s1};
                    for (int lane = 0; lane < 4; ++lane) {
                        pair[lane] += add[lane];
                    }
                } else {
                    pair[0] += s0 * value;
                    pair[1] += s0;
                    pair[0] += s1 * value;
                    pair[1] += s1;
                }
            }
        }
    }

    // face := sum / weight where weighted, else 0; prev := face; and the
    // weights. Without pairs (a tile no particle reaches) all three are 0.
    void Store(float* face, float* weight, float* prev, bool empty) const {
        for (int32_t z = layerBegin; z < layerEnd; ++z) {
            for (int32_t y = rowBegin; y < rowEnd; ++y) {
                const int64_t first = int64_t(dimX) * (int64_t(y) + int64_t(dimY) * z);
                if (empty) {
                    std::fill(face + first, face + first + dimX, 0.0f);
                    std::fill(weight + first, weight + first + dimX, 0.0f);
                    std::fill(prev + first, prev + first + dimX, 0.0f);
                    continue;
                }
                const float* line = PairsAt(y, z);
                // Divided whatever the weight and masked to +0 after, without
                // a branch, so that the loop runs four faces at a time.
                for (int32_t i = 0; i < dimX; ++i) {
                    const float sum = line[2 * i];
                    const float total = line[2 * i + 1];
                    const uint32_t keep = 0u - uint32_t(total > 1e-6f);
                    const float value =
                        std::bit_cast<float>(std::bit_cast<uint32_t>(sum / total) & keep);
                    face[first + i] = value;
                    prev[first + i] = value;
                    weight[first + i] = total;
                }
            }
        }
    }
};

// The three components of one particle into a tile's faces.
template <bool kWhole>
void SplatParticle(const TileFaces& uTile, const TileFaces& vTile, const TileFaces& wTile,
                   const ParticleAxes& axes, const Vec3& velocity) {
    uTile.Splat<kWhole>(axes.xFace, axes.yCentre, axes.zCentre, velocity.x);
    vTile.Splat<kWhole>(axes.xCentre, axes.yFace, axes.zCentre, velocity.y);
    wTile.Splat<kWhole>(axes.xCentre, axes.yCentre, axes.zFace, velocity.z);
}

}  // namespace

void LiquidSolver::ParticlesToGrid() {
    ThreadPool& pool = Workers();
    const GridShape grid = Shape();
    uPrev.resize(u.size());
    vPrev.resize(v.size());
    wPrev.resize(w.size());

    // Every face must sum its contributions in particle list order to give
    // the same bits on every run. Tiles of faces are independent, so each
    // tile splats, in list order, the particles that reach it. A position
    // that is not finite belongs to a dying particle and splats nothing;
    // particles outside the grid land on its border faces. Each tile clears,
    // sums and normalises its own faces, so every face is written once.
    StageLap lap;
    const TileGrid tileGrid = TileGridOf(grid);
    // The coordinates MarkSolidCells found still hold unless the particles
    // changed since; the cells' codes then tell which positions are finite.
    const bool known = splatCoordinatesFromSolids && particleCells.valid &&
                       particleCells.codes.size() == particles.size() &&
                       splatCoordinates.size() == particles.size();
    splatCoordinatesFromSolids = false;
    BuildTileLists(pool, grid, tileGrid, particles, known ? particleCells.codes.data() : nullptr,
                   splatCoordinates, splatSpans, splatTiles);
    lap.AddTo(cpuStageTimes.splatLists);
    const int64_t uPairs = TileFaces::PairsFor(nx + 1);
    const int64_t vPairs = TileFaces::PairsFor(nx);
    // The tile's pairs live in a buffer each run of tiles on the pool reuses.
    auto splatTile = [&](int32_t tile, std::vector<float>& buffer) {
        const int32_t tileLayer = tile / tileGrid.rowTiles;
        const int32_t tileRow = tile % tileGrid.rowTiles;
        const int64_t begin = splatTiles.start[size_t(tile)];
        const int64_t end = splatTiles.start[size_t(tile) + 1];
        if (begin < end) {
            buffer.assign(size_t(uPairs + 2 * vPairs), 0.0f);
        }
        // A tile no particle reaches has no pairs: its faces are only
        // cleared, and no pointer into a buffer it never sized is formed.
        float* const pairs = begin < end ? buffer.data() : nullptr;
        auto pairsFrom = [pairs](int64_t offset) { return pairs ? pairs + offset : nullptr; };
        const TileFaces uTile(nx + 1, ny, nz, tileLayer, tileRow, pairs);
        const TileFaces vTile(nx, ny + 1, nz, tileLayer, tileRow, pairsFrom(uPairs));
        const TileFaces wTile(nx, ny, nz + 1, tileLayer, tileRow, pairsFrom(uPairs + vPairs));
        // A particle whose tiles are this one alone lies wholly inside it.
        const int32_t whole = 4 * tile;
        for (int64_t m = begin; m < end; ++m) {
            const int32_t n = splatTiles.members[size_t(m)];
            const ParticleAxes axes(grid, splatCoordinates[size_t(n)]);
            const Vec3& velocity = particles[size_t(n)].velocity;
            if (splatSpans[size_t(n)] == whole) {
                SplatParticle<true>(uTile, vTile, wTile, axes, velocity);
            } else {
                SplatParticle<false>(uTile, vTile, wTile, axes, velocity);
            }
        }
        uTile.Store(u.data(), uWeight.data(), uPrev.data(), begin == end);
        vTile.Store(v.data(), vWeight.data(), vPrev.data(), begin == end);
        wTile.Store(w.data(), wWeight.data(), wPrev.data(), begin == end);
    };
    // The particles crowd some tiles (the bottom of a pool, a jet) and leave
    // others empty, so the team takes single tiles, the most crowded first:
    // the last tiles taken are the cheap ones and no thread is left with a
    // long one while the others wait.
    OrderTilesByLoad(splatTiles, splatTileOrder);
    std::atomic<int32_t> nextTile{0};
    auto member = [&](int32_t, int32_t) {
        std::vector<float> buffer;
        for (int32_t taken = nextTile.fetch_add(1); taken < tileGrid.tiles;
             taken = nextTile.fetch_add(1)) {
            splatTile(splatTileOrder[size_t(taken)], buffer);
        }
    };
    pool.RunTeam(member);
    splatCoordinatesForTransferBack = true;
    lap.AddTo(cpuStageTimes.splatTiles);
}

}  // namespace df
