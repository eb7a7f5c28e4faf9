/*
 * Gives a running test its own directory under the system temp path and moves raw bytes between
 * memory and disk. A ScratchFolder creates the directory and deletes it with its contents when it
 * goes out of scope, so it has to outlive the use of the paths it hands out. A test can build a
 * file image with ByteBuilder, store it with WriteBytes and load a file with ReadBytes.
 */
#pragma once

// A scratch folder per test (tests run as separate processes at once) and
// raw file helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "solver/FilePath.h"
#include "solver/NativeFilePath.h"

namespace df::test {

class ScratchFolder {
public:
    ScratchFolder() {
        // The test info is null outside a running test, so construct this inside a test or its
        // fixture.
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name =
            std::string("ondrix_surface_") + info->test_suite_name() + "_" + info->name();
        // Parameterized tests have '/' in their names, which would otherwise become nested
        // directories.
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        // Other builds of these tests may run at the same moment: a random
        // suffix keeps their folders apart.
        std::random_device device;
        const uint64_t suffix =
            (uint64_t(device()) << 32) ^ uint64_t(device()) ^
            uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
        name += '_';
        name += std::to_string(suffix);
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        // A destructor must not throw, so this takes the overload that reports failure through an
        // error_code.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& Path() const { return path_; }
    FilePath File(const std::string& name) const { return NativeFilePath::Of(path_ / name); }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(stream), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Little-endian byte builder for hand-made files.
class ByteBuilder {
public:
    // Copies the value's memory as it stands, so the deduced type sets the width: uint32_t(1) adds
    // four bytes, a double eight.
    template <class T>
    ByteBuilder& Put(const T& value) {
        const auto* raw = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
        return *this;
    }
    ByteBuilder& PutFloats(std::initializer_list<float> values) {
        for (float value : values) {
            Put(value);
        }
        return *this;
    }
    ByteBuilder& Header(uint32_t version, uint32_t vertices, uint32_t indices, uint32_t particles,
                        uint32_t whitewater, uint32_t flags) {
        // Eight magic bytes and six 32-bit fields make a 32-byte header.
        bytes_.insert(bytes_.end(), {'D', 'F', 'C', 'A', 'C', 'H', 'E', '1'});
        for (uint32_t value : {version, vertices, indices, particles, whitewater, flags}) {
            Put(value);
        }
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace df::test
