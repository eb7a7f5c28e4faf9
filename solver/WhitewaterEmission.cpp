// Whitewater emission at the end of a frame: every fourth liquid particle is
// sampled, and one that hits a moving collider or shears past the grid flow
// fast enough may spawn a spray, foam or bubble record near it. Every sampled
// particle draws from its own stream, seeded by its index and the frame, and
// chunks merge in order, so the records do not depend on the thread schedule.

#include <algorithm>
#include <cmath>

#include "solver/ColliderContact.h"
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "solver/WhitewaterSpace.h"

namespace df {
namespace {

class WhitewaterEmitter {
public:
    WhitewaterEmitter(const LiquidSolver& solver, float frameDt)
        : solver_(solver), space_(solver), frameDt_(frameDt) {}

    // Appends the record that particle k spawns, if any, to out.
    void Emit(uint32_t k, uint32_t frameSeed, std::vector<WhitewaterParticle>& out) const {
        const Particle& particle = solver_.particles[k];
        const Vec3 P = particle.position;
        const Vec3 V = particle.velocity;
        if (!IsFinite(P) || !IsFinite(V)) {
            return;
        }
        const GridShape& grid = space_.Grid();
        const float dx = grid.dx;
        const int64_t ownCell = CellIndexInside(grid, P);
        if (ownCell >= 0 && solver_.cellType[size_t(ownCell)] == kSolidCell) {
            return;
        }

        // Probes: the particle and its six neighbours one cell away.
        const Vec3 probes[7] = {P,
                                P + Vec3(dx, 0, 0),
                                P - Vec3(dx, 0, 0),
                                P + Vec3(0, dx, 0),
                                P - Vec3(0, dx, 0),
                                P + Vec3(0, 0, dx),
                                P - Vec3(0, 0, dx)};
        bool hit = false;
        bool nearSolid = false;
        float impact = -1.0f;
        Vec3 colliderVelocity;
        for (const Vec3& probe : probes) {
            const int64_t cell = CellIndexInside(grid, probe);
            if (cell < 0) {
                continue;
            }
            if (solver_.colliderCellMark[size_t(cell)] != 0) {
                hit = true;
                const Vec3& cellVelocity = solver_.colliderCellVelocity[size_t(cell)];
                const float relative = Length(V - cellVelocity);
                if (relative > impact) {
                    impact = relative;
                    colliderVelocity = cellVelocity;
                }
            } else if (solver_.cellType[size_t(cell)] == kSolidCell) {
                nearSolid = true;
            }
        }
        const float rate = solver_.settings.whitewaterRate;
        const float Si = space_.impactSpeed;
        const float Ss = space_.shearSpeed;
        const bool isImpact = hit && impact > Si;
        // The grid flow matters only to a shear emission.
        Vec3 G;
        float cap = 0.0f;
        float chance = 0.0f;
        if (isImpact) {
            cap = 0.4f;
            chance = (impact - Si) / std::max(Si, 1e-4f) * 0.06f * rate;
        } else {
            if (nearSolid && !hit) {
                return;
            }
            G = solver_.SampleVelocity(P);
            const float shear = Length(V - G);
            if (!(shear > Ss)) {
                return;
            }
            cap = 0.35f;
            chance = (shear - Ss) / std::max(Ss, 1e-4f) * 0.045f * rate;
        }
        uint32_t state = XorShift32((k * 0x85EBCA6Bu) ^ frameSeed ^ 0x27D4EB2Du);
        if (!(UniformOf(state) < std::clamp(chance, 0.0f, cap))) {
            return;
        }

        WhitewaterParticle record;
        record.velocity = isImpact ? V * 0.6f + colliderVelocity * 0.4f : V * 0.7f + G * 0.3f;
        record.age = 0.0f;
        record.type = kSpray;
        record.liquidId = uint8_t(std::min<uint16_t>(particle.liquidId, 255));

        // Where the record is born: somewhere along its flight within the
        // frame, jittered by up to half a cell.
        const uint32_t r2 = XorShift32(state);
        const uint32_t r3 = XorShift32(r2);
        const uint32_t r4 = XorShift32(r3);
        state = XorShift32(r4);
        const float birth = UniformOf(r2) * frameDt_;
        const Vec3 jitter(UniformOf(r3) - 0.5f, UniformOf(r4) - 0.5f, UniformOf(state) - 0.5f);
        Vec3 candidate = space_.Clamp(P + record.velocity * birth + jitter * dx);
        if (space_.Outside(candidate)) {
            return;
        }
        if (!solver_.colliderTris.empty()) {
            if (!WalkPastColliders(P, candidate, record.velocity)) {
                return;
            }
        } else {
            if (IsSolid(candidate)) {
                const uint32_t r6 = XorShift32(state);
                const uint32_t r7 = XorShift32(r6);
                state = XorShift32(r7);
                const Vec3 retry(UniformOf(r6) - 0.5f, UniformOf(r7) - 0.5f,
                                 UniformOf(state) - 0.5f);
                candidate = space_.Clamp(P + retry * (0.5f * dx));
            }
            if (space_.Outside(candidate) || IsSolid(candidate)) {
                return;
            }
        }
        record.position = candidate;

        const uint32_t lifeState = XorShift32(state);
        record.life = (UniformOf(lifeState) * 0.8f + 0.6f) * solver_.settings.whitewaterLife;

        const bool inLiquid = space_.CellTypeAt(P + space_.up * dx) == kFluidCell;
        const float Sf = space_.fastSpeed;
        if (isImpact) {
            if (inLiquid) {
                const bool foams = impact > 1.45f * Si && UniformOf(XorShift32(lifeState)) < 0.25f;
                record.type = foams ? kFoam : kBubble;
            } else {
                const float verticalDifference = V.z - colliderVelocity.z;
                record.type = (verticalDifference > 0.25f * Sf && impact > Sf) ? kSpray : kFoam;
            }
        } else if (inLiquid) {
            record.type = kBubble;
        } else {
            record.type = (V.z > 0.2f * Sf && Length(V) > Sf) ? kSpray : kFoam;
        }
        out.push_back(record);
    }

private:
    bool IsSolid(const Vec3& p) const {
        const int64_t cell = CellIndexInside(space_.Grid(), p);
        return cell >= 0 && solver_.cellType[size_t(cell)] == kSolidCell;
    }

    // Walks from the particle to the birth point in steps of at most 0.35
    // cells, pushed out of the binned triangles on the way; false when the
    // walk leaves the domain.
    bool WalkPastColliders(const Vec3& start, Vec3& candidate, Vec3& velocity) const {
        const GridShape& grid = space_.Grid();
        const float dx = grid.dx;
        const Vec3 path = candidate - start;
        const float steps = std::ceil(Length(path) / (0.35f * dx));
        const int32_t count = steps >= 1.0f ? (steps <= 16.0f ? int32_t(steps) : 16) : 1;
        const Vec3 step = path / float(count);
        Vec3 position = start;
        for (int32_t s = 0; s < count; ++s) {
            const Vec3 stepStart = position;
            position = space_.Clamp(position + step);
            if (space_.Outside(position)) {
                return false;
            }
            ResolveColliderContact(stepStart, position, &velocity, grid, solver_.colliderTris,
                                   solver_.cellTriOffsets, solver_.cellTriIndices, true,
                                   0.16f * dx);
            position = space_.Clamp(position);
            if (space_.Outside(position)) {
                return false;
            }
        }
        candidate = position;
        return true;
    }

    const LiquidSolver& solver_;
    WhitewaterSpace space_;
    float frameDt_;
};

}  // namespace

void LiquidSolver::EmitWhitewater(float frameDt) {
    if (!settings.whitewaterOn || whitewater.size() >= kMaxWhitewater || particles.empty()) {
        return;
    }
    const uint64_t offset = uint64_t(UniformOf(NextRandom()) * 4.0f);
    const uint64_t count = particles.size();
    if (offset >= count) {
        return;
    }
    const uint64_t samples = (count - offset + 3) / 4;
    emitCounter += 1;
    const uint32_t frameSeed = uint32_t(emitCounter) * 0x9E3779B9u;

    // Every sample draws from its own stream and the blocks merge in order,
    // so the list holds the records in sample order however the samples are
    // split. Blocks of 256 samples give the pool enough items to share: it
    // hands out at least 64 items per claim, so 64 larger chunks would all
    // go to one thread.
    constexpr uint64_t kBlockSamples = 256;
    const uint64_t blockCount = (samples + kBlockSamples - 1) / kBlockSamples;
    std::vector<std::vector<WhitewaterParticle>> chunks(static_cast<size_t>(blockCount));
    const WhitewaterEmitter emitter(*this, frameDt);
    auto body = [&](int32_t begin, int32_t end) {
        for (int32_t block = begin; block < end; ++block) {
            const uint64_t first = uint64_t(block) * kBlockSamples;
            const uint64_t last = std::min(first + kBlockSamples, samples);
            for (uint64_t i = first; i < last; ++i) {
                emitter.Emit(uint32_t(offset + 4 * i), frameSeed, chunks[size_t(block)]);
            }
        }
    };
    Workers().ParallelFor(int32_t(blockCount), body);

    for (const std::vector<WhitewaterParticle>& chunk : chunks) {
        if (whitewater.size() >= kMaxWhitewater) {
            break;
        }
        const size_t room = kMaxWhitewater - whitewater.size();
        whitewater.insert(whitewater.end(), chunk.begin(),
                          chunk.begin() + std::ptrdiff_t(std::min(room, chunk.size())));
    }
}

}  // namespace df
