#pragma once
// A version 1 memory group beside this process's own, for a program that a
// shell puts into it (echo $$ > Folder()/cgroup.procs), as a container
// confines the application; removed by the destructor once the program is
// gone. Empty where this process may not make one.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tests/platform/OwnMemoryGroup.h"

namespace hosttest {

class ContainerGroup {
public:
    explicit ContainerGroup(unsigned long long limit) {
        const std::string parent = OwnMemoryGroupFolder();
        if (parent.empty())
            return;
        const std::string folder = parent + "/ondrix_host_test_" + std::to_string(::getpid());
        std::error_code error;
        if (!std::filesystem::create_directory(folder, error))
            return;
        folder_ = folder;
        SetLimit(limit);
    }
    ~ContainerGroup() {
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    ContainerGroup(const ContainerGroup&) = delete;
    ContainerGroup& operator=(const ContainerGroup&) = delete;

    const std::string& Folder() const { return folder_; }
    // The limit on the memory and on memory and swap together: the
    // programs in it cannot swap their way past it. A lower limit is set on
    // the memory first, a higher one on both together first, as the kernel
    // keeps the memory's limit under the other.
    void SetLimit(unsigned long long limit) const {
        const bool lower = limit < Number("memory.limit_in_bytes");
        for (const char* file : lower ? kLowering : kRaising)
            std::ofstream(folder_ + "/" + file) << limit;
    }
    // What the programs in it hold now, their page cache with it.
    unsigned long long Usage() const { return Number("memory.usage_in_bytes"); }
    // How many of its programs the system killed for memory.
    unsigned long long Kills() const {
        std::ifstream in(folder_ + "/memory.oom_control");
        std::string key;
        unsigned long long value = 0;
        while (in >> key >> value)
            if (key == "oom_kill")
                return value;
        return 0;
    }

private:
    static constexpr const char* kLowering[] = {"memory.limit_in_bytes",
                                                "memory.memsw.limit_in_bytes"};
    static constexpr const char* kRaising[] = {"memory.memsw.limit_in_bytes",
                                               "memory.limit_in_bytes"};
    unsigned long long Number(const char* file) const {
        std::ifstream in(folder_ + "/" + file);
        unsigned long long value = 0;
        in >> value;
        return value;
    }
    std::string folder_;
};

}  // namespace hosttest
