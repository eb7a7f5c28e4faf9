/*
 * Runs a simulation for a scene command and waits for it, using functions looked up by name in the
 * plug-in. The command starts the run, polls its progress until it is over or the time limit
 * passes, then echoes the log, prints where the frames are and judges the result. An empty outcome
 * text means success, and any other text is the reason for failure. Ocean wake runs are covered
 * separately: one function reports how a run ended, the other stops a run still going after the
 * last command.
 */
#include "host/SimulateCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "host/CacheFrameFile.h"
#include "host/PluginLogEcho.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "solver/ShortText.h"

namespace host {

namespace {

using SimulateFn = int (*)(const wchar_t*);
using ProgressFn = int (*)(int*, int*, int*);
using OutcomeFn = const wchar_t* (*)();
using WrittenFramesFn = const wchar_t* (*)(int*);

// The cast cannot check the signature, so `Fn` must match the function the plug-in exports under
// `name`. Gives null when the context has no lookup; callers test for that.
template <typename Fn>
Fn PluginFunction(const CommandContext& context, const char* name) {
    return context.pluginSymbol ? reinterpret_cast<Fn>(context.pluginSymbol(name)) : nullptr;
}

// Starts the run through the scripting interface when the plug-in publishes
// one, else through the plug-in's host entry point.
bool StartRun(const std::string& nodeName, CommandContext& context, std::string& error) {
    Json result;
    std::string callError;
    // Once the published call goes through, its answer is final: anything but true is a refusal,
    // returned with `error` empty so that the caller fills in the plug-in's reason. Only a call
    // that fails falls through to the entry point below.
    if (FindCoreInterfaceByName(L"ondrix") != nullptr &&
        CallFunction("ondrix", "simulate", Json::array({nodeName}), result, callError))
        return result == Json(true);
    auto start = PluginFunction<SimulateFn>(context, "OndrixHostSimulate");
    if (start == nullptr) {
        error = "the plug-in cannot simulate";
        return false;
    }
    return start(win32host::Utf8ToWide(nodeName).c_str()) != 0;
}

// Also empty when the plug-in lacks the function, which callers then read as no failure.
std::string Outcome(const CommandContext& context) {
    auto outcome = PluginFunction<OutcomeFn>(context, "OndrixHostRunOutcome");
    return outcome ? win32host::WideToUtf8(outcome()) : std::string();
}

// Where the run's frames are, as a path of this machine with "####" for the
// frame number.
std::string CacheFiles(const CommandContext& context, const std::string& nodeName) {
    // Frame 0 serves as the pattern, whether or not that frame was written.
    const std::filesystem::path file = CacheFrameFile(context, nodeName, 0);
    if (file.empty())
        return std::string();
    std::string name = file.filename().string();
    const std::size_t frame = name.rfind("_0000.");
    // Five characters are replaced and the dot stays: "tap_0000.bin" becomes "tap_####.bin". The
    // search runs from the end, so a similar piece earlier in the node's name is left alone.
    if (frame != std::string::npos)
        name.replace(frame, 5, "_####");
    return (file.parent_path() / name).string();
}

// Where the run's frames are, said only for frames it wrote: every frame of
// its range, or which of them.
void PrintCacheFiles(const CommandContext& context, const std::string& nodeName) {
    auto framesOf = PluginFunction<WrittenFramesFn>(context, "OndrixHostRunWrittenFrames");
    int all = 0;
    const std::string written =
        framesOf != nullptr ? win32host::WideToUtf8(framesOf(&all)) : std::string();
    const std::string files = CacheFiles(context, nodeName);
    if (written.empty() || files.empty())
        return;
    *context.out << "simulate " << nodeName << ": cache " << files;
    // One frame is a number alone ("7", "-3"); a list or a span is several.
    const bool one =
        written.find(',') == std::string::npos && written.find('-', 1) == std::string::npos;
    if (all == 0)
        *context.out << " (only frame" << (one ? " " : "s ") << written << " written)";
    *context.out << std::endl;
}

// "frame N of M, F fps, S s left" on one line that is rewritten on a terminal.
class ProgressLine {
public:
    explicit ProgressLine(std::ostream& out) : out_(out), terminal_(isatty(STDOUT_FILENO) != 0) {}
    void Show(int lastFinished, int start, int end) {
        // With start 10, end 19 and frame 12 finished, 3 of 10 are done; after 6 seconds that is
        // 0.50 fps and 14 s left.
        const int done = lastFinished - start + 1;
        // Polls come more often than frames, so a line is printed only when the count has grown.
        if (done <= shown_)
            return;
        shown_ = done;
        const int total = end - start + 1;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
        const double fps = seconds > 0.0 ? done / seconds : 0.0;
        const double left = fps > 0.0 ? (total - done) / fps : 0.0;
        char text[160];
        std::snprintf(text, sizeof text, "frame %d of %d (scene frame %d), %.2f fps, %.0f s left",
                      done, total, lastFinished, fps, left);
        // The trailing spaces cover what a slightly longer previous text would leave behind after
        // the carriage return.
        out_ << (terminal_ ? "\r" : "") << text << (terminal_ ? "   " : "\n") << std::flush;
    }
    // The last frame usually finishes the run before the pump sees it.
    void End(bool complete, int start, int end) {
        // Show ignores this call if the last frame was already printed. A run that never showed
        // progress prints nothing here.
        if (complete && shown_ > 0)
            Show(end, start, end);
        if (terminal_ && shown_ > 0)
            out_ << std::endl;
    }

private:
    std::ostream& out_;
    bool terminal_;
    int shown_ = 0;
    // The clock starts with the object, so it must be created right when the run starts for the
    // rate to be right.
    std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
};

}  // namespace

// True means failure, the opposite sense of the other functions here that fill in `error`. The
// summary is printed whether or not the run failed, except in verbose mode.
bool WakeRunFailed(const CommandContext& context, std::string& error) {
    auto summary = PluginFunction<OutcomeFn>(context, "OndrixHostTakeWakeSummary");
    const std::string ended = summary ? win32host::WideToUtf8(summary()) : std::string();
    if (!ended.empty() && !context.verbose)
        *context.out << ended << std::endl;
    auto take = PluginFunction<OutcomeFn>(context, "OndrixHostTakeWakeFailure");
    const std::string failure = take ? win32host::WideToUtf8(take()) : std::string();
    if (failure.empty())
        return false;
    error = "the ocean wake run failed: " + failure;
    return true;
}

// A query that cannot be made counts as no run, so without the published function only the failure
// check at the end decides.
bool NoWakeRunLeft(const CommandContext& context, std::string& error) {
    Json running;
    std::string ignored;
    if (CallFunction("ondrix", "isOceanSimulating", Json::array(), running, ignored) &&
        running == Json(true)) {
        Json stopped;
        CallFunction("ondrix", "stopOceanWake", Json::array(), stopped, ignored);
        // Stopping is a request, so the run is polled until it no longer answers true, for at most
        // 60 seconds.
        win32host::PumpUntil(
            [&] {
                return !CallFunction("ondrix", "isOceanSimulating", Json::array(), running,
                                     ignored) ||
                       running != Json(true);
            },
            60000);
        // Called for the summary it prints; its reason is dropped because the error below is the
        // one to report.
        std::string failure;
        WakeRunFailed(context, failure);
        error =
            "the ocean wake run was still running after the last command and was stopped "
            "(wait for it with a waitUntil of ondrix.isOceanSimulating answering false)";
        return false;
    }
    return !WakeRunFailed(context, error);
}

bool RunSimulateCommand(const Json& command, CommandContext& context, std::string& error) {
    const std::string nodeName = command.value("node", std::string());
    // Taken before the start so that messages logged while starting are echoed too.
    const size_t firstEntry = LogEnd();
    if (!StartRun(nodeName, context, error)) {
        // An error already set says the plug-in cannot simulate at all; an empty one means it
        // refused this node.
        if (error.empty())
            error = "simulate " + df::ShortText(nodeName) + " refused: " + Outcome(context);
        return false;
    }
    auto progress = PluginFunction<ProgressFn>(context, "OndrixHostRunProgress");
    ProgressLine line(*context.out);
    int runStart = 0, runEnd = 0;
    win32host::PumpUntil(
        [&] {
            int lastFinished = 0, start = 0, end = 0;
            // Zero from the progress function means no run is active, which ends the wait. Without
            // that function the wait ends at once.
            if (progress == nullptr || progress(&lastFinished, &start, &end) == 0)
                return true;
            // Kept from the last poll that saw the run, since the closing progress line needs the
            // range after the run is gone.
            runStart = start;
            runEnd = end;
            line.Show(lastFinished, start, end);
            return false;
        },
        command.value("timeoutMs", 24ull * 3600 * 1000));
    line.End(Outcome(context).empty(), runStart, runEnd);
    // The run's summary and warnings.
    EchoPluginLog(context, firstEntry, false);
    // Printed before the result is judged, so a failed run also tells which frames it wrote.
    PrintCacheFiles(context, nodeName);
    int lastFinished = 0, start = 0, end = 0;
    // A run still reporting progress here means the wait ended by its time limit. This is tested
    // before the outcome, which could be empty and pass for success.
    if (progress != nullptr && progress(&lastFinished, &start, &end) != 0) {
        error = "the run did not finish in time";
        return false;
    }
    const std::string outcome = Outcome(context);
    if (!outcome.empty()) {
        error = "simulate " + df::ShortText(nodeName) + ": " + outcome;
        return false;
    }
    return true;
}

}  // namespace host
