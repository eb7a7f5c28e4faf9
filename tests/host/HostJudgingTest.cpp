// What a user needs to judge a result: `report` after `setTime` shows where
// each node is at that time (after its keys and any baked layer), and a
// run's summary says whether it made whitewater and gives the stage times it
// measured, leaving out those it did not.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/host/HostProgram.h"

namespace {

using hosttest::HostRun;
using hosttest::HostScratch;
using Json = nlohmann::json;

// The report printed after the line `marker`.
Json ReportAfter(const std::string& output, const std::string& marker) {
    const size_t at = output.find(marker + "\n");
    if (at == std::string::npos)
        return Json();
    const size_t start = at + marker.size() + 1;
    const size_t end = output.find("\n}\n", start);
    if (end == std::string::npos)
        return Json();
    return Json::parse(output.substr(start, end + 2 - start), nullptr, false);
}

const Json& NodeNamed(const Json& report, const std::string& name) {
    static const Json none;
    if (!report.contains("nodes"))
        return none;
    for (const Json& node : report["nodes"])
        if (node.value("name", std::string()) == name)
            return node;
    return none;
}

TEST(ReportTest, AfterSetTimeShowsEachNodeWhereItIsAtThatTime) {
    HostScratch scratch("report_at_time");
    const std::string scene = scratch.Write("scene.json", R"({
  "nodes": [
    { "name": "Crate", "class": "Box",
      "transformKeys": [
        { "frame": 0, "matrix": [[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0]] },
        { "frame": 10, "matrix": [[1, 0, 0], [0, 1, 0], [0, 0, 1], [100, 0, 40]] } ] },
    { "name": "Lid", "class": "Box", "parent": "Crate",
      "transform": { "position": [0, 0, 25] } } ],
  "commands": [ { "command": "setTime", "frame": 5 }, { "command": "print", "text": "AT 5" },
                { "command": "report" } ]
})");
    const HostRun run = scratch.Run(scene);
    ASSERT_EQ(run.status, 0) << run.output;
    const Json report = ReportAfter(run.output, "AT 5");
    const Json& crate = NodeNamed(report, "Crate");
    const Json& lid = NodeNamed(report, "Lid");
    ASSERT_TRUE(crate.contains("transformAt")) << run.output;
    ASSERT_TRUE(lid.contains("transformAt")) << run.output;
    EXPECT_EQ(crate["transformAt"]["frame"], 5);
    const Json& position = crate["transformAt"]["matrix"][3];
    EXPECT_NEAR(position[0].get<double>(), 50.0, 1e-4);
    EXPECT_NEAR(position[2].get<double>(), 20.0, 1e-4);
    // A child without keys of its own goes where its parent takes it.
    EXPECT_NEAR(lid["transformAt"]["matrix"][3][0].get<double>(), 50.0, 1e-4);
    EXPECT_NEAR(lid["transformAt"]["matrix"][3][2].get<double>(), 45.0, 1e-4);
    // The saved form is unchanged: the transform of frame 0 with the keys.
    EXPECT_NEAR(crate["transform"]["matrix"][3][0].get<double>(), 0.0, 1e-4);
    EXPECT_EQ(crate["transformKeys"].size(), 2u);
}

TEST(ReportTest, ShowsABakedBoatWhereItsBuoyancyPutsIt) {
    HostScratch scratch("report_baked_boat");
    const std::string scene = scratch.CopySample("boat_buoyancy.json");
    const HostRun run = scratch.Run(
        "--no-commands --run '{\"command\": \"call\", \"interface\": \"ondrix\", \"function\": "
        "\"bakeBuoyancy\", \"args\": [\"Sea\", \"Hull\"]}' --run '{\"command\": \"setTime\", "
        "\"frame\": 10}' --run '{\"command\": \"print\", \"text\": \"AT 10\"}' --run "
        "'{\"command\": \"report\"}' " +
        scene);
    ASSERT_EQ(run.status, 0) << run.output;
    const Json report = ReportAfter(run.output, "AT 10");
    const Json& hull = NodeNamed(report, "Hull");
    ASSERT_TRUE(hull.contains("transformAt")) << run.output;
    // The keys alone put the hull at (0, 300, 0), unturned, at frame 10; the
    // baked layer floats it on the waves.
    const double keysAlone[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 300, 0}};
    double largest = 0.0;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 3; ++c)
            largest = std::max(
                largest,
                std::abs(hull["transformAt"]["matrix"][row][c].get<double>() - keysAlone[row][c]));
    EXPECT_GT(largest, 1e-3) << hull.dump();
    EXPECT_NEAR(hull["transformAt"]["matrix"][3][1].get<double>(), 300.0, 1.0) << hull.dump();
}

// A small closed tank in centimetres with a block of liquid resting on its
// floor; `simulator` gives the simulator's settings but its sources.
std::string TankWithSettings(const std::string& simulator) {
    return R"({
  "scene": { "units": { "type": "centimeters", "scale": 1.0 }, "animationRange": [0, 2],
             "filePath": "tank.max" },
  "nodes": [
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "sources": ["Pool"], )" +
           simulator + R"( } },
    { "name": "Pool", "class": "QK_LiquidSource", "transform": { "position": [0, 0, 6] },
      "params": { "shape": 1, "size": 6.0,
                  "flow": { "keys": [ { "frame": 0, "value": 1.0 }, { "frame": 1, "value": 0.0 } ] } } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})";
}

// The tank 40 units a side on a grid of 10 cells, for three frames;
// `params` adds to the simulator's.
std::string Tank(const std::string& params) {
    return TankWithSettings(R"("size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "start_frame": 0, "end_frame": 2, "substeps": 1, "pressure_iters": 20, )" +
                            params);
}

// A tank 4 units a side of `cellSize` cells, for one frame.
std::string FineTank(const std::string& cellSize) {
    return TankWithSettings(R"("size_x": 4.0, "size_y": 4.0, "size_z": 4.0, "cell_size": )" +
                            cellSize + R"(, "start_frame": 0, "end_frame": 0)");
}

// A cell size below the grid's smallest runs on the smallest: the run says
// so with both, and the reference names the smallest.
TEST(GridNoteTest, ACellSizeBelowTheSmallestIsSaidWithTheOneTheGridUses) {
    HostScratch scratch("grid_note");
    const HostRun fine = scratch.Run(scratch.Write("fine.json", FineTank("0.1")));
    ASSERT_EQ(fine.status, 0) << fine.output;
    EXPECT_NE(fine.output.find("Ondrix: the cell size 0.1 is below the smallest the solver's grid "
                               "takes: the grid uses 0.25, cells 2.5 times as wide as asked "
                               "(16x16x16 cells).\n"),
              std::string::npos)
        << fine.output;
    const HostRun smallest = scratch.Run(scratch.Write("smallest.json", FineTank("0.25")));
    ASSERT_EQ(smallest.status, 0) << smallest.output;
    EXPECT_EQ(smallest.output.find("the cell size"), std::string::npos) << smallest.output;
    EXPECT_NE(smallest.output.find("grid=16x16x16 "), std::string::npos) << smallest.output;

    const std::string reference = scratch.Run("--describe QK_LiquidSimulator").output;
    const size_t row = reference.find("| `cell_size` |");
    ASSERT_NE(row, std::string::npos) << reference;
    EXPECT_NE(reference.substr(row, reference.find('\n', row) - row)
                  .find("the smallest cell the grid uses is 0.25: below it the run uses 0.25 and "
                        "its log says so"),
              std::string::npos);
}

TEST(WhitewaterSummaryTest, ARunWithWhitewaterOnThatMadeNoneSaysSo) {
    HostScratch scratch("whitewater_none");
    const std::string scene =
        scratch.Write("tank.json", Tank(R"("whitewater": true, "use_cuda": false)"));
    const HostRun run = scratch.Run(scene);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Ondrix Whitewater: none in the 3 frames with whitewater on; it "
                              "starts where the liquid hits a collider faster than 0.75 m/s or "
                              "moves 0.85 m/s faster or slower than the flow around it."),
              std::string::npos)
        << run.output;
}

TEST(WhitewaterSummaryTest, ARunWithWhitewaterOffSaysNothingOfIt) {
    HostScratch scratch("whitewater_off");
    const std::string scene =
        scratch.Write("tank.json", Tank(R"("whitewater": false, "use_cuda": false)"));
    const HostRun run = scratch.Run(scene);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("Ondrix Whitewater"), std::string::npos) << run.output;
    // A CPU run without whitewater measured neither the GPU's stages nor the
    // CPU's whitewater stages.
    EXPECT_NE(run.output.find("Ondrix Perf Details (per fr): grid=10x10x10"), std::string::npos)
        << run.output;
}

TEST(WhitewaterSummaryTest, ARunThatMadeWhitewaterGivesItsCountAndTheTimesItMeasured) {
    HostScratch scratch("whitewater_made");
    const HostRun run = scratch.Run(scratch.CopySample("whitewater.json"));
    ASSERT_EQ(run.status, 0) << run.output;
    std::smatch made, details;
    ASSERT_TRUE(std::regex_search(
        run.output, made,
        std::regex(R"(Ondrix Whitewater: up to (\d+) particles, in (\d+) of the 9 frames with )"
                   R"(whitewater on\n)")))
        << run.output;
    ASSERT_TRUE(std::regex_search(
        run.output, details,
        std::regex(R"(Ondrix Perf Details \(per fr\): CPU_WW\[CSR=[0-9.]+ms Adv=[0-9.]+ms )"
                   R"(Emit=[0-9.]+ms\] \| grid=32x16x24 parts=\d+ ww=(\d+) )")))
        << run.output;
    const long most = std::stol(made[1]);
    EXPECT_GT(most, 0);
    EXPECT_GE(most, std::stol(details[1]));
    EXPECT_GE(std::stoi(made[2]), 1);
    // No frame ran on a GPU: there is no GPU time to report.
    EXPECT_EQ(run.output.find("GPU["), std::string::npos) << run.output;
}

TEST(WhitewaterSummaryTest, AGpuRunGivesTheDevicesStageTimesWithItsWhitewater) {
#if defined(__SANITIZE_THREAD__)
    // A frame on the device stand-in is millions of fiber switches, which the
    // thread checker's host program does not get through in the time a test
    // has; the summary meets no other thread than the CPU run's, which runs
    // here, and release and the address checker run this one.
    GTEST_SKIP();
#endif
    HostScratch scratch("whitewater_gpu");
    const std::string scene =
        scratch.Write("tank.json", Tank(R"("whitewater": true, "use_cuda": true)"));
    const HostRun run = scratch.Run("--emulated-cuda-devices " + scene, "", 300);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::regex_search(
        run.output,
        std::regex(R"(Ondrix Perf Details \(per fr\): GPU\[Col=[0-9.]+ms P2G=[0-9.]+ms )"
                   R"(Press=[0-9.]+ms Adv=[0-9.]+ms Emit=[0-9.]+ms WW=[0-9.]+ms D2H=[0-9.]+ms\] )"
                   R"(\| grid=10x10x10 )")))
        << run.output;
    // Every frame ran on the device: no CPU whitewater stage was measured.
    EXPECT_EQ(run.output.find("CPU_WW["), std::string::npos) << run.output;
}

}  // namespace

namespace {

// What the reference of the scripting interface says `function` does: the
// last cell of its row.
std::string FunctionDoes(const HostScratch& scratch, const std::string& function) {
    const HostRun run = scratch.Run("--describe ondrix");
    const size_t at = run.output.find("| `" + function + "` |");
    if (at == std::string::npos)
        return {};
    const std::string row = run.output.substr(at, run.output.find('\n', at) - at);
    const size_t cell = row.rfind(" | ", row.size() - 3);
    return cell == std::string::npos ? std::string() : row.substr(cell + 3);
}

TEST(ForceStatsTest, TheReferenceExplainsEveryFieldOfItsResult) {
    HostScratch scratch("force_stats_fields");
    const std::string scene = scratch.Write("scene.json", R"({"commands": [
      {"command": "call", "interface": "ondrix", "function": "forceStatsReset"},
      {"command": "call", "interface": "ondrix", "function": "forceStats"} ]})");
    const HostRun run = scratch.Run(scene);
    ASSERT_EQ(run.status, 0) << run.output;
    const size_t at = run.output.find("calls=");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string result = run.output.substr(at, run.output.find('\n', at) - at);
    const std::string row = FunctionDoes(scratch, "forceStats");
    ASSERT_FALSE(row.empty());
    const std::regex field(R"(([A-Za-z]+)=)");
    int fields = 0;
    for (std::sregex_iterator it(result.begin(), result.end(), field), end; it != end; ++it) {
        ++fields;
        EXPECT_NE(row.find("`" + (*it)[1].str() + "`"), std::string::npos)
            << (*it)[1] << " is not explained in: " << row;
    }
    EXPECT_EQ(fields, 11) << result;
}

TEST(RemeshReferenceTest, SaysItRewritesInPlaceAndNamesTheSettingsThatMustMatch) {
    HostScratch scratch("remesh_reference");
    const std::string row = FunctionDoes(scratch, "remesh");
    ASSERT_FALSE(row.empty());
    EXPECT_NE(row.find("rewrites each frame file in place"), std::string::npos) << row;
    const size_t matchAt = row.find("must match the cache");
    ASSERT_NE(matchAt, std::string::npos) << row;
    // Every setting it names is a parameter of the simulator.
    const std::string parameters = scratch.Run("--describe QK_LiquidSimulator").output;
    const std::regex named(R"(`([a-z_]+)(\*?)`)");
    int settings = 0;
    for (std::sregex_iterator it(row.begin(), row.end(), named), end; it != end; ++it) {
        const std::string name = (*it)[1].str() + ((*it)[2].length() > 0 ? "x" : "");
        EXPECT_NE(parameters.find("| `" + name + "` |"), std::string::npos) << name;
        ++settings;
    }
    EXPECT_GE(settings, 10) << row;
}

}  // namespace
