// The run's cache writers: a small dam break simulated through the real run
// (message pump, worker, two writers), then the written frames put on disk
// again by two writer threads against a plain sequential write of the same
// bytes to the same folder, in MB/s; and the peak resident memory of a run
// whose writers are slowed down, which the bounded write queue keeps flat.
//
//   run_writers_bench [folder] [frames]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/FileReplacing.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/LiquidSource.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/NativeFilePath.h"
#include "surface/CacheFile.h"

namespace {

namespace fs = std::filesystem;

// Runs a small tank simulation to completion, then uses its cache files as the data for
// write-speed tests and repeats the run with delayed writes to observe memory. The steps in main
// depend on their order: the first run produces the files, reading them back gives the frames and
// sizes, and those feed the three timed writes. The second run reuses the same node, with a hook
// in place and the peak counter reset just before it. Peak memory comes from the kernel's status
// text, with -1 when the entry is not found.
long PeakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Lowers the kernel's high-water mark to the current resident size, so the next peak excludes
// earlier work. Where the file cannot be opened the write fails silently and the old peak stands.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double SecondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

INode* MakeScene(const fs::path& folder, int frames) {
    auto* sim = static_cast<QKLiquidSimulator*>(GetLiquidSimulatorDesc()->Create(FALSE));
    INode* node = GetCOREInterface()->CreateObjectNode(sim, L"Tank");
    IParamBlock2* b = sim->pblock2;
    b->SetValue(kSimSizeX, 0, 160.0f);
    b->SetValue(kSimSizeY, 0, 80.0f);
    b->SetValue(kSimSizeZ, 0, 80.0f);
    b->SetValue(kSimCellSize, 0, 2.0f);
    b->SetValue(kSimSubsteps, 0, 2);
    b->SetValue(kSimWhitewater, 0, 0);
    b->SetValue(kSimUseCuda, 0, 0);
    // The end frame is inclusive, so 16 frames end at 15.
    b->SetValue(kSimEndFrame, 0, frames - 1);
    b->SetValue(kSimOutput, 0, (win32host::Utf8ToWide(folder.string()) + L"/").c_str());
    b->SetValue(kSimCacheName, 0, L"Tank");
    auto* source = static_cast<QKLiquidSource*>(GetLiquidSourceDesc()->Create(FALSE));
    INode* dam = GetCOREInterface()->CreateObjectNode(source, L"Dam");
    Matrix3 tm(1);
    tm.SetTrans(Point3(-50.0f, 0.0f, 25.0f));
    dam->SetNodeTM(0, tm);
    source->GetParamBlock(0)->SetValue(kSrcShape, 0, kShapeBox);
    source->GetParamBlock(0)->SetValue(kSrcSize, 0, 14.0f);
    // The source list needs its one slot before the dam can be stored at index 0.
    b->SetCount(kSimSources, 1);
    b->SetValue(kSimSources, 0, dam, 0);
    return node;
}

// True only if the run started and left an empty outcome text. simulate returns while the run is
// still going, so messages are pumped here until it stops or the wait limit passes.
bool RunToEnd(INode* node) {
    if (!simulate(node))
        return false;
    win32host::PumpUntil([] { return !isSimulating(); }, 3600000);
    return LastSimulationOutcome().empty();
}

// Writes every frame with two threads pulling from one list, as the run's
// writers do: through the platform helper that writes beside the target and
// replaces it (`replacing`), or with the engine's own write alone; returns
// the seconds taken.
double WriteWithTwoWriters(const std::vector<df::FrameData>& frames, const fs::path& folder,
                           bool replacing) {
    // Each next++ hands out an index once, so no frame is written by both threads. With 16 frames
    // the indices 0 to 15 are written, and each thread stops on drawing 16 or more.
    std::atomic<size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    auto writer = [&] {
        for (size_t i = next++; i < frames.size(); i = next++) {
            const fs::path target = folder / ("again_" + std::to_string(i) + ".qkc");
            if (!replacing) {
                df::WriteCacheFrame(df::NativeFilePath::Of(target), frames[i]);
                continue;
            }
            // The callback must write to the staging path it is given, not to the target, which
            // the helper replaces afterwards.
            WriteFileReplacing(target.wstring(),
                               [&](const df::FilePath& staging, std::string& why) {
                                   return df::WriteCacheFrame(staging, frames[i], &why);
                               });
        }
    };
    std::thread a(writer), b(writer);
    // Both joins come before the clock is read, so the time runs to the end of the slower thread.
    // They also keep the locals captured by reference alive while the threads use them.
    a.join();
    b.join();
    return SecondsSince(start);
}

double WritePlain(const std::vector<uintmax_t>& sizes, const fs::path& folder) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Allocating and filling the buffer counts towards the time, as does closing the file,
        // since the stream is destroyed at the end of each pass.
        std::vector<char> bytes(sizes[i], static_cast<char>(i));
        std::ofstream out(folder / ("plain_" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path folder =
        argc > 1 ? fs::path(argv[1])
                 : fs::temp_directory_path() / ("ondrix_run_writers_" + std::to_string(::getpid()));
    // At least two frames are run; text that is not a number reads as 0 and also becomes 2.
    const int frames = argc > 2 ? std::max(2, std::atoi(argv[2])) : 16;
    fs::create_directories(folder);
    static int module;
    AttachPluginModule(reinterpret_cast<HINSTANCE>(&module));
    ClassDirectory::Get().Add(GetLiquidSimulatorDesc());
    ClassDirectory::Get().Add(GetLiquidSourceDesc());
    win32host::SetQuietMode(true);

    INode* node = MakeScene(folder, frames);
    IParamBlock2* block = SimulatorBlockOf(node);
    auto start = std::chrono::steady_clock::now();
    if (!RunToEnd(node)) {
        std::fprintf(stderr, "run failed: %s\n",
                     win32host::WideToUtf8(LastSimulationOutcome()).c_str());
        return 1;
    }
    const double runSeconds = SecondsSince(start);
    for (const auto& e : GetCOREInterface()->Log()->Entries())
        std::printf("%s\n", win32host::WideToUtf8(e.text).c_str());

    // All frames are held in memory so that reading them stays out of the write timings.
    std::vector<df::FrameData> cached(frames);
    std::vector<uintmax_t> sizes;
    uintmax_t bytes = 0;
    for (int f = 0; f < frames; ++f) {
        const df::FilePath path = FileSystemPath(CacheFramePath(node, block, f));
        df::ReadCacheFrame(path, cached[f]);
        sizes.push_back(fs::file_size(path.Native()));
        bytes += sizes.back();
    }
    const double mb = bytes / 1e6;
    // The direct pass goes first and uses the same file names, so the replacing pass finds its
    // targets already there.
    const double direct = WriteWithTwoWriters(cached, folder, false);
    const double twoWriters = WriteWithTwoWriters(cached, folder, true);
    const double plain = WritePlain(sizes, folder);
    std::printf("run: %d frames in %.2f s (%.2f fps), %.1f MB of cache (%.2f MB per frame)\n",
                frames, runSeconds, frames / runSeconds, mb, mb / frames);
    // The ratio is plain time over writer time: 2 s plain against 1 s for the writers prints
    // 2.00x, and above 1 means the writers were faster.
    std::printf("writers: two cache writers %.0f MB/s, plain sequential write %.0f MB/s (%.2fx)\n",
                mb / twoWriters, mb / plain, plain / twoWriters);
    std::printf("writers: the engine's write alone, without the replace helper, %.0f MB/s\n",
                mb / direct);
    // The loaded frames must be gone before the memory test, or they would count in its peak.
    cached.clear();

    // Writers far slower than the solver: the queue fills to
    // its bound and the worker waits, so memory stays at about ten frames.
    GetCOREInterface()->Log()->Clear();
    // With two writers each pausing 400 ms per frame, at most about five frames are written per
    // second.
    SimRunTestHooks().beforeWrite = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    ResetPeak();
    // Read straight after the reset, the peak is close to what the process holds now, which makes
    // it the baseline.
    const long before = PeakResidentKb();
    start = std::chrono::steady_clock::now();
    const bool slowed = RunToEnd(node);
    // Restores the default hooks so the delay does not outlast this run.
    SimRunTestHooks() = SimRunHooks{};
    // The size per frame printed here is the file size on disk from the first run, not the memory
    // a queued frame takes.
    std::printf(
        "slowed writers: %s in %.2f s, peak RSS %.1f MB (%.1f MB before the run; %.2f MB "
        "per frame, at most %zu queued)\n",
        slowed ? "complete" : "failed", SecondsSince(start), PeakResidentKb() / 1024.0,
        before / 1024.0, mb / frames, kMaxQueuedFrames);
    std::error_code ignored;
    // Only the program's own temporary folder is deleted; a folder named on the command line keeps
    // its files. The error code overload stops a failed removal from throwing or changing the exit
    // status.
    if (argc <= 1)
        fs::remove_all(folder, ignored);
    return slowed ? 0 : 1;
}
