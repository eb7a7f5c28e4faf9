#pragma once

// The path of a file or folder as the engine's file functions take it. The
// plug-in's paths are Windows texts (wide, backslashes, compared without
// case); a text becomes a FilePath only through the plug-in's one
// conversion, which derives from FilePathConversion. No engine function takes
// a text, so no call site can open, list, test, rename or remove a Windows
// text without that conversion. Benchmarks, engine tests and the engine's own
// locations, which hold native paths already, make one with FromNative.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace df {

class FilePathConversion;

class FilePath {
public:
    // No file: opening, testing or listing it fails.
    FilePath() = default;

    // A path already in this system's own form. Wide texts are refused at
    // compile time: those are the plug-in's Windows texts, which must go
    // through the plug-in's conversion.
    static FilePath FromNative(std::filesystem::path native) { return FilePath(std::move(native)); }
    static FilePath FromNative(const wchar_t*) = delete;
    static FilePath FromNative(const std::wstring&) = delete;
    static FilePath FromNative(std::wstring_view) = delete;

    const std::filesystem::path& Native() const { return native_; }
    bool Empty() const { return native_.empty(); }

    // The folder the path lies in (empty for a bare name).
    FilePath Parent() const { return FilePath(native_.parent_path()); }
    // The entry `name` of this folder; `name` is a native file name, as a
    // listing of this folder gives it.
    FilePath Child(const std::filesystem::path& name) const { return FilePath(native_ / name); }
    // This path with `suffix` added to its last name: a file beside this one.
    FilePath WithSuffix(std::string_view suffix) const {
        std::filesystem::path path = native_;
        path += suffix;
        return FilePath(std::move(path));
    }

    bool operator==(const FilePath&) const = default;

private:
    friend class FilePathConversion;
    explicit FilePath(std::filesystem::path native) : native_(std::move(native)) {}

    std::filesystem::path native_;
};

// The base of the plug-in's conversion of path texts; nothing else
// derives from it.
class FilePathConversion {
protected:
    static FilePath Make(std::filesystem::path native) { return FilePath(std::move(native)); }
};

}  // namespace df
