// Ray casts through the ray server's hierarchy find exactly what a test of
// every triangle finds: the same face, distance and weights for every pixel
// of a preview, for static and moving primitives, bad faces and faces that
// lie on top of each other.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "platform/vray/Preview.h"
#include "render/RenderMeshData.h"
#include "tests/render/RenderFrames.h"

using VUtils::RayHit;
using VUtils::Transform;
using VUtils::Vector;

namespace {

Vector Lerp(const Vector& a, const Vector& b, float s) {
    return a + (b - a) * s;
}

// The reference: every triangle of the primitive, in face order, the nearest
// hit kept (the first of equal ones).
RayHit EveryTriangle(const VUtils::MeshPrimitiveBase& primitive, const Vector& o, const Vector& d,
                     float time) {
    RayHit best;
    const std::vector<Transform>& samples = primitive.samples();
    const bool moving = samples.size() > 1;
    const float s = moving ? std::clamp(time, 0.0f, 1.0f) : 0.0f;
    Transform tm = samples[0];
    if (moving)
        for (int r = 0; r < 4; ++r)
            tm.rows[r] = Lerp(samples[0].rows[r], samples[1].rows[r], s);
    uint64_t mem = 0;
    const VUtils::MeshVoxel* start = primitive.mesh()->getVoxel(0, 0, &mem);
    const VUtils::MeshVoxel* end = moving ? primitive.mesh()->getVoxel(0, 1, &mem) : start;
    const VUtils::MeshChannel* p0 = start->getChannel(VUtils::VERT_GEOM_CHANNEL);
    const VUtils::MeshChannel* p1 = end->getChannel(VUtils::VERT_GEOM_CHANNEL);
    const VUtils::MeshChannel* faces = start->getChannel(VUtils::FACE_TOPO_CHANNEL);
    for (int f = 0; f < faces->Count(); ++f) {
        Vector c[3];
        bool ok = true;
        for (int k = 0; k < 3 && ok; ++k) {
            const uint32_t vi = faces->Word(f, k);
            ok = vi < static_cast<uint32_t>(p0->Count());
            if (ok)
                c[k] = tm.Point(Lerp(p0->GetVector(vi), p1->GetVector(vi), s));
        }
        float t, u, v;
        if (ok && VUtils::RayTriangle(o, d, c[0], c[1], c[2], t, u, v) && (!best.hit || t < best.t))
            best.hit = true, best.t = t, best.faceIndex = f, best.bary[0] = 1 - u - v,
            best.bary[1] = u, best.bary[2] = v;
    }
    return best;
}

// The preview's ray through the centre of pixel (x, y).
Vector PixelOrigin(const VUtils::PreviewCamera& cam, int x, int y, int width, int height) {
    const float u = ((x + 0.5f) / width - 0.5f) * cam.width;
    const float v = (0.5f - (y + 0.5f) / height) * cam.height;
    return cam.centre + cam.right * u + cam.up * v;
}

Transform Turned(float degrees, float scale, const Vector& at) {
    const float a = degrees * 3.14159265f / 180.0f;
    Transform tm;
    tm.rows[0] = Vector(std::cos(a), std::sin(a), 0) * scale;
    tm.rows[1] = Vector(-std::sin(a), std::cos(a), 0) * scale;
    tm.rows[2] = Vector(0, 0.2f, 1) * scale;
    tm.rows[3] = at;
    return tm;
}

struct CastCase {
    const char* name;
    const char* view;
    bool moving;
    float time;
    // Every face twice, the copy after the original: equal distances.
    bool doubled;
    // Some faces point past the last vertex.
    bool badFaces;
    // Two vertices at the far ends of the float range and one not a number.
    bool wildCorners = false;
};

void PrintTo(const CastCase& c, std::ostream* os) {
    *os << c.name;
}

class HierarchyCast : public ::testing::TestWithParam<CastCase> {};

TEST_P(HierarchyCast, EveryPixelHitsWhatTestingEveryTriangleHits) {
    const CastCase& c = GetParam();
    df::FrameData frame = BlobFrame(24, 40);
    if (c.doubled) {
        const size_t n = frame.indices.size();
        for (size_t i = 0; i < n; ++i)
            frame.indices.push_back(frame.indices[i]);
    }
    if (c.moving) {
        frame.vertexVelocities.resize(frame.vertices.size());
        for (size_t i = 0; i < frame.vertices.size(); ++i)
            frame.vertexVelocities[i] = {20.0f * frame.vertices[i].z, 5.0f, -8.0f};
    }
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 1.0f, 1.0f);
    ASSERT_TRUE(data.valid);
    if (c.badFaces) {
        // A few faces made bad after the build: the ray server sees them
        // as any renderer's mesh source could hand them over.
        VUtils::MeshChannel* faces =
            const_cast<VUtils::MeshChannel*>(data.startVoxel.getChannel(VUtils::FACE_TOPO_CHANNEL));
        for (int f = 0; f < faces->Count(); f += 7)
            faces->SetWord(f, f % 3, 1000000u);
    }
    if (c.wildCorners) {
        // Positions no cache file can bring any more, set as a mesh source
        // could still hand them over: the triangles round them reach to the
        // ends of the float range, or nowhere.
        VUtils::MeshChannel* positions =
            const_cast<VUtils::MeshChannel*>(data.startVoxel.getChannel(VUtils::VERT_GEOM_CHANNEL));
        const VUtils::MeshChannel* faces = data.startVoxel.getChannel(VUtils::FACE_TOPO_CHANNEL);
        for (int k = 0; k < 3; ++k) {
            const float far = 3.4e38f - k * 1e36f;
            positions->SetVector(static_cast<int>(faces->Word(100, k)), Vector(far, far, 1.0f));
            positions->SetVector(static_cast<int>(faces->Word(900, k)), Vector(-far, 1.0f, -far));
        }
        positions->SetVector(500, Vector(std::nanf(""), 0, 0));
    }
    const Transform samples[2] = {Turned(30, 2.0f, Vector(5, -3, 1)),
                                  Turned(45, 2.2f, Vector(6, -2, 1.5f))};
    VUtils::StaticMeshInterfacePrimitive still;
    VUtils::MovingMeshInterfacePrimitive moving;
    VUtils::MeshPrimitiveBase* primitive = &still;
    if (c.moving) {
        ASSERT_TRUE(data.hasMotion);
        moving.init(&data, 2, samples, nullptr, nullptr, 1.0f);
        primitive = &moving;
    } else {
        still.init(&data, samples[0], nullptr, nullptr);
    }
    VUtils::RayServer server;
    server.addGeometry(primitive, server.newRenderID());
    float box[6];
    ASSERT_TRUE(server.worldBox(box));
    const int width = 48, height = 36;
    const VUtils::PreviewCamera camera = VUtils::FramingCamera(box, c.view, width, height);
    const VUtils::PreviewImage image = VUtils::RenderPreview(server, camera, width, height, c.time);
    int covered = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Vector o = PixelOrigin(camera, x, y, width, height);
            const RayHit want = EveryTriangle(*primitive, o, camera.direction, c.time);
            const RayHit got = server.castRay(o, camera.direction, c.time);
            ASSERT_EQ(got.hit, want.hit) << "pixel " << x << "," << y;
            ASSERT_EQ(image.covered[static_cast<size_t>(y) * width + x] != 0, want.hit);
            if (!want.hit)
                continue;
            ++covered;
            ASSERT_EQ(got.faceIndex, want.faceIndex) << "pixel " << x << "," << y;
            EXPECT_EQ(got.t, want.t);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(got.bary[k], want.bary[k]);
            if (c.doubled) {
                EXPECT_LT(got.faceIndex, static_cast<int>(frame.indices.size() / 6));
            }
        }
    // The framing keeps the liquid in view with a margin round it.
    EXPECT_GT(covered, width * height / 10);
    EXPECT_LT(covered, width * height);
}

INSTANTIATE_TEST_SUITE_P(
    Primitives, HierarchyCast,
    ::testing::Values(CastCase{"static_front", "front", false, 0.0f, false, false},
                      CastCase{"static_top", "top", false, 0.0f, false, false},
                      CastCase{"static_side_bad_faces", "side", false, 0.0f, false, true},
                      CastCase{"static_doubled_faces", "front", false, 0.0f, true, false},
                      CastCase{"moving_at_start", "front", true, 0.0f, false, false},
                      CastCase{"moving_midway", "top", true, 0.37f, false, false},
                      CastCase{"moving_at_end", "side", true, 1.0f, false, false},
                      CastCase{"static_wild_corners", "front", false, 0.0f, false, false, true},
                      CastCase{"static_top_wild_corners", "top", false, 0.0f, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two primitives: the nearer one's hit wins, as it does over every triangle
// of both; where they touch at an equal distance the first registered keeps
// the hit.
TEST(RayServerCast, NearestOfSeveralPrimitivesAndTheFirstOfEqualOnes) {
    df::FrameData frame = GridFrame(6, 2.0f, 0.0f);
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 0.0f, 0.5f);
    Transform lifted;
    lifted.rows[3] = Vector(0.5f, 0.5f, 1.0f);
    VUtils::StaticMeshInterfacePrimitive low, twin, high;
    low.init(&data, Transform(), nullptr, nullptr);
    twin.init(&data, Transform(), nullptr, nullptr);
    high.init(&data, lifted, nullptr, nullptr);
    VUtils::RayServer server;
    server.addGeometry(&low, 1);
    server.addGeometry(&twin, 2);
    server.addGeometry(&high, 3);
    const RayHit overBoth = server.castRay(Vector(1.2f, 1.3f, 5), Vector(0, 0, -1));
    ASSERT_TRUE(overBoth.hit);
    EXPECT_EQ(overBoth.primitive, &high);
    EXPECT_EQ(overBoth.renderID, 3);
    EXPECT_FLOAT_EQ(overBoth.t, 4.0f);
    const RayHit lowOnly = server.castRay(Vector(0.2f, 0.3f, 5), Vector(0, 0, -1));
    ASSERT_TRUE(lowOnly.hit);
    EXPECT_EQ(lowOnly.primitive, &low);
    EXPECT_EQ(lowOnly.renderID, 1);
    // Upwards from below: the low grids come first.
    EXPECT_EQ(server.castRay(Vector(1.2f, 1.3f, -5), Vector(0, 0, 1)).primitive, &low);
    EXPECT_FALSE(server.castRay(Vector(3.0f, 3.0f, 5), Vector(0, 0, -1)).hit);
}

// A primitive registered again for a new frame forgets the old mesh's
// hierarchy, and a mesh whose faces are all bad is never hit.
TEST(RayServerCast, ReinitialisedPrimitiveSeesTheNewMesh) {
    QKSimMeshInterface first, second;
    BuildRenderMeshData(first, GridFrame(4, 1.0f, 0.0f), LiquidColors(), 0.0f, 0.5f);
    df::FrameData moved = GridFrame(4, 1.0f, 0.0f);
    for (df::Vec3& v : moved.vertices)
        v.x += 10.0f;
    BuildRenderMeshData(second, moved, LiquidColors(), 0.0f, 0.5f);
    VUtils::StaticMeshInterfacePrimitive primitive;
    VUtils::RayServer server;
    server.addGeometry(&primitive, 1);
    primitive.init(&first, Transform(), nullptr, nullptr);
    EXPECT_TRUE(server.castRay(Vector(0.5f, 0.5f, 1), Vector(0, 0, -1)).hit);
    primitive.init(&second, Transform(), nullptr, nullptr);
    EXPECT_FALSE(server.castRay(Vector(0.5f, 0.5f, 1), Vector(0, 0, -1)).hit);
    EXPECT_TRUE(server.castRay(Vector(10.5f, 0.5f, 1), Vector(0, 0, -1)).hit);

    VUtils::MeshChannel* faces =
        const_cast<VUtils::MeshChannel*>(second.startVoxel.getChannel(VUtils::FACE_TOPO_CHANNEL));
    for (int f = 0; f < faces->Count(); ++f)
        faces->SetWord(f, 1, 99u);
    primitive.init(&second, Transform(), nullptr, nullptr);
    EXPECT_FALSE(server.castRay(Vector(10.5f, 0.5f, 1), Vector(0, 0, -1)).hit);
}

// A large frame renders: spot checks against every triangle.
TEST(RayServerCast, LargeMeshPreviewMatchesTheReferenceAtSampledPixels) {
    const df::FrameData frame = BlobFrame(160, 320);
    QKSimMeshInterface data;
    BuildRenderMeshData(data, frame, LiquidColors(), 0.0f, 0.5f);
    VUtils::StaticMeshInterfacePrimitive primitive;
    primitive.init(&data, Turned(10, 1.0f, Vector(0, 0, 0)), nullptr, nullptr);
    VUtils::RayServer server;
    server.addGeometry(&primitive, 1);
    float box[6];
    ASSERT_TRUE(server.worldBox(box));
    const int width = 320, height = 240;
    const VUtils::PreviewCamera camera = VUtils::FramingCamera(box, "front", width, height);
    const VUtils::PreviewImage image = VUtils::RenderPreview(server, camera, width, height);
    std::mt19937 random(7);
    int hits = 0;
    for (int i = 0; i < 24; ++i) {
        const int x = static_cast<int>(random() % width), y = static_cast<int>(random() % height);
        const Vector o = PixelOrigin(camera, x, y, width, height);
        const RayHit want = EveryTriangle(primitive, o, camera.direction, 0.0f);
        EXPECT_EQ(image.covered[static_cast<size_t>(y) * width + x] != 0, want.hit);
        const RayHit got = server.castRay(o, camera.direction);
        EXPECT_EQ(got.faceIndex, want.faceIndex);
        hits += want.hit;
    }
    EXPECT_GT(hits, 0);
    // The middle of the blob is liquid, the corners backdrop.
    EXPECT_EQ(image.covered[static_cast<size_t>(height / 2) * width + width / 2], 1);
    EXPECT_EQ(image.covered[0], 0);
}

}  // namespace
