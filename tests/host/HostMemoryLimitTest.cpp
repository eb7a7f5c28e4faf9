// A run under a memory limit of the application's own, through the host: the
// limit of the job the application runs in (set for the host by the
// platform's setting for tests), and the real memory limit of a container the
// host runs in. A run that the limit cannot hold is refused before it writes
// anything, where before it was killed by the system half-way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ContainerGroup.h"
#include "HostProgram.h"
#include "SphereDropScene.h"
#include "SplashScene.h"
#include "tests/platform/Sanitized.h"

namespace {

namespace fs = std::filesystem;

void ExpectRefusedUnderTheLimit(const hosttest::HostScratch& scratch,
                                const hosttest::HostRun& run) {
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("simulate Tank refused: the simulation needs about "),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("is available under the memory limit the application runs in"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(scratch.Folder() / "Ondrix_Cache" / "sphere_drop" / "Tank_0000.qkc"))
        << run.output;
}

// The job's limit counts where the machine has plenty free.
TEST(HostMemoryLimitTest, ARunBeyondTheJobsLimitIsRefusedBeforeItWritesAnything) {
    hosttest::HostScratch scratch("job_limit");
    const std::string scene = scratch.Write("sphere_drop.json", hosttest::kSphereDropScene);
    const hosttest::HostRun run = scratch.Run(scene, "ONDRIX_JOB_MEMORY_LIMIT=200000000", 120);
    ExpectRefusedUnderTheLimit(scratch, run);
}

// 10 cm of liquid over the whole floor of a 150 x 150 x 30 cm tank, left at
// rest: it keeps the surface of its pool, and holds about 130 MB.
constexpr const char* kStillPoolScene = R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 },
             "animationRange": [0, 2], "filePath": "pool.max" },
  "nodes": [
    { "name": "PoolBox", "class": "Box", "params": { "width": 150.0, "length": 150.0, "height": 10.0 } },
    { "name": "Pool", "class": "QK_LiquidSource",
      "params": { "shape": 2, "mesh_node": "PoolBox",
                  "flow": { "keys": [ { "frame": 0, "value": 1.0 }, { "frame": 1, "value": 0.0 } ] } } },
    { "name": "Tank", "class": "QK_LiquidSimulator",
      "params": { "sources": ["Pool"], "size_x": 150, "size_y": 150, "size_z": 30, "cell_size": 1.5,
                  "start_frame": 0, "end_frame": 2, "use_cuda": false, "whitewater": false } }
  ],
  "commands": [ { "command": "simulate", "node": "Tank" } ]
})";

// A still pool is not counted as if it splashed over its floor: under a job
// limit of 250 MB it runs and writes its frames, where counting waves and
// drops over every floor cell refused it for 380 MB.
TEST(HostMemoryLimitTest, AStillPoolWithinTheJobsLimitRuns) {
#if defined(ONDRIX_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory is the process's own under the job's limit";
#endif
    hosttest::HostScratch scratch("still_pool_limit");
    const std::string scene = scratch.Write("pool.json", kStillPoolScene);
    const hosttest::HostRun run = scratch.Run(scene, "ONDRIX_JOB_MEMORY_LIMIT=250000000", 120);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(scratch.Folder() / "Ondrix_Cache" / "pool" / "Tank_0002.qkc"))
        << run.output;
}

// Inside a container of 150 MiB the run (of a peak of about 185 MiB) is
// refused at its start; without the container's limit counted it started and
// the system killed it half-way.
TEST(HostMemoryLimitTest, InAContainerTooSmallTheRunIsRefusedNotKilled) {
    const hosttest::ContainerGroup group(150ull * 1024 * 1024);
    if (group.Folder().empty())
        GTEST_SKIP() << "no memory group can be made here";
    hosttest::HostScratch scratch("container_limit");
    const std::string scene = scratch.Write("sphere_drop.json", hosttest::kSphereDropScene);
    const hosttest::HostRun run =
        scratch.Run(scene, "echo $$ > " + group.Folder() + "/cgroup.procs;", 120);
    ExpectRefusedUnderTheLimit(scratch, run);
}

// A splash whose memory climbs steeply between frames (its surface grows
// ten times over ten frames, to a peak of about 185 MiB) inside containers
// of limits below, around and above that peak: whatever the limit, the run
// ends as the host ends, exit 0 or 1, and is never killed by the system. A
// run that passes its start and does not fit is stopped after a frame, with
// the frames before it in the cache. Judged by the start estimate and the
// frames' counts alone, it was killed under every limit from 210 to 250 MiB.
TEST(HostMemoryLimitTest, ASplashThatClimbsSteeplyInAContainerEndsButIsNeverKilled) {
#if defined(ONDRIX_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory makes the run's memory another's";
#endif
    bool stoppedMidRun = false;
    for (const unsigned long long limitMiB : {175ull, 190ull, 215ull, 240ull}) {
        SCOPED_TRACE(std::to_string(limitMiB) + " MiB");
        const hosttest::ContainerGroup group(limitMiB * 1024 * 1024);
        if (group.Folder().empty())
            GTEST_SKIP() << "no memory group can be made here";
        hosttest::HostScratch scratch("splash_limit");
        const std::string scene = scratch.Write("splash.json", hosttest::kSplashScene);
        const hosttest::HostRun run =
            scratch.Run(scene, "echo $$ > " + group.Folder() + "/cgroup.procs;", 300);
        EXPECT_EQ(group.Kills(), 0u) << run.output;
        ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.output;
        if (run.status == 0)
            continue;
        const size_t stop = run.output.find("Ondrix stopped the simulation after frame ");
        if (stop == std::string::npos) {
            EXPECT_NE(run.output.find("simulate Tank refused: the simulation needs about "),
                      std::string::npos)
                << run.output;
            continue;
        }
        stoppedMidRun = true;
        const int last = std::atoi(run.output.c_str() + stop + 42);
        for (int frame = 0; frame <= last; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "Tank_%04d.qkc", frame);
            EXPECT_TRUE(fs::exists(scratch.Folder() / "Ondrix_Cache" / "splash" / name))
                << name << "\n"
                << run.output;
        }
    }
    EXPECT_TRUE(stoppedMidRun) << "one of the limits must pass the start and stop the run later";
}

}  // namespace
