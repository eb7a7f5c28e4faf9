/*
 * Checks how a simulator's parameters, its node name and the scene path become cache frame paths,
 * and how a picked frame file becomes a folder and base name again. Parameterised suites feed one
 * function a table of rows; the remaining tests build simulator nodes, set values in their
 * parameter blocks, call the code and read the blocks back. Nodes and the current scene path are
 * reached through one core interface, so what a test sets there is input to its later calls.
 * Dialog tests queue the user's answers first, run the dialog, then take the recorded dialogs and
 * boxes for comparison.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/win32/HostControl.h"
#include "simulator/CacheDialogs.h"
#include "simulator/CacheNaming.h"
#include "simulator/SimulatorParamIds.h"
#include "tests/simulator/CacheTestSupport.h"
#include "tests/simulator/SimulatorStandIn.h"

namespace {

using CacheNamingTest = CacheSandboxTest;

// Both sides of a comparison pass through this, so a failed check prints UTF-8 text in place of
// wide strings.
std::string Narrow(const std::wstring& text) {
    return win32host::WideToUtf8(text);
}

// ---------------------------------------------------------------------------
// Frame paths from a scene, a simulator's parameters and a frame number.

struct FramePathCase {
    const char* name;
    const wchar_t* scenePath;
    // Empty means the folder is derived from scenePath, or from the temporary root when the scene
    // gives no usable folder.
    const wchar_t* output;
    // Blank or empty falls back to the node's name and, without that, to Sim_01.
    const wchar_t* cacheName;
    const wchar_t* nodeName;  // null: the node has no name
    int frame;
    // "{temp}" stands for the temporary cache root.
    const wchar_t* expected;
};
// GoogleTest finds this overload through the namespace of the parameter type and prints the row's
// name with it; without it a failing row would be shown as raw bytes.
void PrintTo(const FramePathCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter comes in through WithParamInterface because the sandbox fixture already brings the
// test base class; TestWithParam would add a second one.
class CacheFramePathCases : public CacheSandboxTest,
                            public ::testing::WithParamInterface<FramePathCase> {};

TEST_P(CacheFramePathCases, GivesTheFrameFile) {
    const FramePathCase& c = GetParam();
    GetCOREInterface()->SetCurFilePath(MSTR(c.scenePath));
    INode* node = NewSimulatorNode(c.nodeName);
    BlockOf(node)->SetValue(kSimOutput, 0, c.output);
    BlockOf(node)->SetValue(kSimCacheName, 0, c.cacheName);
    std::wstring expected = c.expected;
    // The root depends on the run's temporary directory, so a row cannot spell it out. The 6 below
    // is the length of "{temp}", and TempCacheFolder() ends in a backslash, so "{temp}Default"
    // needs no separator of its own.
    const size_t temp = expected.find(L"{temp}");
    if (temp != std::wstring::npos)
        expected.replace(temp, 6, TempCacheFolder());
    EXPECT_EQ(Narrow(CacheFramePath(node, BlockOf(node), c.frame)), Narrow(expected));
}

// The frame number is padded with zeros to four characters, the minus sign included: 12 gives 0012
// and -3 gives -003, while 12345 keeps its five digits. Only the last extension of the scene name
// goes, so shot.final.max becomes shot.final, but .max has nothing before its dot and stays whole.
// An added separator is a backslash even after a path written with forward slashes.
INSTANTIATE_TEST_SUITE_P(
    Naming, CacheFramePathCases,
    ::testing::Values(FramePathCase{"SceneFolderDropsOnlyTheLastExtension",
                                    L"D:\\shots\\shot.final.max", L"", L"", L"Water", 12,
                                    L"D:\\shots\\Ondrix_Cache\\shot.final\\Water_0012.qkc"},
                      FramePathCase{"SceneNamedOnlyByItsExtension", L"D:\\shots\\.max", L"", L"",
                                    L"Water", 1, L"D:\\shots\\Ondrix_Cache\\.max\\Water_0001.qkc"},
                      FramePathCase{"SceneWithoutExtension", L"D:/shots/take", L"", L"", L"Water",
                                    1, L"D:/shots/Ondrix_Cache\\take\\Water_0001.qkc"},
                      FramePathCase{"SceneFileAtTheRootCountsAsUnsaved", L"\\scene.max", L"", L"",
                                    L"Water", 0, L"{temp}Default\\Water_0000.qkc"},
                      FramePathCase{"UnsavedSceneUsesTheDefaultFolder", L"", L"", L"", L"Water", 3,
                                    L"{temp}Default\\Water_0003.qkc"},
                      FramePathCase{"ForwardSlashIsKept", L"", L"D:/cache/", L"", L"Water", 7,
                                    L"D:/cache/Water_0007.qkc"},
                      FramePathCase{"MissingSeparatorIsABackslash", L"", L"D:/cache", L"", L"Water",
                                    7, L"D:/cache\\Water_0007.qkc"},
                      FramePathCase{"FiveDigitFrame", L"", L"D:\\c\\", L"", L"Water", 12345,
                                    L"D:\\c\\Water_12345.qkc"},
                      FramePathCase{"NegativeFrame", L"", L"D:\\c\\", L"", L"Water", -3,
                                    L"D:\\c\\Water_-003.qkc"},
                      FramePathCase{"CacheNameIsSanitised", L"", L"D:\\c\\", L"  my:sim  ",
                                    L"Water", 0, L"D:\\c\\my_sim_0000.qkc"},
                      FramePathCase{"BlankCacheNameFallsBackToTheNode", L"", L"D:\\c\\", L"   ",
                                    L"Water", 0, L"D:\\c\\Water_0000.qkc"},
                      FramePathCase{"NoNameAtAllGivesSim01", L"", L"D:\\c\\", L" \t ", nullptr, 0,
                                    L"D:\\c\\Sim_01_0000.qkc"}),
    [](const ::testing::TestParamInfo<FramePathCase>& info) {
        // The returned text becomes part of the test's name, which GoogleTest limits to letters,
        // digits and underscores and requires to be unique, so row names must keep to that.
        return std::string(info.param.name);
    });

// A null block is a valid argument: both path functions answer with an empty string, while the
// base name still yields its last fallback.
TEST_F(CacheNamingTest, NoBlockGivesNoPathAndTheDefaultBase) {
    EXPECT_EQ(CacheFramePath(nullptr, nullptr, 0), L"");
    EXPECT_EQ(CacheBaseName(nullptr, nullptr), L"Sim_01");
    EXPECT_EQ(DefaultCacheLocation(nullptr, nullptr), L"");
}

// The forward slash before Ondrix_Cache belongs to the POSIX temporary directory, the backslash
// after it to the cache code. Callers append a folder name straight to the result, so the trailing
// separator is part of the contract.
TEST_F(CacheNamingTest, TempRootEndsInTheCacheFolderAndFallsBackWhenTooLong) {
    EXPECT_EQ(TempCacheFolder(),
              win32host::Utf8ToWide((sandbox_ / "tmp").string()) + L"/Ondrix_Cache\\");
    ::setenv("TMPDIR", std::string(300, 'x').c_str(), 1);
    // The variable changed after the first call and the result follows it, so the root is worked
    // out anew and not remembered. With 300 characters the directory is given up for the fixed
    // root.
    EXPECT_EQ(TempCacheFolder(), L"C:\\Temp\\Ondrix_Cache\\");
}

// ---------------------------------------------------------------------------
// Sanitising names.

struct SanitizeCase {
    const char* name;
    const wchar_t* input;
    const wchar_t* expected;
};
void PrintTo(const SanitizeCase& c, std::ostream* os) {
    *os << c.name;
}

// Cleaning a name takes nothing but the string, so this suite needs no sandbox or scene.
class SanitizeFileNameCases : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeFileNameCases, CleansTheName) {
    EXPECT_EQ(Narrow(SanitizeFileName(GetParam().input)), Narrow(GetParam().expected));
}

// Trimming has to come before replacing: " \t my:sim\t  " first becomes "my:sim" and then
// "my_sim", whereas the other order would turn the outer tabs into underscores. Each bad character
// gives one underscore, so the length inside the trimmed part stays the same. The control
// character row is split into several literals because "b" and "c" are hex digits, and "\x01b" in
// one literal would be read as a single character.
INSTANTIATE_TEST_SUITE_P(
    Names, SanitizeFileNameCases,
    ::testing::Values(
        SanitizeCase{"NineReservedCharacters", L"a\\b/c:d*e?f\"g<h>i|j", L"a_b_c_d_e_f_g_h_i_j"},
        SanitizeCase{"BlanksAndTabsTrimmed", L" \t my:sim\t  ", L"my_sim"},
        SanitizeCase{"OnlyBlanksGiveNothing", L" \t ", L""},
        SanitizeCase{"TabInsideIsReplaced", L"in\tside", L"in_side"},
        SanitizeCase{"ControlCharactersReplaced",
                     L"a\x01"
                     L"b\x1f"
                     L"c\nd",
                     L"a_b_c_d"},
        SanitizeCase{"OtherCharactersStay", L"W\u00e4sser-1.2 (b)", L"W\u00e4sser-1.2 (b)"}),
    [](const ::testing::TestParamInfo<SanitizeCase>& info) {
        return std::string(info.param.name);
    });

// ---------------------------------------------------------------------------
// Splitting a picked frame file.

struct SplitCase {
    const char* name;
    const wchar_t* path;
    bool ok;
    // Compared only when ok is true; the refused rows leave this and base empty.
    const wchar_t* folder;
    const wchar_t* base;
};
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitCacheFramePathCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCacheFramePathCases, GivesFolderAndBase) {
    const SplitCase& c = GetParam();
    std::wstring folder, base;
    EXPECT_EQ(SplitCacheFramePath(c.path, folder, base), c.ok);
    // The output strings have no agreed content after a refusal, so a caller must test the result
    // before using them.
    if (c.ok) {
        EXPECT_EQ(Narrow(folder), Narrow(c.folder));
        EXPECT_EQ(Narrow(base), Narrow(c.base));
    }
}

// The extension is cut in any case, then a suffix made of an underscore, an optional minus and at
// least one digit. So _01 and _-001 go, while _b2 and _- stay. Cleaning comes after the cut: " a|b
// _0001.qkc" leaves " a|b ", which becomes "a_b". A name that is nothing but a suffix leaves an
// empty base and is refused. Trailing separators are dropped from the folder, as in "D:/c//",
// except where they make it a root.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitCacheFramePathCases,
    ::testing::Values(
        SplitCase{"FrameSuffixCut", L"D:\\c\\Water_0012.qkc", true, L"D:\\c", L"Water"},
        SplitCase{"NegativeFrameSuffixCut", L"D:\\c\\Water_-001.qkc", true, L"D:\\c", L"Water"},
        SplitCase{"ShortNumberIsAFrameToo", L"D:\\c\\Water_01.qkc", true, L"D:\\c", L"Water"},
        SplitCase{"ExtensionIgnoresCase", L"D:\\c\\Water_0003.QKC", true, L"D:\\c", L"Water"},
        SplitCase{"NonFrameSuffixStays", L"D:\\c\\Water_b2.qkc", true, L"D:\\c", L"Water_b2"},
        SplitCase{"LoneMinusIsNoFrame", L"D:\\c\\Water_-.qkc", true, L"D:\\c", L"Water_-"},
        SplitCase{"OtherExtensionStays", L"D:/c//Water.txt", true, L"D:/c", L"Water.txt"},
        SplitCase{"DriveRootKeepsItsBackslash", L"C:\\Water_0001.qkc", true, L"C:\\", L"Water"},
        SplitCase{"PosixRootKeepsItsSlash", L"/Water_0001.qkc", true, L"/", L"Water"},
        SplitCase{"BaseIsSanitised", L"D:\\c\\ a|b _0001.qkc", true, L"D:\\c", L"a_b"},
        SplitCase{"NoFolder", L"Water_0001.qkc", false, L"", L""},
        SplitCase{"NoFileName", L"D:\\c\\", false, L"", L""},
        SplitCase{"OnlyAFrameSuffix", L"D:\\c\\_0001.qkc", false, L"", L""}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Counting frames in a folder.

TEST_F(CacheNamingTest, CountsFramesOfOneBaseInOneFolder) {
    const std::wstring folder = Sandbox() + L"frames";
    for (int i = 0; i < 10; ++i)
        Touch(folder + L"\\Foam" + CacheFrameSuffix(i));
    Touch(folder + L"\\Foam_2_0000.qkc");  // counted: any text between prefix and extension
    Touch(folder + L"\\FOAM_0010.QKC");    // counted: case is ignored
    Touch(folder + L"\\Foam_.qkc");        // too short
    Touch(folder + L"\\Foam_0001.txt");    // other extension
    Touch(folder + L"\\Foamy_0001.qkc");   // other base
    // Only the folder itself is searched, so a matching frame one level down must not raise the
    // count.
    Touch(folder + L"\\sub\\Foam_0011.qkc");
    // A directory whose name fits the pattern; only files are counted.
    std::filesystem::create_directories(FileSystemPath(folder + L"\\Foam_0099.qkc").Native());
    // Frames 0 to 9 make ten, and Foam_2_0000.qkc and FOAM_0010.QKC bring the total to 12.
    EXPECT_EQ(CountCacheFrames(folder, L"Foam"), 12);
    EXPECT_EQ(CountCacheFrames(folder + L"\\", L"foam"), 12);
    // A missing folder, or a path that names a file, counts as zero frames and raises no error.
    EXPECT_EQ(CountCacheFrames(folder + L"\\missing", L"Foam"), 0);
    EXPECT_EQ(CountCacheFrames(folder + L"\\Foam_0001.txt", L"Foam"), 0);
}

// ---------------------------------------------------------------------------
// Unique names and the scene walk.

TEST_F(CacheNamingTest, SecondSimulatorInOneFolderGetsTheNextNumber) {
    INode* first = NewSimulatorNode(L"A");
    BlockOf(first)->SetValue(kSimOutput, 0, L"D:\\cache\\");
    BlockOf(first)->SetValue(kSimCacheName, 0, L"Sim");
    INode* second = NewSimulatorNode(L"B");
    // The same folder as the first one's in another spelling. Letter case, slash direction and the
    // closing separator must not hide a clash.
    BlockOf(second)->SetValue(kSimOutput, 0, L"d:/CACHE");
    EXPECT_EQ(UniqueCacheBaseName(BlockOf(second), L"Sim"), L"Sim_2");
    // The asking simulator's own name never counts against it.
    EXPECT_EQ(UniqueCacheBaseName(BlockOf(first), L"Sim"), L"Sim");
    // Another folder holds no clash.
    BlockOf(second)->SetValue(kSimOutput, 0, L"D:\\other\\");
    EXPECT_EQ(UniqueCacheBaseName(BlockOf(second), L"Sim"), L"Sim");
}

// The search for a free number is bounded. With Sim and Sim_2 to Sim_999 all in use it gives up
// and returns the plain base, so a caller cannot rely on the result being unique.
TEST_F(CacheNamingTest, AllNumbersTakenGivesTheBaseItself) {
    for (int i = 1; i <= 999; ++i) {
        INode* node = NewSimulatorNode(L"S");
        BlockOf(node)->SetValue(kSimOutput, 0, L"D:\\cache\\");
        // The unnumbered name counts as number one, which is why the first suffix handed out is _2
        // and no Sim_1 is created here.
        const std::wstring name = i == 1 ? std::wstring(L"Sim") : L"Sim_" + std::to_wstring(i);
        BlockOf(node)->SetValue(kSimCacheName, 0, name.c_str());
    }
    INode* asking = NewSimulatorNode(L"T");
    BlockOf(asking)->SetValue(kSimOutput, 0, L"D:\\cache\\");
    EXPECT_EQ(UniqueCacheBaseName(BlockOf(asking), L"Sim"), L"Sim");
}

TEST_F(CacheNamingTest, FindsTheFirstOtherSimulatorUsingAPathDepthFirst) {
    INode* parent = NewSimulatorNode(L"Parent");
    INode* child = NewSimulatorNode(L"Child");
    INode* later = NewSimulatorNode(L"Later");
    // The nesting is what tells the walks apart: depth first visits parent, child, later, while
    // breadth first would reach later before child and report the wrong node.
    parent->AttachChild(child);
    for (INode* node : {parent, child, later})
        BlockOf(node)->SetValue(kSimOutput, 0, L"D:\\c\\");
    BlockOf(child)->SetValue(kSimCacheName, 0, L"Shared");
    BlockOf(later)->SetValue(kSimCacheName, 0, L"Shared");

    // The asking block and the path are the inputs; found and firstNode are filled in by the walk.
    CacheUseRecord record;
    record.askingBlock = BlockOf(parent);
    // Differs in case from the child's own path, D:\c\Shared_0000.qkc, and must still match it.
    record.path = L"D:\\C\\shared_0000.qkc";
    FindSimulatorsUsingCache(GetCOREInterface()->GetRootNode(), record);
    EXPECT_TRUE(record.found);
    EXPECT_EQ(record.firstNode, child);

    // Asked by the child itself, the later one is the other user.
    record = CacheUseRecord{BlockOf(child), CacheFramePath(child, BlockOf(child), 0)};
    AnySimulatorUsesCache(GetCOREInterface()->GetRootNode(), record);
    EXPECT_TRUE(record.found);
    EXPECT_EQ(record.firstNode, later);

    // A fresh record clears the result of the walk before. The parent has no cache name, so its
    // path is D:\c\Parent_0000.qkc, which neither of the others uses.
    record = CacheUseRecord{BlockOf(parent), CacheFramePath(parent, BlockOf(parent), 0)};
    FindSimulatorsUsingCache(GetCOREInterface()->GetRootNode(), record);
    EXPECT_FALSE(record.found);
    EXPECT_EQ(record.firstNode, nullptr);
}

// ---------------------------------------------------------------------------
// Default locations.

TEST_F(CacheNamingTest, UnsavedScenesGetNumberedFoldersAndUniqueNames) {
    INode* first = NewSimulatorNode(L"Water");
    INode* second = NewSimulatorNode(L"Water");
    const std::wstring a = DefaultCacheLocation(BlockOf(first), first);
    const std::wstring b = DefaultCacheLocation(BlockOf(second), second);
    // Unsaved_<process id>_<tick count & 0xFFFFFF>_<counter>
    const std::wstring prefix =
        TempCacheFolder() + L"Unsaved_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    // These two must stop the test on failure, because the parsing below cuts both strings at the
    // length of the prefix.
    ASSERT_EQ(a.rfind(prefix, 0), 0u) << Narrow(a);
    ASSERT_EQ(b.rfind(prefix, 0), 0u) << Narrow(b);
    size_t tickEnd = 0;
    // Parsing ends at the underscore after the tick count, so tickEnd is the number of its digits.
    const unsigned long long tick = std::stoull(a.substr(prefix.size()), &tickEnd);
    EXPECT_LE(tick, 0xFFFFFFull);
    const std::wstring counterA = a.substr(a.find_last_of(L'_') + 1);
    const std::wstring counterB = b.substr(b.find_last_of(L'_') + 1);
    // Prefix, tick digits, one underscore and counter must add up to the whole length, which shows
    // that no further part is in the name.
    EXPECT_EQ(a.size(), prefix.size() + tickEnd + 1 + counterA.size());
    // Only the step between the two is checked, as the counter's starting value depends on what
    // ran earlier in the process.
    EXPECT_EQ(std::stoul(counterB), std::stoul(counterA) + 1);
    // The location is not just returned but also written to the block, so later paths keep to the
    // same folder.
    EXPECT_EQ(BlockOf(first)->GetStr(kSimOutput), a);
    // Different folders: both keep the node's name.
    EXPECT_STREQ(BlockOf(first)->GetStr(kSimCacheName), L"Water");
    EXPECT_STREQ(BlockOf(second)->GetStr(kSimCacheName), L"Water");
}

TEST_F(CacheNamingTest, SavedSceneFolderIsStoredAndNamesAreMadeUnique) {
    GetCOREInterface()->SetCurFilePath(MSTR(L"D:\\shots\\shot.max"));
    INode* first = NewSimulatorNode(L"Water");
    // Names clash by their cleaned form, so the blanks around this one do not set it apart from
    // the first.
    INode* second = NewSimulatorNode(L" Water ");
    INode* named = NewSimulatorNode(L"Water");
    BlockOf(named)->SetValue(kSimCacheName, 0, L"Keep:Me");
    EXPECT_EQ(DefaultCacheLocation(BlockOf(first), first), L"D:\\shots\\Ondrix_Cache\\shot");
    EXPECT_EQ(DefaultCacheLocation(BlockOf(second), second), L"D:\\shots\\Ondrix_Cache\\shot");
    DefaultCacheLocation(BlockOf(named), named);
    // The second one's path already uses its node name "Water", so the first
    // to ask steps aside; the second then keeps its own.
    EXPECT_STREQ(BlockOf(first)->GetStr(kSimCacheName), L"Water_2");
    EXPECT_STREQ(BlockOf(second)->GetStr(kSimCacheName), L"Water");
    // A name the user has set is left in the block as typed, colon included; it is cleaned only
    // when a path is built from it.
    EXPECT_STREQ(BlockOf(named)->GetStr(kSimCacheName), L"Keep:Me");
    // A set folder is returned as stored, without a separator added.
    BlockOf(first)->SetValue(kSimOutput, 0, L"E:\\mine");
    EXPECT_EQ(DefaultCacheLocation(BlockOf(first), first), L"E:\\mine");
}

// ---------------------------------------------------------------------------
// The two dialogs.

TEST_F(CacheNamingTest, SaveAsWarnsAboutExistingFramesAndStoresInOneUndoStep) {
    INode* node = NewSimulatorNode(L"Water");
    const std::wstring start = Sandbox() + L"start";
    BlockOf(node)->SetValue(kSimOutput, 0, (start + L"\\").c_str());
    const std::wstring target = Sandbox() + L"target";
    for (int i = 0; i < 10; ++i)
        Touch(target + L"\\Foam" + CacheFrameSuffix(i));
    Touch(target + L"\\Foam_2_0000.qkc");

    // No: nothing changes. The typed name gets the default extension.
    win32host::SetQuietMode(false);
    win32host::PushFileDialogAnswer(target + L"\\Foam");
    // The dialog runs to its end inside the call, so each answer has to be queued beforehand.
    win32host::PushMessageBoxAnswer(IDNO);
    EXPECT_FALSE(SaveCacheAsDialog(nullptr, BlockOf(node), node));
    EXPECT_EQ(BlockOf(node)->GetStr(kSimOutput), start + L"\\");
    EXPECT_TRUE(Exists(start));  // the initial folder was created
    const auto dialogs = win32host::TakeFileDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].title, L"Save Ondrix cache as");
    EXPECT_EQ(dialogs[0].filter, L"Ondrix cache (*.qkc)|*.qkc|All files (*.*)|*.*");
    // The stored folder ends in a backslash, but the dialog is given it without one.
    EXPECT_EQ(dialogs[0].initialFolder, start);
    EXPECT_EQ(dialogs[0].initialName, L"Water");
    // No overwrite prompt is among the flags: the question comes from the cache code, which looks
    // at all frames of the base and not just at the picked file. OFN_NOCHANGEDIR keeps browsing
    // from changing the process's current directory.
    EXPECT_EQ(dialogs[0].flags, OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY);
    const auto boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Ondrix cache");
    EXPECT_EQ(boxes[0].type, MB_YESNO | MB_ICONWARNING);
    // Ten numbered frames and Foam_2_0000.qkc make 11.
    EXPECT_EQ(boxes[0].text,
              L"The folder already has 11 cache frames named \"Foam\".\n"
              L"The next simulation will overwrite them.\n\n"
              L"Use this cache anyway?");

    // Yes: folder and base are stored in one named undo step.
    const int undoSteps = theHold.UndoCount();
    win32host::PushFileDialogAnswer(target + L"\\Foam_0003.qkc");
    win32host::PushMessageBoxAnswer(IDYES);
    EXPECT_TRUE(SaveCacheAsDialog(nullptr, BlockOf(node), node));
    EXPECT_EQ(BlockOf(node)->GetStr(kSimOutput), target);
    EXPECT_STREQ(BlockOf(node)->GetStr(kSimCacheName), L"Foam");
    EXPECT_EQ(theHold.UndoCount(), undoSteps + 1);
    EXPECT_EQ(theHold.UndoName(), L"Ondrix cache location");
    // A single undo brings back both parameters, which holds only if they were set within the same
    // step.
    theHold.Undo();
    EXPECT_EQ(BlockOf(node)->GetStr(kSimOutput), start + L"\\");
    EXPECT_STREQ(BlockOf(node)->GetStr(kSimCacheName), L"");
    // Puts quiet mode back and discards the second attempt's records, so that they do not turn up
    // in a later test.
    win32host::SetQuietMode(true);
    win32host::TakeFileDialogs();
    win32host::TakeMessageBoxes();
}

TEST_F(CacheNamingTest, SaveAsIntoAnEmptyFolderAsksNothingAndCancelChangesNothing) {
    INode* node = NewSimulatorNode(L"Water");
    EXPECT_FALSE(SaveCacheAsDialog(nullptr, BlockOf(node), node));  // cancelled
    EXPECT_STREQ(BlockOf(node)->GetStr(kSimOutput), L"");
    // The folder holds no Ripple frames, so nothing would be overwritten and no question is due.
    win32host::PushFileDialogAnswer(Sandbox() + L"tmp\\Ripple.qkc");
    EXPECT_TRUE(SaveCacheAsDialog(nullptr, BlockOf(node), node));
    EXPECT_EQ(BlockOf(node)->GetStr(kSimOutput), Sandbox() + L"tmp");
    EXPECT_STREQ(BlockOf(node)->GetStr(kSimCacheName), L"Ripple");
    EXPECT_TRUE(win32host::TakeMessageBoxes().empty());
    EXPECT_FALSE(SaveCacheAsDialog(nullptr, nullptr, node));
    win32host::TakeFileDialogs();
}

TEST_F(CacheNamingTest, LoadTakesAnyFrameOfAnExistingCache) {
    INode* node = NewSimulatorNode(L"Water");
    const std::wstring folder = Sandbox() + L"old";
    // The file must really exist, because the load dialog refuses a missing one. Its negative
    // frame suffix is cut like any other, leaving Splash.
    Touch(folder + L"\\Splash_-001.qkc");
    win32host::PushFileDialogAnswer(folder + L"\\Splash_-001.qkc");
    EXPECT_TRUE(LoadCacheDialog(nullptr, BlockOf(node)));
    EXPECT_EQ(BlockOf(node)->GetStr(kSimOutput), folder);
    EXPECT_STREQ(BlockOf(node)->GetStr(kSimCacheName), L"Splash");
    EXPECT_EQ(theHold.UndoName(), L"Ondrix load cache");
    // A file that does not exist is refused by the dialog.
    win32host::PushFileDialogAnswer(folder + L"\\Missing_0001.qkc");
    EXPECT_FALSE(LoadCacheDialog(nullptr, BlockOf(node)));
    EXPECT_STREQ(BlockOf(node)->GetStr(kSimCacheName), L"Splash");
    const auto dialogs = win32host::TakeFileDialogs();
    // The refused pick opened a dialog too, so two are recorded.
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_FALSE(dialogs[0].save);
    EXPECT_EQ(dialogs[0].title, L"Load Ondrix cache (pick any frame)");
    EXPECT_EQ(dialogs[0].filter, L"Ondrix cache (*.qkc)|*.qkc");
    // At the first load the simulator had no folder and the scene no path, so the dialog starts in
    // the default folder below the temporary root.
    EXPECT_EQ(dialogs[0].initialFolder, TempCacheFolder() + L"Default");
}

}  // namespace
