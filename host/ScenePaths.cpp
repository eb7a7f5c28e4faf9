/*
 * Turns path texts from scenes and commands into paths that can be opened. ResolvePath fills in
 * the placeholder first and only then asks whether the result is absolute, so a placeholder can
 * supply the drive or the root; what is still relative is joined to the scene folder.
 * FolderOfSceneFile gives a folder fit for that join, starting from the process's working folder
 * when the file's own text is relative.
 */
#include "host/ScenePaths.h"

#include <algorithm>

#include "platform/win32/Text.h"
#include "platform/win32/Win32.h"
#include "simulator/PluginFilePath.h"

namespace host {

std::string ExpandTemporaryFolder(const std::string& path, const std::string& temporaryFolder) {
    const std::string key = "{temp}";
    std::string folder = temporaryFolder;
    // One trailing slash goes, so "C:/t/" put into "{temp}/a" gives "C:/t/a" without a doubled
    // slash.
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    std::string out;
    size_t from = 0;
    for (size_t at = path.find(key); at != std::string::npos; at = path.find(key, from)) {
        out.append(path, from, at - from);
        out += folder;
        from = at + key.size();
    }
    out.append(path, from, std::string::npos);
    return out;
}

namespace {

bool IsAbsolute(const std::string& path) {
    // A drive counts whatever follows it, so "C:a" is absolute too.
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive || (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

}  // namespace

std::string ResolvePath(const std::string& path, const ScenePaths& paths) {
    std::string expanded = ExpandTemporaryFolder(path, paths.temporaryFolder);
    if (expanded.empty() || IsAbsolute(expanded) || paths.sceneFolder.empty())
        return expanded;
    std::replace(expanded.begin(), expanded.end(), '\\', '/');
    return (std::filesystem::path(paths.sceneFolder) / expanded).lexically_normal().string();
}

df::FilePath HostFilePath(const std::string& path) {
    return FileSystemPath(win32host::Utf8ToWide(path));
}

std::string WorkingFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    // A buffer that is too small makes the call return the size it needs, terminator included, so
    // the second call gets that much room. A success returns the length without the terminator,
    // which is less than the size.
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    }
    if (length == 0 || length >= folder.size())
        return {};
    folder.resize(length);
    return win32host::WideToUtf8(folder);
}

std::string FolderOfSceneFile(const std::string& sceneFile) {
    // Backslashes separate folders here too: a scene file loaded by its
    // Windows text has its relative paths, its own file among them, lead
    // from the folder the text names.
    std::string text = sceneFile;
    std::replace(text.begin(), text.end(), '\\', '/');
    std::filesystem::path file(text);
    if (!IsAbsolute(text)) {
        const std::string working = WorkingFolder();
        if (working.empty())
            return {};
        file = std::filesystem::path(working) / file;
    }
    return file.lexically_normal().parent_path().string();
}

}  // namespace host
