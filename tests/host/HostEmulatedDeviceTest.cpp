// The host's --emulated-cuda-devices flag reaches the device stand-in linked
// into the plug-in module: a boat's wake, which only a GPU simulates, then
// runs and makes whitewater; without the flag the run writes flat frames.

#include <gtest/gtest.h>

#include <string>

#include "tests/host/HostProgram.h"

namespace {

// A box hull, its bow along local +Y, crossing a small ocean over two frames:
// the first frame of a wake has no whitewater yet.
const char* const kTwoFrameWake = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 24] },
  "nodes": [
    { "name": "Hull", "class": "Box",
      "transformKeys": [
        { "frame": 0,  "matrix": [[0, -1, 0], [1, 0, 0], [0, 0, 1], [-400, 0, -60]] },
        { "frame": 24, "matrix": [[0, -1, 0], [1, 0, 0], [0, 0, 1], [400, 0, -60]] } ],
      "params": { "length": 800.0, "width": 220.0, "height": 150.0 } },
    { "name": "Sea", "class": "QK_Ocean",
      "params": { "angular_segs": 16, "radial_rings": 16, "wake_res": 0,
                  "start_frame": 0, "end_frame": 1, "range_set": true, "boat_node": "Hull" } }
  ],
  "commands": [
    { "command": "call", "interface": "ondrix", "function": "simulateOceanWake", "args": ["Sea"] },
    { "command": "waitUntil", "call": { "interface": "ondrix", "function": "isOceanSimulating" },
      "equals": false, "timeoutMs": 600000 }
  ]
})";

// The whitewater count of the run's summary "(... GPU: ON, WW: 16521)"; -1
// without a summary.
long WhitewaterOfSummary(const std::string& output) {
    const std::string key = "Ondrix Ocean Wake complete: 2 frames";
    const size_t summary = output.find(key);
    const size_t count = summary == std::string::npos ? summary : output.find("WW: ", summary);
    return count == std::string::npos ? -1 : std::stol(output.substr(count + 4));
}

struct DeviceCase {
    const char* name;
    const char* flag;
    const char* device;  // what the summary says ran the wake
    bool whitewater;
};

class EmulatedDeviceTest : public testing::TestWithParam<DeviceCase> {};

TEST_P(EmulatedDeviceTest, DecidesWhereTheWakeRuns) {
    const DeviceCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("device_") + c.name);
    const std::string scene = scratch.Write("wake.json", kTwoFrameWake);
    // The sanitizer builds run the emulated kernels many times slower.
    const hosttest::HostRun run = scratch.Run(std::string(c.flag) + " --verbose " + scene,
                                              "TMPDIR='" + scratch.Folder().string() + "'", 600);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(c.device), std::string::npos) << run.output;
    const long whitewater = WhitewaterOfSummary(run.output);
    ASSERT_GE(whitewater, 0) << run.output;
    EXPECT_EQ(whitewater > 0, c.whitewater) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, EmulatedDeviceTest,
    testing::Values(DeviceCase{"emulated_device", "--emulated-cuda-devices", "GPU: ON", true},
                    DeviceCase{"no_emulated_device", "--emulated-cuda-devices=0", "GPU: CPU",
                               false},
                    DeviceCase{"no_flag", "", "GPU: CPU", false}),
    [](const testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
