#pragma once
// What the cache naming and relocation tests share: a scene reset around each
// test, a private temporary folder (TMPDIR) so the temporary cache root lies
// in the test's own sandbox, and small file helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/max/Max.h"
#include "platform/win32/Text.h"
#include "simulator/PluginFilePath.h"

class CacheSandboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        GetCOREInterface()->SetCurFilePath(MSTR(L""));
        GetCOREInterface()->Log()->Clear();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "ondrix_cache_test_" + std::to_string(::getpid()) + "_" + info->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        sandbox_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(sandbox_);
        std::filesystem::create_directories(sandbox_ / "tmp");
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        if (hadTmp_)
            oldTmp_ = old;
        ::setenv("TMPDIR", (sandbox_ / "tmp").string().c_str(), 1);
    }
    void TearDown() override {
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        GetCOREInterface()->ResetScene();
        GetCOREInterface()->SetCurFilePath(MSTR(L""));
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_, ignored);
    }

    // The sandbox as a wide Windows-style text with a trailing backslash.
    std::wstring Sandbox() const { return win32host::Utf8ToWide(sandbox_.string()) + L"\\"; }

    static void Touch(const std::wstring& path, const std::string& content = "frame") {
        std::filesystem::create_directories(FileSystemPath(path).Native().parent_path());
        std::ofstream(FileSystemPath(path).Native()) << content;
    }
    static bool Exists(const std::wstring& path) {
        return std::filesystem::exists(FileSystemPath(path).Native());
    }
    static std::string Read(const std::wstring& path) {
        std::ifstream in(FileSystemPath(path).Native());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path sandbox_;

private:
    std::string oldTmp_;
    bool hadTmp_ = false;
};
