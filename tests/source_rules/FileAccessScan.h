#pragma once
// Reads C++ source text for the places that reach the file system on their
// own, past the engine's file functions (solver/FileOperations.h and the
// readers and writers built on them), and for the places that name the maker
// of engine paths from native texts, which only tests and benchmarks may use.
// It reads code only: comments and string and character literals are blanked
// out first, so a comment may say "fopen" and a message may name a file.
//
// It is a reader of text, not a compiler: it knows the names of the
// standard library's, the C library's, POSIX's, the Windows C runtime's and
// the Windows API's ways in and the forms in which code spells them (a call,
// a qualified name, a type, a namespace alias or using-directive). A name
// reached through a macro built from pieces would pass it; the rule is kept
// by review there, and the common ways in are kept by this.

#include <string>
#include <string_view>
#include <vector>

namespace rules {

// `source` with every comment and every string and character literal
// (raw literals and literals with an encoding prefix included) blanked to
// spaces. Line breaks are kept, so lines are numbered as in the source.
std::string CodeOnly(std::string_view source);

struct Finding {
    int line = 0;      // from 1
    std::string name;  // the name that reaches the file system, as spelt
};

// Every place in the code of `source` that reaches the file system past the
// engine's file functions: file streams, std::filesystem other than its path
// type (its functions also when called unqualified, as argument-dependent
// lookup finds them), the C library's and POSIX's calls on paths (a remove
// or copy with fewer than three arguments: with three they are the
// algorithms), the Windows C runtime's and the Windows API's file functions.
std::vector<Finding> FileSystemReaches(std::string_view source);

// Every place in the code of `source` that names the maker of engine paths
// from native texts (solver/NativeFilePath.h) or the switch that lets a
// program include it.
std::vector<Finding> NativePathMakers(std::string_view source);

}  // namespace rules
