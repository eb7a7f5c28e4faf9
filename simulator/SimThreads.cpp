// The run's worker thread (steps the solver and exports each frame) and its
// two cache writers.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "simulator/FileReplacing.h"
#include "simulator/OldCacheFrames.h"
#include "simulator/RunLimitNotes.h"
#include "simulator/SimSession.h"
#include "solver/LiquidSolver.h"
#include "surface/CacheFile.h"

namespace {

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The fields a user may animate during a run; the grid, the units, the GPU
// switch and the colour settings keep the values the solver was sized with.
void CopyChangeableSettings(const df::SolverSettings& from, df::SolverSettings& to) {
    to.gravity = from.gravity;
    to.flipRatio = from.flipRatio;
    to.viscosity = from.viscosity;
    to.surfaceTension = from.surfaceTension;
    to.frameRate = from.frameRate;
    to.substeps = from.substeps;
    to.pressureIters = from.pressureIters;
    to.pressureSolver = from.pressureSolver;
    to.closedX = from.closedX;
    to.closedY = from.closedY;
    to.closedBottom = from.closedBottom;
    to.closedTop = from.closedTop;
    to.whitewaterOn = from.whitewaterOn;
    to.whitewaterRate = from.whitewaterRate;
    to.whitewaterLife = from.whitewaterLife;
    to.stillLeveling = from.stillLeveling;
    to.filmThicknessBias = from.filmThicknessBias;
    to.settleThreshold = from.settleThreshold;
    to.restDamping = from.restDamping;
    to.sleepSteps = from.sleepSteps;
    to.dropletAdhesion = from.dropletAdhesion;
    to.wallStick = from.wallStick;
    to.borderSmooth = from.borderSmooth;
    to.turbulenceStrength = from.turbulenceStrength;
    to.turbulenceSize = from.turbulenceSize;
    to.turbulenceRate = from.turbulenceRate;
}

df::Vec3 UnitGravity(const df::Vec3& d) {
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length > 1e-6f)
        return {d.x / length, d.y / length, d.z / length};
    return {0.0f, 0.0f, -1.0f};
}

// What a stepped frame adds to the run's whitewater count, for its summary.
void CountWhitewater(QKSimSession& s, const df::LiquidSolver& solver) {
    if (!solver.settings.whitewaterOn)
        return;
    const size_t records = solver.whitewater.size();
    s.whitewaterOnFrames += 1;
    s.whitewaterFrames += records > 0 ? 1 : 0;
    s.whitewaterMost = std::max(s.whitewaterMost, records);
}

// Queues a frame for the writers, waiting while the queue is full; returns
// the milliseconds spent.
double QueueForWriting(QKSimSession& s, std::wstring path, std::shared_ptr<df::FrameData> frame) {
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock lock(s.queueMutex);
        s.queueChanged.wait(lock, [&] { return s.queue.size() < kMaxQueuedFrames; });
        s.queue.push_back(SimFrameJob{std::move(path), std::move(frame)});
    }
    s.queueChanged.notify_all();
    return MillisecondsSince(start);
}

// Written beside the target and moved over it by the platform's one file
// helper, which waits briefly for a viewer or renderer holding the previous
// copy open on the real target. `why` says why it failed.
bool WriteFrameFile(const SimFrameJob& job, std::wstring& why) {
    return WriteFileReplacing(
        job.path,
        [&](const df::FilePath& staging, std::string& stagedWhy) {
            return df::WriteCacheFrame(staging, *job.frame, &stagedWhy);
        },
        &why);
}

}  // namespace

void SimWorkerThread() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    QKSimSession& s = SimSession();
    for (;;) {
        {
            std::unique_lock lock(s.handOffMutex);
            s.handOffChanged.wait(lock, [&] { return s.workerExit || s.ready; });
            if (s.workerExit)
                return;
            s.ready = false;
        }
        const int frameNumber = s.inputFrame;
        bool published = false;
        std::shared_ptr<df::FrameData> frame;
        try {
            frame = std::make_shared<df::FrameData>();
            if (SimRunTestHooks().beforeStep)
                SimRunTestHooks().beforeStep(frameNumber);
            df::LiquidSolver& solver = *gActiveSolver;
            CopyChangeableSettings(s.frameSettings, solver.settings);
            solver.settings.gravityDir = UnitGravity(s.gravityDirection);

            auto start = std::chrono::steady_clock::now();
            solver.StepFrame(s.emitters, s.colliders, df::ForceFunctor(), &s.pathDescs,
                             &s.pathSegs);
            s.flipMs += MillisecondsSince(start);
            CountWhitewater(s, solver);
            NoteParticleCap(s, solver, frameNumber);

            start = std::chrono::steady_clock::now();
            solver.ExportFrameData(*frame, true);
            s.meshMs += MillisecondsSince(start);

            {
                std::lock_guard lock(s.latestMutex);
                s.latestFrameNumber = frameNumber;
                s.latestFrame = frame;
            }
            published = true;
            s.ioWaitMs += QueueForWriting(s, s.inputCachePath, frame);
        } catch (const std::exception& error) {
            const std::string what = error.what();
            s.workerFailure = std::wstring(what.begin(), what.end());
            s.stopRequested = true;
        } catch (...) {
            s.workerFailure = L"unknown error";
            s.stopRequested = true;
        }
        if (!published) {
            // The frame that failed is reported with the run's end.
            s.failedWrites += 1;
        }
        frame.reset();
        HWND window = nullptr;
        {
            std::lock_guard lock(s.handOffMutex);
            s.busy = false;
            window = s.window;
        }
        if (window != nullptr)
            PostMessageW(window, WM_SIM_FRAME_DONE, static_cast<WPARAM>(frameNumber), 0);
    }
}

void CacheWriterThread() {
    QKSimSession& s = SimSession();
    for (;;) {
        SimFrameJob job;
        {
            std::unique_lock lock(s.queueMutex);
            s.queueChanged.wait(lock, [&] { return s.writersExit || !s.queue.empty(); });
            if (s.queue.empty())
                return;
            job = std::move(s.queue.front());
            s.queue.pop_front();
            if (job.frame != nullptr)
                s.writing.push_back(job);
        }
        s.queueChanged.notify_all();
        if (job.frame == nullptr)
            continue;
        if (SimRunTestHooks().beforeWrite)
            SimRunTestHooks().beforeWrite();
        std::wstring why;
        const bool written = WriteFrameFile(job, why);
        // Something not ours at the frame's path stays there; the run's end
        // says what it is, and why any other frame failed.
        const std::wstring notOurs = written ? std::wstring() : WhyNotOurFile(job.path);
        std::lock_guard lock(s.queueMutex);
        std::erase_if(s.writing, [&](const SimFrameJob& w) { return w.frame == job.frame; });
        s.failedStreak.Note(written, job.path, why);
        if (written)
            s.writtenPaths.insert(job.path);
        else
            s.failedWrites += 1;
        if (!notOurs.empty())
            s.notOurFiles.push_back(notOurs);
        else if (!written)
            s.failedPaths[job.path] = why;
    }
}
