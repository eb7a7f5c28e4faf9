// Emission from liquid sources. A sphere, box or mesh source is a region that
// is refilled every substep up to a per-cell limit, one particle per
// half-cell; only viscous jets emit a measured amount per substep. The number
// and order of random draws is fixed, so a run is reproducible.

#include <algorithm>
#include <cmath>

#include "solver/CellTypes.h"
#include "solver/EmissionLattice.h"
#include "solver/LiquidSolver.h"
#include "solver/TuningTable.h"
#include "solver/ViscousEmitRates.h"

namespace df {

namespace {

// A single source adds at most this many candidates (and a jet visits at most
// this many samples) in one substep. Filtering keeps at most 11 per cell and
// never more than the particle cap, so the budget is far above anything that
// could be kept, while an absurdly large source can neither exhaust memory
// nor hang.
int64_t CandidateBudget(int64_t cells) {
    return std::min<int64_t>(64 * cells, 2 * int64_t(kMaxParticles));
}

// Layers a jet may emit in one substep.
constexpr int kMaxJetLayers = 64;

float Clamp(float value, float lo, float hi) {
    return std::min(std::max(value, lo), hi);
}

}  // namespace

bool ViscousEmitRates(float& speedFactor, float& areaFactor) {
    speedFactor = 1.0f;
    areaFactor = 1.0f;
    if (TuningTable::GetViscRateEmit() < 0.5f) {
        return false;
    }
    const float gain = TuningTable::GetViscRateGain();
    const float area = TuningTable::GetViscRateArea();
    speedFactor = std::pow(gain, 1.0f - area);
    areaFactor = std::sqrt(std::pow(gain, area));
    return true;
}

void LiquidSolver::ViscousEmitterSpeed(float radius, float flow, float& speed,
                                       float& areaFactor) const {
    float speedFactor = 1.0f;
    ViscousEmitRates(speedFactor, areaFactor);
    const float ramp = Clamp((settings.viscosity - 0.5f) / 0.35f, 0.0f, 1.0f);
    const float smooth = (3.0f - 2.0f * ramp) * ramp * ramp;
    const float drain = 1.0f - (1.0f - smooth) * TuningTable::GetViscRateDrain();
    const float base = 2.0f * radius * flow;
    const float tuned = base * speedFactor;
    if (drain >= 1.0f) {
        speed = tuned;
        return;
    }
    // Negative gravity (or radius) would make the root imaginary: fall at 0.
    const float fall = 4.0f * radius * settings.gravity / std::max(settings.unitScale, 1e-5f);
    const float freeFall = std::sqrt(std::max(fall, 0.0f)) + base;
    speed = freeFall + (tuned - freeFall) * drain;
    areaFactor = 1.0f + (areaFactor - 1.0f) * drain;
}

Vec3 LiquidSolver::ViscousJetVelocity(const EmitterDesc& source, float& areaFactor) const {
    Vec3 motion;
    if (source.hasPrev) {
        motion = (source.centre - source.prevCentre) * std::max(settings.frameRate, 1.0f);
    }
    const float radius =
        source.sphere ? source.size.x : std::min({source.size.x, source.size.y, source.size.z});
    float speed = 0.0f;
    ViscousEmitterSpeed(radius, source.flow, speed, areaFactor);
    return source.velocity + motion + settings.gravityDir * speed;
}

namespace {

// Everything one emitter's modes share within one call.
struct EmitContext {
    EmitContext(LiquidSolver& solverIn, CandidateList& outIn, const EmitterDesc& emitterIn,
                const EmissionBounds& boundsIn, const Vec3& gravityIn, float hIn, float dtIn)
        : solver(solverIn),
          out(outIn),
          emitter(emitterIn),
          bounds(boundsIn),
          gravity(gravityIn),
          h(hIn),
          dt(dtIn) {}

    LiquidSolver& solver;
    CandidateList& out;
    const EmitterDesc& emitter;
    EmissionBounds bounds;
    Vec3 gravity;
    float h = 1.0f;
    float dt = 0.0f;
    Vec3 centre;
    Vec3 halfSize;
    Vec3 velocity;
    float acceptance = 1.0f;
    bool viscous = false;
    int64_t budget = 0;
    // The filter a volume source's rows are checked against, if any.
    const LatticeFilter* filter = nullptr;

    bool Full() const { return budget <= 0; }

    void Append(const Vec3& position, const Vec3& particleVelocity) {
        Particle particle;
        particle.position = bounds.Clamped(position);
        particle.velocity = particleVelocity;
        particle.r = emitter.r;
        particle.g = emitter.g;
        particle.b = emitter.b;
        particle.liquidId = emitter.liquidId;
        out.Add(particle);
        --budget;
    }
};

// How a source emits in a substep.
enum class EmitMode { kOff, kMeshSurface, kMeshVolume, kJet, kVolume };

// The lattice rule of a sphere, box or mesh volume source: jitter 0.2 around
// the half-cell's middle for a viscous source, 0.5 otherwise.
LatticeEmission LatticeOf(const EmitContext& context) {
    LatticeEmission lattice;
    lattice.origin = context.solver.origin;
    lattice.h = context.h;
    lattice.jitter = context.viscous ? 0.2f : 0.5f;
    lattice.offset = 0.5f - 0.5f * lattice.jitter;
    lattice.shape = {context.centre, context.halfSize, context.emitter.sphere};
    lattice.acceptance = context.acceptance;
    lattice.viscous = context.viscous;
    lattice.dt = context.dt;
    lattice.velocity = context.velocity;
    lattice.gravity = context.gravity;
    lattice.bounds = context.bounds;
    lattice.colours.r = context.emitter.r;
    lattice.colours.g = context.emitter.g;
    lattice.colours.b = context.emitter.b;
    lattice.colours.liquidId = context.emitter.liquidId;
    return lattice;
}

// The lattice box rx x ry x rz point by point in lattice order (z outer, x
// inner), stopping at the budget.
template <class Inside>
void WalkLattice(EmitContext& context, const LatticeEmission& lattice, const LatticeRange& rx,
                 const LatticeRange& ry, const LatticeRange& rz, Inside&& inside) {
    uint32_t& state = context.solver.rngState;
    auto next = [&state] {
        state = XorShift32(state);
        return UniformOf(state);
    };
    // A filter that closes every cell keeps none of the points: only their
    // draws are taken.
    const bool keepNone = context.filter != nullptr && context.filter->closed.all;
    Particle candidate;
    for (int64_t k = rz.first; k <= rz.last && !context.Full(); ++k) {
        for (int64_t j = ry.first; j <= ry.last && !context.Full(); ++j) {
            for (int64_t i = rx.first; i <= rx.last && !context.Full(); ++i) {
                if (lattice.PointIn(inside, next, i, j, k, candidate)) {
                    if (!keepNone) {
                        context.out.Add(candidate);
                    }
                    --context.budget;
                }
            }
        }
    }
}

void EmitVolume(EmitContext& context) {
    LiquidSolver& s = context.solver;
    const LatticeEmission lattice = LatticeOf(context);
    const Vec3 lo = context.centre - context.halfSize;
    const Vec3 hi = context.centre + context.halfSize;
    const LatticeRange rx = HalfCellRange(lo.x, hi.x, s.origin.x, context.h, s.nx);
    const LatticeRange ry = HalfCellRange(lo.y, hi.y, s.origin.y, context.h, s.ny);
    const LatticeRange rz = HalfCellRange(lo.z, hi.z, s.origin.z, context.h, s.nz);
    const size_t before = context.out.Size();
    if (EmitLatticeRows(s.Workers(), lattice, rx, ry, rz, context.budget, s.rngState, context.out,
                        context.filter)) {
        context.budget -= int64_t(context.out.Size() - before);
        return;
    }
    WalkLattice(context, lattice, rx, ry, rz,
                [&](const Vec3& p) { return lattice.shape.Inside(p); });
}

// Entry and exit parameters of the line s + t d through the emitter's shape;
// false when the line misses it.
bool JetChord(bool sphere, const Vec3& sample, const Vec3& d, const Vec3& c, const Vec3& half,
              float& t0, float& t1) {
    const Vec3 r = sample - c;
    if (sphere) {
        const float sx = std::max(half.x * half.x, 1e-8f);
        const float sy = std::max(half.y * half.y, 1e-8f);
        const float sz = std::max(half.z * half.z, 1e-8f);
        const float a = d.x * d.x / sx + d.y * d.y / sy + d.z * d.z / sz;
        const float b = 2.0f * (r.x * d.x / sx + r.y * d.y / sy + r.z * d.z / sz);
        const float cc = r.x * r.x / sx + r.y * r.y / sy + r.z * r.z / sz - 1.0f;
        const float discriminant = b * b - 4.0f * a * cc;
        if (!(discriminant > 0.0f) || !(a > 1e-12f)) {
            return false;
        }
        const float root = std::sqrt(discriminant);
        t0 = (-b - root) / (2.0f * a);
        t1 = (-b + root) / (2.0f * a);
        return true;
    }
    t0 = -1e30f;
    t1 = 1e30f;
    const float rs[3] = {r.x, r.y, r.z};
    const float ds[3] = {d.x, d.y, d.z};
    const float hs[3] = {half.x, half.y, half.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::fabs(ds[axis]) < 1e-6f) {
            if (std::fabs(rs[axis]) > hs[axis]) {
                return false;
            }
            continue;
        }
        const float ta = (-hs[axis] - rs[axis]) / ds[axis];
        const float tb = (hs[axis] - rs[axis]) / ds[axis];
        t0 = std::max(t0, std::min(ta, tb));
        t1 = std::min(t1, std::max(ta, tb));
    }
    return t0 < t1;
}

void EmitJet(EmitContext& context, float& accumulator, float jetArea) {
    LiquidSolver& s = context.solver;
    const float h = context.h;
    const Vec3 v = context.velocity;
    const float speed = Length(v);
    const Vec3 d = v / speed;
    const Vec3 aux = std::fabs(d.z) < 0.9f ? Vec3(0.0f, 0.0f, 1.0f) : Vec3(1.0f, 0.0f, 0.0f);
    const Vec3 axd = Cross(aux, d);
    const Vec3 e1 = axd / std::max(Length(axd), 1e-6f);
    const Vec3 e2 = Cross(d, e1);
    const Vec3 half = context.halfSize * jetArea;
    const bool sphere = context.emitter.sphere;
    const float radius = sphere ? std::max({half.x, half.y, half.z}) : Length(half);
    // Samples per side in 64 bits; a huge source is stopped by the sample
    // budget below (misses count too, so it cannot spin) instead of overflowing.
    const double sidesWanted = std::ceil(double(radius) / h);
    const int64_t side = sidesWanted > 0.0 ? int64_t(std::min(sidesWanted, 1e9)) : 0;
    int64_t sampleBudget = CandidateBudget(s.CellCount());

    accumulator += speed * context.dt / h;
    if (!std::isfinite(accumulator)) {
        accumulator = 0.0f;
        return;
    }
    int layers = 0;
    while (accumulator >= 1.0f && layers < kMaxJetLayers && sampleBudget > 0) {
        accumulator -= 1.0f;
        ++layers;
        const float depth = (accumulator + 0.5f) * h;
        for (int64_t j = -side; j <= side && sampleBudget > 0; ++j) {
            for (int64_t i = -side; i <= side && sampleBudget > 0; ++i) {
                --sampleBudget;
                const float u1 = s.NextUniform();
                const float u2 = s.NextUniform();
                const Vec3 sample = context.centre + e1 * (((u1 - 0.5f) * 0.2f + float(i)) * h) +
                                    e2 * (((u2 - 0.5f) * 0.2f + float(j)) * h);
                float t0 = 0.0f;
                float t1 = 0.0f;
                if (!JetChord(sphere, sample, d, context.centre, half, t0, t1) ||
                    t1 <= t0 + depth) {
                    continue;
                }
                context.Append(sample + d * (t0 + depth), v);
            }
        }
    }
    if (accumulator >= 1.0f) {
        accumulator = std::fmod(accumulator, 1.0f);
    }
}

// Odd number of triangles crossed by the upward ray from p.
bool InsideMesh(const Vec3& p, const std::vector<SourceTri>& triangles) {
    int crossings = 0;
    for (const SourceTri& t : triangles) {
        const float eab = (t.b.y - p.y) * (t.a.x - p.x) - (t.b.x - p.x) * (t.a.y - p.y);
        const float eca = (t.c.x - p.x) * (t.a.y - p.y) - (t.c.y - p.y) * (t.a.x - p.x);
        const float ebc = (t.c.y - p.y) * (t.b.x - p.x) - (t.c.x - p.x) * (t.b.y - p.y);
        const bool noneNegative = eab >= 0.0f && eca >= 0.0f && ebc >= 0.0f;
        const bool nonePositive = eab <= 0.0f && eca <= 0.0f && ebc <= 0.0f;
        const float sum = eab + eca + ebc;
        if ((!noneNegative && !nonePositive) || std::fabs(sum) < 1e-12f) {
            continue;
        }
        const float height = (eca * t.b.z + ebc * t.a.z + eab * t.c.z) / sum;
        if (p.z < height) {
            ++crossings;
        }
    }
    return (crossings & 1) != 0;
}

void EmitMeshVolume(EmitContext& context) {
    const std::vector<SourceTri>& triangles = context.emitter.triangles;
    if (triangles.empty()) {
        return;
    }
    Vec3 lo = triangles.front().a;
    Vec3 hi = lo;
    for (const SourceTri& t : triangles) {
        for (const Vec3& corner : {t.a, t.b, t.c}) {
            lo = {std::min(lo.x, corner.x), std::min(lo.y, corner.y), std::min(lo.z, corner.z)};
            hi = {std::max(hi.x, corner.x), std::max(hi.y, corner.y), std::max(hi.z, corner.z)};
        }
    }
    // A mesh source is never viscous: the jitter and birth time of a plain
    // volume source.
    LiquidSolver& s = context.solver;
    const LatticeEmission lattice = LatticeOf(context);
    WalkLattice(context, lattice, HalfCellRange(lo.x, hi.x, s.origin.x, context.h, s.nx),
                HalfCellRange(lo.y, hi.y, s.origin.y, context.h, s.ny),
                HalfCellRange(lo.z, hi.z, s.origin.z, context.h, s.nz),
                [&](const Vec3& p) { return InsideMesh(p, triangles); });
}

void EmitMeshSurface(EmitContext& context, float flow) {
    LiquidSolver& s = context.solver;
    const float h = context.h;
    const float normalSpeed = 0.3f / std::max(s.settings.unitScale, 1e-5f);
    for (const SourceTri& t : context.emitter.triangles) {
        if (context.Full()) {
            return;
        }
        const float area = 0.5f * Length(Cross(t.b - t.a, t.c - t.a));
        if (!(area > 1e-8f)) {
            continue;
        }
        const Vec3 w = context.velocity + t.normal * (flow * normalSpeed);
        const float stretch = h > 1e-5f ? Clamp(Length(w) * context.dt / h, 1.0f, 24.0f) : 1.0f;
        // In double and capped: a huge triangle must not overflow the count.
        const double wanted = double(area) / (double(h) * h) * stretch * Clamp(flow, 0.05f, 4.0f);
        const float u = s.NextUniform();
        const double whole = std::floor(wanted);
        double count = whole + ((wanted - whole) > u ? 1.0 : 0.0);
        if (!(count > 0.0)) {
            continue;
        }
        count = std::min(count, double(context.budget));
        const Vec3 lift = t.normal * (0.15f * s.dx);
        for (int64_t n = 0; n < int64_t(count); ++n) {
            const float r = std::sqrt(s.NextUniform());
            const float u2 = s.NextUniform();
            const Vec3 p = t.a * (1.0f - r) + t.b * (r * (1.0f - u2)) + t.c * (r * u2) + lift;
            const float tau = s.NextUniform() * context.dt;
            context.Append(p + w * tau + context.gravity * (0.5f * tau * tau),
                           w + context.gravity * tau);
        }
    }
}

}  // namespace

void LiquidSolver::BuildEmissionCandidates(const std::vector<EmitterDesc>& emitters, float dt,
                                           std::vector<Particle>& candidates, int32_t& perCellLimit,
                                           float fraction) {
    CandidateList list(candidates, &emitFilter);
    BuildEmissionCandidates(emitters, dt, list, perCellLimit, fraction);
}

void LiquidSolver::BuildEmissionCandidates(const std::vector<EmitterDesc>& emitters, float dt,
                                           CandidateList& list, int32_t& perCellLimit,
                                           float fraction) {
    perCellLimit = 4;
    if (emitters.empty()) {
        list.Finish();
        return;
    }
    if (emitAccum.size() != emitters.size()) {
        emitAccum.assign(emitters.size(), 0.0f);
    }
    const bool jetsEnabled = TuningTable::GetViscRateEmit() >= 0.5f;
    const float h = 0.5f * dx;
    const float unitScale = std::max(settings.unitScale, 1e-5f);
    const Vec3 gravity = settings.gravityDir * (settings.gravity / unitScale);
    const EmissionBounds bounds = EmissionBoundsOf(settings, origin, nx, ny, nz, dx);

    // Every source's settings and mode first: the per-cell limit they give
    // decides which cells the filter keeps nothing in before any source emits.
    std::vector<EmitContext> contexts;
    contexts.reserve(emitters.size());
    std::vector<EmitMode> modes(emitters.size(), EmitMode::kOff);
    std::vector<float> jetAreas(emitters.size(), 1.0f);
    int32_t limit = 0;
    for (size_t k = 0; k < emitters.size(); ++k) {
        const EmitterDesc& e = emitters[k];
        EmitContext& context = contexts.emplace_back(*this, list, e, bounds, gravity, h, dt);
        const float flow = e.flow;
        // Written so that a NaN flow counts as off too.
        if (!(flow > 0.001f)) {
            emitAccum[k] = 0.0f;
            continue;
        }
        context.budget = CandidateBudget(CellCount());
        context.acceptance =
            (flow < 1.0f && !e.surfaceMode) ? Clamp(0.65f * flow + 0.35f, 0.25f, 1.0f) : 1.0f;
        const float velocityScale = flow < 1.0f ? 0.7f + 0.3f * flow : std::sqrt(flow);
        context.velocity = e.velocity * velocityScale;
        context.centre = e.centre;
        context.viscous = settings.viscosity >= 0.5f && !e.mesh;
        if (context.viscous) {
            if (e.hasPrev) {
                context.centre =
                    e.prevCentre + (e.centre - e.prevCentre) * Clamp(fraction, 0.0f, 1.0f);
            }
            context.acceptance = 1.0f;
            context.velocity = ViscousJetVelocity(e, jetAreas[k]);
        }
        const int32_t emitterLimit =
            e.mesh ? std::clamp(int32_t(std::lround(Clamp(flow, 0.5f, 1.65f) * 6.0f)), 3, 10) : 8;
        limit = std::max(limit, emitterLimit);
        const float shrink = flow < 1.0f ? std::sqrt(Clamp(flow, 0.04f, 1.0f)) : 1.0f;
        context.halfSize = e.size * shrink;

        if (e.mesh) {
            modes[k] = e.surfaceMode ? EmitMode::kMeshSurface : EmitMode::kMeshVolume;
        } else if (context.viscous && jetsEnabled && Length(context.velocity) > 1e-4f) {
            modes[k] = EmitMode::kJet;
            limit = std::max(limit, 11);
        } else {
            modes[k] = EmitMode::kVolume;
        }
    }
    if (limit >= 1) {
        perCellLimit = limit;
    }

    // Rows of a volume source whose cells the filter keeps nothing in are not
    // built; that needs the particles per cell, counted once for the substep.
    // With the particle list full the filter keeps nothing at all: every cell
    // is closed, and a volume source takes only its draws instead of building
    // (and holding) candidates that would all be dropped.
    LatticeFilter filter;
    const bool volumes = std::find(modes.begin(), modes.end(), EmitMode::kVolume) != modes.end();
    if (volumes && emitFilter.locating) {
        filter.grid = emitFilter.grid;
        if (particles.size() >= size_t(kMaxParticles)) {
            filter.closed.all = true;
            emitFilter.closedByCap = true;
        } else {
            if (!emitFilter.counted) {
                CountParticlesPerCell(Workers(), emitFilter.grid, particles, emitFilter);
            }
            filter.closed = ClosedCellsOf(emitFilter, cellType, perCellLimit);
        }
        for (EmitContext& context : contexts) {
            context.filter = &filter;
        }
    }

    for (size_t k = 0; k < emitters.size(); ++k) {
        EmitContext& context = contexts[k];
        switch (modes[k]) {
            case EmitMode::kOff:
                break;
            case EmitMode::kMeshSurface:
                EmitMeshSurface(context, emitters[k].flow);
                break;
            case EmitMode::kMeshVolume:
                EmitMeshVolume(context);
                break;
            case EmitMode::kJet:
                EmitJet(context, emitAccum[k], jetAreas[k]);
                break;
            case EmitMode::kVolume:
                EmitVolume(context);
                break;
        }
    }
    list.Finish();
}

void LiquidSolver::EmitSourceParticles(const std::vector<EmitterDesc>& emitters, float dt,
                                       float fraction) {
    EmissionFilterScratch& filter = emitFilter;
    filter.grid.origin = origin;
    filter.grid.inverseDx = 1.0f / dx;
    filter.grid.nx = nx;
    filter.grid.ny = ny;
    filter.grid.nz = nz;
    filter.candidateCells.clear();
    filter.candidateLayers.clear();
    filter.counted = false;
    filter.closedByCap = false;
    // Only this solver's own builds locate: the device's frame step builds
    // through the same function for a filter of its own.
    struct Locating {
        explicit Locating(EmissionFilterScratch& s) : scratch(s) { scratch.locating = true; }
        ~Locating() { scratch.locating = false; }
        Locating(const Locating&) = delete;
        Locating& operator=(const Locating&) = delete;
        EmissionFilterScratch& scratch;
    };
    int32_t limit = 4;
    {
        const Locating locating(filter);
        CandidateList list(emitCandidates, &filter);
        BuildEmissionCandidates(emitters, dt, list, limit, fraction);
    }
    const bool capped = KeepEmissionCandidates(Workers(), filter.grid, cellType, limit,
                                               kMaxParticles, emitCandidates, particles, filter);
    if (capped || filter.closedByCap) {
        ++particleCapStops.emission;
    }
    filter.counted = false;
    ReleaseLargeCandidateLists(emitCandidates, filter, particles.size());
}

}  // namespace df
