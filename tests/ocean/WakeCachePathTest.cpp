/*
 * Compares the names built for wake cache files, and the folder and prefix recovered from a picked
 * file, with literal expected strings. Two suites run one test body over a table of rows, and each
 * row's name becomes part of the test's name. The remaining tests walk through the fallbacks for
 * folder and prefix. Splitting is not a full inverse of building: a boat suffix stays in the
 * prefix.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "ocean/WakeCachePath.h"

// Names of the wake cache files and the way back from a picked file to the
// folder and prefix.

namespace df {
namespace {

// The boat index counts from 0, but the number in the name counts from 1: boat 1 gives "_b2", and
// boat 0 gets no suffix.
struct PathCase {
    const char* name;
    int frame;
    int boat;
    const wchar_t* expected;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeCachePathNames : public ::testing::TestWithParam<PathCase> {};

TEST_P(WakeCachePathNames, FolderPrefixBoatAndFrame) {
    EXPECT_EQ(MakeWakeCachePath(L"D:\\cache\\", L"Harbour_wake", GetParam().frame, GetParam().boat),
              GetParam().expected);
}

// The frame is padded with zeros to four characters, sign included, so -3 gives "-003". A longer
// number such as 123456 is not cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, WakeCachePathNames,
    ::testing::Values(PathCase{"FirstBoat", 7, 0, L"D:\\cache\\Harbour_wake_0007.qkwake"},
                      PathCase{"SecondBoat", 12, 1, L"D:\\cache\\Harbour_wake_b2_0012.qkwake"},
                      PathCase{"ThirdBoat", 7, 2, L"D:\\cache\\Harbour_wake_b3_0007.qkwake"},
                      PathCase{"LongFrame", 123456, 0, L"D:\\cache\\Harbour_wake_123456.qkwake"},
                      PathCase{"NegativeFrame", -3, 0, L"D:\\cache\\Harbour_wake_-003.qkwake"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST(WakeCachePath, FolderFallsBackFromTheOceanToTheSceneToTheTemporaryFolder) {
    // A separator is added only where the folder lacks one, and forward slashes stay as given.
    EXPECT_EQ(GetWakeCacheFolder(L"D:\\mine", L"C:\\scene", L"C:\\Temp\\"), L"D:\\mine\\");
    EXPECT_EQ(GetWakeCacheFolder(L"D:/mine/", L"C:\\scene", L"C:\\Temp\\"), L"D:/mine/");
    EXPECT_EQ(GetWakeCacheFolder(L"", L"C:\\scene\\Ondrix_Cache\\Boat", L"C:\\Temp\\"),
              L"C:\\scene\\Ondrix_Cache\\Boat\\");
    // The temporary folder is the only fallback that gains a "Default" subfolder.
    EXPECT_EQ(GetWakeCacheFolder(L"", L"", L"C:\\Temp\\Ondrix_Cache\\"),
              L"C:\\Temp\\Ondrix_Cache\\Default\\");
}

TEST(WakeCachePath, PrefixFallsBackFromTheCacheNameToTheNodeName) {
    EXPECT_EQ(GetWakeCachePrefix(L"Harbour", L"Ocean001"), L"Harbour");
    // The node name gets "_wake" appended; the cache name above is used as it stands.
    EXPECT_EQ(GetWakeCachePrefix(L"", L"Ocean001"), L"Ocean001_wake");
    EXPECT_EQ(GetWakeCachePrefix(L"", L""), L"QK_Ocean_wake");
}

struct SplitCase {
    const char* name;
    const wchar_t* file;
    bool ok;
    const wchar_t* folder;
    const wchar_t* prefix;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeCachePathSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WakeCachePathSplit, FolderAndPrefix) {
    // The old text shows that both results are overwritten even when the split returns false.
    std::wstring folder = L"stale";
    std::wstring prefix = L"stale";
    EXPECT_EQ(SplitWakeCachePath(GetParam().file, folder, prefix), GetParam().ok);
    EXPECT_EQ(folder, GetParam().folder);
    EXPECT_EQ(prefix, GetParam().prefix);
}

// The frame number goes only together with the .qkwake extension, in either case. With ".bin" the
// whole file name becomes the prefix. An empty folder or an empty prefix makes the split fail, yet
// the other part is still filled in.
INSTANTIATE_TEST_SUITE_P(
    Cases, WakeCachePathSplit,
    ::testing::Values(
        SplitCase{"Frame", L"D:\\cache\\Harbour_wake_0012.qkwake", true, L"D:\\cache",
                  L"Harbour_wake"},
        SplitCase{"BoatSuffixStays", L"D:\\cache\\Harbour_wake_b2_0012.QKWAKE", true, L"D:\\cache",
                  L"Harbour_wake_b2"},
        SplitCase{"NegativeFrame", L"D:/cache//Harbour_-12.qkwake", true, L"D:/cache", L"Harbour"},
        SplitCase{"OtherExtensionKept", L"D:\\cache\\Harbour_0012.bin", true, L"D:\\cache",
                  L"Harbour_0012.bin"},
        SplitCase{"NoDigitsAfterUnderscore", L"D:\\cache\\Harbour_.qkwake", true, L"D:\\cache",
                  L"Harbour_"},
        SplitCase{"LettersAfterUnderscore", L"D:\\c\\Harbour_wake.qkwake", true, L"D:\\c",
                  L"Harbour_wake"},
        SplitCase{"NoFolder", L"Harbour_0001.qkwake", false, L"", L"Harbour"},
        SplitCase{"OnlyAFrameNumber", L"D:\\cache\\_0001.qkwake", false, L"D:\\cache", L""}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace df
