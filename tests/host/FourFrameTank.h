#pragma once
// A scene file's text with a tank of four frames (0 to 3) that a box of
// liquid fills, every other setting at the host's defaults: small enough to
// simulate in a moment, long enough to write frames before and after a
// command's turn.

#include <string>

namespace hosttest {

// `fileSetting` goes into the scene settings (`, "filePath": "scene.max"`
// puts the cache beside the scene file in Ondrix_Cache/scene/; "" leaves the
// scene without a file), `moreNodes` after the tank (each ending in a
// comma), `commands` into the file's commands.
inline std::string FourFrameTankScene(const std::string& fileSetting, const std::string& moreNodes,
                                      const std::string& commands) {
    return R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 3])" +
           fileSetting + R"( },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 3, "sources": ["Dam"] } },)" +
           moreNodes + R"(
    { "name": "Dam", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 10] },
      "params": { "shape": 1, "size": 16.0 } }
  ],
  "commands": [ )" +
           commands + R"( ]
})";
}

// The scene's file, with its cache in Ondrix_Cache/scene/ beside the scene file.
inline const char* const kBesideTheSceneFile = R"(, "filePath": "scene.max")";

}  // namespace hosttest
