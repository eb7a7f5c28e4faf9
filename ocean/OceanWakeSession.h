#pragma once
// The state of the one ocean wake run and the pieces of it that the tests
// reach: the frame job hand-off, the worker and writer bodies, the write
// queue and the UI thread's handling of a finished frame.
//
// Threads: the UI thread owns everything here except what a comment names a
// mutex for. It writes a job only while the worker is idle (one job is
// outstanding at a time); the simulators, the spectrum and the boats'
// settings are touched by the worker only while a run's threads live. The
// job and writer mutexes are never held together.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ocean/OceanFFT.h"
#include "ocean/OceanWake.h"
#include "ocean/OceanWakeRun.h"
#include "platform/max/Max.h"
#include "simulator/ColliderCapture.h"
#include "simulator/WriteFailureStreak.h"

class QKOceanObject;

constexpr int kMaxWakeBoats = 3;
constexpr int kMaxWakePropellers = 4;
// The UI thread waits while the write queue holds this many frames.
constexpr size_t kMaxQueuedWakeWrites = 18;

// The seed of the start frame; each boat after the first adds its index
// times this prime, so no two boats share a whitewater pattern.
constexpr uint32_t kWakeSeedBase = 1337;
constexpr uint32_t kWakeBoatSeedStride = 7919;

// Render meshes of hulls are asked for through this view.
using QKOceanNullView = LocalNullView;

struct QKWakeBoatState {
    int boatIndex = 0;  // cache suffix and preview slot
    INode* boatNode = nullptr;
    std::vector<INode*> hullNodes;
    df::OceanWakeSettings settings;
    std::unique_ptr<df::OceanWakeSim> simulator;
    float boatX = 0.0f, boatY = 0.0f, boatZ = 0.0f;  // scene units, world
    // Handed to the worker under the job mutex.
    std::vector<df::ColliderTri> pendingTriangles;
    std::vector<std::array<float, 4>> pendingPropellers;  // x, y, z, radius
    // The propellers of the last capture: deleting one ends the run.
    std::vector<INode*> propellerNodes;
};

struct QKWakeWriteJob {
    std::wstring path;
    df::WakeFrame frame;
};

struct QKWakeSession {
    QKWakeSession();
    ~QKWakeSession();
    QKWakeSession(const QKWakeSession&) = delete;
    QKWakeSession& operator=(const QKWakeSession&) = delete;

    bool active = false;
    bool stopRequested = false;
    bool paused = false;
    int pendingFrame = -1;  // submitted when a paused run resumes
    bool promptPushed = false;

    INode* oceanNode = nullptr;
    QKOceanObject* ocean = nullptr;
    IParamBlock2* block = nullptr;
    std::vector<QKWakeBoatState> boats;

    int startFrame = 0, endFrame = 0, frameCount = 0, framesDone = 0;
    int ticksPerFrame = 160;
    TimeValue sliderTime = 0;  // the scene time the run last set
    float metresPerUnit = 0.01f, framesPerSecond = 30.0f, secondsPerFrame = 1.0f / 30.0f;
    size_t whitewaterTotal = 0;
    bool gpuUsed = false;
    std::unique_ptr<df::OceanSpectrum> spectrum;

    struct PreviousVertices {
        std::vector<Point3> world;
        TimeValue time = 0;
    };
    std::unordered_map<INode*, PreviousVertices> previousVertices;
    QKOceanNullView view;

    std::chrono::steady_clock::time_point startTime, lastPreview;

    // A frame whose step failed ends the run as failed; files the writer
    // could not put on disk are counted (the writer adds, the UI thread
    // reads after joining it).
    bool stepFailed = false;
    std::atomic<int> failedWrites{0};
    // Files that failed one after another (under writerMutex).
    WriteFailureStreak failedStreak;
    // The files the writer put on disk, and why those that met something
    // not ours at their path were not written (under writerMutex).
    std::set<std::wstring> writtenPaths;
    std::vector<std::wstring> notOurFiles;
    // The first frame's job was handed to the worker: a run that ends before
    // it leaves the previous wake cache of its range as it was.
    bool frameHandedOver = false;
    // Where the run was to write its range: the wake cache folder and prefix
    // at the start.
    std::wstring rangeFolder;
    std::wstring rangePrefix;

    // Job hand-off.
    std::mutex jobMutex;
    std::condition_variable jobChanged;
    bool workerExit = false, jobReady = false, workerBusy = false;
    int jobFrame = 0;
    df::OceanSpectrumParams jobParams;
    float phaseTime = 0.0f;
    float oceanLevel = 0.0f;  // scene units
    uint32_t seed = kWakeSeedBase;
    int resultFrame = -1;
    bool resultOk = false;
    std::vector<df::WakeFrame> results;  // one per boat, in boat-list order
    std::thread worker;

    // Write queue.
    std::mutex writerMutex;
    std::condition_variable writerChanged;
    std::deque<QKWakeWriteJob> writeQueue;
    bool writerExit = false;
    std::thread writer;

    // "OndrixOceanWakeMsgWnd", made by the first run and kept for the process.
    HWND window = nullptr;

    std::wstring lastSummary;
    // The summary of the last run that failed, until TakeOceanWakeFailure
    // takes it.
    std::wstring untakenFailure;
    // The summary the last run logged as it finished, until
    // TakeOceanWakeSummary takes it.
    std::wstring untakenSummary;
};

QKWakeSession& WakeSession();

// The message window "OndrixOceanWakeMsgWnd" and the scene notifications
// that end a run, made by the first run and kept for the process; null when
// the window cannot be created.
HWND EnsureWakeWindow(QKWakeSession& s);

// Captures frame `frame` of the scene and hands it to the worker.
bool SubmitWakeFrameJob(int frame);
// The UI thread's handling of WM_OCEAN_WAKE_FRAME.
void OnWakeFrameReady(int frame);
void WakeWorkerThread();
void WakeWriterThread();
// Queues one file for the writer, waiting while the queue is full; false,
// with nothing queued, once the writer was told to exit.
bool QueueWakeWrite(QKWakeSession& s, std::wstring path, df::WakeFrame frame);

// Hooks for tests and benchmarks; set only while no run exists.
struct WakeRunHooks {
    // Worker thread, before a boat's step; false makes the step fail.
    std::function<bool(int frame, int boatIndex, uint32_t seed)> beforeStep;
    // Writer thread, in place of writing the file; false counts a failure.
    std::function<bool(const std::wstring& path, const df::WakeFrame& frame)> writeFrame;
    // UI thread, each time it is about to wait for room in the write queue.
    std::function<void()> queueFull;
    // Starting a run as if the message window, or the threads, could not be made.
    bool failMessageWindow = false;
    bool failThreadStart = false;
};
WakeRunHooks& WakeRunTestHooks();
