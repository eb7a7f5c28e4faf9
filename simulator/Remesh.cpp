#include "simulator/Remesh.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "simulator/ApplicationLog.h"
#include "simulator/CacheNaming.h"
#include "simulator/CacheRelocation.h"
#include "simulator/ColliderCapture.h"
#include "simulator/FileReplacing.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/PluginFilePath.h"
#include "simulator/RemeshWriter.h"
#include "simulator/RunMemoryCheck.h"
#include "simulator/SimSettings.h"
#include "simulator/SimulationRun.h"
#include "solver/LiquidSolver.h"
#include "surface/CacheFile.h"

namespace {

// The one remesh of the process; only the UI thread touches it.
struct ActiveRemesh {
    INode* node = nullptr;
    RemeshWriter* writer = nullptr;
    bool stopRequested = false;
    bool nodeGone = false;
};
ActiveRemesh* gActive = nullptr;

// A remesh pumps messages, and a handler may delete the node or the whole
// scene: from then on nothing of the simulator may be touched.
void OnSceneChanging(void* param, NotifyInfo* info) {
    auto* active = static_cast<ActiveRemesh*>(param);
    if (info != nullptr && info->intcode == NOTIFY_SCENE_PRE_DELETED_NODE &&
        info->callParam != active->node)
        return;
    active->nodeGone = true;
    active->stopRequested = true;
}
constexpr int kSceneChangingCodes[] = {NOTIFY_SCENE_PRE_DELETED_NODE, NOTIFY_SYSTEM_PRE_RESET,
                                       NOTIFY_SYSTEM_PRE_NEW, NOTIFY_FILE_PRE_OPEN};

// Registers the active remesh and the scene watch for the command's lifetime,
// and undoes both on every exit.
class ActiveRemeshScope {
public:
    ActiveRemeshScope(ActiveRemesh& active) : active_(active) {
        gActive = &active_;
        for (int code : kSceneChangingCodes)
            RegisterNotification(OnSceneChanging, &active_, code);
    }
    ~ActiveRemeshScope() {
        UnRegisterNotification(OnSceneChanging, &active_);
        gActive = nullptr;
    }
    ActiveRemeshScope(const ActiveRemeshScope&) = delete;
    ActiveRemeshScope& operator=(const ActiveRemeshScope&) = delete;

private:
    ActiveRemesh& active_;
};

bool EscapePressed() {
    return (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
}

// Keeps the application responsive between frames; Esc cancels the bar.
void PumpUIMessages(Interface* ip) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_KEYDOWN && msg.wParam == static_cast<WPARAM>(VK_ESCAPE))
            ip->SetCancel(TRUE);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void ShowProgress(Interface* ip, int frame, int start, int end,
                  std::chrono::steady_clock::time_point began) {
    const int percent = (frame - start + 1) * 100 / (end - start + 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    wchar_t text[128];
    std::swprintf(text, 128, L"Ondrix: Remesh Frame %d / %d (%d%%) - %.1fs - ESC to stop", frame,
                  end, percent, seconds);
    ip->ProgressUpdate(percent, FALSE, text);
}

// The settings that may be animated over the cache take their value at each
// frame's time; everything else keeps its value of time 0.
void ApplyFrameSurfaceSettings(df::LiquidSolver& solver, IParamBlock2* block, TimeValue t) {
    const df::SolverSettings atFrame = ReadSimSettings(block, t);
    solver.settings.stillLeveling = atFrame.stillLeveling;
    solver.settings.filmThicknessBias = atFrame.filmThicknessBias;
    solver.settings.borderSmooth = atFrame.borderSmooth;
}

void LogRemeshWarning(const wchar_t* format, int a, int b) {
    LogOndrix(SYSLOG_WARN, format, a, b);
}

struct LoopResult {
    int remeshed = 0;
    int handedOver = 0;
    // The writer's last writes all failed and stopped the loop.
    bool writesFailing = false;
    // A frame's particles did not fit beside the rest and stopped the loop.
    bool outOfMemory = false;
};

// What the remesh's solver holds for frames of `particles` particles: its
// grid and the particles meshed into a frame, the cached frame it read, the
// frames waiting for its writer and the one being written, and on the GPU
// its backend. It neither moves the particles nor makes whitewater, so
// neither the compaction's copies nor the whitewater count.
RunMemoryNeed RemeshMemoryNeed(df::SolverSettings settings, uint64_t particles) {
    settings.whitewaterOn = false;
    settings.closedX = settings.closedY = settings.closedBottom = settings.closedTop = true;
    return SolverMemoryNeed(settings, particles, RemeshWriter::kMaxWaiting + 2);
}

// Whether a frame of `particles` particles still fits, beside what the
// remesh holds for the most particles it has met so far (which the memory
// now available already leaves out); said in the log when it does not.
bool FrameFitsInMemory(const df::SolverSettings& settings, int frame, uint64_t particles,
                       uint64_t& mostSoFar) {
    if (particles <= mostSoFar)
        return true;
    const RunMemoryNeed held = RemeshMemoryNeed(settings, mostSoFar);
    const RunMemoryNeed wanted = RemeshMemoryNeed(settings, particles);
    RunMemoryNeed more = wanted;
    more.hostBytes = wanted.hostBytes - held.hostBytes;
    more.deviceBytes = wanted.deviceBytes - held.deviceBytes;
    std::wstring why;
    const std::wstring what = L"the remesh of frame " + std::to_wstring(frame);
    if (!RunFitsInMemory(more, what.c_str(), why)) {
        LogOndrix(SYSLOG_WARN, L"Ondrix: %s.", why.c_str());
        return false;
    }
    mostSoFar = particles;
    return true;
}

// The frame loop: read, capture, mesh, hand to the writer, report, pump.
// `result` counts as it goes, so an interrupted loop still tells how far it came.
void RemeshFrames(Interface* ip, INode* node, IParamBlock2* block, int start, int end,
                  const df::SolverSettings& settings, df::LiquidSolver& solver,
                  RemeshWriter& writer, ActiveRemesh& active, LoopResult& result) {
    const int ticksPerFrame = GetTicksPerFrame();
    const auto began = std::chrono::steady_clock::now();
    LocalNullView view;
    std::vector<df::ColliderTri> colliders;
    bool firstFrame = true;
    uint64_t mostParticles = 0;
    for (int f = start; f <= end; ++f) {
        if (active.stopRequested || ip->GetCancel() || EscapePressed())
            break;
        if (writer.WritesFailing()) {
            result.writesFailing = true;
            break;
        }
        const TimeValue t = f * ticksPerFrame;
        const std::wstring path = CacheFramePath(node, block, f);
        df::FrameData frame;
        if (!path.empty()) {
            if (df::ReadCacheFrame(FileSystemPath(path), frame, false, true)) {
                if (!FrameFitsInMemory(settings, f, frame.particlePositions.size(),
                                       mostParticles)) {
                    result.outOfMemory = true;
                    break;
                }
                const Matrix3 domain = node->GetObjectTM(t);
                colliders.clear();
                GatherColliders(ip, node, block, t, ticksPerFrame, domain, Inverse(domain),
                                settings, view, colliders, nullptr);
                ApplyFrameSurfaceSettings(solver, block, t);
                solver.RemeshFrame(frame, colliders, frame, firstFrame);
                firstFrame = false;
                ++result.remeshed;
                if (writer.Push(path, std::move(frame)))
                    ++result.handedOver;
            }
        }
        ShowProgress(ip, f, start, end, began);
        PumpUIMessages(ip);
    }
}

// The simulator is shown with its new meshes (nothing of it when it is gone).
void RefreshSimulator(Interface* ip, IParamBlock2* block, bool nodeGone) {
    if (!nodeGone) {
        block->SetValue(kSimShowMesh, 0, TRUE);
        if (auto* simulator = dynamic_cast<QKLiquidSimulator*>(block->GetOwner())) {
            InvalidateSimDisplay(simulator);
            simulator->InvalidateUI();
            simulator->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        }
    }
    ip->RedrawViews(ip->GetTime());
}

}  // namespace

bool IsRemeshRunning() {
    return gActive != nullptr;
}

INode* RemeshingNode() {
    return gActive != nullptr ? gActive->node : nullptr;
}

void StopRemesh() {
    if (gActive == nullptr)
        return;
    gActive->stopRequested = true;
    if (gActive->writer != nullptr)
        gActive->writer->Finish();
}

bool remesh(INode* node) {
    return RemeshWithWriter(
        node, [](const std::wstring& path, const df::FrameData& frame, std::wstring& why) {
            return WriteFileReplacing(
                path,
                [&](const df::FilePath& staging, std::string& stagedWhy) {
                    return df::WriteCacheFrame(staging, frame, &stagedWhy);
                },
                &why);
        });
}

namespace {

// The accepted command, from its solver to the refreshed display; every exit
// joins the writer, ends the progress bar and leaves the active state.
bool RunRemesh(Interface* ip, INode* node, IParamBlock2* block, int start, int end,
               const RemeshFrameWriter& write) {
    ActiveRemesh active;
    active.node = node;
    ActiveRemeshScope scope(active);
    bool started = false;
    bool interrupted = false;
    LoopResult loop;
    int failures = 0;
    std::wstring writesFailing;
    try {
        const df::SolverSettings settings = ReadSimSettings(block, 0);
        auto solver = std::make_unique<df::LiquidSolver>();
        if (solver->Init(settings)) {
            ip->ProgressStart(L"Ondrix: Remeshing Cache...", TRUE, nullptr, nullptr);
            started = true;
            // The writer's destructor joins it on every exit, an exception's too.
            RemeshWriter writer(write);
            active.writer = &writer;
            try {
                RemeshFrames(ip, node, block, start, end, settings, *solver, writer, active, loop);
            } catch (...) {
                interrupted = true;
            }
            interrupted = interrupted || loop.outOfMemory;
            // The frames handed over are written even after an interruption.
            writer.Finish();
            active.writer = nullptr;
            failures = writer.Failures() + (loop.remeshed - loop.handedOver);
            if (loop.writesFailing)
                writesFailing = writer.FailingReason();
        } else {
            interrupted = true;
            LogOndrix(SYSLOG_WARN, L"%s",
                      L"Ondrix: remesh could not set up the solver for this domain.");
        }
    } catch (...) {
        // Out of memory for the solver, or no thread for the writer.
        interrupted = true;
    }
    if (started)
        ip->ProgressEnd();
    if (interrupted && started)
        LogRemeshWarning(L"Ondrix: remesh was interrupted after %d of %d frames.", loop.remeshed,
                         end - start + 1);
    if (!writesFailing.empty())
        LogOndrix(SYSLOG_WARN, L"Ondrix: remesh stopped after %d of %d frames: %s", loop.remeshed,
                  end - start + 1, writesFailing.c_str());
    if (failures > 0)
        LogRemeshWarning(
            L"Ondrix: remesh could not write %d of %d frames; they keep their "
            L"previous files.",
            failures, loop.remeshed);
    RefreshSimulator(ip, block, active.nodeGone);
    return loop.handedOver > 0 && failures == 0 && !interrupted;
}

}  // namespace

bool RemeshWithWriter(INode* node, const RemeshFrameWriter& write) {
    IParamBlock2* block = SimulatorBlockOf(node);
    if (block == nullptr)
        return false;
    const int start = block->GetInt(kSimStartFrame, 0);
    const int end = block->GetInt(kSimEndFrame, 0);
    if (end < start || gActive != nullptr)
        return false;
    Interface* ip = GetCOREInterface();
    // The solver's tuning and the GPU modules' constants are process-wide:
    // meshing beside a running simulation would change them under it.
    if (isSimulating()) {
        LogOndrix(SYSLOG_WARN, L"%s", L"Ondrix: remesh refused while a simulation runs.");
        return false;
    }
    // The grid alone must fit before the solver takes it; each frame's
    // particles are weighed as they are read.
    std::wstring tooLarge;
    if (!RunFitsInMemory(RemeshMemoryNeed(ReadSimSettings(block, 0), 0), L"the remesh", tooLarge)) {
        LogOndrix(SYSLOG_WARN, L"Ondrix: %s.", tooLarge.c_str());
        return false;
    }
    const bool result = RunRemesh(ip, node, block, start, end, write);
    // A save during the remesh left this simulator's temporary cache in place.
    RelocateDeferredCaches();
    return result;
}
