#pragma once
// A test suite that runs with the plug-in module loaded as the application
// loads it, once for the whole suite.

#include <gtest/gtest.h>

#include "host/PluginLoader.h"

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
