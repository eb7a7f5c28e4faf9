// The contact pass against a brute-force nearest-distance oracle, its falloff
// at worked distances, and the frame job over cache files.

#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "effects/WetContactPass.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"

namespace {

using df::Vec3;

// The answer by definition: the nearest point of all, through the one falloff.
std::vector<uint8_t> OracleWetness(const std::vector<Vec3>& points,
                                   const std::vector<Vec3>& vertices, float contact, float soft) {
    const float reach = contact + soft;
    std::vector<uint8_t> out(vertices.size(), 0);
    // Written as a negation so that a NaN reach also ends here, with every vertex dry.
    if (!(reach > 1e-6f))
        return out;
    for (size_t i = 0; i < vertices.size(); ++i) {
        // Starting at the squared reach caps the search: a vertex with no point nearer gets the
        // falloff's value at the reach, which is 0. Distances stay squared throughout, as
        // WetnessByte takes them.
        float best = reach * reach;
        for (const Vec3& p : points) {
            const float dx = p.x - vertices[i].x, dy = p.y - vertices[i].y,
                        dz = p.z - vertices[i].z;
            best = std::min(best, dx * dx + dy * dy + dz * dz);
        }
        out[i] = df::WetnessByte(best, contact, soft);
    }
    return out;
}

// The result points into `vertices` without owning them, so the vector must outlive it and must
// not be resized while it is in use.
df::WetMeshInput MeshOf(const std::vector<Vec3>& vertices, float contact, float soft) {
    df::WetMeshInput mesh;
    mesh.vertices = vertices.data();
    mesh.vertexCount = vertices.size();
    mesh.box = df::BoxOfFinitePoints(vertices.data(), vertices.size());
    mesh.contact = contact;
    mesh.soft = soft;
    return mesh;
}

// Holds a bare pointer as well, so `points` must stay alive and unchanged during the pass.
df::WetContactSource SourceOf(const std::vector<Vec3>& points) {
    df::WetContactSource source;
    source.liquid = points.data();
    source.liquidCount = points.size();
    return source;
}

struct Fixture {
    const char* name;
    Vec3 centre;   // where the mesh and the points lie
    float spread;  // half-size of the region
    float contact;
    float soft;
    bool onLattice;  // vertices and points on a lattice of the reach
};
void PrintTo(const Fixture& c, std::ostream* os) {
    *os << c.name;
}

class ContactPassOracle : public ::testing::TestWithParam<Fixture> {};

// Compares the pass byte for byte with the oracle, which visits every pair and so cannot miss a
// neighbour. Both go through WetnessByte, so a difference points to the neighbour search rather
// than to the falloff.
TEST_P(ContactPassOracle, MatchesTheNearestPointOfAll) {
    const Fixture& f = GetParam();
    // The fixed seed gives the same layout on each run, so a failing vertex index can be looked up
    // again.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> offset(-f.spread, f.spread);
    const float reach = f.contact + f.soft;
    // Draws one position: on the lattice a whole number of reaches from the centre per axis,
    // otherwise anywhere in the cube of half-size `spread`.
    auto place = [&](int latticeSteps) {
        if (f.onLattice) {
            std::uniform_int_distribution<int> step(-latticeSteps, latticeSteps);
            return Vec3(f.centre.x + step(random) * reach, f.centre.y + step(random) * reach,
                        f.centre.z + step(random) * reach);
        }
        return Vec3(f.centre.x + offset(random), f.centre.y + offset(random),
                    f.centre.z + offset(random));
    };
    // Lattice steps that fit into the spread: 8 / (0.75 + 0.25) gives 8. The inner bound avoids a
    // division by zero and the outer one keeps at least one step each way.
    const int steps = std::max(1, int(f.spread / std::max(reach, 1e-3f)));
    std::vector<Vec3> vertices(700), points(900);
    for (Vec3& v : vertices)
        v = place(steps);
    for (Vec3& p : points)
        p = place(steps);
    // Points at exactly the contact distance and exactly the reach from
    // some vertices, along each axis.
    for (int i = 0; i < 30; ++i) {
        // Takes vertices 0, 7, 14 up to 203. Odd rounds use the contact distance and even ones the
        // reach, while `i % 3` picks the axis, so six rounds in a row cover every pairing of
        // distance and axis.
        const Vec3 v = vertices[i * 7];
        const float d = (i % 2) ? f.contact : reach;
        points.push_back(i % 3 == 0   ? Vec3(v.x + d, v.y, v.z)
                         : i % 3 == 1 ? Vec3(v.x, v.y - d, v.z)
                                      : Vec3(v.x, v.y, v.z + d));
    }

    std::vector<uint8_t> serial;
    const bool touched =
        df::ComputeWetness(SourceOf(points), MeshOf(vertices, f.contact, f.soft), false, serial);
    const std::vector<uint8_t> expected = OracleWetness(points, vertices, f.contact, f.soft);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the same
    // number.
    ASSERT_EQ(serial.size(), expected.size());
    int wet = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Cast to int so that a failure prints numbers; a uint8_t would be printed as a character.
        EXPECT_EQ(int(serial[i]), int(expected[i])) << "vertex " << i;
        wet += expected[i] != 0;
    }
    // The return value has to agree with the bytes: true exactly when at least one vertex is not
    // zero.
    EXPECT_EQ(touched, wet > 0);
    // Guards against a layout where everything is dry and the comparison proves little. In the
    // widest fixture, 900 random points in a cube 120000 across will hardly come within 0.02 of a
    // vertex, so the points placed on purpose supply the wet ones.
    EXPECT_GT(wet, 0) << "the fixture should wet something";
}

INSTANTIATE_TEST_SUITE_P(
    RandomFixtures, ContactPassOracle,
    ::testing::Values(
        Fixture{"NearOrigin", {0.f, 0.f, 0.f}, 6.f, 1.f, 0.5f, false},
        Fixture{"NegativeCoordinates", {-130.f, -47.f, -9.f}, 5.f, 0.7f, 0.6f, false},
        Fixture{"HardEdge", {-3.f, 2.f, -8.f}, 4.f, 0.9f, 0.f, false},
        Fixture{"SoftOnly", {1.f, -2.f, 3.f}, 3.f, 0.f, 0.8f, false},
        Fixture{"PointsOnCellBoundaries", {-4.f, -4.f, -4.f}, 8.f, 0.75f, 0.25f, true},
        // Far from the origin: cell numbers from the origin would overflow
        // their 21 key bits (3e6 cells of edge 1).
        Fixture{"FarFromTheOrigin", {3.0e6f, -3.0e6f, 2.5e6f}, 40.f, 0.75f, 0.25f, true},
        // A search box far wider than 2^21 reaches.
        Fixture{"ExtentBeyondTheKeyBits", {0.f, 0.f, 0.f}, 60000.f, 0.01f, 0.01f, false}),
    [](const ::testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

TEST(ContactPass, WideSpreadStillFindsNeighbours) {
    // Two vertices a reach apart at opposite ends of a box 2^22 reaches wide.
    std::vector<Vec3> vertices = {{-2.0e6f, 0.f, 0.f}, {2.0e6f, 0.f, 0.f}};
    // The points lie 0.5 and 0.75 from their vertices, both inside the contact distance of 1, so
    // each gives 255. Near 2e6 floats are 0.125 apart, which keeps the offset of 0.5 exact.
    std::vector<Vec3> points = {{-2.0e6f + 0.5f, 0.f, 0.f}, {2.0e6f, 0.f, 0.75f}};
    std::vector<uint8_t> wetness;
    ASSERT_TRUE(df::ComputeWetness(SourceOf(points), MeshOf(vertices, 1.f, 0.f), false, wetness));
    EXPECT_EQ(wetness, (std::vector<uint8_t>{255, 255}));
}

TEST(ContactPass, SerialAndParallelAgreeAt4096Vertices) {
    std::mt19937 random(99);
    std::uniform_real_distribution<float> coordinate(-20.f, 20.f);
    std::vector<Vec3> vertices(4096), points(20000);
    for (Vec3& v : vertices)
        v = {coordinate(random), coordinate(random), 0.f};
    // Points fill a slab of 40 x 40 x 4 around the flat mesh, about 3 per unit of volume. Within
    // the reach of 0.7 that makes some 4.5 points for a vertex away from the border, so the two
    // runs have many candidates to agree on.
    for (Vec3& p : points)
        p = {coordinate(random), coordinate(random), coordinate(random) * 0.1f};
    const df::WetMeshInput mesh = MeshOf(vertices, 0.3f, 0.4f);
    std::vector<uint8_t> serial, parallel;
    const bool serialTouched = df::ComputeWetness(SourceOf(points), mesh, false, serial);
    // Writes to a vector of its own, so the bytes compared below cannot be left over from the
    // serial run.
    const bool parallelTouched = df::ComputeWetness(SourceOf(points), mesh, true, parallel);
    EXPECT_TRUE(serialTouched);
    EXPECT_EQ(serialTouched, parallelTouched);
    EXPECT_EQ(serial, parallel);
}

struct FalloffCase {
    const char* name;
    float contact;
    float soft;
    float distance;
    int expected;
};
void PrintTo(const FalloffCase& c, std::ostream* os) {
    *os << c.name;
}

class ContactFalloff : public ::testing::TestWithParam<FalloffCase> {};

TEST_P(ContactFalloff, GivesTheWorkedByte) {
    const FalloffCase& c = GetParam();
    std::vector<Vec3> vertices = {{-2.f, 0.5f, 1.f}};
    // One point, moved along x only, so the distance is exactly the case's value; the distances
    // are binary fractions and lose nothing when -2 is added.
    std::vector<Vec3> points = {{-2.f + c.distance, 0.5f, 1.f}};
    std::vector<uint8_t> wetness;
    const bool touched =
        df::ComputeWetness(SourceOf(points), MeshOf(vertices, c.contact, c.soft), false, wetness);
    ASSERT_EQ(wetness.size(), 1u);
    EXPECT_EQ(int(wetness[0]), c.expected);
    EXPECT_EQ(touched, c.expected != 0);
}

// Halfway through the soft zone the wetness is 0.5, and 0.5 x 255 = 127.5 becomes 128. The contact
// distance itself is still fully wet when a soft zone follows. With no soft zone it is also the
// reach, where wetness is 0, so HardEdgeAtContact gives 0 at the same distance. With no reach at
// all even distance 0 stays dry.
INSTANTIATE_TEST_SUITE_P(WorkedDistances, ContactFalloff,
                         ::testing::Values(FalloffCase{"InsideContact", 1.f, 1.f, 0.5f, 255},
                                           FalloffCase{"AtContact", 1.f, 1.f, 1.f, 255},
                                           FalloffCase{"HalfwayThroughSoft", 1.f, 1.f, 1.5f, 128},
                                           FalloffCase{"AtReach", 1.f, 1.f, 2.f, 0},
                                           FalloffCase{"BeyondReach", 1.f, 1.f, 2.5f, 0},
                                           FalloffCase{"HardEdgeInside", 1.f, 0.f, 0.875f, 255},
                                           FalloffCase{"HardEdgeAtContact", 1.f, 0.f, 1.f, 0},
                                           FalloffCase{"NoReach", 0.f, 0.f, 0.f, 0}),
                         [](const ::testing::TestParamInfo<FalloffCase>& info) {
                             // GoogleTest builds the test name from this, so case names must be
                             // unique and hold just letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// Frame jobs over cache files.
class WetFrameJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder, so tests running at the same time in separate
        // processes do not delete each other's files.
        folder_ =
            std::filesystem::temp_directory_path() /
            ("ondrix_wet_job_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    df::FilePath Write(const char* name, const df::FrameData& frame) {
        const df::FilePath path = df::NativeFilePath::Of(folder_ / name);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a path.
        EXPECT_TRUE(df::WriteCacheFrame(path, frame));
        return path;
    }
    std::filesystem::path folder_;
    // Ten units apart, far more than the reaches used here (at most 1.5), so one particle can wet
    // only one of them.
    std::vector<Vec3> vertices_ = {{0.f, 0.f, 0.f}, {10.f, 0.f, 0.f}};
};

TEST_F(WetFrameJobTest, WhitewaterWetsOnlyWhenAsked) {
    df::FrameData frame;
    df::WhitewaterParticle spray;
    spray.position = {10.f, 0.f, 0.2f};
    frame.whitewater.push_back(spray);
    df::WetFrameEntry entry;
    df::WetFrameJob job;
    job.entry = &entry;
    job.key = 7;
    job.path = Write("spray_0001.qkc", frame);
    const df::WetMeshInput mesh = MeshOf(vertices_, 1.f, 0.5f);

    // Without whitewater the file offers nothing to touch the mesh; the entry still takes the
    // job's key but holds no bytes.
    df::RunWetFrameJob(job, mesh, false, false);
    EXPECT_EQ(entry.key, 7u);
    EXPECT_FALSE(entry.touched);
    EXPECT_EQ(df::HeldBytes(entry), 0u);

    // Runs again with the key the entry already has and still gets a new result: the job always
    // computes, so a caller that wants to reuse an entry must compare keys itself.
    df::RunWetFrameJob(job, mesh, true, false);
    EXPECT_TRUE(entry.touched);
    EXPECT_EQ(entry.wetness, (std::vector<uint8_t>{0, 255}));
}

TEST_F(WetFrameJobTest, TransformMovesParticlesIntoTheMeshSpace) {
    df::FrameData frame;
    frame.particlePositions = {{0.f, 0.f, 0.f}};
    df::WetFrameEntry entry;
    df::WetFrameJob job;
    job.entry = &entry;
    job.path = Write("liquid_0002.qkc", frame);
    // Row 3 is the translation. The particle goes from the origin to (10, 0, 0.5), which is 0.5
    // from the second vertex and about 10 from the first; untransformed, it would wet the first
    // instead.
    job.transform.row[3] = {10.f, 0.f, 0.5f};
    df::RunWetFrameJob(job, MeshOf(vertices_, 1.f, 0.f), false, false);
    EXPECT_EQ(entry.wetness, (std::vector<uint8_t>{0, 255}));
}

TEST_F(WetFrameJobTest, AnUnreadableOrMissingFileLeavesAnEntryThatHoldsNothing) {
    df::FrameData frame;
    frame.particlePositions = {{0.f, 0.f, 0.f}};
    df::WetFrameEntry entry;
    df::WetFrameJob job;
    job.entry = &entry;
    job.key = 1;
    job.path = Write("liquid_0003.qkc", frame);
    df::RunWetFrameJob(job, MeshOf(vertices_, 1.f, 0.f), false, false);
    // The entry has to be filled first, or the loop below could not show that a failed read clears
    // old contacts.
    ASSERT_TRUE(entry.touched);
    ASSERT_GT(df::HeldBytes(entry), 0u);

    // Two ways to have no data: a file that is not a cache, and an empty path, for which there is
    // nothing to write.
    for (const df::FilePath& path :
         {df::NativeFilePath::Of(folder_ / "garbage_0004.qkc"), df::FilePath()}) {
        if (!path.Empty())
            std::ofstream(path.Native()) << "not a cache file";
        // A new key per round shows that the entry takes over the key even when the read fails.
        job.key += 1;
        job.path = path;
        df::RunWetFrameJob(job, MeshOf(vertices_, 1.f, 0.f), false, false);
        EXPECT_EQ(entry.key, job.key);
        EXPECT_FALSE(entry.touched);
        EXPECT_TRUE(entry.wetness.empty());
        EXPECT_EQ(df::HeldBytes(entry), 0u) << "an untouched entry frees its capacity";
    }
}

}  // namespace
