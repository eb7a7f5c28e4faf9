// A run under a memory limit of the application's own, through the host: the
// limit of the job the application runs in (set for the host by the
// platform's setting for tests), and the real memory limit of a container the
// host runs in. A run that the limit cannot hold is refused before it writes
// anything, where before it was killed by the system half-way.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "HostProgram.h"
#include "SphereDropScene.h"
#include "tests/platform/OwnMemoryGroup.h"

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

// A version 1 memory group beside this process's own, for a program that a
// shell puts into it; removed by the destructor once the program is gone.
// Empty where this process may not make one.
class ContainerGroup {
public:
    explicit ContainerGroup(unsigned long long limit) {
        const std::string parent = OwnMemoryGroupFolder();
        if (parent.empty())
            return;
        const std::string folder = parent + "/ondrix_host_test_" + std::to_string(::getpid());
        std::error_code error;
        if (!fs::create_directory(folder, error))
            return;
        folder_ = folder;
        std::ofstream(folder_ + "/memory.limit_in_bytes") << limit;
        std::ofstream(folder_ + "/memory.memsw.limit_in_bytes") << limit;
    }
    ~ContainerGroup() {
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
};

// Inside a container of 200 MB the run is refused at its start; without the
// container's limit counted it started and the system killed it at frame 12
// or so.
TEST(HostMemoryLimitTest, InAContainerTooSmallTheRunIsRefusedNotKilled) {
    const ContainerGroup group(200ull * 1024 * 1024);
    if (group.Folder().empty())
        GTEST_SKIP() << "no memory group can be made here";
    hosttest::HostScratch scratch("container_limit");
    const std::string scene = scratch.Write("sphere_drop.json", hosttest::kSphereDropScene);
    const hosttest::HostRun run =
        scratch.Run(scene, "echo $$ > " + group.Folder() + "/cgroup.procs;", 120);
    ExpectRefusedUnderTheLimit(scratch, run);
}

}  // namespace
