#pragma once
// Runs the built host program as HostScratch::Run does, where the system
// itself refuses a folder: on a read-only mount of it, or as a user who may
// not write it. The refusal is the system's own, as a user meets it (tests
// and CI run as root, whom permissions do not stop): the host child runs in
// a private mount namespace in which the folder is bound read-only onto
// itself, or as the unprivileged user 65534 with the folder open to reading
// only. Nothing outside the child sees the mount, and the folder's rights
// are given back afterwards. A system that allows neither says why, and the
// test skips with that reason.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/host/HostProgram.h"

namespace hosttest {

enum class Refusal {
    kReadOnlyMount,     // the folder is a read-only file system
    kNotTheUsersFolder  // the folder belongs to another user and is not open to writing
};

struct RestrictedRun {
    HostRun run;
    std::string unavailable;  // why the refusal could not be set up; empty when it was
};

namespace restricted {

// The child's side: false, with what failed, when the refusal cannot be made.
inline bool WriteIdMap(const char* file, std::string_view line) {
    const int descriptor = ::open(file, O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool written = ::write(descriptor, line.data(), line.size()) == ssize_t(line.size());
    ::close(descriptor);
    return written;
}

// The lines that make the caller root of a user namespace of its own, made
// before the fork: the child of a process with threads allocates nothing.
struct IdMaps {
    std::string users = "0 " + std::to_string(::geteuid()) + " 1";
    std::string groups = "0 " + std::to_string(::getegid()) + " 1";
};

inline const char* ReadOnlyMount(const std::filesystem::path& folder, const IdMaps& maps) {
    if (::geteuid() != 0) {
        // A user of its own namespace may mount there, and only there.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "no user and mount namespace of its own";
        if (!WriteIdMap("/proc/self/setgroups", "deny") ||
            !WriteIdMap("/proc/self/uid_map", maps.users) ||
            !WriteIdMap("/proc/self/gid_map", maps.groups))
            return "no identity in its user namespace";
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return "no mount namespace of its own";
    }
    if (::mount(nullptr, "/", nullptr, MS_PRIVATE | MS_REC, nullptr) != 0)
        return "its mounts cannot be made private";
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return "the folder cannot be bound read-only";
    return nullptr;
}

inline const char* NotTheUsersFolder() {
    // The folder is open to reading only (the caller saw to that); root
    // passes over that, so the child becomes a user without rights.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
        return "no unprivileged user to become";
    return nullptr;
}

}  // namespace restricted

// Runs the host with `arguments` (given to the shell as they stand) where
// `folder` is refused as `refusal` says; the output and the errors go
// together into `run.output`. A run longer than `timeoutSeconds` is stopped
// and reported as 124.
inline RestrictedRun RunRefused(const HostScratch& scratch, Refusal refusal,
                                const std::filesystem::path& folder, const std::string& arguments,
                                int timeoutSeconds = 60) {
    namespace fs = std::filesystem;
    RestrictedRun result;
    const fs::path log = scratch.Folder() / "host_output.txt";
    std::error_code ignored;
    const fs::perms rights = fs::status(folder, ignored).permissions();
    if (refusal == Refusal::kNotTheUsersFolder)
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec |
                                    fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        result.unavailable = "no pipe for the child's report";
        return result;
    }
    const std::string command = "timeout -s KILL " + std::to_string(timeoutSeconds) + " " +
                                ONDRIX_HOST_PROGRAM + " " + arguments;
    const restricted::IdMaps maps;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // Opened before the child gives up its rights, so it may write there.
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const char* failed = output < 0 ? "no output file" : nullptr;
        if (failed == nullptr)
            failed = refusal == Refusal::kReadOnlyMount ? restricted::ReadOnlyMount(folder, maps)
                                                        : restricted::NotTheUsersFolder();
        if (failed != nullptr) {
            [[maybe_unused]] const ssize_t said = ::write(report[1], failed, std::strlen(failed));
            ::_exit(125);
        }
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(report[1]);
    char why[256] = {};
    const ssize_t said = child > 0 ? ::read(report[0], why, sizeof why - 1) : 0;
    ::close(report[0]);
    int raw = 0;
    const bool waited = child > 0 && ::waitpid(child, &raw, 0) == child;
    fs::permissions(folder, rights, ignored);
    if (child < 0 || !waited) {
        result.unavailable = "no child process";
        return result;
    }
    if (said > 0) {
        result.unavailable = why;
        return result;
    }
    result.run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    if (result.run.status == 137)  // killed by the timeout
        result.run.status = 124;
    std::ifstream in(log, std::ios::binary);
    result.run.output.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}

}  // namespace hosttest
