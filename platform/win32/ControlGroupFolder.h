#pragma once
// Where a control group's files stand: a group's path as /proc/self/cgroup
// names it, seen through one mount of its hierarchy.

#include <string>

namespace win32host {

// The folder of the group `path` under the mount at `mountPoint` whose root
// in the hierarchy is `root`; the mount point itself when the group lies
// outside what the mount shows (another namespace's view), as the nearest
// group that can be read.
std::string ControlGroupFolder(const std::string& mountPoint, const std::string& root,
                               const std::string& path);

}  // namespace win32host
