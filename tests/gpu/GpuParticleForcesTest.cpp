/*
 * Checks the particle force passes on an emulated device: path following, force fields, surface
 * tension and pins. The first two are compared bit for bit with the CPU functions, run on the same
 * particles and inputs. Tension and pins are checked against small scenes whose outcome can be
 * worked out by hand. In each scene the particles and descriptors are uploaded before the pass
 * runs, and results are matched by particle or cell index, so the order of the arrays has to
 * survive the round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/ParticleForces.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/ExternalForces.h"
#include "solver/LiquidSolver.h"
#include "tests/gpu/BackendOnDevice.h"
#include "tests/gpu/DeviceCopies.h"
#include "tests/solver/GridCoreScenes.h"

namespace df {
namespace {

using cuda_emulation::ScopedDevice;
using testing::BackendOnDevice;
using testing::Download;
using testing::ParticleAt;
using testing::Scatter;
using testing::Upload;
using testing::UploadParticles;

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 differ, while two NaNs with
// the same pattern match.
bool SameBits(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

std::vector<Particle> ScatteredParticles(size_t count, float lo, float hi, uint32_t seed) {
    Scatter scatter(seed);
    std::vector<Particle> particles;
    for (size_t i = 0; i < count; ++i) {
        // The position is drawn in a statement of its own. With both draws inside one call, the
        // order of evaluation would be unspecified and the scene could differ between compilers.
        const Vec3 position = scatter.NextVec(lo, hi);
        particles.push_back(ParticleAt(position, scatter.NextVec(-30.0f, 30.0f)));
    }
    return particles;
}

// ---- Path following: the device adds exactly what the CPU twin adds ----

PathFollowSeg Segment(Vec3 start, Vec3 end) {
    PathFollowSeg segment;
    segment.start = start;
    segment.end = end;
    // The direction has unit length. Start and end must differ, or this divides by zero.
    segment.dir = (end - start) / Length(end - start);
    return segment;
}

// Segments 0 to 2 form a chain that runs 10 units along x, then y, then z. Segment 3 stands apart,
// so a second path can use it without touching the first.
const std::vector<PathFollowSeg> kPolyline = {
    Segment({0, 0, 2}, {10, 0, 2}), Segment({10, 0, 2}, {10, 10, 2}),
    Segment({10, 10, 2}, {10, 10, 12}), Segment({20, 20, 20}, {24, 20, 20})};

// Describes the run of segments [first, first + count) at a fixed speed. The range is not checked
// here, which lets the refusal test build bad ones.
PathFollowDesc Path(int32_t first, int32_t count) {
    PathFollowDesc d;
    d.firstSeg = first;
    d.segCount = count;
    d.speed = 40.0f;
    return d;
}

struct PathCase {
    const char* name;
    std::vector<PathFollowDesc> descriptors;
};
// GoogleTest finds this by argument-dependent lookup, so it has to share the namespace of
// PathCase. Without it a failure would print the parameter's raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<PathCase> PathCases() {
    PathFollowDesc stiff = Path(0, 3);
    stiff.strongFollow = 1;
    PathFollowDesc swirlReversed = Path(0, 3);
    swirlReversed.swirl = 2.5f;
    swirlReversed.swirlMode = 1;
    PathFollowDesc swirlAlternating = Path(0, 3);
    swirlAlternating.swirl = -1.5f;
    swirlAlternating.swirlVarPct = 40.0f;
    swirlAlternating.swirlMode = 2;
    PathFollowDesc falloff = Path(0, 3);
    falloff.rangeLimited = 1;
    falloff.range = 6.0f;
    PathFollowDesc reversed = Path(0, 3);
    reversed.reversed = 1;
    // Only the flag is set: the chain itself still ends at (10, 10, 12), away from its start at
    // (0, 0, 2).
    PathFollowDesc pastEnds = Path(0, 3);
    pastEnds.closed = 1;
    PathFollowDesc boosted = Path(0, 3);
    boosted.speedBoostPct = 50.0f;
    boosted.speedBoostVarPct = 30.0f;
    // Apart from the first and last entries, each case turns on one feature of the same chain, so
    // a mismatch points to that feature. The last has several descriptors at once, including one
    // with no segments.
    return {{"Plain", {Path(0, 3)}},
            {"Stiff", {stiff}},
            {"SwirlReversed", {swirlReversed}},
            {"SwirlAlternating", {swirlAlternating}},
            {"Falloff", {falloff}},
            {"Reversed", {reversed}},
            {"PastEnds", {pastEnds}},
            {"SpeedBoost", {boosted}},
            {"TwoPathsAndAnEmptyOne", {Path(0, 3), Path(3, 1), Path(2, 0)}}};
}

class PathFollowTwin : public ::testing::TestWithParam<PathCase> {
protected:
    ScopedDevice device_;
};

TEST_P(PathFollowTwin, AddsExactlyWhatTheCpuAdds) {
    const PathCase& c = GetParam();
    constexpr float kDt = 1.0f / 90.0f, kGravity = 981.0f;
    // Already of unit length (0.36 + 0.64 = 1), so direction * kGravity has the magnitude of
    // gravity.
    const Vec3 direction(0.0f, 0.6f, -0.8f);
    // The cube from -6 to 26 encloses both the chain and the separate segment with room around
    // them, so particles near, far from and beyond the ends are all possible.
    std::vector<Particle> particles = ScatteredParticles(700, -6.0f, 26.0f, 7u);
    particles[5].position.x = std::nanf("");  // a dead particle stays as it is
    BackendOnDevice backend(4, 4, 4, 1.0f);
    UploadParticles(*backend, particles);
    ASSERT_TRUE(GpuUploadPathFollow(*backend, c.descriptors, kPolyline));
    ASSERT_TRUE(
        GpuApplyPathFollow(*backend, int32_t(c.descriptors.size()), kDt, kGravity, direction));
    const std::vector<Particle> device = backend.Particles();
    for (size_t i = 0; i < particles.size(); ++i) {
        const Particle& p = particles[i];
        Vec3 expected = p.velocity;
        // The CPU function is not called for the dead particle; its velocity must come back with
        // the very bits that were uploaded.
        if (i != 5) {
            expected += PathFollowForce(p.position, p.velocity, uint32_t(i), c.descriptors,
                                        kPolyline, direction * kGravity) *
                        kDt;
        }
        // Bit equality only holds if both sides do the same float operations in the same order, so
        // a rearranged formula in either one can fail here. The particle's index is also an input
        // to the force, so it must mean the same particle on both sides.
        ASSERT_TRUE(SameBits(device[i].velocity, expected)) << "particle " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, PathFollowTwin, ::testing::ValuesIn(PathCases()),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, which is why the case names are run
                             // together.
                             return std::string(info.param.name);
                         });

TEST(GpuPathFollow, AParticleJustPastTheLastSegmentFeelsNothing) {
    ScopedDevice device;
    BackendOnDevice backend(4, 4, 4, 1.0f);
    // The last segment ends at (10, 10, 12) heading along +z, so this particle is 0.4 past the end
    // and 0.5 to the side.
    const Particle past = ParticleAt(Vec3(10.5f, 10.0f, 12.4f), Vec3(1.0f, 2.0f, 3.0f));
    UploadParticles(*backend, {past});
    ASSERT_TRUE(GpuUploadPathFollow(*backend, {Path(0, 3)}, kPolyline));
    ASSERT_TRUE(GpuApplyPathFollow(*backend, 1, 0.1f, 981.0f, Vec3(0, 0, -1)));
    EXPECT_EQ(backend.Particles()[0].velocity, past.velocity);
}

TEST(GpuPathFollow, DescriptorsReachingPastTheSegmentsAreRefused) {
    ScopedDevice device;
    BackendOnDevice backend(4, 4, 4, 1.0f);
    // Segments 2, 3 and 4 are asked for, but the polyline has only 0 to 3.
    EXPECT_FALSE(GpuUploadPathFollow(*backend, {Path(2, 3)}, kPolyline));
    EXPECT_FALSE(GpuUploadPathFollow(*backend, {Path(-1, 2)}, kPolyline));
    // An empty range is accepted even when its first index lies past the end, because it reads no
    // segment.
    EXPECT_TRUE(GpuUploadPathFollow(*backend, {Path(3, 1), Path(7, 0)}, kPolyline));
}

// ---- Force field: the device adds exactly what the CPU pass adds ----

ForceFieldGrid Lattice(Vec3 origin, float cell, int32_t nx, int32_t ny, int32_t nz, uint32_t seed) {
    ForceFieldGrid grid;
    grid.origin = origin;
    grid.cell = cell;
    grid.nx = nx;
    grid.ny = ny;
    grid.nz = nz;
    Scatter scatter(seed);
    // One random vector is stored per node, not per cell: 6 x 5 x 4 nodes give 120 values.
    for (int32_t n = 0; n < nx * ny * nz; ++n) {
        grid.values.push_back(scatter.NextVec(-500.0f, 500.0f));
    }
    return grid;
}

struct FieldCase {
    const char* name;
    ForceFieldGrid previous;  // set first, so the pass blends from it when it matches
    ForceFieldGrid current;
    int32_t substep;
};
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FieldCase> FieldCases() {
    // The origin is off the whole numbers, so lattice nodes do not line up with the solver's
    // cells.
    const Vec3 o(-0.3f, 0.2f, 0.1f);
    return {
        {"BlendedFromThePreviousFrame", Lattice(o, 1.3f, 6, 5, 4, 1), Lattice(o, 1.3f, 6, 5, 4, 2),
         1},
        {"PreviousOnAnotherLattice", Lattice(o, 1.1f, 6, 5, 4, 3), Lattice(o, 1.3f, 6, 5, 4, 4), 2},
        {"TwoNodesAlongEveryAxis", Lattice(o, 3.0f, 2, 2, 2, 5), Lattice(o, 7.0f, 2, 2, 2, 6), 0},
    };
}

// Runs the CPU and the device pass for one pair of lattices at a given substep.
class ForceFieldTwin : public ::testing::TestWithParam<FieldCase> {
protected:
    ScopedDevice device_;
};

TEST_P(ForceFieldTwin, AddsExactlyWhatTheCpuAdds) {
    const FieldCase& c = GetParam();
    constexpr int32_t kSubsteps = 3;
    constexpr float kDt = 1.0f / 75.0f;
    LiquidSolver solver;
    ASSERT_TRUE(solver.Init(testing::GridSettings(6, 5, 4, 1.0f)));
    // Some particles lie beyond the lattice, so the clamping is compared too.
    solver.particles = ScatteredParticles(500, -4.0f, 12.0f, 11u);
    // The order matters: setting the second field makes the first one the previous field, and both
    // are then handed to the device.
    solver.SetForceField(ForceFieldGrid(c.previous));
    solver.SetForceField(ForceFieldGrid(c.current));

    BackendOnDevice backend(6, 5, 4, 1.0f, solver.origin);
    // The CPU pass further down changes solver.particles in place, so the upload has to come
    // first. Otherwise the device would add the force a second time.
    UploadParticles(*backend, solver.particles);
    ForceFieldLattice lattice;
    ASSERT_TRUE(
        GpuUploadForceField(*backend, &solver.forceFieldPrev, solver.forceFieldCur, lattice));
    // The blend is taken at the middle of the substep: with three substeps, substep 0 gives 1/6,
    // substep 1 gives 0.5 and substep 2 gives 5/6.
    const float blend = (float(c.substep) + 0.5f) / float(kSubsteps);
    ASSERT_TRUE(GpuApplyForceField(*backend, lattice, blend, kDt));
    solver.ApplyForceFieldPass(kDt, c.substep, kSubsteps);

    const std::vector<Particle> device = backend.Particles();
    for (size_t i = 0; i < device.size(); ++i) {
        ASSERT_TRUE(SameBits(device[i].velocity, solver.particles[i].velocity)) << "particle " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lattices, ForceFieldTwin, ::testing::ValuesIn(FieldCases()),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(GpuForceField, AnInvalidFieldIsNotUploaded) {
    ScopedDevice device;
    BackendOnDevice backend(4, 4, 4, 1.0f);
    // A single node along z leaves no cell to interpolate across, so at least two nodes are needed
    // on each axis.
    ForceFieldGrid flat = Lattice(Vec3(), 1.0f, 4, 4, 1, 1);
    ForceFieldLattice lattice;
    EXPECT_FALSE(GpuUploadForceField(*backend, nullptr, flat, lattice));
    // A refused upload must leave the lattice description empty.
    EXPECT_EQ(lattice.nx, 0);
}

// ---- Surface tension ----

struct TensionScene {
    float dt = 1.0f / 60.0f;
    float gravity = 981.0f;
    float surfaceTension = 1.0f;
    float viscosity = 0.0f;
};

// Each call builds a fresh backend, so nothing carries over between runs. The caller must keep a
// device alive, which the fixture below does.
std::vector<Particle> ApplyTension(const std::vector<Particle>& particles,
                                   const TensionScene& scene) {
    BackendOnDevice backend(6, 6, 6, 1.0f);
    UploadParticles(*backend, particles);
    SurfaceTensionParams params;
    params.dt = scene.dt;
    params.gravity = scene.gravity;
    params.surfaceTension = scene.surfaceTension;
    params.viscosity = scene.viscosity;
    // A fatal ASSERT returns without a value and so cannot be used in a function that returns one;
    // the same holds for the lambda in the look-back test.
    EXPECT_TRUE(GpuApplySurfaceTension(*backend, params));
    return backend.Particles();
}

class GpuSurfaceTension : public ::testing::Test {
protected:
    ScopedDevice device_;
};

TEST_F(GpuSurfaceTension, WithoutNeighboursWithinTwoCellsNothingChanges) {
    // The two are 2.1 cells apart, just beyond the reach of 2.
    const std::vector<Particle> particles = {ParticleAt(Vec3(1.5f, 1.5f, 1.5f), Vec3(30, 0, 0)),
                                             ParticleAt(Vec3(3.6f, 1.5f, 1.5f), Vec3(0, 9, 0))};
    const std::vector<Particle> after = ApplyTension(particles, TensionScene());
    EXPECT_EQ(after[0].velocity, particles[0].velocity);
    EXPECT_EQ(after[1].velocity, particles[1].velocity);
}

TEST_F(GpuSurfaceTension, ARestingParticleIsSmoothedButFeelsNoTension) {
    const Vec3 neighbourVelocity(0.0f, 12.0f, 0.0f);
    const std::vector<Particle> particles = {ParticleAt(Vec3(1.5f, 1.5f, 1.5f)),
                                             ParticleAt(Vec3(2.5f, 1.5f, 1.5f), neighbourVelocity)};
    const TensionScene scene;
    const std::vector<Particle> after = ApplyTension(particles, scene);
    // One neighbour at q = 0.5: V = 0.5 v, W = 0.5, c = 0.04 x st x dt x 60.
    const float c = 0.04f * scene.surfaceTension * scene.dt * 60.0f;
    // With the default scene c is 0.04, so the expected velocity is 0.5 x 12 x 0.04 = 0.24.
    EXPECT_FLOAT_EQ(after[0].velocity.y, 0.5f * 12.0f * c);
    // The neighbour lies along +x, so any tension would show up in this component.
    EXPECT_EQ(after[0].velocity.x, 0.0f);
    EXPECT_EQ(after[0].velocity.z, 0.0f);
}

// With full viscosity the tension fades with the neighbour count from 8 to
// 18, so a crowd beyond 16 would pull less than 16 if it were all seen
// (gravity is low enough that no change reaches the 0.35 dx cap).
TEST_F(GpuSurfaceTension, ACellShowsAtMostSixteenOfItsParticles) {
    TensionScene scene;
    scene.viscosity = 1.0f;
    scene.gravity = 9.81f;
    auto pullWithCrowd = [&](int crowd) {
        std::vector<Particle> particles = {ParticleAt(Vec3(1.5f, 1.5f, 1.5f), Vec3(0, 0, 30))};
        for (int n = 0; n < crowd; ++n) {
            // The crowd shares one position, a different cell from the first particle's and 1.1
            // away from it. Which sixteen are seen therefore makes no difference.
            particles.push_back(ParticleAt(Vec3(2.6f, 1.5f, 1.5f)));
        }
        return ApplyTension(particles, scene)[0].velocity;
    };
    const Vec3 sixteen = pullWithCrowd(16);
    EXPECT_EQ(pullWithCrowd(20), sixteen);
    EXPECT_EQ(pullWithCrowd(40), sixteen);
    // Guards against an empty test: if the pull did not depend on the count at all, the two checks
    // above would pass without a cap.
    EXPECT_FALSE(pullWithCrowd(12) == sixteen);
}

TEST_F(GpuSurfaceTension, NeighboursAreReadBeforeAnyoneChanges) {
    // A symmetric pair must stay symmetric: each sees the other's old velocity.
    const std::vector<Particle> particles = {ParticleAt(Vec3(2.2f, 2.5f, 2.5f), Vec3(10, 0, 0)),
                                             ParticleAt(Vec3(2.8f, 2.5f, 2.5f), Vec3(-10, 0, 0))};
    // Were velocities updated in place, the second particle would react to the first one's new
    // velocity and the pair would stop mirroring each other. The second check rules out a pass
    // that did nothing.
    const std::vector<Particle> after = ApplyTension(particles, TensionScene());
    EXPECT_FLOAT_EQ(after[0].velocity.x, -after[1].velocity.x);
    EXPECT_NE(after[0].velocity.x, 10.0f);
}

// ---- Pins ----

PinVolume Pin(Vec3 centre, Vec3 half, Vec3 velocity, bool sphere, Vec3 displacement = Vec3()) {
    // A sphere takes its radius from half.x; the test below leaves the other two components at
    // zero.
    PinVolume pin;
    pin.centre = centre;
    pin.halfSize = half;
    pin.velocity = velocity;
    pin.sphere = sphere ? 1 : 0;
    pin.displacement = displacement;
    return pin;
}

TEST(GpuPins, TheFirstVolumeHoldingACellSetsItsVelocity) {
    ScopedDevice device;
    BackendOnDevice backend(8, 8, 8, 1.0f);
    // A sphere of radius 1 at (2, 2, 2) holds the eight cells around it; a
    // box over the same place comes second and so only claims the rest.
    const std::vector<PinVolume> pins = {
        Pin(Vec3(2, 2, 2), Vec3(1, 0, 0), Vec3(1, 0, 0), true),
        Pin(Vec3(2, 2, 2), Vec3(1.6f, 1.6f, 0.6f), Vec3(0, 2, 0), false)};
    // The order of the list is the priority. The sphere reaches the centres at 1.5 and 2.5
    // (distance 0.87) but not those at 0.5 or 3.5. The box spans 0.4 to 3.6 in x and y and 1.4 to
    // 2.6 in z, so it holds 4 x 4 x 2 centres.
    ASSERT_TRUE(GpuUploadPinVolumes(*backend, pins));
    ASSERT_TRUE(GpuMarkPins(*backend, 2, 0.0f));
    const std::vector<uint8_t> flags = Download(backend->pinFlags, backend->cellCount);
    const std::vector<Vec3> velocities = Download(backend->pinVel, backend->cellCount);
    auto cell = [](int i, int j, int k) { return size_t(i + 8 * (j + 8 * k)); };
    EXPECT_EQ(flags[cell(1, 1, 1)], 1);
    EXPECT_EQ(velocities[cell(1, 2, 1)], Vec3(1, 0, 0));
    // Its centre at x = 0.5 is 1.5 or more from the sphere's centre, so the second volume sets the
    // velocity.
    EXPECT_EQ(velocities[cell(0, 2, 1)], Vec3(0, 2, 0));  // box only
    EXPECT_EQ(flags[cell(0, 0, 1)], 1);
    EXPECT_EQ(flags[cell(1, 1, 3)], 0);
    size_t pinned = 0;
    // Flags are 0 or 1, so their sum is the number of pinned cells.
    for (uint8_t flag : flags) {
        pinned += flag;
    }
    EXPECT_EQ(pinned, 32u);  // the box's 4 x 4 x 2 cells hold the sphere's 8
}

TEST(GpuPins, LookBackMovesEachVolumeAlongItsDisplacement) {
    ScopedDevice device;
    BackendOnDevice backend(8, 8, 8, 1.0f);
    // Velocity and displacement differ on purpose of the check: half of the displacement moves the
    // box by 2 cells, while half of the velocity would move it by 1.5 and catch only 4 cell
    // centres.
    const PinVolume moving =
        Pin(Vec3(6, 2, 2), Vec3(0.6f, 0.6f, 0.6f), Vec3(3, 0, 0), false, Vec3(4, 0, 0));
    ASSERT_TRUE(GpuUploadPinVolumes(*backend, {moving}));
    auto pinnedCells = [&](float lookBack) {
        EXPECT_TRUE(GpuMarkPins(*backend, 1, lookBack));
        std::vector<size_t> cells;
        const std::vector<uint8_t> flags = Download(backend->pinFlags, backend->cellCount);
        for (size_t c = 0; c < flags.size(); ++c) {
            if (flags[c] != 0) {
                cells.push_back(c);
            }
        }
        return cells;
    };
    const std::vector<size_t> now = pinnedCells(0.0f);
    // The second marking must replace the first. If the old flags stayed, 16 cells would be found
    // instead of 8.
    const std::vector<size_t> halfway = pinnedCells(0.5f);
    ASSERT_EQ(now.size(), 8u);
    ASSERT_EQ(halfway.size(), 8u);
    for (size_t n = 0; n < now.size(); ++n) {
        // Cells are collected in rising index order and x varies fastest, so the n-th entries
        // correspond and a step of one cell along x is a difference of 1.
        EXPECT_EQ(now[n] - halfway[n], 2u);  // two cells back along x
    }
}

TEST(GpuPins, OnlyAliveParticlesInsidePinnedCellsTakeThePinVelocity) {
    ScopedDevice device;
    BackendOnDevice backend(4, 4, 4, 1.0f);
    // The box reaches from -0.1 to 1.1 on each axis and so holds only the centre of cell (0, 0,
    // 0).
    ASSERT_TRUE(GpuUploadPinVolumes(
        *backend, {Pin(Vec3(0.5f, 0.5f, 0.5f), Vec3(0.6f, 0.6f, 0.6f), Vec3(0, 0, 7), false)}));
    ASSERT_TRUE(GpuMarkPins(*backend, 1, 0.0f));
    Particle dead = ParticleAt(Vec3(0.5f, 0.5f, 0.5f), Vec3(1, 1, 1));
    dead.position.x = std::nanf("");
    // The second particle has x = -0.4. Truncating toward zero would place it in the pinned cell
    // just as clamping would, so the cell index must be floored or the range checked first. The
    // dead one fails on its NaN x alone, as its y and z lie within the pinned cell.
    const std::vector<Particle> particles = {
        ParticleAt(Vec3(0.4f, 0.6f, 0.5f), Vec3(1, 1, 1)),   // pinned cell
        ParticleAt(Vec3(-0.4f, 0.6f, 0.5f), Vec3(1, 1, 1)),  // outside; clamped it would be
        ParticleAt(Vec3(2.5f, 2.5f, 2.5f), Vec3(1, 1, 1)), dead};
    UploadParticles(*backend, particles);
    ASSERT_TRUE(GpuPinParticles(*backend));
    const std::vector<Particle> after = backend.Particles();
    EXPECT_EQ(after[0].velocity, Vec3(0, 0, 7));
    EXPECT_EQ(after[1].velocity, Vec3(1, 1, 1));
    EXPECT_EQ(after[2].velocity, Vec3(1, 1, 1));
    EXPECT_EQ(after[3].velocity, Vec3(1, 1, 1));
}

}  // namespace
}  // namespace df
