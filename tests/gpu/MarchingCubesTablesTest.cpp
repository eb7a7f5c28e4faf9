// The Mesh module's marching-cubes tables against what their corner and
// edge numbering implies.

#include <gtest/gtest.h>

#include "gpu/MeshKernels.h"
#include "platform/cuda/EmulatedDevice.h"

namespace df {
namespace {

// Edges 0 to 3 go round one face, 4 to 7 round the opposite one, and 8 to 11 join the two. Each
// pair has its smaller corner first, which the last test also requires of the table.
constexpr int kEdgeCorners[12][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {5, 6},
                                     {6, 7}, {4, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

class MarchingCubesTables : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ReadMarchingCubesTables(tables_), 0); }
    cuda_emulation::ScopedDevice device_;
    // Qualified because the fixture has the same name and would hide the type here.
    df::MarchingCubesTables tables_{};
};

TEST_F(MarchingCubesTables, EdgeTableMarksExactlyTheCrossedEdges) {
    for (int c = 0; c < 256; ++c) {
        unsigned crossed = 0;
        for (int e = 0; e < 12; ++e) {
            const bool a = (c >> kEdgeCorners[e][0]) & 1;
            const bool b = (c >> kEdgeCorners[e][1]) & 1;
            crossed |= unsigned(a != b) << e;
        }
        ASSERT_EQ(tables_.edgeTable[c], crossed) << "case " << c;
    }
    // Only corner 0 is set, so edges 0, 3 and 8 are crossed: 1 + 8 + 0x100. In case 4, corner 2
    // crosses edges 1, 2 and 10.
    EXPECT_EQ(tables_.edgeTable[1], 0x109u);
    EXPECT_EQ(tables_.edgeTable[4], 0x406u);
}

TEST_F(MarchingCubesTables, TrianglesUseEveryCrossedEdgeAndNoOther) {
    int triangles = 0;
    for (int c = 0; c < 256; ++c) {
        unsigned used = 0;
        int t = 0;
        for (; t < 16 && tables_.triangleTable[c][t] >= 0; ++t) {
            ASSERT_LT(tables_.triangleTable[c][t], 12);
            used |= 1u << tables_.triangleTable[c][t];
        }
        ASSERT_EQ(t % 3, 0) << "case " << c;
        ASSERT_LE(t, 15);
        // After the first negative entry the rest of the row must be -1. This moves t to 16, which
        // is why the triangles are counted afresh below.
        for (; t < 16; ++t) {
            ASSERT_EQ(tables_.triangleTable[c][t], -1) << "case " << c;
        }
        triangles += [&] {
            int n = 0;
            while (n < 16 && tables_.triangleTable[c][n] >= 0) {
                ++n;
            }
            return n / 3;
        }();
        EXPECT_EQ(used, tables_.edgeTable[c]) << "case " << c;
    }
    EXPECT_EQ(triangles, 820);
    // Case 3 crosses edges 1, 3, 8 and 9, a quad; this pins which diagonal splits it and the
    // corner order.
    const int third[6] = {1, 8, 3, 9, 8, 1};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(tables_.triangleTable[3][t], third[t]);
    }
}

TEST_F(MarchingCubesTables, EdgeCornersListTheSmallerCornerFirst) {
    for (int e = 0; e < 12; ++e) {
        EXPECT_EQ(tables_.edgeToVertices[e][0], kEdgeCorners[e][0]);
        EXPECT_EQ(tables_.edgeToVertices[e][1], kEdgeCorners[e][1]);
    }
}

}  // namespace
}  // namespace df
