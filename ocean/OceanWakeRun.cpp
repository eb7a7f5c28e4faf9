// Starting, pacing, pausing, stopping and finishing the one ocean wake run.

#include "ocean/OceanWakeRun.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "ocean/OceanBoats.h"
#include "ocean/OceanObject.h"
#include "ocean/OceanParamBlock.h"
#include "ocean/OceanRollout.h"
#include "ocean/OceanWakeCache.h"
#include "ocean/OceanWakeSession.h"
#include "ocean/WakeCachePath.h"
#include "ocean/WakeMemoryNeed.h"
#include "ocean/WakeRunBoats.h"
#include "simulator/ApplicationLog.h"
#include "simulator/OldCacheFrames.h"
#include "simulator/PluginFilePath.h"
#include "simulator/RunMemoryCheck.h"
#include "solver/FileOperations.h"

namespace {

using Clock = std::chrono::steady_clock;

// Least time between two preview redraws while a run is under way. With frames arriving every 30
// ms, about every third one is shown. The first frame and the finishing one are shown whatever the
// interval.
constexpr auto kPreviewInterval = std::chrono::milliseconds(80);

void RedrawAt(TimeValue t) {
    if (Interface* ip = GetCOREInterface())
        ip->RedrawViews(t, REDRAW_NORMAL);
}

// Needs the threads joined first, since the failure counters can still change while they run. The
// order of the tests matters: a failure outranks a stop, so a stopped run with one unwritten file
// counts as failed. With a range of 0 to 100, a run that ends unasked after 40 of its 101 frames
// counts as stopped.
RunEnd HowTheWakeRunEnded(const QKWakeSession& s, bool stopped) {
    if (!s.frameHandedOver)
        return RunEnd::kRefused;
    if (s.stepFailed || s.failedWrites.load() > 0 || s.failedStreak.failing)
        return RunEnd::kFailed;
    // A run ended before its end frame (a scene closing, its ocean deleted)
    // ends as a stop does.
    return stopped || s.framesDone < s.frameCount ? RunEnd::kStopped : RunEnd::kFinished;
}

// The old wake files of the run's range, of all three boats: those the run
// did not replace go after a finished or stopped run and stay after a failed
// one. Returns the frames that kept a file of the earlier run.
std::vector<int> SettleWakeRange(const QKWakeSession& s, RunEnd end) {
    if (end == RunEnd::kRefused)
        return {};
    std::vector<RangeFile> range;
    // Lists every boat slot even when the run had fewer boats, so that files of a boat since
    // removed are settled too. Frames 10 to 12 with three slots give nine entries. The folder and
    // prefix are those noted at the start, so neither the node nor its parameter block is read
    // here.
    for (int f = s.startFrame; f <= s.endFrame; ++f) {
        for (int boat = 0; boat < kMaxWakeBoats; ++boat)
            range.push_back({f, df::MakeWakeCachePath(s.rangeFolder, s.rangePrefix, f, boat)});
    }
    return SettleOldFrames(end, range, s.writtenPaths, s.notOurFiles, L"wake frame");
}

// The boats of the run: boat 0 always exists (the first boat, else the
// ocean's follow node, else the ocean itself, then without a hull).
std::vector<QKWakeBoatState> MakeBoatStates(INode* oceanNode, IParamBlock2* block, TimeValue t,
                                            const std::vector<INode*>& boats,
                                            const df::OceanWakeSettings& settings) {
    std::vector<QKWakeBoatState> states;
    QKWakeBoatState first;
    first.boatIndex = 0;
    if (!boats.empty()) {
        first.boatNode = boats[0];
        first.hullNodes = {boats[0]};
    } else {
        // Without a boat list hullNodes stays empty, and the node found here supplies just a
        // position. The ocean node as last resort keeps boatNode from being null.
        INode* follow = block->GetINode(df::kOceanFollowNode, t);
        first.boatNode = follow != nullptr ? follow : oceanNode;
    }
    first.settings = WakeSettingsOfBoat(settings, block, t, boats.empty() ? nullptr : boats[0]);
    states.push_back(std::move(first));
    // Boats past the limit are left out. The position in the list becomes boatIndex, which picks
    // both the cache file name and the preview slot.
    for (size_t j = 1; j < boats.size() && j < size_t(kMaxWakeBoats); ++j) {
        QKWakeBoatState boat;
        boat.boatIndex = static_cast<int>(j);
        boat.boatNode = boats[j];
        boat.hullNodes = {boats[j]};
        boat.settings = WakeSettingsOfBoat(settings, block, t, boats[j]);
        states.push_back(std::move(boat));
    }
    return states;
}

void StartThreads(QKWakeSession& s) {
    // The hook throws the same type as a std::thread that cannot start, so the caller's one catch
    // handles both. If the worker fails after the writer has started, the writer is still joinable
    // and JoinThreads ends it.
    if (WakeRunTestHooks().failThreadStart)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    s.writer = std::thread(WakeWriterThread);
    s.worker = std::thread(WakeWorkerThread);
}

// Ends the worker first, then the writer. Each exit flag is set under the mutex of its condition
// variable, so a thread about to wait cannot miss the wake-up. Clearing jobReady withdraws a job
// not yet taken. The joinable tests let this work after a start that got only one thread going, or
// none.
void JoinThreads(QKWakeSession& s) {
    {
        std::lock_guard lock(s.jobMutex);
        s.workerExit = true;
        s.jobReady = false;
    }
    s.jobChanged.notify_all();
    if (s.worker.joinable())
        s.worker.join();
    {
        std::lock_guard lock(s.writerMutex);
        s.writerExit = true;
    }
    s.writerChanged.notify_all();
    if (s.writer.joinable())
        s.writer.join();
}

void NotifyOceanChanged(QKOceanObject* ocean, INode* oceanNode) {
    if (ocean != nullptr)
        ocean->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    if (oceanNode != nullptr)
        NotifyOceanWhitewater(oceanNode);
}

// What the run's wake simulators hold (one boat state at least, three at most).
RunMemoryNeed WakeMemoryNeed(const df::OceanWakeSettings& settings, size_t boats) {
    // An empty boat list still counts as one, because MakeBoatStates makes boat 0 regardless. Five
    // boats count as three, the number it keeps.
    const int32_t count = int32_t(std::clamp<size_t>(boats, 1, size_t(kMaxWakeBoats)));
    const df::WakeMemoryNeed wake = df::EstimateWakeRunMemory(settings, count);
    RunMemoryNeed need;
    need.hostBytes = wake.hostBytes;
    need.deviceBytes = wake.deviceBytes;
    need.deviceMemory = &df::WakeDeviceMemory;
    return need;
}

// A refused start: the message for the user, also kept as the last summary.
std::wstring Refuse(const std::wstring& text) {
    WakeSession().lastSummary = text;
    return text;
}

void UpdateWakePrompt(const QKWakeSession& s, int frame, bool finishing) {
    Interface* ip = GetCOREInterface();
    if (ip == nullptr)
        return;
    // Whole percent, rounded down: 25 of 101 frames give 2500 / 101 = 24. The lower bound of 1
    // guards the division.
    const int percent = std::min(s.framesDone * 100 / std::max(s.frameCount, 1), 100);
    wchar_t text[256];
    // A paused run that is just finishing shows its progress, not the invitation to resume.
    if (!s.paused || finishing) {
        const double seconds = std::chrono::duration<double>(Clock::now() - s.startTime).count();
        std::swprintf(text, 256,
                      L"Ondrix Ocean: Frame %d / %d (%d%%) - %.1fs - WW: %zu (Click Stop, Pause or "
                      L"Esc)",
                      frame, s.endFrame, percent, seconds, s.whitewaterTotal);
    } else {
        std::swprintf(text, 256,
                      L"Ondrix Ocean: Paused at Frame %d / %d (%d%%) - Pause again to resume, Stop "
                      L"to end",
                      frame, s.endFrame, percent);
    }
    ip->ReplacePrompt(text);
}

}  // namespace

std::wstring simulateOceanWake(INode* node) {
    QKWakeSession& s = WakeSession();
    // The same call starts and stops, so a second call during a run is a stop request and starts
    // nothing new.
    if (s.active) {
        s.stopRequested = true;
        UpdateOceanWakeButtons();
        // Paused with a frame parked means that no frame is in work, so no message will come to
        // end the run and it has to end here. Otherwise OnWakeFrameReady sees the request when the
        // current frame arrives.
        if (s.paused && s.pendingFrame >= 0)
            FinishOceanWake(true);
        return L"Stopping Ocean Wake simulation...";
    }
    if (node == nullptr)
        return Refuse(L"Error: No QK_Ocean node provided.");
    QKOceanObject* ocean = OceanOfNode(node);
    if (ocean == nullptr)
        return Refuse(L"Error: Selected node is not an QK_Ocean.");
    IParamBlock2* block = ocean->pblock2;
    if (block == nullptr)
        return Refuse(L"Error: QK_Ocean has no parameter block.");
    Interface* ip = GetCOREInterface();
    if (ip == nullptr)
        return Refuse(L"Error: 3ds Max interface unavailable.");
    const int ticksPerFrame = std::max(GetTicksPerFrame(), 1);
    int start = 0, end = 0;
    GetOceanFrameRange(block, start, end);
    if (end < start)
        return Refuse(L"Error: Invalid animation range.");
    // Before anything changes in the scene or on disk, so that a refusal
    // leaves both as they were.
    if (EnsureWakeWindow(s) == nullptr)
        return Refuse(L"Error: the ocean wake's message window could not be created.");

    // Boats and settings are read at the range's first frame, not at the slider's time. At 160
    // ticks per frame, a range starting at frame 10 is read at tick 1600.
    const TimeValue startTime = start * ticksPerFrame;
    std::vector<INode*> boats;
    CollectOceanBoats(node, block, startTime, boats);
    const df::OceanWakeSettings settings = ReadOceanWakeSettings(block, startTime);
    std::wstring tooLarge;
    if (!RunFitsInMemory(WakeMemoryNeed(settings, boats.size()), L"the ocean wake", tooLarge,
                         {L"lower the wake resolution or the number of boats",
                          L"lower the wake resolution or the number of boats"}))
        return Refuse(L"Error: " + tooLarge + L".");
    BakeBoatsForWake(node, boats);

    const float metresPerUnit = SystemMetresPerUnit();
    // At least 1, because secondsPerFrame below is its reciprocal.
    const float framesPerSecond = std::max(float(GetFrameRate()), 1.0f);
    std::vector<QKWakeBoatState> states = MakeBoatStates(node, block, startTime, boats, settings);

    df::CreateFolders(FileSystemPath(MakeWakeCachePath(node, start, 0)).Parent());

    // The spectrum and simulators are built in locals and moved into the session afterwards, so an
    // exception while building them leaves the session inactive.
    auto spectrum = std::make_unique<df::OceanSpectrum>();
    bool gpuUsed = false;
    for (QKWakeBoatState& boat : states) {
        boat.simulator = std::make_unique<df::OceanWakeSim>();
        const Point3 at = boat.boatNode->GetNodeTM(startTime).GetTrans();
        boat.simulator->Init(boat.settings, metresPerUnit, at.x, at.y);
        // One simulator on the GPU is enough for the summary to say ON, even if another boat runs
        // on the CPU.
        gpuUsed = gpuUsed || boat.simulator->GpuActive();
    }

    // The session object outlives each run, so the state of the previous one is reset field by
    // field here. It must be active before the threads start: FinishOceanWake returns at once for
    // an inactive session and could not clean up after a failed start.
    s.active = true;
    s.stopRequested = false;
    s.paused = false;
    s.pendingFrame = -1;
    s.oceanNode = node;
    s.ocean = ocean;
    s.block = block;
    s.boats = std::move(states);
    s.results.clear();
    s.startFrame = start;
    s.endFrame = end;
    // Both ends are included: 0 to 100 is 101 frames.
    s.frameCount = end - start + 1;
    s.framesDone = 0;
    s.ticksPerFrame = ticksPerFrame;
    s.metresPerUnit = metresPerUnit;
    s.framesPerSecond = framesPerSecond;
    s.secondsPerFrame = 1.0f / framesPerSecond;
    s.whitewaterTotal = 0;
    s.gpuUsed = gpuUsed;
    s.spectrum = std::move(spectrum);
    s.previousVertices.clear();
    s.startTime = Clock::now();
    s.lastPreview = s.startTime - std::chrono::milliseconds(500);
    s.stepFailed = false;
    s.failedWrites = 0;
    s.failedStreak.Reset();
    s.writtenPaths.clear();
    s.notOurFiles.clear();
    // Stays false until the first job has been accepted. A start that fails before that ends as
    // refused, and the earlier run's files are left alone.
    s.frameHandedOver = false;
    s.rangeFolder = GetWakeCacheFolder(block);
    s.rangePrefix = GetWakeCachePrefix(node, block);
    s.lastSummary.clear();
    // Written without the mutexes, as neither thread exists yet.
    s.workerExit = s.jobReady = s.workerBusy = s.writerExit = false;
    s.writeQueue.clear();

    ip->SetTime(startTime, FALSE);
    // Reads the time back after setting it. OnWakeFrameReady compares against this value to tell
    // whether the user has moved the slider since.
    s.sliderTime = ip->GetTime();
    ip->PushPrompt(L"Ondrix: Simulating Ocean Wake... (Click Stop Wake or press Esc)");
    s.promptPushed = true;
    UpdateOceanWakeButtons();

    try {
        StartThreads(s);
    } catch (const std::system_error&) {
        // No run may stay active without its threads; those that started
        // are joined by the finish.
        FinishOceanWake(false);
        // The finish writes a summary of its own, so Refuse has to come after it for lastSummary
        // to hold the reason.
        return Refuse(L"Error: the ocean wake's threads could not be started.");
    }
    if (!SubmitWakeFrameJob(start)) {
        FinishOceanWake(false);
        return Refuse(L"Error: the first ocean wake frame could not be started.");
    }
    // The worker may already be computing, but its result arrives through this thread's message
    // queue and so is handled after this line.
    s.frameHandedOver = true;
    return L"Ocean Wake simulation started (live viewport preview active).";
}

void OnWakeFrameReady(int frame) {
    QKWakeSession& s = WakeSession();
    // A message can still be waiting in the queue when its run has already ended.
    if (!s.active)
        return;
    std::vector<df::WakeFrame> results;
    bool complete = false;
    {
        std::lock_guard lock(s.jobMutex);
        // Turns away a message left over from another run or frame. The results are moved out
        // under the lock and used after it is released, so the worker is not held up by drawing.
        if (frame != s.resultFrame)
            return;
        results = std::move(s.results);
        s.results.clear();
        // A second message for the same frame finds nothing to take.
        s.resultFrame = -1;
        // A frame counts only with one result for each boat; a partial set is treated as a failed
        // step.
        complete = s.resultOk && results.size() == s.boats.size();
    }
    // The high bit means that Escape is down at this moment. It is looked at once per arriving
    // frame.
    if (GetAsyncKeyState(VK_ESCAPE) & 0x8000)
        s.stopRequested = true;
    // Frames that cannot be kept are not worth simulating.
    if (s.failedStreak.failing)
        s.stopRequested = true;
    // Stays true for an incomplete frame, which therefore ends the run.
    bool finishing = true;
    if (complete) {
        s.framesDone += 1;
        // Counts the particles alive in this frame, not a sum over the run: two boats with 300 and
        // 200 show 500.
        s.whitewaterTotal = 0;
        for (const df::WakeFrame& result : results)
            s.whitewaterTotal += result.particles.size();
        finishing = s.stopRequested || frame >= s.endFrame;
    } else {
        s.stepFailed = true;
    }

    bool redraw = false;
    const auto now = Clock::now();
    if (complete &&
        (frame == s.startFrame || finishing || now - s.lastPreview >= kPreviewInterval) &&
        s.ocean != nullptr) {
        // Slots are addressed by boatIndex, and those without a boat keep an empty frame. The
        // results are copied here because the write queue below takes them by move, so the preview
        // must come first.
        std::vector<df::WakeFrame> preview(kMaxWakeBoats);
        for (size_t i = 0; i < results.size(); ++i)
            preview[size_t(s.boats[i].boatIndex)] = results[i];
        SetOceanWakePreview(s.ocean->wakes, frame, preview);
        redraw = true;
    }
    // Also done when a stop is pending, so the last completed frame still goes to the writer.
    if (complete) {
        for (size_t i = 0; i < results.size(); ++i) {
            QueueWakeWrite(s, MakeWakeCachePath(s.oceanNode, frame, s.boats[i].boatIndex),
                           std::move(results[i]));
        }
    }
    // The next frame is submitted only after this one has been taken, so the session's single
    // result slot is free again. During a pause its number is parked in pendingFrame for
    // pauseOceanWake to submit on resuming. A failed submit falls through to the finish at the end
    // of this function.
    if (!finishing) {
        if (s.paused)
            s.pendingFrame = frame + 1;
        else if (!SubmitWakeFrameJob(frame + 1))
            s.stopRequested = true;
    }
    UpdateWakePrompt(s, frame, finishing);

    Interface* ip = GetCOREInterface();
    if (redraw && s.ocean != nullptr) {
        s.lastPreview = Clock::now();
        TimeValue t = ip != nullptr ? ip->GetTime() : 0;
        // The slider follows the preview until the user moves it. If it was left at tick 1600 and
        // now stands at 0, it stays at 0 and the views are redrawn there.
        if (ip != nullptr && ip->GetTime() == s.sliderTime) {
            ip->SetTime(frame * s.ticksPerFrame, FALSE);
            s.sliderTime = t = ip->GetTime();
        }
        NotifyOceanChanged(s.ocean, s.oceanNode);
        RedrawAt(t);
    }
    // Must stay last, since the finish clears the ocean and node pointers used above.
    if (finishing || s.stopRequested)
        FinishOceanWake(true);
}

void FinishOceanWake(bool showSummary) {
    QKWakeSession& s = WakeSession();
    if (!s.active)
        return;
    s.paused = false;
    s.pendingFrame = -1;
    // These copies are taken before the session is emptied. The stop flag in particular is
    // overwritten a few lines below, and the outcome depends on its earlier value.
    const bool stopped = s.stopRequested;
    const int framesDone = s.framesDone;
    const size_t whitewater = s.whitewaterTotal;
    const bool gpuUsed = s.gpuUsed;
    const auto started = s.startTime;
    INode* oceanNode = s.oceanNode;
    QKOceanObject* ocean = s.ocean;
    // Cleared before the joins, so a nested or repeated call returns at the top.
    s.active = false;
    s.stopRequested = true;

    // The write counters and the list of written paths are final only after this, and the
    // simulators and spectrum may be freed only once the worker no longer uses them.
    JoinThreads(s);
    const int failedWrites = s.failedWrites.load();
    const RunEnd end = HowTheWakeRunEnded(s, stopped);
    const std::vector<int> kept = SettleWakeRange(s, end);

    s.boats.clear();
    s.results.clear();
    s.writeQueue.clear();
    s.spectrum.reset();
    s.previousVertices.clear();
    s.oceanNode = nullptr;
    s.ocean = nullptr;
    s.block = nullptr;
    s.workerExit = s.jobReady = s.workerBusy = s.writerExit = false;
    // No frame number matches -1, so a late message from this run cannot pass for a result of the
    // next one before that has any.
    s.resultFrame = -1;

    Interface* ip = GetCOREInterface();
    if (s.promptPushed && ip != nullptr)
        ip->PopPrompt();
    s.promptPushed = false;
    UpdateOceanWakeButtons();

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // 100 frames in 12.5 s give 125 ms per frame; a run without a finished frame reports 0.
    const double msPerFrame = framesDone > 0 ? seconds * 1000.0 / framesDone : 0.0;
    // A frame that failed, or files that never reached the disk, must not
    // pass for a complete cache; nor a run that ended before its end frame
    // without a stop (its ocean deleted, the scene closing): it ended as a
    // stop does.
    const bool failed = end == RunEnd::kFailed;
    const wchar_t* status = failed                               ? L"failed"
                            : stopped || end == RunEnd::kStopped ? L"stopped"
                                                                 : L"complete";
    wchar_t text[320];
    std::swprintf(text, 320,
                  L"Ondrix Ocean Wake %ls: %d frames in %.1fs (%.1f ms/fr, GPU: %ls, WW: %zu)",
                  status, framesDone, seconds, msPerFrame, gpuUsed ? L"ON" : L"CPU", whitewater);
    std::wstring summary = text;
    if (failedWrites > 0)
        summary += L" (" + std::to_wstring(failedWrites) + L" files not written)";
    if (s.failedStreak.failing)
        summary += L": " + s.failedStreak.Reason(L"files", L"wake cache");
    if (!kept.empty())
        summary += L"; wake frames " + FrameListText(kept) +
                   L" hold files of the earlier run: this run could not replace them";
    s.lastSummary = summary;
    // Set before the early return, so a run finished silently still leaves its failure to be
    // fetched. A finish without failure empties it, which drops an older failure nobody took.
    s.untakenFailure = failed ? summary : std::wstring();
    // A silent finish must not touch the ocean from here on: it may be called from that ocean's
    // destructor or while the scene is being torn down.
    if (!showSummary || ip == nullptr)
        return;
    if (ocean != nullptr)
        ClearOceanWakePreview(ocean->wakes);
    NotifyOceanChanged(ocean, oceanNode);
    RedrawAt(ip->GetTime());
    ip->PushPrompt(summary.c_str());
    const bool warn = failed || failedWrites > 0;
    LogOndrix(warn ? SYSLOG_WARN : SYSLOG_INFO, L"%s", summary.c_str());
    s.untakenSummary = summary;
}

void FinishOceanWakeOf(QKOceanObject* ocean) {
    QKWakeSession& s = WakeSession();
    // A run of another ocean carries on untouched.
    if (s.active && ocean != nullptr && s.ocean == ocean)
        FinishOceanWake(false);
}

bool isOceanSimulating() {
    return WakeSession().active;
}

bool isOceanPaused() {
    return WakeSession().active && WakeSession().paused;
}

bool isOceanWakeStopping() {
    return WakeSession().active && WakeSession().stopRequested;
}

bool pauseOceanWake() {
    QKWakeSession& s = WakeSession();
    if (!s.active || s.stopRequested)
        return false;
    if (s.paused) {
        s.paused = false;
        // A value of -1 means that the frame in work has not arrived yet, and clearing paused is
        // then enough. Pausing and resuming during frame 12 lets its message submit 13 as usual;
        // resuming after 12 has arrived finds 13 parked and submits it here.
        const int pending = s.pendingFrame;
        s.pendingFrame = -1;
        if (pending >= 0 && pending <= s.endFrame && !SubmitWakeFrameJob(pending)) {
            s.stopRequested = true;
            FinishOceanWake(true);
        }
    } else {
        s.paused = true;
        s.pendingFrame = -1;
        if (Interface* ip = GetCOREInterface())
            ip->ReplacePrompt(L"Ondrix Ocean: pausing after the current frame...");
    }
    UpdateOceanWakeButtons();
    return true;
}

bool stopOceanWake() {
    QKWakeSession& s = WakeSession();
    if (!s.active)
        return false;
    s.stopRequested = true;
    UpdateOceanWakeButtons();
    // As in simulateOceanWake: with the next frame parked, no message is due that could carry out
    // the stop.
    if (s.paused && s.pendingFrame >= 0)
        FinishOceanWake(true);
    return true;
}

void RequestOceanWakeStop() {
    stopOceanWake();
}

std::wstring LastOceanWakeSummary() {
    return WakeSession().lastSummary;
}

std::wstring TakeOceanWakeFailure() {
    // Hands the text over and leaves an empty string, so an empty answer means nothing new.
    return std::exchange(WakeSession().untakenFailure, std::wstring());
}

std::wstring TakeOceanWakeSummary() {
    return std::exchange(WakeSession().untakenSummary, std::wstring());
}
