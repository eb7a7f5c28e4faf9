// A reader that leaves ends nothing: a pipe whose reader has gone, at the
// standard output, at the error stream or at the log, loses what the host
// writes to it, and the run goes on: its frames are written and the host
// exits as it would have.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/FourFrameTank.h"
#include "tests/host/HostProgram.h"
#include "tests/host/PipedHost.h"

namespace {

namespace fs = std::filesystem;

// A tank of four frames beside the scene file "scene.max", its cache in
// Ondrix_Cache/scene/<name>_####.qkc.
std::string TankScene(const std::string& moreNodes, const std::string& commands) {
    return hosttest::FourFrameTankScene(hosttest::kBesideTheSceneFile, moreNodes, commands);
}

// The frames of `name` that are not in the scene's cache folder.
std::string MissingFrames(const fs::path& folder, const std::string& name) {
    std::string missing;
    for (const char* frame : {"_0000.qkc", "_0001.qkc", "_0002.qkc", "_0003.qkc"})
        if (!fs::is_regular_file(folder / "Ondrix_Cache" / "scene" / (name + frame)))
            missing += name + frame + " ";
    return missing;
}

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A descriptor of the test's, closed on exec: only the copy a child is given
// stays open in it.
class Descriptor {
public:
    Descriptor(const fs::path& path, int flags)
        : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

struct StreamCase {
    const char* name;
    bool outputLeft;  // the standard output's reader has gone
    bool errorsLeft;  // the error stream's reader has gone
    const char* options;
    const char* lastCommand;
    int status;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.name;
}

class HostStreamReaderLeftTest : public testing::TestWithParam<StreamCase> {};

TEST_P(HostStreamReaderLeftTest, TheRunGoesOnAndExitsAsItWouldHave) {
    const StreamCase& c = GetParam();
    hosttest::HostScratch scratch(std::string("reader_left_") + c.name);
    const std::string scene = scratch.Write(
        "scene.json",
        TankScene("", std::string(R"({ "command": "simulate", "node": "Tank" })") + c.lastCommand));
    hosttest::Pipe left;
    ASSERT_TRUE(left.Open());
    left.CloseRead();
    const Descriptor input("/dev/null", O_RDONLY);
    const Descriptor kept(scratch.Folder() / "kept.txt", O_WRONLY | O_CREAT | O_TRUNC);
    std::vector<std::string> arguments;
    if (*c.options != '\0')
        arguments.push_back(c.options);
    arguments.push_back(scene);

    hosttest::PipedHost host(arguments, scratch.Folder(), input.Get(),
                             c.outputLeft ? left.WriteEnd() : kept.Get(),
                             c.errorsLeft ? left.WriteEnd() : kept.Get());
    ASSERT_TRUE(host.Started());
    left.CloseWrite();
    const int status = host.Wait();

    const std::string printed = Contents(scratch.Folder() / "kept.txt");
    ASSERT_NE(status, 124) << "the host hung\n" << printed;
    EXPECT_NE(status, 128 + SIGPIPE) << "a write to the pipe ended the host\n" << printed;
    EXPECT_EQ(status, c.status) << printed;
    EXPECT_EQ(MissingFrames(scratch.Folder(), "Tank"), "") << printed;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HostStreamReaderLeftTest,
    testing::Values(StreamCase{"StandardOutput", true, false, "", "", 0},
                    StreamCase{"ErrorStreamEchoingTheLog", false, true, "--verbose", "", 0},
                    StreamCase{"ErrorStreamOfAFailedCommand", false, true, "",
                               R"(, { "command": "expect", "node": "Tank", "param": "end_frame",
                                      "value": 99 })",
                               1}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The log's reader leaves while the host waits for the answer to a message
// box (two simulators share one cache): every entry after that goes to a
// pipe nobody reads, and the run that follows the answer still writes its
// frames.
TEST(HostLogReaderLeftTest, TheLogIsClosedAndTheRunGoesOn) {
    hosttest::HostScratch scratch("log_reader_left");
    const fs::path log = scratch.Folder() / "log.pipe";
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    Descriptor reader(log, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader.Get(), 0);
    const std::string scene = scratch.Write(
        "scene.json",
        TankScene(R"(
    { "name": "Tank2", "class": "QK_LiquidSimulator",
      "params": { "size_x": 40.0, "size_y": 40.0, "size_z": 40.0, "cell_size": 4.0,
                  "end_frame": 3, "sources": ["Dam"], "cache_name": "Tank" } },)",
                  R"({ "command": "set", "node": "Tank", "param": "cache_name", "value": "Tank" },
                  { "command": "simulate", "node": "Tank2" })"));
    hosttest::Pipe input, output;
    ASSERT_TRUE(input.Open() && output.Open());

    hosttest::PipedHost host({"--interactive", "--log", log.string(), scene}, scratch.Folder(),
                             input.ReadEnd(), output.WriteEnd(), output.WriteEnd());
    ASSERT_TRUE(host.Started());
    input.CloseRead();
    output.CloseWrite();
    const std::string asked = output.ReadUntil("empty for the default): ");
    ASSERT_NE(asked.find("already uses the same cache files"), std::string::npos) << asked;
    reader.Close();
    ASSERT_EQ(::write(input.WriteEnd(), "yes\n", 4), 4);
    input.CloseWrite();
    const std::string printed = asked + output.ReadUntil("the end, which never comes");
    const int status = host.Wait();

    ASSERT_NE(status, 124) << "the host hung\n" << printed;
    EXPECT_NE(status, 128 + SIGPIPE) << "a log entry ended the host\n" << printed;
    EXPECT_EQ(status, 0) << printed;
    EXPECT_NE(printed.find("simulate Tank2: cache"), std::string::npos) << printed;
    EXPECT_EQ(MissingFrames(scratch.Folder(), "Tank2"), "") << printed;
}

}  // namespace
