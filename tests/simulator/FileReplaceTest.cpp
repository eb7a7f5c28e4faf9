// Replacing a file that another program reads: holders with and without
// delete sharing, released within the retry window or after it, and the
// write-beside-then-replace helper that the cache writers use.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/FileApi.h"
#include "platform/win32/FileReplace.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "simulator/FileReplacing.h"
#include "solver/DurableFile.h"
#include "solver/NativeFilePath.h"

namespace {

namespace fs = std::filesystem;

class FileReplaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32host::UseManualClock(true);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "ondrix_replace_" + std::to_string(::getpid()) + "_" + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        folder_ = fs::temp_directory_path() / name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        target_ = Wide(folder_ / "Run_0001.qkc");
        Write(folder_ / "Run_0001.qkc", "old");
    }
    void TearDown() override {
        win32host::ReleaseFileHolds();
        win32host::UseManualClock(false);
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    static std::wstring Wide(const fs::path& p) { return win32host::Utf8ToWide(p.string()); }
    static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string TargetText() const { return Read(folder_ / "Run_0001.qkc"); }
    // Every file of the folder: a failed replace leaves nothing beside the target.
    size_t FileCount() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {}));
    }
    bool WriteNew(const std::string& text) {
        return WriteFileReplacing(target_, [&](const df::FilePath& staging, std::string&) {
            Write(staging.Native(), text);
            return true;
        });
    }

    fs::path folder_;
    std::wstring target_;
};

struct HolderCase {
    const char* name;
    DWORD shareMode;
    ULONGLONG heldForMs;
    bool replaced;
};

void PrintTo(const HolderCase& c, std::ostream* os) {
    *os << c.name;
}

class HolderTest : public FileReplaceTest, public ::testing::WithParamInterface<HolderCase> {};

// The clock moves only while the replace waits, so how far it moved is how
// long the writer waited.
TEST_P(HolderTest, ReplaceWaitsForTheHolderWithinTheWindow) {
    const HolderCase& c = GetParam();
    const ULONGLONG start = win32host::ClockMilliseconds();
    win32host::HoldFileOpenUntil(target_, c.shareMode, start + c.heldForMs);

    EXPECT_EQ(WriteNew("new"), c.replaced);

    EXPECT_EQ(TargetText(), c.replaced ? "new" : "old");
    EXPECT_EQ(FileCount(), 1u);
    const ULONGLONG waited = win32host::ClockMilliseconds() - start;
    if ((c.shareMode & FILE_SHARE_DELETE) != 0)
        EXPECT_EQ(waited, 0u);
    else if (c.replaced)
        EXPECT_GE(waited, c.heldForMs);
    else
        EXPECT_EQ(waited, kReplaceRetryWindowMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HolderTest,
    ::testing::Values(
        HolderCase{"DeleteSharingNeverBlocks", FILE_SHARE_READ | FILE_SHARE_DELETE, 100000, true},
        HolderCase{"ReleasedAtOnce", FILE_SHARE_READ, 1, true},
        HolderCase{"ReleasedWithinTheWindow", FILE_SHARE_READ | FILE_SHARE_WRITE, 100, true},
        HolderCase{"ReleasedAtTheLastAttempt", FILE_SHARE_READ, kReplaceRetryWindowMs, true},
        HolderCase{"HeldLongerFails", FILE_SHARE_READ, kReplaceRetryWindowMs + 1, false},
        HolderCase{"NoSharingAtAllFails", 0, 100000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A handle of this process counts as a holder until it is closed; one opened
// with delete sharing keeps reading the previous copy after the replace.
TEST_F(FileReplaceTest, OpenHandlesFollowTheSharingRules) {
    HANDLE plain = CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileW(target_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(WriteNew("refused"));
    EXPECT_EQ(TargetText(), "old");
    EXPECT_TRUE(CloseHandle(plain));

    HANDLE sharing = CreateFileW(target_.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WriteNew("new"));
    EXPECT_EQ(TargetText(), "new");
    char bytes[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(sharing, bytes, sizeof bytes, &read, nullptr));
    EXPECT_EQ(std::string(bytes, read), "old");
    EXPECT_TRUE(CloseHandle(sharing));
    EXPECT_FALSE(CloseHandle(sharing));
}

// A write that fails or throws leaves the target as it was and nothing beside it.
TEST_F(FileReplaceTest, FailedWritesKeepTheTarget) {
    EXPECT_FALSE(WriteFileReplacing(target_, [](const df::FilePath& staging, std::string&) {
        Write(staging.Native(), "half");
        return false;
    }));
    EXPECT_FALSE(WriteFileReplacing(target_, [](const df::FilePath& staging, std::string&) -> bool {
        Write(staging.Native(), "half");
        throw std::runtime_error("disk full");
    }));
    EXPECT_EQ(TargetText(), "old");
    EXPECT_EQ(FileCount(), 1u);
}

// A text that names no file is refused before anything is written: the
// staging name beside it would be a bare name in the current folder.
TEST_F(FileReplaceTest, AnEmptyTargetWritesNothing) {
    bool written = false;
    EXPECT_FALSE(WriteFileReplacing(L"", [&](const df::FilePath&, std::string&) {
        written = true;
        return true;
    }));
    EXPECT_FALSE(written);
}

// The cache writers sweep their own folder of the temporary files that our
// interrupted writes left there long ago, in either form (that of a target
// whose name leaves no room for it is the pattern alone), and of nothing
// else: not another program's temporary files, however named and however
// old, not a file of ours that is still fresh (another process may be
// writing it), not a folder.
TEST_F(FileReplaceTest, TheWriterSweepsOnlyOurOwnAbandonedTemporaries) {
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto ours = [&](const std::string& target) {
        return df::TemporaryPathBeside(df::NativeFilePath::Of(folder_ / target))
            .Native()
            .filename()
            .string();
    };
    const std::string longName(240, 'L');
    ASSERT_EQ(ours(longName).find(longName), std::string::npos) << "the short form";
    const std::vector<std::string> stale = {ours("Run_0001.qkc"), ours("Run_0009.qkc"),
                                            ours("Other.qkpreset"), ours(longName)};
    for (const std::string& name : stale) {
        Write(folder_ / name, "left by a crash");
        fs::last_write_time(folder_ / name, hourAgo);
    }
    const std::string fresh = ours("Run_0005.qkc");
    const std::vector<std::string> kept = {"Run_0002.qkc",
                                           "notes.tmp",
                                           "Run_0003.qkc.~123.tmp",
                                           "Run_0004.qkc.~5.tmp",
                                           "readme.txt",
                                           "Run_0006.qkc.~ondrix-0123456789abcdef.tmp.keep",
                                           "~ondrix-0123456789abcdef.tmp",
                                           ".~ondrix-0123456789abcde.tmp",
                                           "..~ondrix-0123456789ABCDEF.tmp",
                                           fresh};
    for (const std::string& name : kept) {
        Write(folder_ / name, "keep");
        if (name != fresh)
            fs::last_write_time(folder_ / name, hourAgo);
    }
    fs::create_directories(folder_ / ours("Folder.qkc"));

    ASSERT_TRUE(WriteNew("new"));

    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(folder_ / name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(Read(folder_ / name), "keep") << name;
    EXPECT_EQ(TargetText(), "new");
    EXPECT_EQ(FileCount(), 1 + kept.size() + 1);
}

// Only a held file is worth waiting for: a missing folder fails at once.
TEST_F(FileReplaceTest, OtherFailuresAreNotRetried) {
    Write(folder_ / "staged", "new");
    const ULONGLONG start = win32host::ClockMilliseconds();
    EXPECT_FALSE(ReplaceFileRetrying(Wide(folder_ / "staged"), Wide(folder_ / "gone" / "x.qkc")));
    EXPECT_EQ(win32host::ClockMilliseconds(), start);
    EXPECT_TRUE(ReplaceFileRetrying(Wide(folder_ / "staged"), target_));
    EXPECT_EQ(TargetText(), "new");
}

}  // namespace
