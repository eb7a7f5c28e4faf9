// Starting, pacing, pausing, stopping and finishing the one simulation run,
// and the queries other objects read it through.

#include "simulator/SimulationRun.h"
#include "simulator/ApplicationLog.h"
#include "simulator/CacheRelocation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "ocean/OceanFFT.h"
#include "platform/win32/MemoryAvailable.h"
#include "platform/win32/Text.h"
#include "resources/Module.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/OldCacheFrames.h"
#include "simulator/PluginFilePath.h"
#include "simulator/Remesh.h"
#include "simulator/RenderServices.h"
#include "simulator/RunLimitNotes.h"
#include "simulator/RunMemoryCheck.h"
#include "simulator/RunRefusal.h"
#include "simulator/RunServices.h"
#include "simulator/SceneCapture.h"
#include "simulator/SimSession.h"
#include "simulator/SimSettings.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/DurableFile.h"
#include "solver/FileOperations.h"
#include "solver/LiquidSolver.h"
#include "solver/ShortText.h"

df::LiquidSolver* gActiveSolver = nullptr;

namespace {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SecondsSinceStart(const QKSimSession& s) {
    return static_cast<double>(NowNs() - s.runStartNs) / 1e9;
}

bool IsQuiet(Interface* ip) {
    return ip == nullptr || ip->GetQuietMode(TRUE);
}

void NotifySimulatorChanged(QKLiquidSimulator* simulator) {
    if (simulator == nullptr)
        return;
    InvalidateSimDisplay(simulator);
    simulator->NotifyDependents(FOREVER, 0x800037ff, REFMSG_CHANGE);
}

void RedrawNow() {
    if (Interface* ip = GetCOREInterface())
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

// The shared-cache question; false when the user cancels the run.
bool ResolveSharedCache(Interface* ip, INode* node, IParamBlock2* block, bool quiet) {
    CacheUseRecord record;
    record.askingBlock = block;
    record.path = CacheFramePath(node, block, 0);
    FindSimulatorsUsingCache(ip->GetRootNode(), record);
    if (!record.found || record.firstNode == nullptr)
        return true;
    const std::wstring base = CacheBaseName(node, block);
    const std::wstring nodeName = node->GetName() ? node->GetName() : L"";
    const std::wstring candidate = nodeName.empty() ? base : SanitizeFileName(nodeName);
    const std::wstring proposal = UniqueCacheBaseName(block, candidate);
    int answer = IDYES;
    if (!quiet) {
        std::wstring text = L"The simulator \"" +
                            df::ShortText(std::wstring(record.firstNode->GetName())) +
                            L"\" already uses the same cache files:\n" +
                            df::ShortText(CacheFolderOf(block) + base + L"_####.qkc") +
                            L"\n\nSimulating would overwrite its cache.\n\n" +
                            L"Yes: use the cache name \"" + df::ShortText(proposal) +
                            L"\" for this simulator.\nNo: overwrite the shared files anyway.\n" +
                            L"Cancel: do not simulate.";
        answer = MessageBoxW(ip->GetMAXHWnd(), text.c_str(), L"Ondrix cache",
                             MB_YESNOCANCEL | MB_ICONWARNING);
    }
    if (answer == IDCANCEL)
        return false;
    if (answer == IDYES) {
        block->SetValue(kSimCacheName, 0, proposal.c_str());
        if (QKLiquidSimulator* sim = SimulatorOfNode(node))
            sim->InvalidateUI();
    }
    return true;
}

void StartThreads(QKSimSession& s) {
    {
        std::lock_guard lock(s.queueMutex);
        s.writersExit = false;
        s.queue.clear();
    }
    s.writers[0] = std::thread(CacheWriterThread);
    s.writers[1] = std::thread(CacheWriterThread);
    {
        std::lock_guard lock(s.handOffMutex);
        s.busy = s.ready = s.workerExit = false;
    }
    s.worker = std::thread(SimWorkerThread);
}

void JoinThreads(QKSimSession& s) {
    {
        std::lock_guard lock(s.handOffMutex);
        s.workerExit = true;
    }
    s.handOffChanged.notify_all();
    if (s.worker.joinable())
        s.worker.join();
    {
        std::lock_guard lock(s.queueMutex);
        s.writersExit = true;
    }
    s.queueChanged.notify_all();
    for (std::thread& writer : s.writers)
        if (writer.joinable())
            writer.join();
}

// The stage times per frame that the run measured: the GPU's when a frame ran
// on the GPU, the CPU's whitewater stages when a frame ran on the CPU with
// whitewater on; what was not measured is left out.
std::wstring PerfDetailsText(const QKSimSession& s, const df::LiquidSolver& solver) {
    const double n = s.finishedFrames;
    const int64_t cpuFrames = solver.cpuStageTimes.frames;
    const bool gpuTimed = s.finishedFrames > cpuFrames;
    const bool cpuWhitewaterTimed = cpuFrames > 0 && s.whitewaterOnFrames > 0;
    std::wstring text = L"Ondrix Perf Details (per fr):";
    wchar_t part[256];
    if (gpuTimed) {
        std::swprintf(part, 256,
                      L" GPU[Col=%.1fms P2G=%.1fms Press=%.1fms Adv=%.1fms Emit=%.1fms WW=%.1fms "
                      L"D2H=%.1fms]",
                      solver.gpuColliderMs / n, solver.gpuParticleToGridMs / n,
                      solver.gpuPressureMs / n, solver.gpuAdvectionMs / n, solver.gpuEmissionMs / n,
                      solver.gpuWhitewaterMs / n, solver.gpuDownloadMs / n);
        text += part;
    }
    if (cpuWhitewaterTimed) {
        std::swprintf(part, 256, L" CPU_WW[CSR=%.1fms Adv=%.1fms Emit=%.1fms]",
                      solver.cpuWhitewaterBinningMs / n, solver.cpuWhitewaterAdvectionMs / n,
                      solver.cpuWhitewaterEmissionMs / n);
        text += part;
    }
    // The bar parts the times from the counts; with no times there is
    // nothing to part.
    std::swprintf(part, 256, L"%ls grid=%dx%dx%d parts=%zu ww=%zu tiles=%d/%d csrCap=%zu",
                  gpuTimed || cpuWhitewaterTimed ? L" |" : L"", solver.nx, solver.ny, solver.nz,
                  solver.particles.size(), solver.whitewater.size(),
                  static_cast<int>(solver.lastActiveTiles), solver.lastTotalTiles,
                  static_cast<size_t>(solver.lastListCapacity));
    return text + part;
}

// Whether the run made whitewater: a run with whitewater on that made none
// says so, with what makes it.
void LogWhitewaterSummary(const QKSimSession& s) {
    if (s.whitewaterOnFrames == 0)
        return;
    if (s.whitewaterFrames == 0) {
        LogOndrix(SYSLOG_INFO,
                  L"Ondrix Whitewater: none in the %d frames with whitewater on; it starts where "
                  L"the liquid hits a collider faster than 0.75 m/s or moves 0.85 m/s faster or "
                  L"slower than the flow around it.",
                  s.whitewaterOnFrames);
        return;
    }
    LogOndrix(SYSLOG_INFO,
              L"Ondrix Whitewater: up to %zu particles, in %d of the %d frames with whitewater on",
              s.whitewaterMost, s.whitewaterFrames, s.whitewaterOnFrames);
}

void LogPerformanceSummary(QKSimSession& s) {
    const int n = s.finishedFrames;
    if (n > 0) {
        const double seconds = SecondsSinceStart(s);
        LogOndrix(SYSLOG_INFO,
                  L"Ondrix Perf (%d frames): total=%.2fs (%.1f ms/fr) | Colliders=%.1fms "
                  L"FLIP+WW=%.1fms Mesh=%.1fms IOWait=%.1fms VP=%.1fms",
                  n, seconds, seconds * 1000.0 / n, s.collidersMs / n, s.flipMs / n, s.meshMs / n,
                  s.ioWaitMs / n, s.viewportMs / n);
    }
    if (const df::LiquidSolver* solver = gActiveSolver; solver != nullptr && n > 0)
        LogOndrix(SYSLOG_INFO, L"%s", PerfDetailsText(s, *solver).c_str());
    LogWhitewaterSummary(s);
    // A frame that did not reach the disk must not pass for a complete cache.
    const int failed = s.failedWrites.load();
    if (failed > 0) {
        LogOndrix(SYSLOG_WARN, L"Ondrix Perf (%d frames not written)", failed);
        LogOndrix(SYSLOG_WARN, L"Ondrix: %d simulated frames could not be written to the cache.",
                  failed);
    }
}

// What the run holds after the frame the worker just finished (the worker
// is idle, so the solver is the UI thread's to read).
void NoteRunHolding(QKSimSession& s) {
    if (gActiveSolver == nullptr)
        return;
    df::FrameCounts now;
    now.particles = gActiveSolver->particles.size();
    now.whitewater = gActiveSolver->whitewater.size();
    {
        std::lock_guard lock(s.latestMutex);
        if (s.latestFrame != nullptr) {
            now.vertices = s.latestFrame->vertices.size();
            now.coloured =
                !s.latestFrame->particleColours.empty() || !s.latestFrame->vertexColours.empty();
        }
    }
    const ProcessMemory measured = ProcessMemoryNow();
    s.holding = s.finishedFrames > 1 ? HoldingAfter(s.holding, now, measured)
                                     : FirstHolding(now, measured, s.holding.peakBefore);
}

// Whether frame `next` fits the memory available now; when it does not, the
// run stops after the frame in hand as the user's Stop stops it, saying why.
bool NextFrameFitsOrStop(int next) {
    QKSimSession& s = SimSession();
    std::wstring why;
    if (NextFrameFits(s.runSettings, s.holding, why))
        return true;
    RequestRunStop(L"frame " + std::to_wstring(next) + L" " + why);
    return false;
}

// Why the writers stopped the run, for the log and the outcome; empty while
// the cache was written.
std::wstring WriteFailureText(QKSimSession& s) {
    if (!s.failedStreak.failing)
        return {};
    std::lock_guard lock(s.queueMutex);
    return s.failedStreak.Reason(L"frames", L"cache");
}

// Why the frames the writers could not write failed, one line per reason.
void LogFailedFrames(const QKSimSession& s, const std::vector<RangeFile>& range) {
    FramesByReason failed;
    for (const RangeFile& file : range) {
        const auto found = s.failedPaths.find(file.path);
        if (found != s.failedPaths.end() && !found->second.empty())
            failed[found->second].push_back(file.frame);
    }
    for (const auto& [why, frames] : failed)
        LogOndrix(SYSLOG_WARN, L"Ondrix: %s could not be written to the cache: %s.",
                  FramesText(L"frame", frames).c_str(), why.c_str());
}

// Frames of the run's cache name that an earlier run left outside this
// run's range stay, as they are no part of it; the summary says so, since
// the cache then holds more than this run.
void LogFramesBeyondRange(const QKSimSession& s) {
    std::vector<int> beyond = CacheFrameNumbers(s.rangeFolder, s.rangeBaseName);
    std::erase_if(beyond, [&](int f) { return f >= s.startFrame && f <= s.endFrame; });
    if (beyond.empty())
        return;
    LogOndrix(SYSLOG_INFO, L"Ondrix: %s of an earlier run %s beyond this run's range (%d-%d).",
              FramesText(L"frame", beyond).c_str(), beyond.size() == 1 ? L"remains" : L"remain",
              s.startFrame, s.endFrame);
}

// The old frames of the run's range: those it did not replace go after a
// finished or stopped run and stay after a failed one. Returns the frames
// that stayed from the earlier run, which the log names, and keeps those the
// run wrote for its outcome.
std::vector<int> SettleRunRange(QKSimSession& s) {
    s.writtenFrames.clear();
    const RunEnd end = HowTheRunEnded(s);
    if (end == RunEnd::kRefused)
        return {};
    std::vector<RangeFile> range;
    for (int f = s.startFrame; f <= s.endFrame; ++f)
        range.push_back({f, CacheFramePathIn(s.rangeFolder, s.rangeBaseName, f)});
    for (const RangeFile& file : range)
        if (s.writtenPaths.count(file.path) != 0)
            s.writtenFrames.push_back(file.frame);
    LogFailedFrames(s, range);
    const std::vector<int> kept =
        SettleOldFrames(end, range, s.writtenPaths, s.notOurFiles, L"frame");
    LogFramesBeyondRange(s);
    if (kept.empty())
        return kept;
    if (kept.size() == 1)
        LogOndrix(SYSLOG_WARN,
                  L"Ondrix: frame %d of the cache is from the earlier run: this run could not "
                  L"replace it.",
                  kept.front());
    else
        LogOndrix(SYSLOG_WARN,
                  L"Ondrix: frames %s of the cache are from the earlier run: this run could not "
                  L"replace them.",
                  FrameListText(kept).c_str());
    return kept;
}

void SetOutcome(QKSimSession& s, const std::vector<int>& keptFromEarlierRun) {
    const int failed = s.failedWrites.load();
    std::wstring text;
    if (!s.workerFailure.empty()) {
        text = L"the simulation failed at frame " + std::to_wstring(s.lastFinishedFrame) + L": " +
               s.workerFailure;
    } else if (s.stopRequested) {
        text = L"stopped after frame " + std::to_wstring(s.lastFinishedFrame) + L" of " +
               std::to_wstring(s.endFrame);
        if (!s.stopReason.empty())
            text += L": " + s.stopReason;
        if (s.failedStreak.failing)
            text += L": " + WriteFailureText(s);
    }
    if (failed > 0) {
        if (!text.empty())
            text += L"; ";
        text += std::to_wstring(failed) + L" frames not written";
    }
    if (!keptFromEarlierRun.empty()) {
        if (!text.empty())
            text += L"; ";
        text += FramesText(L"frame", keptFromEarlierRun) +
                (keptFromEarlierRun.size() == 1 ? L" is" : L" are") + L" from the earlier run";
    }
    s.outcome = text;
}

// The run's settings: the parameters at time 0, with the walls an ocean
// link closes when the simulator is linked at the start frame.
df::SolverSettings RunSettingsAtStart(IParamBlock2* block, TimeValue startTime) {
    df::SolverSettings settings = ReadSimSettings(block, 0);
    if (block->GetINode(kSimOceanNode, startTime) != nullptr) {
        settings.closedX = settings.closedY = settings.closedBottom = true;
        settings.closedTop = false;
    }
    return settings;
}

// The cache folder of the run's frames, made with its parents, and able to
// take the files the run writes: a read-only file system or a folder the
// user may not write would fail every frame, so the run is refused before
// it starts, with the system's reason. False with `why` saying so.
bool PrepareCacheFolder(INode* node, IParamBlock2* block, int start, std::wstring& folder,
                        std::wstring& why) {
    const df::FilePath frame = FileSystemPath(CacheFramePath(node, block, start));
    folder = CacheFolderOf(block);
    const std::wstring quoted = L"the cache folder \"" + df::ShortText(folder) + L"\"";
    std::string system;
    if (!df::CreateFolders(frame.Parent(), &system)) {
        why = quoted + L" could not be created" +
              (system.empty() ? L"" : L": " + win32host::Utf8ToWide(system));
        return false;
    }
    // A file of our temporary pattern, made and removed at once: what the
    // writers' first step makes.
    if (!df::FolderTakesNewFiles(frame, system)) {
        why = quoted + L" cannot be written: " + win32host::Utf8ToWide(system);
        return false;
    }
    return true;
}

RunStart StartRun(INode* node) {
    QKSimSession& s = SimSession();
    if (node == nullptr)
        return RunStart::Refused(L"no simulator node");
    if (s.active)
        return RunStart::Refused(L"a simulation is already running");
    QKLiquidSimulator* simulator = SimulatorOfNode(node);
    if (simulator == nullptr)
        return RunStart::Refused(L"the node is not a QK_LiquidSimulator");
    IParamBlock2* block = simulator->pblock2;
    if (block == nullptr)
        return RunStart::Refused(L"the simulator has no parameters");
    const int start = block->GetInt(kSimStartFrame, 0);
    const int end = block->GetInt(kSimEndFrame, 0);
    if (end < start)
        return RunStart::Refused(L"the end frame lies before the start frame");
    if (IsRemeshRunning())
        return RunStart::Refused(L"a remesh is running");

    Interface* ip = GetCOREInterface();
    const bool quiet = IsQuiet(ip);
    const int ticksPerFrame = GetTicksPerFrame();
    // A run that cannot be held is refused before anything changes in the
    // scene or on disk, so that the refusal leaves both as they were.
    df::SolverSettings runSettings = RunSettingsAtStart(block, start * ticksPerFrame);
    if (!df::SolverGridFits(runSettings.sizeX, runSettings.sizeY, runSettings.sizeZ,
                            runSettings.cellSize))
        return RunStart::Refused(
            L"the simulator's grid is too large for the solver: raise the "
            L"cell size or make the domain smaller");
    RunStartCapture capture = CaptureRunStart(node, block, start, end);
    const SimulationMemory memory =
        EstimateSimulationMemory(runSettings, df::EstimateRunLiquid(runSettings, capture.run));
    const RunMemoryNeed need = SimulationMemoryNeed(runSettings, memory);
    std::wstring why;
    if (!HostFitsInMemory(need, L"the simulation", why))
        return RunStart::Refused(why);
    // A device short of memory leaves the run to the CPU, as a backend that
    // cannot be made does.
    std::wstring onTheCpu;
    if (!DeviceFitsInMemory(need, L"the simulation", onTheCpu,
                            MemoryRemedy{.device = L"it runs on the CPU instead"}))
        runSettings.useGpu = false;

    DefaultCacheLocation(block, node);
    if (ip != nullptr && !ResolveSharedCache(ip, node, block, quiet))
        return RunStart::Answered(L"cancelled: another simulator uses the same cache files");
    // Checked once the name is settled: leaving a shared cache may give the
    // simulator a longer one, made from its node's name.
    const std::wstring baseName = CacheBaseName(node, block);
    if (!CacheNameFits(baseName, start, end, why))
        return RunStart::Refused(why);
    ResetRunLiquidForces(node);

    std::wstring folder;
    if (!PrepareCacheFolder(node, block, start, folder, why))
        return RunStart::Refused(why);
    SetupSimulatorMaterial(node, block, start * ticksPerFrame);
    InvalidateSimDisplay(simulator);
    RedrawNow();

    HWND window = CreateWindowExW(0, L"Static", L"QKSimMsgWnd", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, hInstance, nullptr);
    if (window == nullptr)
        return RunStart::Refused(L"the run's message window could not be created");
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SimMsgWndProc));

    if (!onTheCpu.empty())
        WarnUser(L"Ondrix: " + onTheCpu + L".");
    LogOndrix(SYSLOG_INFO, L"Ondrix: the simulation holds %s.",
              SimulationMemoryText(memory).c_str());

    s.active = true;
    s.paused = false;
    s.stopRequested = false;
    s.stopReason.clear();
    s.holding = RunHolding();
    s.holding.peakBefore = ProcessMemoryNow().peak;
    s.lastFinishedFrame = start - 1;
    s.node = node;
    s.simulator = simulator;
    s.block = block;
    s.outcome.clear();
    s.failedWrites = 0;
    {
        std::lock_guard lock(s.queueMutex);
        s.failedStreak.Reset();
    }
    s.workerFailure.clear();
    s.frameOutstanding = false;
    s.frameHandedOver = false;
    s.writtenPaths.clear();
    s.notOurFiles.clear();
    s.failedPaths.clear();
    s.rangeFolder = folder;
    s.rangeBaseName = baseName;
    // The first frame needs only the start frame's sources of it.
    capture.run.frames.resize(1);
    s.startCapture = std::move(capture);

    s.runSettings = runSettings;
    auto* solver = new df::LiquidSolver();
    delete gActiveSolver;
    gActiveSolver = solver;
    const bool sized = solver->Init(s.runSettings);
    s.captureCaches.Clear();

    s.startFrame = start;
    s.endFrame = end;
    s.frameCount = std::max(1, end - start + 1);
    s.viewportUpdateMode = block->GetInt(kSimVpUpdate, 0);
    s.ticksPerFrame = ticksPerFrame;
    s.sliderTime = ip != nullptr ? ip->GetTime() : 0;
    s.runStartNs = s.lastRedrawNs = NowNs();
    s.collidersMs = s.flipMs = s.meshMs = s.ioWaitMs = s.viewportMs = 0.0;
    s.finishedFrames = 0;
    s.whitewaterOnFrames = s.whitewaterFrames = 0;
    s.whitewaterMost = 0;
    {
        std::lock_guard lock(s.handOffMutex);
        s.window = window;
    }
    {
        std::lock_guard lock(s.latestMutex);
        s.latestNode = node;
    }
    if (!sized) {
        // The grid's memory was refused after all: no threads were started yet.
        FinishSimulation(false);
        return RunStart::Refused(L"the solver's grid could not be allocated");
    }
    NoteRunGrid(s, *solver);
    try {
        StartThreads(s);
    } catch (const std::system_error&) {
        // No run may stay active without its threads; those that started
        // are joined by the finish.
        FinishSimulation(false);
        return RunStart::Refused(L"the run's threads could not be started");
    }

    if (ip != nullptr)
        ip->PushPrompt(L"Ondrix: Simulating...");
    UpdateSimButtons();
    UpdateSimulationPrompt(start);
    if (!PrepareFrameInputs(start)) {
        FinishSimulation(true);
        return RunStart::Answered(
            L"the first frame was not handed over (stopped before it "
            L"started)");
    }
    return RunStart::Started();
}

}  // namespace

bool simulate(INode* node) {
    // What the last run wrote is no answer for this one, refused or not.
    SimSession().writtenFrames.clear();
    const RunStart start = StartRun(node);
    if (!start.refused())
        return true;
    ReportRefusal(start);
    return false;
}

void RequestRunStop(std::wstring reason) {
    QKSimSession& s = SimSession();
    s.paused = false;
    s.stopRequested = true;
    s.stopReason = std::move(reason);
}

bool stopSimulation() {
    QKSimSession& s = SimSession();
    if (!s.active)
        return false;
    RequestRunStop();
    UpdateSimulationPrompt(std::max(s.startFrame, s.lastFinishedFrame));
    UpdateSimButtons();
    if (!s.frameOutstanding)
        FinishSimulation(true);
    return true;
}

bool pauseSimulation() {
    QKSimSession& s = SimSession();
    if (!s.active || s.stopRequested)
        return false;
    if (!s.paused) {
        s.paused = true;
        UpdateSimulationPrompt(std::max(s.startFrame, s.lastFinishedFrame));
        UpdateSimButtons();
        return true;
    }
    s.paused = false;
    UpdateSimButtons();
    // The message of the frame in flight continues the run.
    if (s.frameOutstanding)
        return true;
    const int next = s.lastFinishedFrame >= s.startFrame ? s.lastFinishedFrame + 1 : s.startFrame;
    if (next > s.endFrame) {
        FinishSimulation(true);
    } else if (!NextFrameFitsOrStop(next)) {
        FinishSimulation(true);
    } else {
        UpdateSimulationPrompt(next);
        PrepareFrameInputs(next);
    }
    return true;
}

void StopSimulationOf(QKLiquidSimulator* simulator) {
    QKSimSession& s = SimSession();
    if (!s.active || simulator == nullptr || s.simulator != simulator)
        return;
    RequestRunStop();
    UpdateSimulationPrompt(std::max(s.startFrame, s.lastFinishedFrame));
    UpdateSimButtons();
    FinishSimulation(false);
}

void FinishSimulation(bool refresh) {
    QKSimSession& s = SimSession();
    if (!s.active)
        return;
    Interface* ip = GetCOREInterface();
    JoinThreads(s);
    if (!s.workerFailure.empty())
        LogOndrix(SYSLOG_WARN, L"Ondrix: the simulation stopped: %s", s.workerFailure.c_str());
    if (s.failedStreak.failing)
        LogOndrix(SYSLOG_WARN, L"Ondrix: the simulation stopped after frame %d: %s",
                  s.lastFinishedFrame, WriteFailureText(s).c_str());
    if (s.stopRequested && !s.stopReason.empty())
        WarnUser(L"Ondrix stopped the simulation after frame " +
                 std::to_wstring(s.lastFinishedFrame) + L" of " + std::to_wstring(s.endFrame) +
                 L": " + s.stopReason + L". The frames simulated so far are in the cache.");
    LogPerformanceSummary(s);
    SetOutcome(s, SettleRunRange(s));
    s.spectrum.reset();
    if (ip != nullptr)
        ip->PopPrompt();
    if (refresh && s.block != nullptr && s.simulator != nullptr) {
        s.block->SetValue(kSimShowMesh, 0, 1);
        NotifySimulatorChanged(s.simulator);
        RedrawNow();
    }
    HWND window = nullptr;
    {
        std::lock_guard lock(s.handOffMutex);
        window = s.window;
        s.window = nullptr;
    }
    if (window != nullptr)
        DestroyWindow(window);
    delete gActiveSolver;
    gActiveSolver = nullptr;
    s.captureCaches.Clear();
    s.startCapture = RunStartCapture();
    s.emitters.clear();
    s.colliders.clear();
    s.pathDescs.clear();
    s.pathSegs.clear();
    {
        std::lock_guard lock(s.queueMutex);
        s.queue.clear();
    }
    {
        std::lock_guard lock(s.latestMutex);
        s.latestFrameNumber = kNoLatestFrame;
        s.latestFrame.reset();
        s.latestNode = nullptr;
    }
    INode* node = s.node;
    QKLiquidSimulator* simulator = s.simulator;
    s.node = nullptr;
    s.simulator = nullptr;
    s.block = nullptr;
    s.active = false;
    s.paused = false;
    s.stopRequested = false;
    s.stopReason.clear();
    s.frameOutstanding = false;
    s.frameHandedOver = false;
    {
        std::lock_guard lock(s.handOffMutex);
        s.busy = s.ready = s.workerExit = false;
    }
    if (refresh) {
        NotifySimulatorChanged(simulator);
        if (node != nullptr)
            node->NotifyDependents(FOREVER, 0x800037ff, REFMSG_CHANGE);
        RedrawNow();
    }
    UpdateSimButtons();
    // A save during the run put off moving its cache out of the temporary
    // folder; a run stopped by its node's deletion or the unload leaves that
    // to the next save.
    if (refresh)
        RelocateDeferredCaches();
}

RunEnd HowTheRunEnded(const QKSimSession& s) {
    if (!s.frameHandedOver)
        return RunEnd::kRefused;
    if (s.failedWrites.load() > 0 || s.failedStreak.failing || !s.workerFailure.empty())
        return RunEnd::kFailed;
    return s.stopRequested ? RunEnd::kStopped : RunEnd::kFinished;
}

bool isSimulating() {
    return SimSession().active;
}

bool isPaused() {
    return SimSession().active && SimSession().paused;
}

namespace {

bool LiveFrame(INode* node, int frame, bool exact, std::shared_ptr<df::FrameData>& out) {
    out.reset();
    QKSimSession& s = SimSession();
    if (node == nullptr)
        return false;
    std::lock_guard lock(s.latestMutex);
    if (s.latestNode != node || s.latestFrame == nullptr || s.latestFrameNumber == kNoLatestFrame)
        return false;
    const int distance = std::abs(frame - s.latestFrameNumber);
    if (exact ? distance != 0 : distance > kLiveFrameReach)
        return false;
    out = s.latestFrame;
    return true;
}

}  // namespace

bool GetLiveFrame(INode* node, int frame, std::shared_ptr<df::FrameData>& out) {
    return LiveFrame(node, frame, false, out);
}

bool GetLiveFrameExact(INode* node, int frame, std::shared_ptr<df::FrameData>& out) {
    return LiveFrame(node, frame, true, out);
}

bool GetSimulatedFrame(INode* node, int& frame) {
    QKSimSession& s = SimSession();
    if (node == nullptr || !s.active || s.node != node)
        return false;
    frame = s.finishedFrames == 0 ? s.startFrame - 1 : s.lastFinishedFrame;
    return true;
}

bool GetUnwrittenFrame(INode* node, const std::wstring& path, std::shared_ptr<df::FrameData>& out) {
    out.reset();
    QKSimSession& s = SimSession();
    if (node == nullptr || path.empty())
        return false;
    {
        std::lock_guard lock(s.latestMutex);
        if (s.latestNode != node)
            return false;
    }
    std::lock_guard lock(s.queueMutex);
    auto find = [&](const auto& jobs) {
        for (const SimFrameJob& job : jobs)
            if (job.frame != nullptr && job.path == path)
                out = job.frame;
    };
    find(s.writing);
    find(s.queue);
    return out != nullptr;
}

bool clearCache(INode* node) {
    QKLiquidSimulator* simulator = SimulatorOfNode(node);
    if (simulator == nullptr || simulator->pblock2 == nullptr)
        return false;
    IParamBlock2* block = simulator->pblock2;
    const int end = block->GetInt(kSimEndFrame, 0);
    std::vector<RangeFile> range;
    for (int f = block->GetInt(kSimStartFrame, 0); f <= end; ++f)
        range.push_back({f, CacheFramePath(node, block, f)});
    // A frame that stays is a cache that was not cleared: it is named, and
    // the answer says so.
    const FramesByReason stayed = RemoveRangeFiles(range);
    LogFramesThatStayed(stayed, L"frame",
                        L"the cache \"" + df::ShortText(CacheFolderOf(block)) + L"\"");
    simulator->NotifyDependents(FOREVER, 0x800037ff, REFMSG_CHANGE);
    RedrawNow();
    return stayed.empty();
}

void UpdateSimulationPrompt(int frame) {
    QKSimSession& s = SimSession();
    Interface* ip = GetCOREInterface();
    if (ip == nullptr || !s.active)
        return;
    const int percent =
        std::min(100, std::max(0, frame - s.startFrame + 1) * 100 / std::max(1, s.frameCount));
    wchar_t text[128];
    if (s.stopRequested)
        std::swprintf(text, 128, L"Ondrix: Stopping at Frame %d / %d...", frame, s.endFrame);
    else if (s.paused)
        std::swprintf(text, 128, L"Ondrix: Paused at Frame %d / %d (%d%%) - %.1fs", frame,
                      s.endFrame, percent, SecondsSinceStart(s));
    else
        std::swprintf(text, 128, L"Ondrix: Frame %d / %d (%d%%) - %.1fs - Click Stop or Pause",
                      frame, s.endFrame, percent, SecondsSinceStart(s));
    ip->ReplacePrompt(text);
}

void OnFrameSimulated(int frame) {
    QKSimSession& s = SimSession();
    if (!s.active)
        return;
    s.frameOutstanding = false;
    s.finishedFrames += 1;
    s.lastFinishedFrame = frame;
    if (GetAsyncKeyState(VK_ESCAPE) & 0x8000)
        RequestRunStop();
    // Frames that cannot be kept are not worth simulating.
    if (s.failedStreak.failing)
        s.stopRequested = true;
    NoteRunHolding(s);
    if (!s.stopRequested && !s.paused && frame < s.endFrame)
        NextFrameFitsOrStop(frame + 1);
    const int64_t elapsed = NowNs() - s.lastRedrawNs;

    bool redraw = false;
    bool done = false;
    if (frame == s.endFrame || s.stopRequested) {
        redraw = true;
        done = s.stopRequested || frame >= s.endFrame;
    } else {
        if (s.viewportUpdateMode == 2)
            redraw = true;
        else if (s.viewportUpdateMode == 1)
            redraw = frame == s.startFrame || elapsed >= 120000000;
        else
            redraw = (frame - s.startFrame) % 5 == 0;
        done = frame >= s.endFrame;
    }

    Interface* ip = GetCOREInterface();
    if (redraw && ip != nullptr && s.simulator != nullptr) {
        const auto stamp = std::chrono::steady_clock::now();
        if (!done && !s.paused)
            PrepareFrameInputs(frame + 1);
        InvalidateSimDisplay(s.simulator);
        const TimeValue t = frame * s.ticksPerFrame;
        // Only while the user leaves the time slider where the run put it.
        if (ip->GetTime() == s.sliderTime) {
            ip->SetTime(t, FALSE);
            s.sliderTime = ip->GetTime();
        }
        ip->RedrawViews(t, REDRAW_NORMAL);
        // The draw's own share is the viewport's, counted by its vertices:
        // the growth the next frame is judged by is the frame's alone.
        s.holding.AfterDraw(ProcessMemoryNow());
        s.lastRedrawNs = NowNs();
        s.viewportMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stamp)
                .count();
        UpdateSimulationPrompt(frame);
        UpdateSimButtons();
        if (done)
            FinishSimulation(true);
        return;
    }
    if (!done && !s.paused) {
        PrepareFrameInputs(frame + 1);
        UpdateSimulationPrompt(frame);
        UpdateSimButtons();
        return;
    }
    UpdateSimulationPrompt(frame);
    UpdateSimButtons();
    if (done)
        FinishSimulation(true);
}

LRESULT SimMsgWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_SIM_FRAME_DONE) {
        OnFrameSimulated(static_cast<int>(wParam));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

std::wstring LastSimulationOutcome() {
    return SimSession().outcome;
}

std::vector<int> LastRunWrittenFrames(bool& all) {
    const QKSimSession& s = SimSession();
    all = !s.writtenFrames.empty() && int(s.writtenFrames.size()) == s.endFrame - s.startFrame + 1;
    return s.writtenFrames;
}

bool SimulationProgress(int& lastFinished, int& start, int& end) {
    QKSimSession& s = SimSession();
    if (!s.active)
        return false;
    lastFinished = s.lastFinishedFrame;
    start = s.startFrame;
    end = s.endFrame;
    return true;
}
