#pragma once

// Checks shared by the mesher's tests.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "surface/FrameData.h"

namespace df::test {

// Every edge is used by exactly two triangles, once in each direction: the
// mesh is closed and consistently oriented.
inline void ExpectClosedAndConsistentlyOriented(const FrameData& frame) {
    ASSERT_EQ(frame.indices.size() % 3, 0u);
    std::set<std::pair<uint32_t, uint32_t>> directed;
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    for (size_t t = 0; t < frame.indices.size(); t += 3) {
        for (int e = 0; e < 3; ++e) {
            const uint32_t a = frame.indices[t + e];
            const uint32_t b = frame.indices[t + (e + 1) % 3];
            ASSERT_LT(a, frame.vertices.size());
            ASSERT_NE(a, b) << "degenerate triangle " << t / 3;
            EXPECT_TRUE(directed.insert({a, b}).second)
                << "edge " << a << "-" << b << " runs the same way twice";
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    }
    for (const auto& [edge, count] : uses) {
        EXPECT_EQ(count, 2) << "edge " << edge.first << "-" << edge.second;
    }
}

// Six times the enclosed volume; positive when the triangles face outward.
inline double SignedVolumeTimesSix(const FrameData& frame) {
    double volume = 0.0;
    for (size_t t = 0; t + 2 < frame.indices.size(); t += 3) {
        const Vec3& a = frame.vertices[frame.indices[t]];
        const Vec3& b = frame.vertices[frame.indices[t + 1]];
        const Vec3& c = frame.vertices[frame.indices[t + 2]];
        volume += double(a.x) * (double(b.y) * c.z - double(b.z) * c.y) -
                  double(a.y) * (double(b.x) * c.z - double(b.z) * c.x) +
                  double(a.z) * (double(b.x) * c.y - double(b.y) * c.x);
    }
    return volume;
}

// Every vertex normal is a unit vector pointing away from `centre`.
inline void ExpectUnitNormalsPointingAwayFrom(const FrameData& frame, const Vec3& centre) {
    ASSERT_EQ(frame.normals.size(), frame.vertices.size());
    for (size_t v = 0; v < frame.vertices.size(); ++v) {
        EXPECT_NEAR(Length(frame.normals[v]), 1.0f, 1e-4f);
        EXPECT_GT(Dot(frame.normals[v], frame.vertices[v] - centre), 0.0f) << "vertex " << v;
    }
}

}  // namespace df::test
