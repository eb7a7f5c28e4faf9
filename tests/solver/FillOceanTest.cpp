#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ocean/OceanFFT.h"
#include "solver/AxisCrossings.h"
#include "solver/LiquidSolver.h"

namespace df {
namespace {

// A 64 x 64 x 40 domain of 2-unit cells at one metre per unit, so the
// ocean's metres are scene units: origin (-32, -32, 0), half-cells of 1.
std::unique_ptr<LiquidSolver> MakeSolver() {
    SolverSettings settings;
    settings.sizeX = settings.sizeY = 64.0f;
    settings.sizeZ = 40.0f;
    settings.cellSize = 2.0f;
    settings.unitScale = 1.0f;
    settings.useGpu = false;
    auto solver = std::make_unique<LiquidSolver>();
    EXPECT_TRUE(solver->Init(settings));
    return solver;
}

// A rough sea: waves of a few metres on the 32 m domain.
const OceanSpectrum& RoughSea() {
    static const std::unique_ptr<OceanSpectrum> sea = [] {
        auto spectrum = std::make_unique<OceanSpectrum>();
        OceanSpectrumParams params;
        params.windSpeed = 20.0f;
        params.amplitude = 2.0f;
        EXPECT_TRUE(spectrum->EvaluateCpu(params, 3.0f));
        return spectrum;
    }();
    return *sea;
}

constexpr float kOriginX = 100.0f;
constexpr float kOriginY = -40.0f;
constexpr float kLevel = 20.0f;

// Column (i, j) of half-cells that a particle's jitter keeps it in.
std::pair<int, int> ColumnOf(const Particle& p) {
    return {int(std::floor(p.position.x + 32.0f)), int(std::floor(p.position.y + 32.0f))};
}

TEST(FillOcean, NothingWithoutAnEvaluatedOcean) {
    auto solver = MakeSolver();
    const OceanSpectrum flat;
    EXPECT_EQ(solver->FillOcean(flat, 0, 0, kLevel, 6, nullptr), 0u);
    EXPECT_TRUE(solver->particles.empty());
    EXPECT_EQ(solver->rngState, 1337u);
}

TEST(FillOcean, BandFollowsTheSampledSurface) {
    auto solver = MakeSolver();
    const OceanSpectrum& sea = RoughSea();
    const uint64_t added = solver->FillOcean(sea, kOriginX, kOriginY, kLevel, 6, nullptr);
    ASSERT_EQ(added, solver->particles.size());
    EXPECT_EQ(solver->sleepCounters.size(), solver->particles.size());

    std::map<std::pair<int, int>, std::vector<const Particle*>> columns;
    for (const Particle& p : solver->particles) {
        columns[ColumnOf(p)].push_back(&p);
    }
    // Closed sides keep the columns 1.02 cells inside the grid: 60 x 60 of 64.
    EXPECT_EQ(columns.size(), 60u * 60u);
    float lowestSurface = 1e9f, highestSurface = -1e9f;
    for (const auto& [column, members] : columns) {
        const float x = -32.0f + column.first + 0.5f;
        const float y = -32.0f + column.second + 0.5f;
        const OceanSample sample = sea.Sample(x + kOriginX, y + kOriginY, 1.0f);
        const float surface = sample.displacementZ + kLevel;
        // Six cells deep, but not into the closed floor's 1.02 cells.
        const float bottom = std::max(surface - 12.0f, 1.02f * 2.0f);
        lowestSurface = std::min(lowestSurface, surface);
        highestSurface = std::max(highestSurface, surface);
        // One particle per half-cell from the band's bottom up to the surface.
        ASSERT_EQ(members.size(), size_t(std::floor(double(surface) - double(bottom))))
            << x << ", " << y;
        for (const Particle* p : members) {
            EXPECT_LE(p->position.z, surface);
            EXPECT_GE(p->position.z, bottom + 0.5f - 0.075f);
            EXPECT_EQ(p->r, 0xFFFF);
            EXPECT_EQ(p->liquidId, 0);
        }
        // The top particle moves with the surface, a little slowed by depth.
        const Particle* top = members.back();
        const float depth = surface - (bottom + (float(members.size()) - 0.5f));
        EXPECT_NEAR(top->velocity.z, sample.velocityZ * std::exp(-depth * 0.15f), 1e-4f);
    }
    // The spectrum really is rough, so the heights were followed, not a level.
    EXPECT_GT(highestSurface - lowestSurface, 1.0f);
    EXPECT_FALSE(solver->gpuParticlesCurrent);
    EXPECT_FALSE(solver->particleCapStops.Any());
}

// The band stops at the particle cap, wherever its columns were, and the
// solver counts the cut fill for the run to say so.
TEST(FillOcean, StopsAtTheParticleCapAndCountsIt) {
    auto solver = MakeSolver();
    Particle parked;
    parked.position = Vec3(-31.5f, -31.5f, 1.0f);
    solver->particles.assign(kMaxParticles - 10, parked);
    solver->sleepCounters.assign(solver->particles.size(), 0);
    EXPECT_EQ(solver->FillOcean(RoughSea(), kOriginX, kOriginY, kLevel, 6, nullptr), 10u);
    EXPECT_EQ(solver->particles.size(), kMaxParticles);
    EXPECT_EQ(solver->particleCapStops.fills, 1u);
    EXPECT_EQ(solver->FillOcean(RoughSea(), kOriginX, kOriginY, kLevel, 6, nullptr), 0u);
    EXPECT_EQ(solver->particleCapStops.fills, 2u);
    EXPECT_EQ(solver->particleCapStops.emission, 0u);
}

TEST(FillOcean, NotFiniteLevelAddsNothing) {
    auto solver = MakeSolver();
    EXPECT_EQ(solver->FillOcean(RoughSea(), 0, 0, NAN, 6, nullptr), 0u);
    EXPECT_EQ(solver->FillOcean(RoughSea(), 0, 0, -INFINITY, 6, nullptr), 0u);
    EXPECT_TRUE(solver->particles.empty());
}

void AddQuad(std::vector<ColliderTri>& tris, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3) {
    tris.push_back({p0, p1, p2, Vec3()});
    tris.push_back({p0, p2, p3, Vec3()});
}

// A hull of 10 x 6 x 8 units floating across the surface, with or without its deck.
std::vector<ColliderTri> Hull(bool deck) {
    const Vec3 lo(-5, -3, 14), hi(5, 3, 22);
    const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z},
                       {lo.x, hi.y, lo.z}, {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z},
                       {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    std::vector<ColliderTri> tris;
    AddQuad(tris, c[0], c[3], c[2], c[1]);
    if (deck) {
        AddQuad(tris, c[4], c[5], c[6], c[7]);
    }
    AddQuad(tris, c[0], c[1], c[5], c[4]);
    AddQuad(tris, c[3], c[7], c[6], c[2]);
    AddQuad(tris, c[0], c[4], c[7], c[3]);
    AddQuad(tris, c[1], c[2], c[6], c[5]);
    return tris;
}

class FillOceanHull : public testing::TestWithParam<bool> {};

TEST_P(FillOceanHull, StaysOutOfTheHullAndClearOfItsFaces) {
    auto solver = MakeSolver();
    const std::vector<ColliderTri> hull = Hull(GetParam());
    const uint64_t added = solver->FillOcean(RoughSea(), kOriginX, kOriginY, kLevel, 6, &hull);
    ASSERT_GT(added, 0u);
    size_t besideHull = 0;
    for (const Particle& p : solver->particles) {
        // 0.55 dx = 1.1 units of clearance from the hull, less the jitter
        // of at most 0.075 per axis.
        const Vec3& q = p.position;
        const float ox = std::max({-5.0f - q.x, 0.0f, q.x - 5.0f});
        const float oy = std::max({-3.0f - q.y, 0.0f, q.y - 3.0f});
        const float oz = std::max({14.0f - q.z, 0.0f, q.z - 22.0f});
        EXPECT_GT(std::sqrt(ox * ox + oy * oy + oz * oz), 1.1f - 0.075f * std::sqrt(3.0f))
            << q.x << ", " << q.y << ", " << q.z;
        besideHull += std::fabs(q.y) < 2.0f && q.x > 6.5f && q.x < 8.0f ? 1 : 0;
    }
    // Water right beside the hull is still there.
    EXPECT_GT(besideHull, 0u);
}

INSTANTIATE_TEST_SUITE_P(Decks, FillOceanHull, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithDeck" : "OpenTop");
                         });

TEST(CountAxisCrossings, CountsEachSideOfThePoint) {
    const std::vector<ColliderTri> hull = Hull(false);
    const AxisCrossings alongX = CountAxisCrossings({0, 0, 18}, 0, hull, 2.0f);
    EXPECT_EQ(alongX.beyond, 1);
    EXPECT_EQ(alongX.before, 1);
    const AxisCrossings alongZ = CountAxisCrossings({0, 0, 18}, 2, hull, 2.0f);
    EXPECT_EQ(alongZ.beyond, 0);
    EXPECT_EQ(alongZ.before, 1);
    const AxisCrossings outside = CountAxisCrossings({8, 0, 18}, 0, hull, 2.0f);
    EXPECT_EQ(outside.beyond, 0);
    EXPECT_EQ(outside.before, 2);
}

TEST(SetOceanCoupling, NeedsAllThreeCascadesAndAtLeastTwoBandCells) {
    auto solver = MakeSolver();
    const float texel = 0.0f;
    OceanCoupling coupling;
    coupling.enabled = true;
    coupling.view.displacementFoam = &texel;
    coupling.view.velocity = &texel;
    coupling.level = 3.5f;
    coupling.originX = 10.0f;
    coupling.originY = 20.0f;
    coupling.bandCells = 1;
    coupling.shiftX = 1;
    coupling.shiftY = -2;
    coupling.scrollX = 5.0f;
    coupling.scrollY = -3.0f;
    coupling.seed = 1340;
    solver->SetOceanCoupling(coupling);
    const OceanCoupling& kept = solver->oceanCoupling;
    EXPECT_FALSE(kept.enabled);
    EXPECT_EQ(kept.bandCells, 2);
    EXPECT_EQ(kept.level, 3.5f);
    EXPECT_EQ(kept.originY, 20.0f);
    EXPECT_EQ(kept.shiftY, -2);
    EXPECT_EQ(kept.scrollX, 5.0f);
    EXPECT_EQ(kept.seed, 1340u);

    coupling.view.slopes = &texel;
    coupling.bandCells = 8;
    solver->SetOceanCoupling(coupling);
    EXPECT_TRUE(kept.enabled);
    EXPECT_EQ(kept.bandCells, 8);
    EXPECT_EQ(kept.view.slopes, &texel);
    coupling.enabled = false;
    solver->SetOceanCoupling(coupling);
    EXPECT_FALSE(kept.enabled);
}

}  // namespace
}  // namespace df
