#pragma once
// The folder of this process's version 1 memory control group, where tests
// run as root may make groups of their own under it: empty where there is
// none or this process may not.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

inline std::string OwnMemoryGroupFolder() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(in, line))
        if (const size_t at = line.find(":memory:"); at != std::string::npos)
            path = line.substr(at + 8);
    const std::string folder = "/sys/fs/cgroup/memory" + (path == "/" ? std::string() : path);
    if (path.empty() || ::geteuid() != 0 ||
        !std::filesystem::exists(folder + "/memory.limit_in_bytes"))
        return std::string();
    return folder;
}
