// Every test of this program reaches the backend the way the solver does:
// through the installed operations table.

#include <gtest/gtest.h>

#include "gpu/GpuBackend.h"

namespace {

class InstalledBackend : public ::testing::Environment {
public:
    void SetUp() override { df::InstallGpuBackend(); }
    void TearDown() override { df::InstallGpuOperations(nullptr); }
};

[[maybe_unused]] ::testing::Environment* const kInstalledBackend =
    ::testing::AddGlobalTestEnvironment(new InstalledBackend);

}  // namespace
