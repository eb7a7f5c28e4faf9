// A file name the system takes is written, however long: a save or a
// picture under a name of up to 255 characters lands there whole, though
// the name it is first written under would not fit beside it in full; a
// name the system does not take is refused with the system's reason.
// Nothing is left beside either.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/HostProgram.h"
#include "tests/host/QuadFrame.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTimeLimitSeconds = 60;

struct LongNameCase {
    const char* name;
    bool picture;   // render's picture, else a saved scene
    size_t length;  // of the file name, its extension included
};

void PrintTo(const LongNameCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr size_t kLongestName = 255;

class HostLongFileNameTest : public testing::TestWithParam<LongNameCase> {};

TEST_P(HostLongFileNameTest, IsWrittenWhenTheSystemTakesIt) {
    const LongNameCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("long_name_") + c.name);
    ASSERT_TRUE(hosttest::WriteQuadFrame(scratch.Folder() / "cache" / "Tank_0003.qkc"));
    const std::string extension = c.picture ? ".png" : ".json";
    const std::string file = std::string(c.length - extension.size(), 'n') + extension;
    const std::string command =
        c.picture ? R"({ "command": "render", "frame": 3, "width": 64, "height": 48, "file": ")" +
                        file + "\" }"
                  : R"({ "command": "save", "path": ")" + file + "\" }";
    const std::string scene = scratch.Write("scene.json", R"({
  "scene": { "frameRate": 30, "units": { "type": "centimeters", "scale": 1.0 } },
  "nodes": [ { "name": "Tank", "class": "QK_LiquidSimulator",
               "params": { "size_x": 60.0, "size_y": 40.0, "size_z": 40.0, "cache_name": "Tank",
                           "output": "cache" } } ],
  "commands": [ )" + command + R"( ]
})");

    const hosttest::HostRun run = scratch.Run(scene, "", kTimeLimitSeconds);

    if (c.length <= kLongestName) {
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_GT(fs::file_size(scratch.Folder() / file), 0u);
    } else {
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(": file name too long"), std::string::npos) << run.output;
    }
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(scratch.Folder())) {
        EXPECT_EQ(entry.path().string().find(".~ondrix-"), std::string::npos) << entry.path();
        ++entries;
    }
    // The scene, the cache folder, the host's output and the file written.
    EXPECT_EQ(entries, c.length <= kLongestName ? 4u : 3u);
}

const LongNameCase kLongNames[] = {
    {"SaveOf227", false, 227},   {"SaveOf255", false, 255},   {"SaveOf256", false, 256},
    {"PictureOf227", true, 227}, {"PictureOf255", true, 255}, {"PictureOf256", true, 256},
};

INSTANTIATE_TEST_SUITE_P(Names, HostLongFileNameTest, testing::ValuesIn(kLongNames),
                         [](const testing::TestParamInfo<LongNameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
