#pragma once
// A test suite that runs with the plug-in module loaded as the application
// loads it, once for the whole suite.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "host/Commands.h"
#include "host/PluginLoader.h"
#include "host/SceneJson.h"
#include "platform/max/Interface.h"

class LoadedPluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        loader = new host::PluginLoader();
        ASSERT_TRUE(loader->Load(host::DefaultPluginPath())) << loader->error();
    }
    static void TearDownTestSuite() {
        delete loader;
        loader = nullptr;
    }

    static inline host::PluginLoader* loader = nullptr;
};

// A loaded-plug-in suite whose tests run scene commands in a fresh scene,
// with a scratch folder of their own that the commands' {temp} names.
class HostCommandTest : public LoadedPluginTest {
protected:
    explicit HostCommandTest(const std::string& folderName) {
        folder_ = std::filesystem::temp_directory_path() /
                  (folderName + "_" + std::to_string(::getpid()));
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        context_.out = &out_;
        context_.tempFolder = folder_.string();
    }
    void TearDown() override {
        GetCOREInterface()->ResetScene();
        std::filesystem::remove_all(folder_);
    }
    bool Run(const std::string& text) {
        error_.clear();
        return host::RunCommand(host::Json::parse(text), context_, error_);
    }

    std::filesystem::path folder_;
    std::ostringstream out_;
    host::CommandContext context_;
    std::string error_;
};
