#include <atomic>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <thread>

#include "platform/vray/Preview.h"
#include "tests/render/RenderFrames.h"
#include "tests/render/RenderScene.h"

namespace {

// The liquid of a cached frame shows exactly where its mesh projects: a
// unit quad at height 1, the node moved 10 units along x, seen from above.
TEST_F(RenderSceneTest, PreviewHasLiquidPixelsWhereTheCachedMeshProjects) {
    df::FrameData frame = QuadFrame();
    for (df::Vec3& v : frame.vertices)
        v.z = 1.0f;
    frame.vertexColours.assign(4, 0x01FFFFFFu);  // liquid 1 everywhere
    WriteFrame(2, frame);
    node->SetNodeTM(0, TransMatrix(Point3(10.f, 0.f, 0.f)));
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(2 * 160, &core);
    instance->compileGeometry(&core);

    VUtils::PreviewCamera camera;
    camera.centre = VUtils::Vector(10.5f, 0.5f, 20.0f);
    camera.width = camera.height = 3.0f;
    const int size = 30;
    const VUtils::PreviewImage image = VUtils::RenderPreview(server, camera, size, size);
    int liquid = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const float wx = 10.5f + ((x + 0.5f) / size - 0.5f) * 3.0f;
            const float wy = 0.5f + (0.5f - (y + 0.5f) / size) * 3.0f;
            const bool inside = wx > 10.0f && wx < 11.0f && wy > 0.0f && wy < 1.0f;
            const size_t pixel = static_cast<size_t>(y) * size + x;
            ASSERT_EQ(image.covered[pixel] != 0, inside) << "pixel " << x << "," << y;
            if (inside) {
                ++liquid;
                // Material id 1 has its own hue: red over blue.
                EXPECT_GT(image.rgb[pixel * 3], image.rgb[pixel * 3 + 2]);
            }
        }
    EXPECT_EQ(liquid, 100);

    float box[6];
    ASSERT_TRUE(server.worldBox(box));
    EXPECT_NEAR(box[0], 10.0f, 1e-3f);
    EXPECT_NEAR(box[5], 1.0f, 1e-3f);
    instance->frameEnd(&core);
    // Once the frame ends nothing is left to see.
    EXPECT_EQ(VUtils::RenderPreview(server, camera, 4, 4).covered, std::vector<uint8_t>(16, 0));
    Delete(instance);
}

}  // namespace

namespace {

// The renderer's threads shade between the geometry hook and frame end;
// the queries and the ray casts only read.
TEST_F(RenderSceneTest, ShadingQueriesAndRayCastsRunFromSeveralThreads) {
    df::FrameData frame = GridFrame(8, 1.0f, 0.5f);
    frame.vertexColours.assign(frame.vertices.size(), 0x0280FF80u);
    frame.colourWeights = true;
    WriteFrame(0, frame);
    QKLiquidRenderInstance* instance = NewInstance();
    instance->frameBegin(0, &core);
    instance->compileGeometry(&core);
    std::vector<std::thread> threads;
    std::atomic<int> hits{0};
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 200; ++i) {
                const float x = 0.05f + 0.9f * ((i * 7 + k) % 100) / 100.0f;
                const VUtils::RayHit hit =
                    server.castRay(VUtils::Vector(x, 0.37f, 5.0f), VUtils::Vector(0, 0, -1));
                if (!hit.hit)
                    continue;
                VUtils::ShadeContext sc;
                sc.faceIndex = hit.faceIndex;
                std::copy(hit.bary, hit.bary + 3, sc.bary);
                VUtils::Vector corners[3];
                if (instance->getMaterialID(sc) == 2 &&
                    instance->getMapChannelCorners(sc, 3, corners) == 1)
                    ++hits;
                (void)instance->getHitVelocity(sc);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(hits.load(), 800);
    instance->frameEnd(&core);
    Delete(instance);
}

struct FramedBox {
    const char* name;
    float box[6];
    // The unit box round the origin is framed instead.
    bool unit;
};

void PrintTo(const FramedBox& c, std::ostream* os) {
    *os << c.name;
}

class FramingOfAnyBox : public ::testing::TestWithParam<FramedBox> {};

// A world box that is no box (not finite, inside out) frames the unit box;
// one as wide as the float range, or at its end, still gives a finite
// camera, so every ray has an origin.
TEST_P(FramingOfAnyBox, GivesAFiniteCamera) {
    const FramedBox& c = GetParam();
    for (const char* view : {"front", "top", "side"}) {
        const VUtils::PreviewCamera camera = VUtils::FramingCamera(c.box, view, 64, 48);
        for (float value :
             {camera.centre.x, camera.centre.y, camera.centre.z, camera.width, camera.height})
            ASSERT_TRUE(std::isfinite(value)) << view;
        EXPECT_GT(camera.width, 0.0f);
        EXPECT_GT(camera.height, 0.0f);
        if (c.unit) {
            const float unit[6] = {-1, -1, -1, 1, 1, 1};
            const VUtils::PreviewCamera expected = VUtils::FramingCamera(unit, view, 64, 48);
            EXPECT_EQ(camera.centre.x, expected.centre.x) << view;
            EXPECT_EQ(camera.centre.y, expected.centre.y) << view;
            EXPECT_EQ(camera.centre.z, expected.centre.z) << view;
            EXPECT_EQ(camera.width, expected.width) << view;
        }
    }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

INSTANTIATE_TEST_SUITE_P(
    Boxes, FramingOfAnyBox,
    ::testing::Values(FramedBox{"Ordinary", {-2, 0, 1, 3, 4, 2}, false},
                      FramedBox{"WholeFloatRange", {-kMax, -kMax, -kMax, kMax, kMax, kMax}, false},
                      FramedBox{
                          "FarFromTheOrigin", {3e38f, 3e38f, 3e38f, 3.4e38f, kMax, kMax}, false},
                      FramedBox{"Infinite", {-kInf, 0, 0, 1, 1, 1}, true},
                      FramedBox{"NotANumber", {0, 0, 0, 1, kNaN, 1}, true},
                      FramedBox{"InsideOut", {1, 1, 1, -1, -1, -1}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
