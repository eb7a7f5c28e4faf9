#pragma once

// The path of a file or folder as the engine's file functions take it. The
// plug-in's paths are Windows texts (wide, backslashes, compared without
// case), and a text becomes a FilePath only through the plug-in's one
// conversion, FileSystemPath: the path's constructor is private, and its
// friends are that conversion, the engine's own default location of the
// tuning file, the folder listing (which names what a folder holds), the
// write target of a link (the file the link names, WriteTargetOf) and,
// for tests and benchmarks, NativeFilePath (solver/NativeFilePath.h, which
// no other code may include). No engine function takes a text either, so no
// call site can open, list, test, rename or remove a text that skipped
// Windows' rule. What a FilePath derives (its folder, a file beside it) stays
// where it is: a suffix cannot lead elsewhere, and no file leads nowhere.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace df {
class FilePath;
}

// The plug-in's conversion of a Windows text (simulator/PluginFilePath.h).
df::FilePath FileSystemPath(std::wstring_view windowsPath);

namespace df {

class NativeFilePath;
class TuningTable;
struct FolderEntry;
FilePath WriteTargetOf(const FilePath& path);

class FilePath {
public:
    // No file: opening, testing or listing it fails.
    FilePath() = default;

    const std::filesystem::path& Native() const { return native_; }
    bool Empty() const { return native_.empty(); }

    // The folder the path lies in (empty for a bare name).
    FilePath Parent() const { return FilePath(native_.parent_path()); }
    // This path with `suffix` added to its last name: a file beside this one.
    // No file when this is none or the suffix holds a separator.
    FilePath WithSuffix(std::string_view suffix) const {
        if (Empty() || suffix.find_first_of(kSeparators) != std::string_view::npos)
            return {};
        std::filesystem::path path = native_;
        path += suffix;
        return FilePath(std::move(path));
    }
    // The file `name` in this path's folder: a file beside this one. No file
    // when this is none, or the name is empty, holds a separator or is "."
    // or "..", which would lead elsewhere.
    FilePath Beside(std::string_view name) const {
        if (Empty() || name.empty() || name == "." || name == ".." ||
            name.find_first_of(kSeparators) != std::string_view::npos)
            return {};
        return FilePath(native_.parent_path() / std::filesystem::path(name));
    }

    bool operator==(const FilePath&) const = default;

private:
    friend FilePath(::FileSystemPath)(std::wstring_view windowsPath);
    friend class TuningTable;
    friend std::vector<FolderEntry> ListFolder(const FilePath& folder);
    friend FilePath WriteTargetOf(const FilePath& path);
    friend class NativeFilePath;

#if defined(_WIN32)
    static constexpr const char* kSeparators = "/\\";
#else
    static constexpr const char* kSeparators = "/";
#endif

    explicit FilePath(std::filesystem::path native) : native_(std::move(native)) {}

    std::filesystem::path native_;
};

}  // namespace df
