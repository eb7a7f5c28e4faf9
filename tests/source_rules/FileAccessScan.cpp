#include "tests/source_rules/FileAccessScan.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <initializer_list>
#include <unordered_set>

namespace rules {

namespace {

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c));
}

bool IsAnyOf(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The end of the number that starts at `at`: digits, letters, digit
// separators, points and an exponent's sign, as the preprocessor reads one,
// so that the quote of 1'000 never opens a character literal.
size_t NumberEnd(std::string_view text, size_t at) {
    size_t end = at + 1;
    while (end < text.size()) {
        const char c = text[end];
        const char before = text[end - 1];
        const bool sign = (c == '+' || c == '-') &&
                          (before == 'e' || before == 'E' || before == 'p' || before == 'P');
        if (!IsWordChar(c) && c != '.' && c != '\'' && !sign)
            break;
        ++end;
    }
    return end;
}

// The end of the quoted literal whose quote is at `at` (escapes skipped); an
// unterminated one ends with its line, as the compiler would refuse it.
size_t QuotedEnd(std::string_view text, size_t at) {
    const char quote = text[at];
    size_t end = at + 1;
    while (end < text.size() && text[end] != quote && text[end] != '\n')
        end += text[end] == '\\' ? 2 : 1;
    return std::min(end + 1, text.size());
}

// The end of the raw literal whose quote is at `at`: R"delimiter( ... )delimiter".
size_t RawEnd(std::string_view text, size_t at) {
    const size_t open = text.find('(', at);
    if (open == std::string_view::npos)
        return text.size();
    std::string close(1, ')');
    close.append(text.substr(at + 1, open - at - 1));
    close += '"';
    const size_t end = text.find(close, open);
    return end == std::string_view::npos ? text.size() : end + close.size();
}

// The end of the line comment at `at`; a backslash at the end of a line
// carries it on to the next.
size_t LineCommentEnd(std::string_view text, size_t at) {
    size_t end = at;
    while ((end = text.find('\n', end)) != std::string_view::npos) {
        size_t last = end;
        if (last > at && text[last - 1] == '\r')
            --last;
        if (last == at || text[last - 1] != '\\')
            return end;
        ++end;
    }
    return text.size();
}

struct Token {
    std::string_view text;
    int line = 0;
    bool word = false;
};

// Words (names; numbers are skipped), "::", "->" and single characters.
std::vector<Token> Tokens(std::string_view code) {
    std::vector<Token> tokens;
    int line = 1;
    size_t at = 0;
    while (at < code.size()) {
        const char c = code[at];
        if (c == '\n')
            ++line;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (IsDigit(c) || (c == '.' && at + 1 < code.size() && IsDigit(code[at + 1]))) {
            at = NumberEnd(code, at);
        } else if (IsWordChar(c)) {
            size_t end = at;
            while (end < code.size() && IsWordChar(code[end]))
                ++end;
            tokens.push_back({code.substr(at, end - at), line, true});
            at = end;
        } else {
            const std::string_view two = code.substr(at, 2);
            const size_t length = two == "::" || two == "->" ? 2 : 1;
            tokens.push_back({code.substr(at, length), line, false});
            at += length;
        }
    }
    return tokens;
}

// The arguments of the call whose "(" is tokens[open]: top-level commas.
int ArgumentCount(const std::vector<Token>& tokens, size_t open) {
    int depth = 0;
    int commas = 0;
    for (size_t i = open; i < tokens.size(); ++i) {
        const std::string_view t = tokens[i].text;
        if (t == "(" || t == "[" || t == "{") {
            ++depth;
        } else if (t == ")" || t == "]" || t == "}") {
            if (--depth == 0)
                return i == open + 1 ? 0 : commas + 1;
        } else if (t == "," && depth == 1) {
            ++commas;
        }
    }
    return commas + 1;
}

using NameSet = std::unordered_set<std::string_view>;

// Names that reach the file system wherever they stand.
const NameSet kFileNames = {
    // The file streams, and so <fstream>.
    "fstream", "ifstream", "ofstream", "wfstream", "wifstream", "wofstream", "basic_fstream",
    "basic_ifstream", "basic_ofstream", "filebuf", "wfilebuf", "basic_filebuf",
    // std::filesystem's listings, and the C library's folder entry (so <dirent.h>).
    "directory_iterator", "recursive_directory_iterator", "directory_entry", "dirent",
    // The functions of the libraries the host links that open a file by name.
    "png_image_begin_read_from_file", "png_image_write_to_file",
    // The platform's move of a file by its Windows text.
    "ReplaceFileRetrying"};

// Functions that take a path, of the C library, POSIX, the Windows C runtime
// and std::filesystem (whose functions argument-dependent lookup finds
// unqualified for a std::filesystem::path argument).
const NameSet kPathFunctions = {
    // The C library.
    "fopen", "fopen_s", "freopen", "freopen_s", "tmpfile", "tmpfile_s", "tmpnam", "tmpnam_s",
    "tempnam", "rename",
    // POSIX.
    "open", "open64", "openat", "creat", "creat64", "unlink", "unlinkat", "mkdir", "mkdirat",
    "rmdir", "stat", "stat64", "lstat", "lstat64", "fstatat", "statx", "statfs", "statvfs",
    "mkfifo", "mkfifoat", "mknod", "mknodat", "opendir", "fdopendir", "scandir", "nftw", "ftw",
    "truncate", "link", "linkat", "symlink", "symlinkat", "readlink", "readlinkat", "realpath",
    "chdir", "access", "faccessat", "euidaccess", "chmod", "fchmodat", "chown", "lchown",
    "fchownat", "utime", "utimes", "utimensat", "mkstemp", "mkstemps", "mkostemp", "mkdtemp",
    "renameat", "renameat2",
    // The Windows C runtime.
    "_open", "_wopen", "_sopen", "_wsopen", "_sopen_s", "_wsopen_s", "_fsopen", "_wfsopen",
    "_wfopen", "_wfopen_s", "_wfreopen", "_wremove", "_wrename", "_unlink", "_wunlink", "_mkdir",
    "_wmkdir", "_rmdir", "_wrmdir", "_stat", "_stat64", "_wstat", "_wstat64", "_access", "_waccess",
    "_findfirst", "_wfindfirst", "_chdir", "_wchdir", "_tempnam", "_wtempnam", "_wtmpnam",
    // std::filesystem.
    "exists", "is_regular_file", "is_directory", "is_fifo", "is_other", "is_symlink",
    "is_block_file", "is_character_file", "is_socket", "is_empty", "file_size", "last_write_time",
    "status", "symlink_status", "create_directory", "create_directories", "remove_all", "copy_file",
    "copy_symlink", "resize_file", "permissions", "current_path", "temp_directory_path",
    "canonical", "weakly_canonical", "absolute", "relative", "proximate", "read_symlink",
    "hard_link_count", "space", "equivalent", "create_symlink", "create_directory_symlink",
    "create_hard_link"};

// remove and copy are also the algorithms, which take three arguments or more.
const NameSet kPathFunctionsBelowThreeArguments = {"remove", "copy"};

// Words after which a name with parentheses is declared, not called: a type
// ("const Points open(pool);" makes a variable) unless the word is one of these.
const NameSet kWordsBeforeACall = {"return", "else",   "do",  "throw", "co_return", "co_yield",
                                   "case",   "sizeof", "not", "and",   "or"};

// The Windows API's file functions, in each of their forms: CreateFile,
// CreateFileW, CreateFileExA, CreateFile2, GetFileAttributesTransactedW...
// (so not the engine's CopyFileDurably), and every function that reads or
// writes an initialisation file.
bool IsWindowsFileFunction(std::string_view name) {
    static const std::string_view kStems[] = {
        "CreateFile",      "OpenFile",           "DeleteFile",        "MoveFile",
        "CopyFile",        "ReplaceFile",        "FindFirstFile",     "CreateDirectory",
        "RemoveDirectory", "GetFileAttributes",  "SetFileAttributes", "GetTempFileName",
        "CreateHardLink",  "CreateSymbolicLink", "SHFileOperation",   "SHCreateDirectory"};
    static const NameSet kForms = {"", "A", "W", "Ex", "ExA", "ExW", "2"};
    static const std::string_view kFormStarts[] = {"Transacted", "FromApp", "WithProgress"};
    static const std::string_view kInitialisationFiles[] = {"GetPrivateProfile",
                                                            "WritePrivateProfile"};
    const auto startsWith = [](std::string_view text, std::string_view start) {
        return text.substr(0, start.size()) == start;
    };
    for (std::string_view stem : kStems) {
        if (!startsWith(name, stem))
            continue;
        const std::string_view form = name.substr(stem.size());
        if (kForms.count(form))
            return true;
        for (std::string_view start : kFormStarts) {
            if (startsWith(form, start))
                return true;
        }
    }
    for (std::string_view start : kInitialisationFiles) {
        if (startsWith(name, start))
            return true;
    }
    return false;
}

}  // namespace

std::string CodeOnly(std::string_view source) {
    std::string code(source);
    const auto blank = [&code](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (code[i] != '\n')
                code[i] = ' ';
        }
    };
    size_t at = 0;
    while (at < source.size()) {
        const char c = source[at];
        const std::string_view two = source.substr(at, 2);
        size_t end = at + 1;
        if (two == "//") {
            end = LineCommentEnd(source, at);
            blank(at, end);
        } else if (two == "/*") {
            const size_t close = source.find("*/", at + 2);
            end = close == std::string_view::npos ? source.size() : close + 2;
            blank(at, end);
        } else if (IsDigit(c) || (c == '.' && at + 1 < source.size() && IsDigit(source[at + 1]))) {
            end = NumberEnd(source, at);
        } else if (IsWordChar(c)) {
            while (end < source.size() && IsWordChar(source[end]))
                ++end;
            const std::string_view word = source.substr(at, end - at);
            const char next = end < source.size() ? source[end] : '\0';
            if (next == '"' && IsAnyOf(word, {"R", "LR", "uR", "UR", "u8R"})) {
                end = RawEnd(source, end);
                blank(at, end);
            } else if ((next == '"' || next == '\'') && IsAnyOf(word, {"L", "u", "U", "u8"})) {
                end = QuotedEnd(source, end);
                blank(at, end);
            }
        } else if (c == '"' || c == '\'') {
            end = QuotedEnd(source, at);
            blank(at, end);
        }
        at = end;
    }
    return code;
}

std::vector<Finding> FileSystemReaches(std::string_view source) {
    const std::string code = CodeOnly(source);
    const std::vector<Token> tokens = Tokens(code);
    const auto text = [&tokens](size_t i) {
        return i < tokens.size() ? tokens[i].text : std::string_view();
    };
    std::vector<Finding> found;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].word)
            continue;
        const std::string_view name = tokens[i].text;
        const std::string_view before = i > 0 ? text(i - 1) : std::string_view();
        if (before == "." || before == "->")
            continue;  // a member of some object: its type, if it is a file, is found
        const std::string_view after = text(i + 1);
        // Qualified by std:: or by :: alone (the C library's global names),
        // or not at all; a name of another namespace or class is another function.
        const bool qualified = before == "::";
        const bool ownQualifier =
            qualified && i >= 2 && (tokens[i - 2].word ? text(i - 2) != "std" : text(i - 2) == ">");
        const bool call = after == "(";
        // After a type a name is declared; a macro's body is code wherever it is used.
        const bool macroBody = i >= 3 && text(i - 2) == "define" && text(i - 3) == "#";
        const bool declared =
            i > 0 && tokens[i - 1].word && !kWordsBeforeACall.count(before) && !macroBody;
        bool reaches = false;
        if (name == "filesystem") {
            // Only its path type is a plain value; and <filesystem> itself may be included.
            const bool pathType = after == "::" && text(i + 2) == "path";
            const bool header = before == "<" && after == ">";
            reaches = !pathType && !header;
        } else if (kFileNames.count(name) || IsWindowsFileFunction(name)) {
            reaches = true;
        } else if (!ownQualifier && kPathFunctions.count(name)) {
            // Unqualified, a name that is no call is a variable of that name.
            reaches = qualified || (call && !declared) || macroBody;
        } else if (!ownQualifier && kPathFunctionsBelowThreeArguments.count(name)) {
            reaches = call && !declared && ArgumentCount(tokens, i + 1) < 3;
        }
        if (reaches)
            found.push_back({tokens[i].line, std::string(name)});
    }
    return found;
}

std::vector<Finding> NativePathMakers(std::string_view source) {
    const std::string code = CodeOnly(source);
    std::vector<Finding> found;
    for (const Token& token : Tokens(code)) {
        if (token.text == "NativeFilePath" || token.text == "ONDRIX_NATIVE_FILE_PATHS")
            found.push_back({token.line, std::string(token.text)});
    }
    return found;
}

}  // namespace rules
