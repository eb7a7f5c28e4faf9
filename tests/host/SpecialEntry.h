#pragma once
// What the host tests put where a file is read, written or removed, to check
// that none but a regular file is ever opened, replaced or removed.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace hosttest {

enum class SpecialEntry { kPipe, kFolder, kSocket, kDeviceLink };

// Makes `entry` at `at`, with its folder. A socket's path has room for 107
// characters.
inline void MakeSpecialEntry(SpecialEntry entry, const std::filesystem::path& at) {
    std::filesystem::create_directories(at.parent_path());
    switch (entry) {
        case SpecialEntry::kPipe:
            ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
            break;
        case SpecialEntry::kFolder:
            std::filesystem::create_directories(at);
            break;
        case SpecialEntry::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(at.string().size(), sizeof address.sun_path);
            std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
            const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(socket, 0);
            EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(socket);
            break;
        }
        case SpecialEntry::kDeviceLink:
            // The null device through a link of the test's own: should a
            // write ever replace it, it replaces the link, not the device.
            std::filesystem::create_symlink("/dev/null", at);
            break;
    }
}

// What the entry itself is (a link as a link), as std::filesystem::symlink_status
// sees it.
inline std::filesystem::file_type EntryTypeOf(SpecialEntry entry) {
    switch (entry) {
        case SpecialEntry::kPipe:
            return std::filesystem::file_type::fifo;
        case SpecialEntry::kFolder:
            return std::filesystem::file_type::directory;
        case SpecialEntry::kSocket:
            return std::filesystem::file_type::socket;
        case SpecialEntry::kDeviceLink:
            break;
    }
    return std::filesystem::file_type::symlink;
}

}  // namespace hosttest
