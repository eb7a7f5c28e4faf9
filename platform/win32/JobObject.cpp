// The job object of the calling process, from the Linux kernel's control
// groups: the process's memory group is found through /proc/self/cgroup and
// the mounts of /proc/self/mountinfo, and its limit (and any smaller one of
// the groups above it) is reported as the job's memory limit. Tests can put
// the process into a job of a limit of their own.

#include "platform/win32/JobObject.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/ControlGroupFolder.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/TestLimit.h"

namespace {

std::atomic<ULONGLONG> gJobLimit{0};

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        parts.push_back(part);
    }
    return parts;
}

bool ListHas(const std::string& list, const std::string& name) {
    for (const std::string& entry : Split(list, ',')) {
        if (entry == name) {
            return true;
        }
    }
    return false;
}

// Where the process's memory group lies: its folder and the folder of the
// hierarchy's mount, above which no group's limit is looked for.
struct MemoryGroup {
    std::string folder;
    std::string mountPoint;
    bool unified = false;
};

// The group's path in each hierarchy: "memory" for a version 1 memory
// hierarchy, "" for the unified (version 2) one.
bool GroupPaths(std::string& memoryPath, std::string& unifiedPath) {
    std::ifstream in("/proc/self/cgroup");
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty() && line.compare(0, first, "0") == 0) {
            unifiedPath = path;
        } else if (ListHas(controllers, "memory")) {
            memoryPath = path;
        }
    }
    return !memoryPath.empty() || !unifiedPath.empty();
}

bool FindMemoryGroup(MemoryGroup& group) {
    std::string memoryPath;
    std::string unifiedPath;
    if (!GroupPaths(memoryPath, unifiedPath)) {
        return false;
    }
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    bool found = false;
    while (std::getline(in, line)) {
        const size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        const std::vector<std::string> fields = Split(line.substr(0, dash), ' ');
        const std::vector<std::string> tail = Split(line.substr(dash + 3), ' ');
        if (fields.size() < 5 || tail.size() < 3) {
            continue;
        }
        const std::string& root = fields[3];
        const std::string& mountPoint = fields[4];
        if (tail[0] == "cgroup" && !memoryPath.empty() && ListHas(tail[2], "memory")) {
            // A version 1 memory hierarchy holds the process's limit even
            // where a unified one is mounted beside it.
            group = MemoryGroup{win32host::ControlGroupFolder(mountPoint, root, memoryPath),
                                mountPoint, false};
            return true;
        }
        if (tail[0] == "cgroup2" && !unifiedPath.empty() && !found) {
            group = MemoryGroup{win32host::ControlGroupFolder(mountPoint, root, unifiedPath),
                                mountPoint, true};
            found = true;
        }
    }
    return found;
}

// The limit one group sets, 0 for none. Version 1 writes "no limit" as a
// huge page-aligned number.
ULONGLONG GroupLimit(const std::string& folder, bool unified) {
    std::ifstream in(folder + (unified ? "/memory.max" : "/memory.limit_in_bytes"));
    std::string text;
    if (!(in >> text) || text == "max") {
        return 0;
    }
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || bytes >= (1ull << 62)) {
        return 0;
    }
    return ULONGLONG(bytes);
}

// A whole number from a group's file; 0 when there is none.
ULONGLONG GroupNumber(const std::string& file) {
    std::ifstream in(file);
    unsigned long long value = 0;
    return in >> value ? ULONGLONG(value) : 0;
}

// What a group's memory.stat says of its file pages, read once.
struct FilePages {
    ULONGLONG inactive = 0;
    ULONGLONG unwritten = 0;  // dirty, or being written
};

FilePages GroupFilePages(const std::string& folder, bool unified) {
    const std::string inactiveKey = unified ? "inactive_file" : "total_inactive_file";
    const std::string dirtyKey = unified ? "file_dirty" : "total_dirty";
    const std::string writebackKey = unified ? "file_writeback" : "total_writeback";
    std::ifstream in(folder + "/memory.stat");
    std::string name;
    unsigned long long value = 0;
    FilePages pages;
    while (in >> name >> value) {
        if (name == inactiveKey) {
            pages.inactive = value;
        } else if (name == dirtyKey || name == writebackKey) {
            pages.unwritten += value;
        }
    }
    return pages;
}

// What one group holds against its limit: its use less the file pages the
// kernel gives back at once. File pages written but not yet on the disk (a
// cache the disk falls behind with, on a busy machine) are not among them:
// the kernel must write them before it can take them back, and a group at
// its limit is killed first.
ULONGLONG GroupCharge(const std::string& folder, bool unified) {
    const ULONGLONG used =
        GroupNumber(folder + (unified ? "/memory.current" : "/memory.usage_in_bytes"));
    const FilePages pages = GroupFilePages(folder, unified);
    const ULONGLONG inactive = pages.inactive;
    const ULONGLONG unwritten = pages.unwritten;
    const ULONGLONG returnable = inactive > unwritten ? inactive - unwritten : 0;
    return used > returnable ? used - returnable : 0;
}

// Kilobyte fields of /proc/self/status.
struct StatusFields {
    ULONGLONG residentKb = 0;
    ULONGLONG peakResidentKb = 0;
    ULONGLONG anonymousKb = 0;
    ULONGLONG fileKb = 0;
    ULONGLONG sharedKb = 0;
    ULONGLONG swapKb = 0;
};

bool ReadStatus(StatusFields& fields) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) {
        return false;
    }
    char line[256];
    bool anonymous = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "VmRSS: %llu kB", &value) == 1) {
            fields.residentKb = value;
        } else if (std::sscanf(line, "VmHWM: %llu kB", &value) == 1) {
            fields.peakResidentKb = value;
        } else if (std::sscanf(line, "RssAnon: %llu kB", &value) == 1) {
            fields.anonymousKb = value;
            anonymous = true;
        } else if (std::sscanf(line, "RssFile: %llu kB", &value) == 1) {
            fields.fileKb = value;
        } else if (std::sscanf(line, "RssShmem: %llu kB", &value) == 1) {
            fields.sharedKb = value;
        } else if (std::sscanf(line, "VmSwap: %llu kB", &value) == 1) {
            fields.swapKb = value;
        }
    }
    std::fclose(file);
    if (!anonymous) {
        fields.anonymousKb = fields.residentKb;
    }
    return true;
}

// The limit of the process's memory group as the process can reach it: its
// own private memory and the least room that any group on the way up leaves
// under its limit beyond what it holds (other processes, the page cache it
// cannot give back at once, the kernel's share). 0 without a limit.
ULONGLONG ControlGroupLimit(ULONGLONG ownBytes) {
    MemoryGroup group;
    if (!FindMemoryGroup(group)) {
        return 0;
    }
    bool limited = false;
    ULONGLONG least = 0;
    std::string folder = group.folder;
    for (;;) {
        if (const ULONGLONG limit = GroupLimit(folder, group.unified); limit != 0) {
            const ULONGLONG charge = GroupCharge(folder, group.unified);
            const ULONGLONG room = limit > charge ? limit - charge : 0;
            if (!limited || room < least) {
                least = room;
            }
            limited = true;
        }
        if (folder.size() <= group.mountPoint.size()) {
            break;
        }
        folder = folder.substr(0, folder.rfind('/'));
    }
    return limited ? std::max<ULONGLONG>(ownBytes + least, 1) : 0;
}

// The process's own private memory, as GetProcessMemoryInfo gives it.
ULONGLONG PrivateBytes(const StatusFields& fields) {
    return (fields.anonymousKb + fields.swapKb) * 1024;
}

// The most private memory the process has held: the kernel keeps the peak
// of its resident memory only, so the file and shared pages resident now
// (its code, mostly, which stays) are taken off it.
ULONGLONG PeakPrivateBytes(const StatusFields& fields) {
    const ULONGLONG mapped = fields.fileKb + fields.sharedKb;
    const ULONGLONG peak =
        (fields.peakResidentKb > mapped ? fields.peakResidentKb - mapped : 0) + fields.swapKb;
    return std::max(peak * 1024, PrivateBytes(fields));
}

}  // namespace

namespace win32host {

void SetJobMemoryLimit(ULONGLONG bytes) {
    gJobLimit.store(bytes);
}

}  // namespace win32host

HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
}

BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS informationClass, LPVOID information,
                               DWORD length, DWORD* returnLength) {
    if (job != nullptr || informationClass != JobObjectExtendedLimitInformation ||
        information == nullptr || length < sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION record;
    StatusFields fields;
    ULONGLONG limit = ReadStatus(fields) ? ControlGroupLimit(PrivateBytes(fields)) : 0;
    const ULONGLONG chosen = TestLimit(gJobLimit, "ONDRIX_JOB_MEMORY_LIMIT");
    if (chosen != 0 && (limit == 0 || chosen < limit)) {
        limit = chosen;
    }
    if (limit != 0) {
        record.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_JOB_MEMORY;
        record.JobMemoryLimit = SIZE_T(limit);
    }
    *static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information) = record;
    if (returnLength != nullptr) {
        *returnLength = DWORD(sizeof(record));
    }
    return TRUE;
}

BOOL GetProcessMemoryInfo(HANDLE process, PROCESS_MEMORY_COUNTERS* counters, DWORD length) {
    StatusFields fields;
    if (process != GetCurrentProcess() || counters == nullptr ||
        length < sizeof(PROCESS_MEMORY_COUNTERS_EX) || !ReadStatus(fields)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    PROCESS_MEMORY_COUNTERS_EX record;
    record.WorkingSetSize = SIZE_T(fields.residentKb * 1024);
    record.PeakWorkingSetSize = SIZE_T(fields.peakResidentKb * 1024);
    record.PrivateUsage = SIZE_T(PrivateBytes(fields));
    record.PagefileUsage = record.PrivateUsage;
    record.PeakPagefileUsage = SIZE_T(PeakPrivateBytes(fields));
    *counters = record;
    return TRUE;
}
