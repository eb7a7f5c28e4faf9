#include "platform/vray/Preview.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <system_error>
#include <thread>

#include "platform/vray/ShadeContext.h"

namespace VUtils {
namespace {

// A distinct hue per material id, lit by the normal's facing.
void Shade(const RayHit& hit, const Vector& dir, uint8_t rgb[3]) {
    static const float kPalette[8][3] = {
        {0.35f, 0.6f, 0.95f}, {0.95f, 0.4f, 0.3f},  {0.4f, 0.85f, 0.4f}, {0.95f, 0.85f, 0.3f},
        {0.75f, 0.45f, 0.9f}, {0.3f, 0.85f, 0.85f}, {0.9f, 0.6f, 0.75f}, {0.7f, 0.7f, 0.7f}};
    uint32_t id = 0;
    if (hit.generator != nullptr) {
        ShadeContext sc;
        sc.faceIndex = hit.faceIndex;
        std::copy(hit.bary, hit.bary + 3, sc.bary);
        sc.worldPoint = hit.point;
        sc.normal = hit.normal;
        std::copy(hit.corners, hit.corners + 3, sc.corners);
        id = hit.generator->getMaterialID(sc);
    }
    const float facing = std::fabs(Dot(hit.normal, dir));
    const float light = 0.25f + 0.75f * facing;
    for (int k = 0; k < 3; ++k)
        rgb[k] = static_cast<uint8_t>(
            std::lround(255.0f * std::clamp(kPalette[id % 8][k] * light, 0.0f, 1.0f)));
}

void RenderRow(const RayServer& server, const PreviewCamera& camera, float time, int y,
               PreviewImage& image) {
    for (int x = 0; x < image.width; ++x) {
        const float u = ((x + 0.5f) / image.width - 0.5f) * camera.width;
        const float v = (0.5f - (y + 0.5f) / image.height) * camera.height;
        const Vector origin = camera.centre + camera.right * u + camera.up * v;
        const RayHit hit = server.castRay(origin, camera.direction, time);
        const size_t pixel = static_cast<size_t>(y) * image.width + x;
        uint8_t* rgb = &image.rgb[pixel * 3];
        if (hit.hit) {
            Shade(hit, camera.direction, rgb);
            image.covered[pixel] = 1;
        } else {
            // A quiet gradient backdrop.
            const uint8_t g = static_cast<uint8_t>(30 + 40 * y / std::max(image.height, 1));
            rgb[0] = rgb[1] = g, rgb[2] = static_cast<uint8_t>(g + 10);
        }
    }
}

// The box to frame: the given one when it is a box, else the unit box
// round the origin. Its sides and centre are taken in halves, so a box
// spanning the whole float range still has a finite middle, and its sides are
// held to 2e30, so the image plane stays finite at any aspect.
struct FramedBox {
    Vector size;
    Vector mid;
};
FramedBox BoxToFrame(const float box[6]) {
    bool usable = true;
    for (int k = 0; k < 3; ++k)
        usable =
            usable && std::isfinite(box[k]) && std::isfinite(box[k + 3]) && box[k] <= box[k + 3];
    const float unit[6] = {-1, -1, -1, 1, 1, 1};
    const float* b = usable ? box : unit;
    const Vector lo(b[0] * 0.5f, b[1] * 0.5f, b[2] * 0.5f),
        hi(b[3] * 0.5f, b[4] * 0.5f, b[5] * 0.5f);
    FramedBox framed;
    framed.mid = lo + hi;
    const Vector halfSize = hi - lo;
    const float largest = 1e30f;
    framed.size = Vector(std::min(halfSize.x, largest) * 2.0f, std::min(halfSize.y, largest) * 2.0f,
                         std::min(halfSize.z, largest) * 2.0f);
    return framed;
}

}  // namespace

PreviewCamera FramingCamera(const float box[6], const std::string& view, int width, int height) {
    PreviewCamera cam;
    const FramedBox framed = BoxToFrame(box);
    const Vector size = framed.size;
    float w = size.x, h = size.y, depth = size.z;
    if (view == "front") {
        cam.right = Vector(1, 0, 0), cam.up = Vector(0, 0, 1), cam.direction = Vector(0, 1, 0);
        w = size.x, h = size.z, depth = size.y;
    } else if (view == "side") {
        cam.right = Vector(0, 1, 0), cam.up = Vector(0, 0, 1), cam.direction = Vector(-1, 0, 0);
        w = size.y, h = size.z, depth = size.x;
    }
    const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    w = std::max(w, 1e-3f) * 1.2f, h = std::max(h, 1e-3f) * 1.2f;
    if (w / h < aspect)
        w = h * aspect;
    else
        h = w / aspect;
    cam.width = w, cam.height = h;
    // The plane stands outside the box, so every ray starts in front of it.
    cam.centre = framed.mid - cam.direction * (0.5f * depth + 1.0f + 0.1f * std::max(w, h));
    return cam;
}

PreviewImage RenderPreview(const RayServer& server, const PreviewCamera& camera, int width,
                           int height, float time) {
    PreviewImage image;
    image.width = std::max(width, 0);
    image.height = std::max(height, 0);
    image.rgb.assign(static_cast<size_t>(image.width) * image.height * 3, 0);
    image.covered.assign(static_cast<size_t>(image.width) * image.height, 0);
    server.prepare();
    // Rows are handed out one at a time: the liquid fills some rows and
    // leaves others empty, so fixed blocks would leave threads idle.
    std::atomic<int> nextRow{0};
    auto renderRows = [&] {
        for (int y = nextRow++; y < image.height; y = nextRow++)
            RenderRow(server, camera, time, y, image);
    };
    const int threads =
        static_cast<int>(std::min<unsigned>({std::max(std::thread::hardware_concurrency(), 1u), 8u,
                                             static_cast<unsigned>(std::max(image.height, 1))}));
    std::vector<std::thread> helpers;
    for (int k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(renderRows);
        } catch (const std::system_error&) {
            break;  // The rows left go to the threads already running.
        }
    }
    renderRows();
    for (std::thread& helper : helpers)
        helper.join();
    return image;
}

}  // namespace VUtils
