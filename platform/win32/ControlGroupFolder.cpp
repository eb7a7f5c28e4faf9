#include "platform/win32/ControlGroupFolder.h"

namespace win32host {

std::string ControlGroupFolder(const std::string& mountPoint, const std::string& root,
                               const std::string& path) {
    if (root == "/") {
        return path == "/" ? mountPoint : mountPoint + path;
    }
    // The root's own folder or one below it: "/ab" does not lie under "/a".
    const bool underRoot = path.compare(0, root.size(), root) == 0 &&
                           (path.size() == root.size() || path[root.size()] == '/');
    return underRoot ? mountPoint + path.substr(root.size()) : mountPoint;
}

}  // namespace win32host
