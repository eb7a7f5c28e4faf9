// What a path derives stays where the path is: only the plug-in's conversion
// (and, here, the maker of tests) makes a path of a text, so a suffix must
// not lead to another folder, and nothing derived from no file is a file.

#include <gtest/gtest.h>

#include "solver/FilePath.h"
#include "solver/NativeFilePath.h"

namespace {

using df::FilePath;
using df::NativeFilePath;

TEST(FilePathTest, AFileBesideAPathStaysInItsFolder) {
    const FilePath frame = NativeFilePath::Of("/caches/Tank_0001.qkc");
    EXPECT_EQ(frame.WithSuffix(".~12.tmp").Native(), "/caches/Tank_0001.qkc.~12.tmp");
    for (const char* elsewhere : {"/../../etc/passwd", "/x", "_dir/file"})
        EXPECT_TRUE(frame.WithSuffix(elsewhere).Empty()) << elsewhere;
}

TEST(FilePathTest, AFileNamedBesideAPathStaysInItsFolder) {
    const FilePath frame = NativeFilePath::Of("/caches/Tank_0001.qkc");
    EXPECT_EQ(frame.Beside(".~12.tmp").Native(), "/caches/.~12.tmp");
    EXPECT_EQ(NativeFilePath::Of("Tank_0001.qkc").Beside("x.tmp").Native(), "x.tmp");
    for (const char* elsewhere : {"/etc/passwd", "../x", "a/b", "..", ".", ""})
        EXPECT_TRUE(frame.Beside(elsewhere).Empty()) << elsewhere;
}

TEST(FilePathTest, NothingDerivedFromNoFileIsAFile) {
    EXPECT_TRUE(FilePath().WithSuffix("/etc/passwd").Empty());
    EXPECT_TRUE(FilePath().WithSuffix("Tank_0001.qkc").Empty());
    EXPECT_TRUE(FilePath().Beside("Tank_0001.qkc").Empty());
    EXPECT_TRUE(FilePath().Parent().Empty());
}

}  // namespace
