#pragma once
// The state of the one simulation run of the process and the pieces of the run
// that the scene capture and the tests reach: the frame hand-off, the worker
// and writer thread bodies and the UI thread's handling of a finished frame.
//
// Threads: the UI thread owns everything here except what a comment names a
// mutex for. It writes the frame inputs, the solver and the spectrum only
// while the worker is idle (busy 0 under the hand-off mutex); the worker
// reads them only between taking `ready` and clearing `busy`. No two of the
// three mutexes are ever held at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/max/Max.h"
#include "simulator/ColliderCapture.h"
#include "simulator/OldCacheFrames.h"
#include "simulator/RunMemoryCheck.h"
#include "simulator/WriteFailureStreak.h"
#include "solver/CapturedRun.h"
#include "solver/EmitterDesc.h"
#include "solver/SolverRecords.h"
#include "solver/SolverSettings.h"
#include "surface/FrameData.h"

namespace df {
class LiquidSolver;
class OceanSpectrum;
}  // namespace df
class QKLiquidSimulator;

// Posted by the worker to the run's message window after each frame, with the
// frame number in wParam.
constexpr UINT WM_SIM_FRAME_DONE = WM_APP + 101;

// At most this many exported frames wait for the writers.
constexpr size_t kMaxQueuedFrames = 8;
// The latest frame serves requests at most this many frames away.
constexpr int kLiveFrameReach = 5;
// The latest frame number when there is none.
constexpr int kNoLatestFrame = -999999;

// One entry of the write queue.
struct SimFrameJob {
    std::wstring path;
    std::shared_ptr<df::FrameData> frame;
};

// What a run's start read of the scene once (CaptureRunStart): the plain
// record its memory estimate is worked out from and its first frame is
// handed, with the node of each container its log entries name.
struct RunStartCapture {
    df::CapturedRun run;
    std::vector<INode*> containerNodes;
};

struct QKSimSession {
    QKSimSession();
    ~QKSimSession();
    QKSimSession(const QKSimSession&) = delete;
    QKSimSession& operator=(const QKSimSession&) = delete;

    // Run state. The UI thread owns them; the worker sets stopRequested
    // after an exception, and any thread may ask, hence atomics.
    std::atomic<bool> active{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> stopRequested{false};
    // Why the run asked itself to stop (the user's own stop has none).
    std::wstring stopReason;
    int lastFinishedFrame = -1;

    INode* node = nullptr;
    QKLiquidSimulator* simulator = nullptr;
    IParamBlock2* block = nullptr;

    df::SolverSettings runSettings;
    std::unique_ptr<df::OceanSpectrum> spectrum;

    // Ocean follow, used only by the capture.
    bool following = false;
    float originX = 0.0f, originY = 0.0f;
    float followX = 0.0f, followY = 0.0f;
    float offsetX = 0.0f, offsetY = 0.0f;
    ColliderCaptureCaches captureCaches;

    // Range and pacing.
    int startFrame = 0;
    int endFrame = 0;
    int frameCount = 1;
    int viewportUpdateMode = 1;
    int ticksPerFrame = 160;
    TimeValue sliderTime = 0;
    int64_t runStartNs = 0;
    int64_t lastRedrawNs = 0;

    // Performance totals in milliseconds; the worker adds FLIP+WW, mesh and
    // IO wait only while busy, the UI thread reads them after joining it.
    double collidersMs = 0.0;
    double flipMs = 0.0;
    double meshMs = 0.0;
    double ioWaitMs = 0.0;
    double viewportMs = 0.0;
    int finishedFrames = 0;
    // The run's whitewater, counted by the worker while busy: the frames
    // stepped with whitewater on, those that ended with any, and the most
    // records a frame ended with.
    int whitewaterOnFrames = 0;
    int whitewaterFrames = 0;
    size_t whitewaterMost = 0;
    // The log has said that the particle cap cut the liquid (the worker's,
    // once a run).
    bool particleCapTold = false;
    // Frames the writers could not put on disk.
    std::atomic<int> failedWrites{0};
    // Frames that failed one after another, in the order the writers ended
    // them (under queueMutex).
    WriteFailureStreak failedStreak;
    // The frame files the writers put on disk, and why those that met
    // something not ours at their path were not written (under queueMutex).
    std::set<std::wstring> writtenPaths;
    std::vector<std::wstring> notOurFiles;
    // Why each other frame file the writers could not write failed, by its
    // path, in the system's words: "no space left on device" (under
    // queueMutex).
    std::map<std::wstring, std::wstring> failedPaths;
    // The frames of its range the last run wrote, once it ended; empty after
    // a refusal.
    std::vector<int> writtenFrames;
    // Where the run was to write its range: the cache folder and base name
    // at the start.
    std::wstring rangeFolder;
    std::wstring rangeBaseName;

    // Write queue.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<SimFrameJob> queue;
    // Jobs a writer has taken and not finished, so that readers of frames
    // the run has simulated find them in memory until they are on disk.
    std::vector<SimFrameJob> writing;
    bool writersExit = false;
    std::thread writers[2];

    // Latest frame, and the run's node for readers on other threads.
    std::mutex latestMutex;
    INode* latestNode = nullptr;
    int latestFrameNumber = kNoLatestFrame;
    std::shared_ptr<df::FrameData> latestFrame;

    // Hand-off.
    std::mutex handOffMutex;
    std::condition_variable handOffChanged;
    bool busy = false;
    bool ready = false;
    bool workerExit = false;
    std::thread worker;

    // UI-owned: a frame was handed to the worker and its finished-frame
    // message has not been handled yet. Pause, resume and stop decide by it,
    // so a resume between the worker clearing busy and its message arriving
    // never prepares a frame twice.
    bool frameOutstanding = false;
    // The first frame was handed to the worker: a run that ends before it
    // was refused and leaves the previous cache of its range as it was.
    bool frameHandedOver = false;

    // What went wrong in the worker; written by it only while busy, read by
    // the UI thread after joining it.
    std::wstring workerFailure;

    // What the run held after its last finished frame, for the check that
    // the next one fits.
    RunHolding holding;

    // The start's capture, until the first frame takes its sources and
    // fills its containers.
    RunStartCapture startCapture;

    // Frame inputs.
    int inputFrame = 0;
    std::vector<df::EmitterDesc> emitters;
    std::vector<df::ColliderTri> colliders;
    std::vector<df::PathFollowDesc> pathDescs;
    std::vector<df::PathFollowSeg> pathSegs;
    df::Vec3 gravityDirection{0.0f, 0.0f, -1.0f};
    df::SolverSettings frameSettings;
    std::wstring inputCachePath;

    HWND window = nullptr;

    // Why the last run ended early or was refused; empty after a complete
    // run with every frame written.
    std::wstring outcome;
};

QKSimSession& SimSession();

// The run's solver; null when no run exists. Owned by the run.
extern df::LiquidSolver* gActiveSolver;

// Asks the run to stop after the frame in hand, as the user's Stop does;
// `reason` says why when the run stops itself (empty for the user's stop).
void RequestRunStop(std::wstring reason = std::wstring());

// Captures the scene at frame `frame` and hands it to the worker; false when
// nothing was handed over.
bool PrepareFrameInputs(int frame);
// The UI thread's handling of a finished frame.
void OnFrameSimulated(int frame);
// Writes the progress of frame `frame` to the prompt line.
void UpdateSimulationPrompt(int frame);
LRESULT SimMsgWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

void SimWorkerThread();
void CacheWriterThread();

// Hooks for tests and benchmarks: called on the writer thread before each
// write, and on the worker before each frame step (which may throw). Set only
// while no run exists.
struct SimRunHooks {
    std::function<void()> beforeWrite;
    std::function<void(int frame)> beforeStep;
};
SimRunHooks& SimRunTestHooks();

// Why the last run was refused or ended early (empty after a complete run).
std::wstring LastSimulationOutcome();
// The frames of its range the last run wrote, in increasing order (none
// after a refusal); `all` says whether that is its whole range.
std::vector<int> LastRunWrittenFrames(bool& all);
// How the run ends, as its finish sees it once the threads are joined: a
// stop that ends the run as the user's does (Stop, Esc, the node's deletion)
// sets stopRequested and nothing else.
RunEnd HowTheRunEnded(const QKSimSession& s);
// Progress of the active run; false when none runs.
bool SimulationProgress(int& lastFinished, int& start, int& end);

// Run the scene notifications that must stop a run before its node is gone
// (node deletion, reset, new scene, file open) and the post-run relocation.
void RegisterSimulationRunNotifications();
void UnregisterSimulationRunNotifications();
