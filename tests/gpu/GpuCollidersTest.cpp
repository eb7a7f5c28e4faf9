/*
 * Checks the device voxelisation of collider triangles against a slow CPU reference. A test passes
 * walls and triangles to GpuVoxelizeColliders, Read copies the per-cell arrays back from the
 * emulated device, and BruteForce computes the same VoxelResult by testing each cell against each
 * triangle. The comparison is exact, floats included, so the reference has to use the same limits
 * and the same defaults as the device. The backend remembers its last inputs and skips repeated
 * work, which is why some tests clear that memory, count kernel launches or make a runtime call
 * fail between two runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "gpu/Colliders.h"
#include "gpu/GpuBackend.h"
#include "platform/cuda/EmulatedDevice.h"
#include "solver/CellTypes.h"
#include "solver/ClosestPoint.h"
#include "tests/gpu/DeviceCopies.h"

namespace df {
namespace {

using cuda_emulation::RuntimeCall;
using cuda_emulation::ScopedDevice;
using testing::Download;
using testing::Upload;

ColliderTri Triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 velocity = Vec3()) {
    ColliderTri t;
    t.a = a;
    t.b = b;
    t.c = c;
    t.velocity = velocity;
    return t;
}

// For non-negative floats the bit patterns, read as unsigned integers, sort in the same order as
// the values: 1.0f is 0x3F800000 and 1.5f is 0x3FC00000. The nearest-triangle key depends on this.
uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// What the voxeliser leaves on the device, per cell, with each list as a set.
struct VoxelResult {
    std::vector<uint8_t> flags;
    std::vector<float> distance;
    std::vector<uint64_t> key;
    std::vector<Vec3> velocity;
    std::vector<std::set<uint32_t>> lists;
    uint32_t total = 0;

    bool operator==(const VoxelResult&) const = default;
};

VoxelResult Read(const GpuBackend& b) {
    VoxelResult r;
    r.flags = Download(b.colliderCellType, b.cellCount);
    r.distance = Download(b.colliderDist, b.cellCount);
    r.key = Download(b.nearestTriKey, b.cellCount);
    r.velocity = Download(b.colliderVel, b.cellCount);
    // There is one offset more than there are cells, so a cell's list is the range from its own
    // offset to the next one, and the last offset is the total. Offsets {0, 2, 2, 5} mean two
    // entries, an empty list and three entries.
    const std::vector<uint32_t> offsets = Download(b.cellTriStart, b.cellCount + 1);
    r.total = offsets[b.cellCount];
    const std::vector<uint32_t> entries =
        r.total > 0 ? Download(b.cellTris, r.total) : std::vector<uint32_t>();
    r.lists.resize(b.cellCount);
    for (uint64_t c = 0; c < b.cellCount; ++c) {
        EXPECT_LE(offsets[c], offsets[c + 1]);
        // Sets drop the order within a list, which may differ between runs when blocks run on
        // several threads. They also drop duplicates, so the size check that follows is what
        // notices a repeated triangle.
        const std::set<uint32_t> list(entries.begin() + offsets[c],
                                      entries.begin() + offsets[c + 1]);
        EXPECT_EQ(list.size(), offsets[c + 1] - offsets[c]) << "a triangle listed twice";
        r.lists[c] = list;
    }
    return r;
}

// Every cell against every triangle, with the default tuning (solid within
// 0.52 cells of a triangle).
VoxelResult BruteForce(const GpuBackend& b, const ColliderWalls& walls,
                       const std::vector<ColliderTri>& tris) {
    VoxelResult r;
    // These are the values of a cell that no triangle reaches: air, a large distance, a key of all
    // ones and no velocity. The device must leave the same ones, because they are compared too.
    r.flags.assign(b.cellCount, kAirCell);
    r.distance.assign(b.cellCount, 1000000.0f);
    r.key.assign(b.cellCount, ~0ull);
    r.velocity.assign(b.cellCount, Vec3());
    r.lists.resize(b.cellCount);
    for (int32_t k = 0; k < b.nz; ++k) {
        for (int32_t j = 0; j < b.ny; ++j) {
            for (int32_t i = 0; i < b.nx; ++i) {
                // x runs fastest, then y, then z. In a 10 x 9 x 8 grid, cell (1, 2, 3) is 1 + 10 *
                // (2 + 9 * 3) = 291.
                const size_t c = size_t(i + b.nx * (j + b.ny * k));
                const Vec3 centre(b.origin.x + (float(i) + 0.5f) * b.dx,
                                  b.origin.y + (float(j) + 0.5f) * b.dx,
                                  b.origin.z + (float(k) + 0.5f) * b.dx);
                for (uint32_t t = 0; t < tris.size(); ++t) {
                    const ColliderTri& tri = tris[t];
                    const float d =
                        Length(centre - ClosestPointOnTriangle(centre, tri.a, tri.b, tri.c));
                    // The negated test also skips a NaN distance, which a plain "greater than"
                    // would let through. The limit itself is inside: with 0.5 cells, a distance of
                    // 0.75 still counts.
                    if (!(d <= 1.5f * b.dx)) {
                        continue;
                    }
                    r.distance[c] = std::min(r.distance[c], d);
                    // The distance bits fill the high half and the triangle index the low half, so
                    // the smallest key belongs to the nearest triangle, and to the lower index
                    // when distances tie. Triangle 2 at distance 0.5 gives 0x3F00000000000002.
                    r.key[c] = std::min<uint64_t>(r.key[c], uint64_t(Bits(d)) << 32 | t);
                    if (d <= 1.35f * b.dx) {
                        r.lists[c].insert(t);
                        r.total += 1;
                    }
                }
                // The velocity waits until the triangle loop is done, because only then is the key
                // that of the nearest triangle. Its low 32 bits are the index to look up.
                if (r.key[c] != ~0ull && r.distance[c] <= 1.35f * b.dx) {
                    r.velocity[c] = tris[r.key[c] & 0xFFFFFFFFu].velocity;
                }
                // Walls change the flag alone. A wall cell keeps the distance, key, list and
                // velocity that the triangles gave it, and without triangles it keeps the
                // defaults.
                const bool wall = (walls.closedX && (i == 0 || i == b.nx - 1)) ||
                                  (walls.closedY && (j == 0 || j == b.ny - 1)) ||
                                  (walls.closedBottom && k == 0) ||
                                  (walls.closedTop && k == b.nz - 1);
                if (wall || r.distance[c] <= 0.52f * b.dx) {
                    r.flags[c] = kSolidCell;
                }
            }
        }
    }
    return r;
}

// Holds a grid of 720 cells of size 0.5 and five awkward triangles, shared by the tests that need
// a full scene. Device memory is checked in TearDown, after the backend is destroyed and while
// device_ is still alive, so a leaked allocation fails the test that caused it.
class ColliderVoxels : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateGpuBackend(&backend_, 10, 9, 8, 0.5f, Vec3(0.1f, -0.3f, 0.2f)));
        walls_.closedX = true;
        walls_.closedBottom = true;
        // Crossing and touching triangles with distinct velocities, a sliver,
        // one of zero area, one reaching out of the grid, one by a wall.
        tris_ = {Triangle({0.4f, 0.2f, 0.9f}, {4.4f, 0.6f, 1.3f}, {1.0f, 3.7f, 2.4f}, {1, 0, 0}),
                 Triangle({2.0f, 1.0f, 0.3f}, {2.1f, 3.0f, 3.1f}, {2.2f, 1.1f, 3.0f}, {0, 2, 0}),
                 Triangle({1.0f, 1.0f, 1.0f}, {3.0f, 3.0f, 3.0f}, {2.0f, 2.0f, 2.0f}, {0, 0, 3}),
                 Triangle({3.0f, -2.0f, 1.5f}, {9.0f, 1.0f, 1.6f}, {4.0f, 2.0f, 6.0f}, {4, 4, 0}),
                 Triangle({0.2f, 0.0f, 0.3f}, {0.3f, 4.0f, 0.35f}, {0.25f, 2.0f, 3.5f}, {0, 5, 5})};
    }
    void TearDown() override {
        DestroyGpuBackend(&backend_);
        EXPECT_EQ(cuda_emulation::LiveDeviceBytes(), 0u);
    }

    ScopedDevice device_;
    GpuBackend* backend_ = nullptr;
    ColliderWalls walls_;
    std::vector<ColliderTri> tris_;
};

// Run with blocks in order and on several threads: the same flags,
// distances, keys and velocities, and the same lists as sets.
TEST_F(ColliderVoxels, MatchBruteForceWithBlocksInOrderOrOnThreads) {
    const VoxelResult expected = BruteForce(*backend_, walls_, tris_);
    // Makes sure the scene produces a fair number of list entries; otherwise the comparisons could
    // pass on nearly empty lists.
    ASSERT_GT(expected.total, 50u);
    for (bool parallel : {false, true}) {
        cuda_emulation::SetParallelBlocks(parallel);
        // Both passes use the same inputs. Without this line the second call could skip its work,
        // and Read would see the results of the first pass again.
        backend_->colliderHashValid = 0;
        ASSERT_TRUE(GpuVoxelizeColliders(*backend_, walls_, tris_));
        const VoxelResult result = Read(*backend_);
        EXPECT_EQ(result.flags, expected.flags) << parallel;
        EXPECT_EQ(result.distance, expected.distance) << parallel;
        EXPECT_EQ(result.key, expected.key) << parallel;
        EXPECT_EQ(result.velocity, expected.velocity) << parallel;
        EXPECT_EQ(result.lists, expected.lists) << parallel;
        EXPECT_EQ(result.total, expected.total);
        EXPECT_EQ(backend_->collidersPresent, 1);
        EXPECT_EQ(backend_->colliderTriCount, int32_t(tris_.size()));
    }
}

TEST_F(ColliderVoxels, WithoutTrianglesOnlyTheWallLayersAreSolid) {
    // The first call fills the arrays with triangle data, so the second has to clear it and not
    // merely add nothing.
    ASSERT_TRUE(GpuVoxelizeColliders(*backend_, walls_, tris_));
    ASSERT_TRUE(GpuVoxelizeColliders(*backend_, walls_, {}));
    EXPECT_EQ(Read(*backend_), BruteForce(*backend_, walls_, {}));
    EXPECT_EQ(backend_->collidersPresent, 0);
    EXPECT_EQ(backend_->colliderTriCount, 0);
}

TEST_F(ColliderVoxels, UnchangedInputsSkipTheWorkAndAnyChangeRedoesIt) {
    // Returns how many kernels a single call launched. Zero means that the call recognised its
    // inputs and left the arrays as they were.
    auto launches = [&](const ColliderWalls& walls, const std::vector<ColliderTri>& tris) {
        const int before = cuda_emulation::CallCount(RuntimeCall::kLaunch);
        EXPECT_TRUE(GpuVoxelizeColliders(*backend_, walls, tris));
        return cuda_emulation::CallCount(RuntimeCall::kLaunch) - before;
    };
    EXPECT_GT(launches(walls_, tris_), 0);
    EXPECT_EQ(launches(walls_, tris_), 0);
    std::vector<ColliderTri> moved = tris_;
    // A hundredth on one coordinate of one triangle must already count as a change.
    moved[2].c.z += 0.01f;
    EXPECT_GT(launches(walls_, moved), 0);
    EXPECT_EQ(Read(*backend_), BruteForce(*backend_, walls_, moved));
    ColliderWalls opened = walls_;
    opened.closedBottom = false;
    EXPECT_GT(launches(opened, moved), 0);
    EXPECT_EQ(launches(opened, moved), 0);

    // From here the hash is tested directly, without running kernels: adding 0.5 to one tuning
    // value at a time has to change it.
    TuningValues tuning = TuningTable::Defaults();
    const uint64_t base = ColliderVoxelHash(walls_, tuning, tris_);
    for (int index : {int(kThetaMin), int(kSolidSym), int(kTurbGain)}) {
        TuningValues changed = tuning;
        changed.values[size_t(index)] += 0.5f;
        EXPECT_NE(ColliderVoxelHash(walls_, changed, tris_), base) << index;
    }
    // The shape stays the same, but the cells store the velocity of their nearest triangle, so a
    // new velocity alone must also give a new hash.
    std::vector<ColliderTri> faster = tris_;
    faster[0].velocity.x = 2.0f;
    EXPECT_NE(ColliderVoxelHash(walls_, tuning, faster), base);
}

// A cell 1.5 cells from a triangle gets a distance and a key but no list
// entry or velocity; one 1.35 cells away gets all of them.
TEST(ColliderVoxelReach, ListReachIsNarrowerThanTheDistanceReach) {
    struct Case {
        float planeZ;
        float distance;
        bool listed;
    };
    // The centre lies at z 0.5, so the planes are 1.5, 1.35 and 1.6 cells away. The first two sit
    // exactly on the two limits and show that these are inclusive; the third is out of reach and
    // leaves the default distance.
    const Case cases[] = {{2.0f, 1.5f, false}, {1.85f, 1.35f, true}, {2.1f, 1000000.0f, false}};
    ScopedDevice device;
    for (const Case& c : cases) {
        GpuBackend* backend = nullptr;
        ASSERT_TRUE(CreateGpuBackend(&backend, 4, 4, 4, 1.0f, Vec3()));
        const std::vector<ColliderTri> plane = {
            Triangle({-5, -5, c.planeZ}, {9, -5, c.planeZ}, {-5, 9, c.planeZ}, {0, 0, 7})};
        ASSERT_TRUE(GpuVoxelizeColliders(*backend, ColliderWalls{}, plane));
        const VoxelResult r = Read(*backend);
        const size_t cell = 1 + 4 * 1;  // (1, 1, 0), centre z 0.5
        EXPECT_EQ(r.distance[cell], c.distance) << c.planeZ;
        EXPECT_EQ(r.key[cell] != ~0ull, c.distance < 2.0f) << c.planeZ;
        EXPECT_EQ(r.lists[cell].size(), c.listed ? 1u : 0u) << c.planeZ;
        EXPECT_EQ(r.velocity[cell], c.listed ? Vec3(0, 0, 7) : Vec3()) << c.planeZ;
        DestroyGpuBackend(&backend);
    }
}

// Each failing runtime call makes the voxelisation answer false without a
// double free; the next call redoes everything and gets the full result.
TEST_F(ColliderVoxels, EveryFailingRuntimeCallAnswersFalseAndTheNextCallRedoesTheWork) {
    struct Failure {
        RuntimeCall call;
        int nth;
    };
    // An entry names a kind of runtime call and which occurrence of it fails, so {kMemcpyAsync, 2}
    // lets the first copy through and fails the second.
    const Failure failures[] = {
        {RuntimeCall::kMemsetAsync, 1}, {RuntimeCall::kMemsetAsync, 4},
        {RuntimeCall::kMalloc, 1},      {RuntimeCall::kMemcpyAsync, 1},
        {RuntimeCall::kMemcpyAsync, 2}, {RuntimeCall::kStreamSynchronize, 1},
        {RuntimeCall::kMemcpyAsync, 3}, {RuntimeCall::kMalloc, 2},
        {RuntimeCall::kMemsetAsync, 5},
    };
    const VoxelResult expected = BruteForce(*backend_, walls_, tris_);
    for (const Failure& failure : failures) {
        // A fresh record grows its arrays on the way, so allocations can fail too.
        ReleaseGpuBackend(&backend_);
        ASSERT_TRUE(CreateGpuBackend(&backend_, 10, 9, 8, 0.5f, Vec3(0.1f, -0.3f, 0.2f)));
        cuda_emulation::ResetHooks();
        // The failure is armed only after the backend exists, so it strikes inside the
        // voxelisation and not during creation.
        cuda_emulation::FailNthCall(failure.call, failure.nth);
        EXPECT_FALSE(GpuVoxelizeColliders(*backend_, walls_, tris_))
            << int(failure.call) << " call " << failure.nth;
        cuda_emulation::ResetHooks();
        // colliderHashValid is left alone here: the failed call itself must not have recorded its
        // inputs as done, or this call would skip and leave half-written arrays.
        ASSERT_TRUE(GpuVoxelizeColliders(*backend_, walls_, tris_));
        EXPECT_EQ(Read(*backend_), expected) << int(failure.call) << " call " << failure.nth;
    }
}

// A call that fails half-way has already overwritten the arrays: the inputs
// voxelised before it must not be taken as still in place.
TEST_F(ColliderVoxels, AFailedCallLeavesNoKeyThatSkipsTheNextOne) {
    ASSERT_TRUE(GpuVoxelizeColliders(*backend_, walls_, {}));
    cuda_emulation::FailNthCall(RuntimeCall::kStreamSynchronize, 1);
    ASSERT_FALSE(GpuVoxelizeColliders(*backend_, walls_, tris_));
    const int before = cuda_emulation::CallCount(RuntimeCall::kLaunch);
    // These inputs equal those of the first call. If its key had survived the failure, this call
    // would launch nothing and the arrays would keep what the failed call wrote.
    ASSERT_TRUE(GpuVoxelizeColliders(*backend_, walls_, {}));
    EXPECT_GT(cuda_emulation::CallCount(RuntimeCall::kLaunch), before);
    EXPECT_EQ(Read(*backend_), BruteForce(*backend_, walls_, {}));
}

TEST(ColliderListOffsets, TotalsAbove32BitsAreRefused) {
    struct Case {
        std::vector<uint32_t> rows;
        bool accepted;
        std::vector<uint32_t> offsets;
        uint32_t total;
    };
    // Totals become exclusive prefix sums: {3, 0, 5} turns into {0, 3, 3} with a total of 8. A sum
    // of 0xFFFFFFFF is still accepted, while 0x80000000 twice reaches 2^32 and is refused. A
    // single row of 0xFFFFFFFF is refused as well, although the same total made of two rows
    // passes.
    const Case cases[] = {
        {{3, 0, 5}, true, {0, 3, 3}, 8},
        {{0xFFFFFFFEu, 1}, true, {0, 0xFFFFFFFEu}, 0xFFFFFFFFu},
        {{0x80000000u, 0x80000000u}, false, {}, 0},
        {{0xFFFFFFFFu}, false, {}, 0},
        {{}, true, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> rows = c.rows;
        // Starts at a value that no case expects, so the empty list also proves that the total is
        // written.
        uint32_t total = 12345;
        ASSERT_EQ(RowOffsetsFromTotals(rows, total), c.accepted) << c.rows.size();
        if (c.accepted) {
            EXPECT_EQ(rows, c.offsets);
            EXPECT_EQ(total, c.total);
        }
    }
}

}  // namespace
}  // namespace df
