// The one conversion of the plug-in's Windows path texts: separators, names
// found on disk whatever their case as Windows finds them, and names that
// exist in no case kept as written.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "platform/win32/Text.h"
#include "simulator/PluginFilePath.h"
#include "solver/FileKind.h"

namespace {

namespace fs = std::filesystem;

// On disk: Scenes/Shot A/Tank_0001.qkc, lower/, and two folders whose names
// differ only in case, Dup and DUP.
class FilePathTest : public ::testing::Test {
protected:
    FilePathTest() {
        std::string name = "ondrix_file_path_" + std::to_string(::getpid()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        root_ = fs::temp_directory_path() / name;
        fs::remove_all(root_);
        fs::create_directories(root_ / "Scenes" / "Shot A");
        std::ofstream(root_ / "Scenes" / "Shot A" / "Tank_0001.qkc") << "frame";
        fs::create_directories(root_ / "lower");
        fs::create_directories(root_ / "Dup");
        fs::create_directories(root_ / "DUP");
    }
    ~FilePathTest() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The root as a Windows text: backslashes after the first separator.
    std::wstring RootText() const {
        std::wstring text = win32host::Utf8ToWide(root_.string());
        for (size_t i = 1; i < text.size(); ++i)
            text[i] = text[i] == L'/' ? L'\\' : text[i];
        return text;
    }

    fs::path root_;
};

struct ConversionCase {
    const char* name;
    const wchar_t* below;  // the text below the root
    const char* found;     // the path below the root it must name
};

void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << c.name;
}

class ConversionTest : public FilePathTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ConversionTest, NamesTheEntryWindowsWouldOpen) {
    const df::FilePath path = FileSystemPath(RootText() + GetParam().below);
    EXPECT_EQ(path.Native(), root_ / GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionTest,
    ::testing::Values(
        ConversionCase{"BackslashesSeparateNames", L"\\Scenes\\Shot A\\Tank_0001.qkc",
                       "Scenes/Shot A/Tank_0001.qkc"},
        ConversionCase{"ForwardSlashesToo", L"/Scenes\\Shot A/Tank_0001.qkc",
                       "Scenes/Shot A/Tank_0001.qkc"},
        ConversionCase{"FoldersInAnotherCase", L"\\SCENES\\shot a\\Tank_0001.qkc",
                       "Scenes/Shot A/Tank_0001.qkc"},
        ConversionCase{"FileInAnotherCase", L"\\Scenes\\Shot A\\TANK_0001.QKC",
                       "Scenes/Shot A/Tank_0001.qkc"},
        ConversionCase{"AMissingFileKeepsItsNameInTheFoundFolder",
                       L"\\scenes\\SHOT A\\Tank_0002.qkc", "Scenes/Shot A/Tank_0002.qkc"},
        ConversionCase{"NamesBelowAMissingFolderStayAsWritten", L"\\New\\Lower\\x.qkc",
                       "New/Lower/x.qkc"},
        ConversionCase{"ATrailingSeparatorStays", L"\\SCENES\\", "Scenes/"},
        ConversionCase{"ParentStepsAreFollowed", L"\\scenes\\..\\LOWER", "Scenes/../lower"},
        ConversionCase{"AnExactSpellingWins", L"\\Dup", "Dup"},
        ConversionCase{"OtherwiseTheFirstInByteOrder", L"\\dup", "DUP"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilePathTest, ATextTheFileSystemCannotSpellStillGivesAPath) {
    // A lone surrogate has no UTF-8 spelling: it becomes U+FFFD.
    df::FilePath path;
    EXPECT_NO_THROW(path = FileSystemPath(RootText() + L"\\lower\\x\xD800.qkc"));
    EXPECT_EQ(path.Native(), root_ / "lower" / "x\xEF\xBF\xBD.qkc");
}

// A reserved device name opens its device on Windows, in any folder, with
// any extension: it is no file to read or replace. Names that merely begin
// like one are files.
TEST_F(FilePathTest, ReservedDeviceNamesAreNoFiles) {
    for (const wchar_t* name : {L"NUL", L"nul.qkpreset", L"Con.png", L"aux", L"PRN.json",
                                L"COM1.qkc", L"lpt9", L"com\u00B9.txt", L"NUL .png", L"CON."}) {
        const df::FilePath path = FileSystemPath(RootText() + L"\\Scenes\\" + name);
        EXPECT_TRUE(IsWindowsDeviceName(name)) << win32host::WideToUtf8(name);
        EXPECT_EQ(df::KindOf(path), df::FileKind::kDevice) << win32host::WideToUtf8(name);
    }
    for (const wchar_t* name : {L"NULL.png", L"console.json", L"COM0.qkc", L"COM10", L"LPT",
                                L"auxiliary.qkc", L"a.nul", L"Tank_0001.qkc"}) {
        EXPECT_FALSE(IsWindowsDeviceName(name)) << win32host::WideToUtf8(name);
        EXPECT_EQ(FileSystemPath(RootText() + L"\\Scenes\\" + name).Native().parent_path(),
                  root_ / "Scenes")
            << win32host::WideToUtf8(name);
    }
}

TEST_F(FilePathTest, NamesComeBackAsWideText) {
    const df::FilePath path = FileSystemPath(RootText() + L"\\scenes\\shot a\\tank_0001.qkc");
    EXPECT_EQ(WideFileName(path), L"Tank_0001.qkc");
    EXPECT_EQ(FileSystemPath(WindowsPathText(path)), path);
    EXPECT_TRUE(FileSystemPath(L"").Empty());
}

}  // namespace
