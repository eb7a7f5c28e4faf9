// The reader of source text that keeps the path rule (FileAccessRuleTest):
// every way in that it must find, written as code, and found nowhere when
// the same text is a comment or a literal; and code that reaches no file,
// which it must leave alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/source_rules/FileAccessScan.h"

namespace {

using rules::FileSystemReaches;
using rules::NativePathMakers;

struct WayIn {
    const char* code;  // one line
    const char* name;  // what the reader must report
};

const WayIn kWaysIn[] = {
    // File streams, of every kind, and their header.
    {"std::ifstream in(path.Native());", "ifstream"},
    {"std::ofstream out(name, std::ios::binary);", "ofstream"},
    {"std::fstream both(name);", "fstream"},
    {"std::wofstream wide(name);", "wofstream"},
    {"std::basic_ifstream<char> in(name);", "basic_ifstream"},
    {"std::filebuf buffer; buffer.open(name, std::ios::in);", "filebuf"},
    {"#include <fstream>", "fstream"},
    // std::filesystem: qualified, through an alias, a using-directive, a
    // using-declaration, and unqualified where lookup finds it by argument.
    {"std::filesystem::remove(path.Native());", "filesystem"},
    {"namespace fs = std::filesystem;", "filesystem"},
    {"using namespace std::filesystem;", "filesystem"},
    {"using std::filesystem::exists;", "filesystem"},
    {"std::filesystem::file_time_type stamp;", "filesystem"},
    {"if (exists(path.Native())) {}", "exists"},
    {"const auto size = file_size(native);", "file_size"},
    {"remove(path.Native());", "remove"},
    {"copy(from.Native(), to.Native());", "copy"},
    {"for (const auto& entry : directory_iterator(folder)) {}", "directory_iterator"},
    // The C library.
    {"FILE* file = fopen(name, \"rb\");", "fopen"},
    {"std::FILE* file = std::fopen(name, \"rb\");", "fopen"},
    {"freopen(name, \"w\", stdout);", "freopen"},
    {"std::remove(name);", "remove"},
    {"::remove(name.c_str());", "remove"},
    {"std::rename(from, to);", "rename"},
    {"std::FILE* scratch = std::tmpfile();", "tmpfile"},
    {"char* name = std::tmpnam(nullptr);", "tmpnam"},
    // POSIX, bare and from the global namespace.
    {"const int fd = open(name, O_RDONLY);", "open"},
    {"const int fd = ::open(name, O_RDONLY);", "open"},
    {"const int fd = openat(AT_FDCWD, name, O_RDONLY);", "openat"},
    {"const int fd = creat(name, 0644);", "creat"},
    {"::unlink(name);", "unlink"},
    {"mkdir(name, 0755);", "mkdir"},
    {"rmdir(name);", "rmdir"},
    {"struct stat status; ::stat(name, &status);", "stat"},
    {"DIR* folder = opendir(name);", "opendir"},
    {"mkfifo(name, 0600);", "mkfifo"},
    {"auto remover = &::unlink;", "unlink"},
    {"#define OPEN_FILE open", "open"},
    {"#include <dirent.h>", "dirent"},
    // The Windows C runtime and the Windows API.
    {"_wfopen(name, L\"rb\");", "_wfopen"},
    {"_wremove(name);", "_wremove"},
    {"HANDLE h = CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);",
     "CreateFileW"},
    {"DeleteFileW(name);", "DeleteFileW"},
    {"MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);", "MoveFileExW"},
    {"HANDLE found = FindFirstFileW(pattern, &data);", "FindFirstFileW"},
    {"GetFileAttributesExW(name, GetFileExInfoStandard, &data);", "GetFileAttributesExW"},
    {"CreateDirectoryW(name, nullptr);", "CreateDirectoryW"},
    {"GetPrivateProfileStringW(section, key, L\"\", value, size, name);",
     "GetPrivateProfileStringW"},
    // A library's own opening of a file by name, and the platform's move by
    // a Windows text.
    {"png_image_begin_read_from_file(&image, name);", "png_image_begin_read_from_file"},
    {"ReplaceFileRetrying(staging, target);", "ReplaceFileRetrying"},
    // Literals before a way in end where the compiler ends them.
    {"const char quote = '\"'; FILE* file = fopen(name, \"r\");", "fopen"},
    {"const int many = 1'000'000; ::unlink(name);", "unlink"},
    {"const char* text = R\"(a \" b)\"; ::open(name, 0);", "open"},
    {"const char* text = \"a \\\" b\"; std::remove(name);", "remove"},
    {"const wchar_t* text = L\"a\\\\\"; DeleteFileW(name);", "DeleteFileW"},
};

std::string Escaped(const std::string& code) {
    std::string out;
    for (char c : code) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

TEST(FileAccessScanTest, FindsEveryWayInWrittenAsCode) {
    for (const WayIn& way : kWaysIn) {
        const std::vector<rules::Finding> found = FileSystemReaches(way.code);
        ASSERT_EQ(found.size(), 1u) << way.code;
        EXPECT_EQ(found[0].name, way.name) << way.code;
        EXPECT_EQ(found[0].line, 1) << way.code;
        // Line numbers are those of the source.
        const std::string later = std::string("// one\n/* two\n*/\n") + way.code;
        ASSERT_EQ(FileSystemReaches(later).size(), 1u) << way.code;
        EXPECT_EQ(FileSystemReaches(later)[0].line, 4) << way.code;
    }
}

TEST(FileAccessScanTest, FindsNoWayInThatIsACommentOrALiteral) {
    for (const WayIn& way : kWaysIn) {
        const std::string code = way.code;
        const std::string asText[] = {
            "// " + code,
            "/* " + code + " */",
            "/*\n" + code + "\n*/",
            "// a comment carried on \\\n" + code,
            "const char* text = \"" + Escaped(code) + "\";",
            "const wchar_t* text = L\"" + Escaped(code) + "\";",
            "const char* text = R\"way(" + code + ")way\";",
            "const char* text = u8R\"way(" + code + ")way\";",
        };
        for (const std::string& text : asText)
            EXPECT_TRUE(FileSystemReaches(text).empty()) << text;
    }
}

TEST(FileAccessScanTest, LeavesCodeThatReachesNoFileAlone) {
    const char* const harmless[] = {
        // The algorithms that share a name with a file function.
        "items.erase(std::remove(items.begin(), items.end(), 0), items.end());",
        "std::copy(from.begin(), from.end(), to.begin());",
        // Members and other namespaces' functions of the same names.
        "stream.open(); file->remove(name); df::RemoveFile(path); Folder::open(name);",
        "std::vector<int>::size(); Table<Row>::status(row);",
        // Variables named like a function, one of them made by its constructor.
        "const bool exists = IsRegularFile(path); int status = 0; bool open = exists;",
        "const OpenPoints open(pool, lattice);",
        // The engine's and the platform's own functions named like Windows'.
        "CopyFileDurably(from, to); CreateFileStaging(name); MoveFilesBack(list);",
        // The path type is a value, and its header may be included.
        "#include <filesystem>",
        "std::filesystem::path name = std::filesystem::path(folder) / \"frame.qkc\";",
        "const auto separator = std::filesystem::path::preferred_separator;",
        // The engine's own file functions.
        "df::InputFile input(path); df::CreateFolders(folder); OpenCacheFile(name);",
    };
    for (const char* code : harmless)
        EXPECT_TRUE(FileSystemReaches(code).empty()) << code;
}

TEST(FileAccessScanTest, FindsTheNativePathMakerInCodeOnly) {
    EXPECT_EQ(NativePathMakers("auto p = df::NativeFilePath::Of(name);").size(), 1u);
    EXPECT_EQ(NativePathMakers("#define ONDRIX_NATIVE_FILE_PATHS 1").size(), 1u);
    EXPECT_TRUE(NativePathMakers("// df::NativeFilePath::Of(name)").empty());
    EXPECT_TRUE(NativePathMakers("#include \"solver/NativeFilePath.h\"").empty());
    EXPECT_TRUE(NativePathMakers("auto p = FileSystemPath(text);").empty());
}

}  // namespace
