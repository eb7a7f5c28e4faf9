/*
 * Checks the three ways outside forces reach particles: a coarse grid of force vectors, a caller's
 * functor and path following. The grid tests build a grid from the solver, install it with
 * SetForceField, which also keeps the one before, and then sample it or run the pass that adds
 * field times dt to the velocities. The path tests mostly call PathFollowForce directly with
 * descriptors and a shared segment list, so each term of the acceleration can be isolated. The
 * last test sets the solver's frame fields by hand and runs the combined pass over functor and
 * paths.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "solver/ExternalForces.h"
#include "solver/LiquidSolver.h"
#include "tests/solver/SceneFixtures.h"

namespace df {
namespace {

using testing::MakeSolver;

// A field whose value at a node is (node x, node y, node z) scaled.
ForceFieldGrid LinearField(const LiquidSolver& s, float scale) {
    // The solver supplies the node counts, cell size and origin, so the result is valid to install
    // on that same solver; only the values are replaced. The x index runs fastest: with 8 nodes
    // per axis, node (1, 2, 0) is value 1 + 8 x 2 = 17. Because the values are linear in position,
    // linear interpolation must reproduce them between nodes, which gives the sampling test exact
    // expectations.
    ForceFieldGrid grid;
    std::vector<Vec3> nodeVelocities;
    s.MakeForceFieldGrid(grid, nodeVelocities);
    for (int32_t k = 0; k < grid.nz; ++k) {
        for (int32_t j = 0; j < grid.ny; ++j) {
            for (int32_t i = 0; i < grid.nx; ++i) {
                grid.values[size_t(i + grid.nx * (j + grid.ny * k))] =
                    Vec3(float(i), float(j), float(k)) * scale;
            }
        }
    }
    return grid;
}

TEST(ForceField, GridGeometryStaysWithinTheNodeBudget) {
    struct Case {
        float size;
        float cell;
        float expectedCell;
        int32_t expectedNodes;
    };
    // The cell starts at 3 dx and grows by 1.25 until the nodes fit in 65536; an axis has
    // ceil(size / cell) + 1 nodes. For size 100 and dx 1: ceil(33.3) + 1 = 35, and 35^3 = 42875
    // fits. For dx 0.5 the cell goes 1.5, 1.875, 2.34 (44^3 = 85184, still too many), then 2.93,
    // where 36^3 = 46656 fits.
    const Case cases[] = {
        {100.0f, 1.0f, 3.0f, 35},
        {100.0f, 0.5f, 2.9296875f, 36},
        {4.0f, 2.0f, 6.0f, 2},  // the domain, not the 4-cell grid, sets the count
        {1e9f, 1.0f, 0.0f, 0},  // huge domains coarsen until the budget holds
    };
    for (const Case& c : cases) {
        // Only the domain size and dx matter; a small grid keeps the test light.
        auto s = MakeSolver(8, 8, 8, c.cell);
        s->settings.sizeX = s->settings.sizeY = s->settings.sizeZ = c.size;
        // Zero expected nodes marks the case where the final cell size is not pinned down: only
        // validity and the node budget are checked.
        if (c.expectedNodes == 0) {
            ForceFieldGrid grid;
            std::vector<Vec3> nodeVelocities;
            s->MakeForceFieldGrid(grid, nodeVelocities);
            EXPECT_TRUE(grid.IsValid());
            EXPECT_LE(grid.values.size(), 65536u);
            continue;
        }
        ForceFieldGrid grid;
        std::vector<Vec3> nodeVelocities;
        s->MakeForceFieldGrid(grid, nodeVelocities);
        EXPECT_FLOAT_EQ(grid.cell, c.expectedCell) << c.size << " / " << c.cell;
        EXPECT_EQ(grid.nx, c.expectedNodes);
        EXPECT_EQ(grid.nz, c.expectedNodes);
        EXPECT_EQ(grid.origin, s->origin);
        EXPECT_EQ(grid.values.size(), size_t(grid.nx) * grid.ny * grid.nz);
        EXPECT_LE(grid.values.size(), 65536u);
        EXPECT_TRUE(grid.IsValid());
    }
}

// Covers the averaging and the two kinds of bad position. A NaN position has no nearest node, so
// that particle must be left out of both sum and count, while a finite position far outside is
// clamped to the boundary node before it can index past the array.
TEST(ForceField, NodeVelocitiesAreMeansOfTheNearestParticles) {
    auto s = MakeSolver(100, 100, 100, 1.0f);
    Particle a;
    // Offsets are divided by the cell of 3 and rounded: 3.1 / 3 = 1.03 gives 1, 0.2 / 3 gives 0
    // and 1.4 / 3 = 0.47 gives 0.
    a.position = s->origin + Vec3(3.1f, 0.2f, 1.4f);  // node (1, 0, 0)
    a.velocity = Vec3(2, 0, 0);
    Particle b = a;
    b.velocity = Vec3(4, 2, 0);
    Particle dead = a;
    dead.position.x = std::nanf("");
    dead.velocity = Vec3(1000, 0, 0);
    Particle far = a;
    far.position = Vec3(1e30f, -1e30f, -5);  // clamped to node (34, 0, 0)
    far.velocity = Vec3(0, 0, 7);
    s->particles = {a, b, dead, far};
    ForceFieldGrid grid;
    std::vector<Vec3> nodeVelocities;
    s->MakeForceFieldGrid(grid, nodeVelocities);
    // (2 + 4) / 2 = 3 in x and (0 + 2) / 2 = 1 in y. Had the NaN particle been counted here, x
    // would be above 300.
    EXPECT_EQ(nodeVelocities[1], Vec3(3, 1, 0));
    EXPECT_EQ(nodeVelocities[34], Vec3(0, 0, 7));
    // A node with no particles reads zero, not the NaN of a division by a count of zero.
    EXPECT_EQ(nodeVelocities[0], Vec3());
}

// Each install moves the current grid to the previous slot, so two installs are needed before both
// are valid. An invalid grid must clear both slots, or a later blend could still draw on stale
// values.
TEST(ForceField, InstallingAnInvalidGridEmptiesBoth) {
    auto s = MakeSolver(20, 20, 20, 1.0f);
    s->SetForceField(LinearField(*s, 1.0f));
    s->SetForceField(LinearField(*s, 2.0f));
    EXPECT_TRUE(s->forceFieldPrev.IsValid());
    // Value 1 is node (1, 0, 0), so its x component equals the scale of the grid it came from: 2
    // for the newer grid, 1 for the older.
    EXPECT_EQ(s->forceFieldCur.values[1], Vec3(2, 0, 0));
    EXPECT_EQ(s->forceFieldPrev.values[1], Vec3(1, 0, 0));
    s->SetForceField(ForceFieldGrid());
    EXPECT_FALSE(s->forceFieldCur.IsValid());
    EXPECT_FALSE(s->forceFieldPrev.IsValid());
    // And the pass then does nothing.
    Particle p;
    p.velocity = Vec3(1, 2, 3);
    s->particles = {p};
    s->ApplyForceFieldPass(0.1f, 0, 10);
    EXPECT_EQ(s->particles[0].velocity, Vec3(1, 2, 3));
}

TEST(ForceField, SamplingInterpolatesAndClampsToTheBoundary) {
    auto s = MakeSolver(20, 20, 20, 1.0f);  // cell 3, 8 nodes per axis
    s->SetForceField(LinearField(*s, 1.0f));
    const Vec3 o = s->origin;
    struct Case {
        Vec3 offset;
        Vec3 expected;
    };
    // Node coordinates are offset / 3, so (4.5, 1.5, 6) reads (1.5, 0.5, 2). Offsets below zero
    // read node 0 and those past the end read node 7. The offset 21 lands exactly on the last
    // node, 7 x 3, where there is no further neighbour to interpolate towards.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}},       {{4.5f, 1.5f, 6.0f}, {1.5f, 0.5f, 2.0f}},
        {{-50, -50, -50}, {0, 0, 0}}, {{1000, 1000, 1000}, {7, 7, 7}},
        {{21.0f, 0, 0}, {7, 0, 0}},
    };
    for (const Case& c : cases) {
        const Vec3 value = s->SampleForceField(o + c.offset, false, 1.0f);
        EXPECT_NEAR(value.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(value.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(value.z, c.expected.z, 1e-5f);
    }
    // NaN passes through ordinary comparisons as false, so clamping alone does not promise a valid
    // index; the sample must come back as zero.
    const Vec3 nan(std::nanf(""), o.y, o.z);
    EXPECT_EQ(s->SampleForceField(nan, false, 1.0f), Vec3());
}

// The blend weight is taken at the middle of the substep, (1 + 0.5) / 4 = 0.375, and the velocity
// gains the blended field times dt: 17.5 x 0.1 = 1.75.
TEST(ForceField, PassBlendsFromLastFramesGridAcrossTheSubsteps) {
    auto s = MakeSolver(20, 20, 20, 1.0f);
    ForceFieldGrid previous = LinearField(*s, 0.0f);
    for (Vec3& value : previous.values) {
        value = Vec3(0, 0, 10);
    }
    ForceFieldGrid current = previous;
    for (Vec3& value : current.values) {
        value = Vec3(0, 0, 30);
    }
    s->SetForceField(std::move(previous));
    s->SetForceField(std::move(current));
    Particle p;
    p.position = Vec3(0, 0, 5);
    s->particles = {p};
    // Substep 1 of 4: t = 0.375, field 10 + 20 x 0.375 = 17.5.
    s->ApplyForceFieldPass(0.1f, 1, 4);
    EXPECT_NEAR(s->particles[0].velocity.z, 1.75f, 1e-5f);

    // Other geometry last frame: the current grid alone.
    ForceFieldGrid coarse;
    // Four nodes of size 7 cannot be matched node by node with eight of size 3. The current field
    // alone gives 30 x 0.1 = 3, whereas blending in the old value of 10 would give 1.75 again.
    coarse.cell = 7.0f;
    coarse.nx = coarse.ny = coarse.nz = 4;
    coarse.values.assign(64, Vec3(0, 0, 10));
    s->forceFieldPrev = coarse;
    s->particles[0].velocity = Vec3();
    s->ApplyForceFieldPass(0.1f, 1, 4);
    EXPECT_NEAR(s->particles[0].velocity.z, 3.0f, 1e-5f);
}

// The gpu flags say whether the GPU copy still matches the CPU arrays. A pass must clear the flag
// of each array it changes and leave the other set, so that changed data is uploaded and unchanged
// data is not.
TEST(ForceFunctor, AppliesToWhitewaterAlwaysAndToParticlesWhenAsked) {
    auto s = MakeSolver(20, 20, 20, 1.0f);
    s->particles.resize(3000);
    s->whitewater.resize(5);
    s->gpuParticlesCurrent = true;
    s->gpuWhitewaterCurrent = true;
    // The counter is atomic so that the count holds even if the functor is called from several
    // threads at once.
    std::atomic<int> calls{0};
    const ForceFunctor push = [&](const Vec3&, const Vec3&, int index) {
        ++calls;
        return Vec3(float(index), 0, 0);
    };
    s->ApplyForceFields(0.5f, push, false);
    EXPECT_EQ(calls.load(), 5);
    // The functor returns the element's index in its own array as acceleration: 4 x 0.5 = 2.
    EXPECT_EQ(s->whitewater[4].velocity, Vec3(2, 0, 0));
    EXPECT_EQ(s->particles[4].velocity, Vec3());
    EXPECT_TRUE(s->gpuParticlesCurrent);
    EXPECT_FALSE(s->gpuWhitewaterCurrent);

    s->ApplyForceFields(0.5f, push, true);
    EXPECT_EQ(s->particles[2999].velocity, Vec3(1499.5f, 0, 0));
    EXPECT_FALSE(s->gpuParticlesCurrent);

    // Whitewater off: only the particles.
    s->settings.whitewaterOn = false;
    s->ApplyForceFields(0.5f, push, true);
    // Two passes reached the whitewater, 2 + 2 = 4; a third would have made it 6.
    EXPECT_EQ(s->whitewater[4].velocity, Vec3(4, 0, 0));
    // An empty functor does nothing at all.
    s->gpuParticlesCurrent = true;
    s->ApplyForceFields(0.5f, ForceFunctor(), true);
    EXPECT_TRUE(s->gpuParticlesCurrent);
}

// Describes a run of count segments starting at first in the shared segment list, followed at 50
// units per second. Tests switch on other options as they need them.
PathFollowDesc Path(int32_t first, int32_t count) {
    PathFollowDesc d;
    d.firstSeg = first;
    d.segCount = count;
    d.speed = 50.0f;
    return d;
}

// The endpoints must differ: the direction is divided by its length, so a zero-length segment
// would give NaN.
PathFollowSeg Segment(Vec3 a, Vec3 b) {
    const Vec3 along = b - a;
    return {a, b, along / Length(along)};
}

const Vec3 kGravity(0, 0, -981);

// With no distance to correct and no speed error, the cancelling of gravity is all that remains.
// The second position is nearest the second segment, so its velocity must match that segment's y
// direction. Strong following and a range change nothing here, since the fade at distance zero is
// 1.
TEST(PathFollow, AParticleOnThePathAtSpeedGetsExactlyMinusGravity) {
    const std::vector<PathFollowSeg> segs = {Segment(Vec3(0, 0, 0), Vec3(10, 0, 0)),
                                             Segment(Vec3(10, 0, 0), Vec3(10, 10, 0))};
    for (const bool strong : {false, true}) {
        PathFollowDesc d = Path(0, 2);
        d.strongFollow = strong;
        d.rangeLimited = strong;
        d.range = 5.0f;
        EXPECT_EQ(PathFollowForce(Vec3(4, 0, 0), Vec3(50, 0, 0), 7, {d}, segs, kGravity),
                  Vec3(0, 0, 981));
        EXPECT_EQ(PathFollowForce(Vec3(10, 6, 0), Vec3(0, 50, 0), 8, {d}, segs, kGravity),
                  Vec3(0, 0, 981));
    }
}

TEST(PathFollow, OpenEndsReleaseParticles) {
    const std::vector<PathFollowSeg> forward = {Segment(Vec3(0, 0, 0), Vec3(10, 0, 0)),
                                                Segment(Vec3(10, 0, 0), Vec3(20, 0, 0))};
    // A reversed path is captured with negated directions.
    std::vector<PathFollowSeg> reversedSegs = forward;
    // Only the directions flip; the points and the segment order stay. The exit of a reversed open
    // path is therefore at x = 0, where the first segment begins, and not at x = 20.
    for (PathFollowSeg& seg : reversedSegs) {
        seg.dir = -seg.dir;
    }
    struct Case {
        const char* name;
        bool closed;
        bool reversed;
        Vec3 position;
        bool follows;
    };
    const Case cases[] = {
        {"past the end", false, false, Vec3(25, 0, 0), false},
        {"before the start", false, false, Vec3(-5, 0, 0), true},
        {"past the end, closed", true, false, Vec3(25, 0, 0), true},
        {"reversed, before the start", false, true, Vec3(-5, 0, 0), false},
        {"reversed, past the end", false, true, Vec3(25, 0, 0), true},
        {"reversed closed, before the start", true, true, Vec3(-5, 0, 0), true},
    };
    for (const Case& c : cases) {
        PathFollowDesc d = Path(0, 2);
        d.closed = c.closed;
        d.reversed = c.reversed;
        const auto& segs = c.reversed ? reversedSegs : forward;
        // The particle is at rest, so a path that still holds it must at least speed it up and
        // cancel gravity; an exactly zero result can only mean release.
        const Vec3 a = PathFollowForce(c.position, Vec3(), 0, {d}, segs, kGravity);
        EXPECT_EQ(a == Vec3(), !c.follows) << c.name;
    }
}

TEST(PathFollow, RangeFadesTheAcceleration) {
    const std::vector<PathFollowSeg> segs = {Segment(Vec3(0, 0, 0), Vec3(100, 0, 0))};
    PathFollowDesc unlimited = Path(0, 1);
    PathFollowDesc limited = unlimited;
    limited.rangeLimited = true;
    limited.range = 100.0f;
    // The point is 25 from the path, so with a range of 100 the fade is 1 - 25 / 100 = 0.75. It
    // scales the whole acceleration, including the part that cancels gravity, and beyond the range
    // nothing is left.
    const Vec3 p(50, 25, 0);
    const Vec3 full = PathFollowForce(p, Vec3(), 3, {unlimited}, segs, kGravity);
    const Vec3 faded = PathFollowForce(p, Vec3(), 3, {limited}, segs, kGravity);
    EXPECT_NEAR(faded.x, 0.75f * full.x, 1e-3f);
    EXPECT_NEAR(faded.y, 0.75f * full.y, 1e-3f);
    EXPECT_NEAR(faded.z, 0.75f * full.z, 1e-3f);
    EXPECT_EQ(PathFollowForce(Vec3(50, 100.5f, 0), Vec3(), 3, {limited}, segs, kGravity), Vec3());
    // Overlapping paths add up, each cancelling gravity once.
    const Vec3 twice = PathFollowForce(p, Vec3(), 3, {unlimited, unlimited}, segs, kGravity);
    EXPECT_NEAR(twice.z, 2.0f * full.z, 1e-3f);
}

TEST(PathFollow, SpeedVariesPerParticleAndSwirlAlternates) {
    const std::vector<PathFollowSeg> segs = {Segment(Vec3(0, 0, 0), Vec3(100, 0, 0))};
    PathFollowDesc d = Path(0, 1);
    d.speedBoostPct = 100.0f;
    d.speedBoostVarPct = 100.0f;
    // Zero gravity and a particle at rest on the path leave only the drive along x, which is 14
    // times the target speed S. For index 2 that is 14 x 145.07, about 2031.
    const Vec3 zero(0, 0, 0);
    // Index 0: variation -1, so the boost vanishes: 14 x 50 along x.
    EXPECT_NEAR(PathFollowForce(Vec3(5, 0, 0), zero, 0, {d}, segs, zero).x, 700.0f, 1e-3f);
    // Index 2: variation 0.9015: S = (1 + 1.9015) x 50.
    EXPECT_NEAR(PathFollowForce(Vec3(5, 0, 0), zero, 2, {d}, segs, zero).x,
                14.0f * 50.0f * (2.0f + (62306.0f / 32767.5f - 1.0f)), 1e-2f);

    d = Path(0, 1);
    d.swirl = 1.0f;
    d.swirlMode = 2;
    // One unit off the path and already at path speed, so the drive is zero. The pull back gives z
    // = -160, and swirl, being at right angles to it, shows only in y, with its sign set by
    // whether the index is even or odd.
    const Vec3 offPath(5, 0, 1);
    const Vec3 even = PathFollowForce(offPath, Vec3(50, 0, 0), 2, {d}, segs, zero);
    const Vec3 odd = PathFollowForce(offPath, Vec3(50, 0, 0), 3, {d}, segs, zero);
    // Tangent dir x radial = x × z = -y; the spring pulls along -z for both.
    EXPECT_LT(even.y, 0.0f);
    EXPECT_GT(odd.y, 0.0f);
    EXPECT_FLOAT_EQ(even.z, -160.0f);
    EXPECT_FLOAT_EQ(odd.z, -160.0f);
}

TEST(PathFollow, IgnoresEmptyPathsAndSegmentsOutsideTheList) {
    const std::vector<PathFollowSeg> segs = {Segment(Vec3(0, 0, 0), Vec3(10, 0, 0))};
    EXPECT_EQ(PathFollowForce(Vec3(5, 1, 0), Vec3(), 0, {Path(0, 0)}, segs, kGravity), Vec3());
    const Vec3 a = PathFollowForce(Vec3(5, 1, 0), Vec3(), 0, {Path(0, 5)}, segs, kGravity);
    EXPECT_TRUE(IsFinite(a));
    // The slots past the list are skipped, so the one real segment pulls
    // exactly as it does for a path of one segment.
    EXPECT_EQ(a, PathFollowForce(Vec3(5, 1, 0), Vec3(), 0, {Path(0, 1)}, segs, kGravity));
    // Guards the comparison above, which would also hold if both calls returned zero.
    EXPECT_NE(a, Vec3());
}

TEST(ForcesAndPaths, PassUsesTheFramesFunctorPathsAndGravity) {
    auto s = MakeSolver(20, 20, 20, 1.0f);
    Particle p;
    p.position = Vec3(4, 0, 0);
    p.velocity = Vec3(50, 0, 0);
    s->particles = {p};
    const std::vector<PathFollowDesc> descs = {Path(0, 1)};
    const std::vector<PathFollowSeg> segs = {Segment(Vec3(0, 0, 0), Vec3(10, 0, 0))};
    const ForceFunctor wind = [](const Vec3&, const Vec3&, int) { return Vec3(0, 10, 0); };
    // The solver holds pointers to these locals, so they have to outlive the passes below.
    s->frameForce = &wind;
    s->framePathDescs = &descs;
    s->framePathSegs = &segs;
    s->frameGravity = kGravity;
    s->ApplyForcesAndPaths(0.01f, true);
    // The particle is on the path at its speed, so the path adds only (0, 0, 981) and the functor
    // (0, 10, 0); times 0.01 that is 0.1 and 9.81. The pass itself does not add gravity.
    EXPECT_NEAR(s->particles[0].velocity.y, 0.1f, 1e-6f);
    EXPECT_NEAR(s->particles[0].velocity.z, 9.81f, 1e-4f);
    // Without paths only the functor acts.
    s->particles = {p};
    s->ApplyForcesAndPaths(0.01f, false);
    // With paths off, z stays exactly zero: frameGravity has no effect except through the paths.
    EXPECT_EQ(s->particles[0].velocity, Vec3(50, 10.0f * 0.01f, 0));
    // Neither: nothing.
    const ForceFunctor none;
    // The pointer is set but the functor it points to is empty, and calling an empty std::function
    // throws, so the pass has to test the functor as well as the pointer.
    s->frameForce = &none;
    s->particles = {p};
    s->ApplyForcesAndPaths(0.01f, false);
    EXPECT_EQ(s->particles[0].velocity, p.velocity);
}

}  // namespace
}  // namespace df
