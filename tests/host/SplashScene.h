#pragma once
// A sphere of about 50000 particles dropped 35 cm into a wide 100 x 100 x 50
// cm tank of 1 cm cells: it splashes into a sheet far thinner than a cell,
// and between frames 7 and 17 its surface grows from 7000 vertices to ten
// times as many and more, the run's memory with it. The memory table and
// the tests of the check before each frame run it alike.

namespace hosttest {

inline constexpr const char* kSplashScene = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 30], "filePath": "splash.max" },
  "nodes": [
    { "name": "Drop", "class": "QK_LiquidSource",
      "transform": { "position": [0, 0, 35] },
      "params": { "shape": 0, "size": 10.6,
                  "flow": { "keys": [ { "frame": 0, "value": 1.0 }, { "frame": 1, "value": 0.0 } ] } } },
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "sources": ["Drop"], "size_x": 100, "size_y": 100, "size_z": 50, "cell_size": 1,
                  "start_frame": 0, "end_frame": 30, "use_cuda": false } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})";

}  // namespace hosttest
