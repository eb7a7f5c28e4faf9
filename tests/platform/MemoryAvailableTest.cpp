// The memory the system gives a process: the machine's available memory, and
// what the memory limit of the job the process runs in still allows (on
// Linux the limit of the process's control group).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/HostControl.h"
#include "platform/win32/JobObject.h"
#include "platform/win32/MemoryAvailable.h"
#include "tests/platform/OwnMemoryGroup.h"
#include "tests/platform/Sanitized.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMegabyte = 1000000;

std::uint64_t Committed() {
    PROCESS_MEMORY_COUNTERS_EX counters;
    EXPECT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)));
    return counters.PrivateUsage;
}

class MemoryAvailableTest : public ::testing::Test {
protected:
    void TearDown() override {
        win32host::SetJobMemoryLimit(0);
        win32host::SetAvailablePhysicalMemory(0);
    }
};

// Under a job's limit, what is available is what the limit leaves beyond the
// process's own commit, when that is less than the machine has.
TEST_F(MemoryAvailableTest, AJobsLimitLeavesWhatTheProcessHasNotCommitted) {
    ASSERT_GT(Committed(), 0u);
    win32host::SetJobMemoryLimit(Committed() + 64 * kMegabyte);
    const MemoryAvailable available = MemoryAvailableNow();
    ASSERT_TRUE(available.limited);
    EXPECT_GT(available.job, 56 * kMegabyte);
    EXPECT_LE(available.job, 64 * kMegabyte);
    EXPECT_GT(available.machine, available.job) << "this machine has more than 64 MB free";
    EXPECT_TRUE(available.JobIsSmaller());
    EXPECT_EQ(available.Smaller(), available.job);

    // Where the machine has less free, the machine's figure counts.
    win32host::SetAvailablePhysicalMemory(10 * kMegabyte);
    EXPECT_EQ(MemoryAvailableNow().Smaller(), 10 * kMegabyte);
    EXPECT_FALSE(MemoryAvailableNow().JobIsSmaller());
}

// A job whose limit the process has used up leaves nothing, which is not the
// same as a machine that cannot tell (0).
TEST_F(MemoryAvailableTest, AUsedUpJobLeavesNothing) {
    win32host::SetJobMemoryLimit(1);
    const MemoryAvailable available = MemoryAvailableNow();
    EXPECT_TRUE(available.limited);
    EXPECT_EQ(available.job, 0u);
    EXPECT_EQ(available.Smaller(), 1u);
}

// The version 1 memory group of this process, when it can have one of its
// own: a new group under it, left again by the destructor.
class OwnMemoryGroup {
public:
    explicit OwnMemoryGroup(std::uint64_t limit) : parent_(OwnMemoryGroupFolder()) {
        if (parent_.empty())
            return;
        folder_ = parent_ + "/ondrix_test_" + std::to_string(::getpid());
        std::error_code error;
        if (!fs::create_directory(folder_, error) ||
            !Write(folder_ + "/memory.limit_in_bytes", std::to_string(limit)) ||
            !Write(folder_ + "/cgroup.procs", std::to_string(::getpid()))) {
            Remove();
            return;
        }
        joined_ = true;
    }
    ~OwnMemoryGroup() { Remove(); }
    bool Joined() const { return joined_; }

private:
    static bool Write(const std::string& file, const std::string& text) {
        std::ofstream out(file);
        out << text;
        out.flush();
        return bool(out);
    }
    void Remove() {
        if (joined_)
            Write(parent_ + "/cgroup.procs", std::to_string(::getpid()));
        joined_ = false;
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
        folder_.clear();
    }
    std::string parent_;
    std::string folder_;
    bool joined_ = false;
};

// A container's memory limit is the job's limit: the process's control group
// found through the system's own tables, and what is available is the room
// its limit leaves beyond what the group holds, as the kernel counts it.
TEST_F(MemoryAvailableTest, TheContainersLimitIsTheJobsLimit) {
    const std::uint64_t limit = 400 * 1024 * 1024;
    const OwnMemoryGroup group(limit);
    if (!group.Joined())
        GTEST_SKIP() << "no version 1 memory group of its own can be made here";
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ASSERT_TRUE(QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                          sizeof(limits), nullptr));
    EXPECT_TRUE(limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_JOB_MEMORY);
    // The group holds what the process touched since it joined, and 64 MB
    // more of it once the process fills them.
    std::vector<char> touched(64 * kMegabyte, 1);
    const MemoryAvailable available = MemoryAvailableNow();
    EXPECT_TRUE(available.limited);
    EXPECT_LE(available.job, limit - 64 * kMegabyte);
    EXPECT_GT(available.job, 0u);
#if !defined(__SANITIZE_THREAD__)
    // (The thread checker's shadow of the touched pages is the group's too.)
    EXPECT_GT(available.job, limit - 96 * kMegabyte);
#endif
    EXPECT_EQ(available.Smaller(), available.job);
    EXPECT_GT(touched.back(), 0);
}

// File pages written but not yet on the disk are the container's until the
// kernel has written them: they count against its limit as the process's
// own memory does, where counting every inactive file page as returnable
// let a run that writes its cache faster than the disk takes it be killed.
TEST_F(MemoryAvailableTest, FilePagesNotYetOnTheDiskCountInTheContainer) {
    const std::uint64_t limit = 400 * 1024 * 1024;
    const OwnMemoryGroup group(limit);
    if (!group.Joined())
        GTEST_SKIP() << "no version 1 memory group of its own can be made here";
    const std::uint64_t before = MemoryAvailableNow().job;
    const fs::path file = fs::current_path() / ("unwritten_pages_" + std::to_string(::getpid()));
    {
        std::ofstream out(file, std::ios::binary);
        const std::vector<char> block(1 << 20, 7);
        for (int i = 0; i < 64; ++i)
            out.write(block.data(), std::streamsize(block.size()));
    }
    const MemoryAvailable available = MemoryAvailableNow();
    // (The process's group is the one it joined.)
    std::ifstream stat(OwnMemoryGroupFolder() + "/memory.stat");
    std::string key;
    std::uint64_t value = 0;
    std::uint64_t dirty = 0;
    while (stat >> key >> value)
        if (key == "total_dirty")
            dirty = value;
    fs::remove(file);
    if (dirty < 48 * kMegabyte)
        GTEST_SKIP() << "the kernel wrote the pages to the disk at once";
    EXPECT_LE(available.job + dirty * 9 / 10, before);
}

// The process's peak is the most it has held, not what it holds now: a
// block touched and freed again stays in it.
TEST_F(MemoryAvailableTest, TheProcessesPeakKeepsWhatItHeldAtItsMost) {
    std::uint64_t held = 0;
    {
        std::vector<char> touched(96 * kMegabyte, 1);
        held = ProcessMemoryNow().now;
        EXPECT_GT(touched.back(), 0);
    }
    const ProcessMemory after = ProcessMemoryNow();
    EXPECT_GE(after.peak, held - 8 * kMegabyte);
    EXPECT_GE(after.peak, after.now);
#if !defined(ONDRIX_SANITIZED)
    // (A sanitizer's allocator keeps freed blocks a while.)
    EXPECT_LT(after.now + 64 * kMegabyte, held);
#endif
}

}  // namespace
