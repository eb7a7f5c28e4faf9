// A durable file replaces its target whole or not at all: whichever step
// fails (a write, the flush, the rename), the previous copy stays as it was,
// the failure is reported, and nothing is left beside it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "solver/DurableFile.h"
#include "solver/NativeFilePath.h"

namespace df {
namespace {

namespace fs = std::filesystem;

class DurableFileTest : public ::testing::Test {
protected:
    DurableFileTest() {
        std::string name = "ondrix_durable_" + std::to_string(::getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        folder_ = fs::temp_directory_path() / name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~DurableFileTest() override {
        SetDurableFaultCheck({});
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    FilePath File(const std::string& name) const { return NativeFilePath::Of(folder_ / name); }
    static std::string Text(const FilePath& path) {
        std::ifstream in(path.Native(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t FileCount() const {
        return size_t(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
};

struct FaultCase {
    const char* name;
    DurableStep step;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class DurableFaultTest : public DurableFileTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    void FailStep() {
        SetDurableFaultCheck(
            [step = GetParam().step](DurableStep asked, const FilePath&) { return asked == step; });
    }
};

TEST_P(DurableFaultTest, AFailedStepKeepsThePreviousCopy) {
    const FilePath target = File("Water.qkpreset");
    ASSERT_TRUE(WriteFileDurably(target, "old preset"));
    FailStep();
    EXPECT_FALSE(WriteFileDurably(target, "new preset, longer than the old"));
    EXPECT_EQ(Text(target), "old preset");
    EXPECT_EQ(FileCount(), 1u) << "nothing of the failed write is left beside it";

    SetDurableFaultCheck({});
    EXPECT_TRUE(WriteFileDurably(target, "new preset"));
    EXPECT_EQ(Text(target), "new preset");
    EXPECT_EQ(FileCount(), 1u);
}

TEST_P(DurableFaultTest, AFailedCopyLeavesNothingAtTheTarget) {
    const FilePath source = File("Tank_0001.qkc");
    ASSERT_TRUE(WriteFileDurably(source, std::string(3u << 20, 'f')));
    FailStep();
    EXPECT_FALSE(CopyFileDurably(source, File("moved_0001.qkc")));
    EXPECT_FALSE(fs::exists(File("moved_0001.qkc").Native()));
    EXPECT_EQ(FileCount(), 1u);

    SetDurableFaultCheck({});
    ASSERT_TRUE(CopyFileDurably(source, File("moved_0001.qkc")));
    EXPECT_EQ(Text(File("moved_0001.qkc")), Text(source));
}

INSTANTIATE_TEST_SUITE_P(Steps, DurableFaultTest,
                         ::testing::Values(FaultCase{"Write", DurableStep::kWrite},
                                           FaultCase{"Flush", DurableStep::kFlush},
                                           FaultCase{"Rename", DurableStep::kRename}),
                         [](const auto& info) { return std::string(info.param.name); });

// The seam is asked for the file being replaced, so a test can fail the
// writes of one file among many.
TEST_F(DurableFileTest, TheFaultCheckIsAskedForTheTarget) {
    SetDurableFaultCheck(
        [this](DurableStep, const FilePath& target) { return target == File("b.txt"); });
    EXPECT_TRUE(WriteFileDurably(File("a.txt"), "a"));
    EXPECT_FALSE(WriteFileDurably(File("b.txt"), "b"));
    EXPECT_EQ(Text(File("a.txt")), "a");
    EXPECT_FALSE(fs::exists(File("b.txt").Native()));
}

// A move across volumes copies: the copy is committed without replacing, so
// a file that another program puts at the target while the copy runs stays
// as it is, the move fails, and the source stays where it was.
TEST_F(DurableFileTest, AMoveByCopyNeverReplacesAFileThatAppearsMeanwhile) {
    const FilePath from = File("Tank_0001.qkc");
    const FilePath to = File("moved_0001.qkc");
    ASSERT_TRUE(WriteFileDurably(from, std::string(3u << 20, 'f')));
    bool renameRefused = false;
    bool appeared = false;
    SetDurableFaultCheck([&](DurableStep step, const FilePath& target) {
        if (target != to)
            return false;
        // The rename fails as it does across volumes; the copy that follows
        // is not failed.
        if (step == DurableStep::kRename && !renameRefused)
            return renameRefused = true;
        if (step == DurableStep::kWrite && !appeared) {
            appeared = true;
            std::ofstream(to.Native(), std::ios::binary) << "another program's file";
        }
        return false;
    });

    EXPECT_EQ(PlaceFile(from, to), Placed::kNot);

    SetDurableFaultCheck({});
    ASSERT_TRUE(renameRefused && appeared) << "the move went through its copy";
    EXPECT_EQ(Text(to), "another program's file");
    EXPECT_EQ(Text(from), std::string(3u << 20, 'f'));
    EXPECT_EQ(FileCount(), 2u) << "nothing of the copy is left beside it";
}

// A write whose temporary file has gone untouched for long (a stalled disk)
// is still in progress: the sweep of the folder removes the file an
// interrupted write left there, never that one, whether the target is named
// with its folder or as a bare name in the current folder.
struct InProgressCase {
    const char* name;
    bool bareNames;
};

void PrintTo(const InProgressCase& c, std::ostream* out) {
    *out << c.name;
}

class DurableInProgressTest : public DurableFileTest,
                              public ::testing::WithParamInterface<InProgressCase> {
protected:
    DurableInProgressTest() : previousFolder_(fs::current_path()) {
        if (GetParam().bareNames)
            fs::current_path(folder_);
    }
    ~DurableInProgressTest() override { fs::current_path(previousFolder_); }

    FilePath Target(const std::string& name) const {
        return GetParam().bareNames ? NativeFilePath::Of(name) : File(name);
    }

    fs::path previousFolder_;
};

void AgeAnHour(const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST_P(DurableInProgressTest, TheSweepTakesOnlyAbandonedFiles) {
    const fs::path abandoned =
        folder_ / TemporaryPathBeside(File("abandoned.qkc")).Native().filename();
    std::ofstream(abandoned) << "left by a crash";
    AgeAnHour(abandoned);
    DurableFile stalled;
    ASSERT_TRUE(stalled.Open(Target("stalled.qkc")));
    stalled.Write("first half, ", 12);
    for (const auto& entry : fs::directory_iterator(folder_)) {
        if (entry.path().filename().string().rfind("stalled.qkc.~", 0) == 0)
            AgeAnHour(entry.path());
    }

    RemoveAbandonedTemporaries(Target("other.qkc").Parent());

    EXPECT_FALSE(fs::exists(abandoned));
    stalled.Write("second half", 11);
    EXPECT_TRUE(stalled.Commit());
    EXPECT_EQ(Text(File("stalled.qkc")), "first half, second half");
    EXPECT_EQ(FileCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Targets, DurableInProgressTest,
                         ::testing::Values(InProgressCase{"WithTheirFolder", false},
                                           InProgressCase{"BareNamesInTheCurrentFolder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write sweeps nothing: the folder of a saved scene or picture is the
// user's, and a temporary file there may be another program's write, stalled
// or not, whatever its name.
TEST_F(DurableFileTest, AWriteLeavesEveryOtherFileAlone) {
    const std::string ours = TemporaryPathBeside(File("old.json")).Native().filename().string();
    for (const std::string& name : {ours, std::string("report.pdf.~7.tmp")}) {
        std::ofstream(folder_ / name) << "not this write's";
        AgeAnHour(folder_ / name);
    }
    ASSERT_TRUE(WriteFileDurably(File("scene.json"), "{}"));
    EXPECT_TRUE(fs::exists(folder_ / ours));
    EXPECT_TRUE(fs::exists(folder_ / "report.pdf.~7.tmp"));
    EXPECT_EQ(FileCount(), 3u);
}

// Only a regular file is ever replaced: a named pipe, a device (here through
// a link to the null device) or a folder at the target is refused before
// anything is created beside it, and stays what it was.
struct NotAFileCase {
    const char* name;
    void (*make)(const fs::path& at);
    fs::file_type type;
};

void PrintTo(const NotAFileCase& c, std::ostream* out) {
    *out << c.name;
}

class DurableNotAFileTest : public DurableFileTest,
                            public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(DurableNotAFileTest, IsRefusedAndNothingIsMade) {
    const fs::path target = folder_ / "preview.png";
    GetParam().make(target);
    const FilePath source = File("frame.qkc");
    ASSERT_TRUE(WriteFileDurably(source, "frame"));

    DurableFile file;
    EXPECT_FALSE(file.Open(NativeFilePath::Of(target)));
    EXPECT_FALSE(WriteFileDurably(NativeFilePath::Of(target), "picture"));
    EXPECT_FALSE(CopyFileDurably(source, NativeFilePath::Of(target)));
    EXPECT_EQ(PlaceFile(source, NativeFilePath::Of(target)), Placed::kNot);

    EXPECT_EQ(fs::status(target).type(), GetParam().type);
    EXPECT_EQ(Text(source), "frame");
    EXPECT_EQ(FileCount(), 2u) << "nothing was made beside the target";
}

INSTANTIATE_TEST_SUITE_P(
    Targets, DurableNotAFileTest,
    ::testing::Values(
        NotAFileCase{"NamedPipe",
                     [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
                     fs::file_type::fifo},
        NotAFileCase{"Device", [](const fs::path& at) { fs::create_symlink("/dev/null", at); },
                     fs::file_type::character},
        NotAFileCase{"Folder", [](const fs::path& at) { fs::create_directories(at); },
                     fs::file_type::directory}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DurableFileTest, MissingFoldersAreMadeAndAFolderIsNeverReplaced) {
    EXPECT_TRUE(WriteFileDurably(File("a/b/c.txt"), "deep"));
    EXPECT_EQ(Text(File("a/b/c.txt")), "deep");
    EXPECT_FALSE(WriteFileDurably(File("a/b"), "not a folder"));
    EXPECT_TRUE(fs::is_directory(folder_ / "a" / "b"));
    EXPECT_FALSE(WriteFileDurably(FilePath(), "nowhere"));
}

}  // namespace
}  // namespace df
