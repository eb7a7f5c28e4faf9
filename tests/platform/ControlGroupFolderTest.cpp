// Where a process's control group stands under a mount of its hierarchy: the
// memory limit is read from that folder, so a group placed in the wrong one
// reads another group's limit or none.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/win32/ControlGroupFolder.h"

namespace {

struct FolderCase {
    const char* name;
    const char* root;  // the mount's root in the hierarchy
    const char* path;  // the group, as /proc/self/cgroup names it
    const char* folder;
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

const FolderCase kCases[] = {
    {"whole_hierarchy_mounted", "/", "/user.slice/run-1.scope",
     "/sys/fs/cgroup/user.slice/run-1.scope"},
    {"root_group_of_the_whole", "/", "/", "/sys/fs/cgroup"},
    {"group_below_the_mount_root", "/box", "/box/job", "/sys/fs/cgroup/job"},
    {"the_mount_root_itself", "/box", "/box", "/sys/fs/cgroup"},
    {"a_sibling_sharing_the_roots_letters", "/box", "/boxer/job", "/sys/fs/cgroup"},
    {"outside_the_mount", "/box", "/other", "/sys/fs/cgroup"},
};

class ControlGroupFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(ControlGroupFolderTest, IsTheGroupsOwnFolderOrTheMountsNearestOne) {
    const FolderCase& c = GetParam();
    EXPECT_EQ(win32host::ControlGroupFolder("/sys/fs/cgroup", c.root, c.path), c.folder);
}

INSTANTIATE_TEST_SUITE_P(Mounts, ControlGroupFolderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FolderCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
