#include "host/ScenePaths.h"

#include <algorithm>

#include "platform/win32/FilePath.h"
#include "platform/win32/Text.h"

namespace host {

std::string ExpandTemporaryFolder(const std::string& path, const std::string& temporaryFolder) {
    const std::string key = "{temp}";
    std::string folder = temporaryFolder;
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
    return df::FilePath::FromNative(NativePathOfWindowsText(win32host::Utf8ToWide(path)));
}

std::string FolderOfSceneFile(const std::string& sceneFile) {
    std::error_code failed;
    const std::filesystem::path file = std::filesystem::absolute(sceneFile, failed);
    return failed ? std::string() : file.lexically_normal().parent_path().string();
}

}  // namespace host
