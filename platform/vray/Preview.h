#pragma once
// A preview image of what the ray server holds: one camera ray per pixel
// from an orthographic camera, shaded plainly by the hit's normal and
// material id, so a frame's geometry can be looked at and checked without
// the renderer's own shading.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vray/RayServer.h"

namespace VUtils {

struct PreviewCamera {
    // Centre of the image plane, the unit directions of the image's right
    // and up and of the rays, and the plane's size in world units.
    Vector centre;
    Vector right{1, 0, 0};
    Vector up{0, 1, 0};
    Vector direction{0, 0, -1};
    float width = 1.0f;
    float height = 1.0f;
};

struct PreviewImage {
    int width = 0;
    int height = 0;
    // RGB, rows from the top.
    std::vector<uint8_t> rgb;
    // Per pixel: 1 where a ray hit geometry.
    std::vector<uint8_t> covered;
};

// A camera that looks along an axis ("top": down -z, "front": along +y,
// "side": along -x) at the box with a margin, for an image of that aspect.
PreviewCamera FramingCamera(const float box[6], const std::string& view, int width, int height);

PreviewImage RenderPreview(const RayServer& server, const PreviewCamera& camera, int width,
                           int height, float time = 0.0f);

}  // namespace VUtils
