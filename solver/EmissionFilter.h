#pragma once

// The filter of emission candidates: a candidate is kept when its cell is not
// solid and holds fewer particles than the per-cell limit, the particles kept
// before it in the same substep included, until the particle cap.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "solver/CandidateRecords.h"
#include "solver/CellTypes.h"
#include "solver/OrderedBuckets.h"
#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

class ThreadPool;

// The grid as the filter sees it: a position's cell on each axis is the
// truncation of (p - origin) / dx, clamped to the grid.
struct EmissionGrid {
    Vec3 origin;
    float inverseDx = 1.0f;
    int32_t nx = 1;
    int32_t ny = 1;
    int32_t nz = 1;

    int64_t CellCount() const { return int64_t(nx) * ny * nz; }

    static int64_t CellAxis(float p, float o, float inverseDx, int32_t cells) {
        const float f = (p - o) * inverseDx;
        if (!(f > 0.0f)) {
            return 0;
        }
        return std::min<int64_t>(int64_t(std::min(f, float(cells - 1))), cells - 1);
    }

    // The cell of p, and its z layer in `layer`.
    int64_t CellOf(const Vec3& p, int32_t& layer) const {
        const int64_t k = CellAxis(p.z, origin.z, inverseDx, nz);
        layer = int32_t(k);
        return CellAxis(p.x, origin.x, inverseDx, nx) +
               int64_t(nx) * (CellAxis(p.y, origin.y, inverseDx, ny) + int64_t(ny) * k);
    }

    int64_t CellOf(const Vec3& p) const {
        int32_t layer = 0;
        return CellOf(p, layer);
    }
};

// Lists the filter reuses from substep to substep.
struct EmissionFilterScratch {
    // Set while the candidates are built for the filter: each candidate's
    // cell and z layer are then found as it is built, while it is at hand.
    bool locating = false;
    // Set while cellCounts hold the particles per cell of the list the
    // candidates are filtered into.
    bool counted = false;
    // Set when volume sources built nothing because the list was at the
    // particle cap (every cell closed to them).
    bool closedByCap = false;
    EmissionGrid grid;
    // Written by the candidates' builders, on the pool.
    UninitialisedVector<int32_t> candidateCells;
    UninitialisedVector<int32_t> candidateLayers;
    // Particles per cell, stopping at 255.
    std::vector<uint8_t> cellCounts;
    // The candidates of each z layer of cells, in candidate order.
    OrderedBuckets layers;
    std::vector<uint8_t> kept;
};

// The candidate list while it is built, in a std::vector<Particle> or in
// candidate records: a list reused from substep to substep keeps its old
// records past the built ones, and new records overwrite them instead of
// initialising millions of records afresh; Finish cuts the list to the
// records built. With a filter scratch that is locating, every record's cell
// and layer are kept beside it.
class CandidateList {
public:
    CandidateList(std::vector<Particle>& list, EmissionFilterScratch* locate)
        : particles_(&list), locate_(Locating(locate)) {}
    CandidateList(CandidateRecords& records, EmissionFilterScratch* locate)
        : records_(&records), locate_(Locating(locate)) {}

    size_t Size() const { return size_; }

    void Add(const Particle& particle) {
        Grow(1);
        Put(size_ - 1, particle);
    }

    // Room for n more records, to be written with Put; returns the first.
    size_t Grow(size_t n) {
        if (particles_ != nullptr && particles_->size() < size_ + n) {
            particles_->resize(size_ + n);
        }
        if (records_ != nullptr && records_->size() < size_ + n) {
            records_->resize(size_ + n);
        }
        if (locate_ != nullptr && locate_->candidateCells.size() < size_ + n) {
            locate_->candidateCells.resize(size_ + n);
            locate_->candidateLayers.resize(size_ + n);
        }
        const size_t first = size_;
        size_ += n;
        return first;
    }

    // Writes record `index` of those grown; distinct records may be written
    // from different threads.
    void Put(size_t index, const Particle& particle) {
        if (records_ != nullptr) {
            records_->Set(index, particle);
        } else {
            (*particles_)[index] = particle;
        }
        if (locate_ != nullptr) {
            int32_t layer = 0;
            locate_->candidateCells[index] =
                int32_t(locate_->grid.CellOf(particle.position, layer));
            locate_->candidateLayers[index] = layer;
        }
    }

    void Finish() {
        if (particles_ != nullptr) {
            particles_->resize(size_);
        }
        if (records_ != nullptr) {
            records_->resize(size_);
        }
        if (locate_ != nullptr) {
            locate_->candidateCells.resize(size_);
            locate_->candidateLayers.resize(size_);
        }
    }

private:
    static EmissionFilterScratch* Locating(EmissionFilterScratch* scratch) {
        return scratch != nullptr && scratch->locating ? scratch : nullptr;
    }

    std::vector<Particle>* particles_ = nullptr;
    CandidateRecords* records_ = nullptr;
    EmissionFilterScratch* locate_;
    size_t size_ = 0;
};

// The cells no candidate of a substep can be kept in: solid cells, and cells
// already holding the limit before any candidate is kept. The filter's counts
// only grow while it walks the candidates, so such a cell stays closed to
// every candidate, whatever was kept before it.
struct ClosedCells {
    const uint8_t* counts = nullptr;
    // Null when the cell types do not describe the grid.
    const uint8_t* cellType = nullptr;
    int32_t limit = 0;
    // Every cell is closed (the particle list is full); nothing else is read.
    bool all = false;

    bool Closed(size_t cell) const {
        return all || (cellType != nullptr && cellType[cell] == kSolidCell) ||
               int32_t(counts[cell]) >= limit;
    }
};

// The closed cells of a filter whose scratch holds the particles per cell.
ClosedCells ClosedCellsOf(const EmissionFilterScratch& scratch,
                          const std::vector<uint8_t>& cellType, int32_t limit);

// Particles per cell into scratch.cellCounts, stopping at 255, on the pool;
// sets scratch.counted.
void CountParticlesPerCell(ThreadPool& pool, const EmissionGrid& grid,
                           const std::vector<Particle>& particles, EmissionFilterScratch& scratch);

// Appends the candidates that pass to `particles`, in candidate order, never
// beyond `cap` particles; true when the cap left out a candidate that would
// have passed, or the list was at the cap with candidates to filter. The
// candidates' cells are those found while they were built when the scratch
// holds one per candidate, and the particles per cell those it counted when
// it is marked counted. Cells are independent, so each z layer of cells walks
// its own candidates in order on the pool: the result is the one of a single
// walk over all candidates.
bool KeepEmissionCandidates(ThreadPool& pool, const EmissionGrid& grid,
                            const std::vector<uint8_t>& cellType, int32_t limit, size_t cap,
                            const std::vector<Particle>& candidates,
                            std::vector<Particle>& particles, EmissionFilterScratch& scratch);
bool KeepEmissionCandidates(ThreadPool& pool, const EmissionGrid& grid,
                            const std::vector<uint8_t>& cellType, int32_t limit, size_t cap,
                            const CandidateRecords& candidates, std::vector<Particle>& particles,
                            EmissionFilterScratch& scratch);

// Gives back the candidates and the filter's lists of them once they
// outweigh an eighth of the particles (and a few megabytes): a source's first
// fill builds as many candidates as it makes particles, and keeping them from
// substep to substep would hold that fill twice for the rest of the run. The
// particles per cell stay.
void ReleaseLargeCandidateLists(CandidateRecords& candidates, EmissionFilterScratch& scratch,
                                size_t particleCount);

}  // namespace df
