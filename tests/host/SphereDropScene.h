#pragma once
// A sphere of liquid of 20 cm radius filled once, 60 cm up in an empty
// 120 x 120 x 90 cm tank of 1.5 cm cells: it falls and splashes into a sheet
// across the floor over 30 frames, and the run's resident memory passes
// 250 MB. The memory measurements and the memory-limit tests run it alike.

namespace hosttest {

inline constexpr const char* kSphereDropScene = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 29], "filePath": "sphere_drop.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "size_x": 120.0, "size_y": 120.0, "size_z": 90.0, "cell_size": 1.5,
                  "start_frame": 0, "end_frame": 29, "use_cuda": false,
                  "sources": ["Drop"] } },
    { "name": "Drop", "class": "QK_LiquidSource",
      "transform": { "position": [0, 0, 60] },
      "params": { "shape": 0, "size": 20.0,
                  "flow": { "keys": [ { "frame": 0, "value": 1.0 }, { "frame": 1, "value": 0.0 } ] } } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})";

}  // namespace hosttest
