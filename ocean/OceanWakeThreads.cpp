// The wake run's worker (steps every boat's wake for the submitted frame) and
// its writer (puts the queued frames on disk), and the bounded write queue
// between the UI thread and the writer.

#include <exception>

#include "ocean/OceanWakeSession.h"
#include "simulator/FileReplacing.h"
#include "simulator/OldCacheFrames.h"

namespace {

// The inputs of one job, taken under the job mutex.
struct TakenBoat {
    std::vector<df::ColliderTri> triangles;
    std::vector<std::array<float, 4>> propellers;
    float x = 0.0f, y = 0.0f;
};

// Steps every boat for one frame; false when any boat could not be stepped.
bool StepBoats(QKWakeSession& s, int frame, const df::OceanSpectrumParams& params, float phaseTime,
               float oceanLevel, uint32_t seed, std::vector<TakenBoat>& taken,
               std::vector<df::WakeFrame>& results) {
    if (s.spectrum == nullptr || s.boats.empty())
        return false;
    s.spectrum->Evaluate(params, phaseTime, false);
    for (size_t i = 0; i < s.boats.size(); ++i) {
        QKWakeBoatState& boat = s.boats[i];
        if (boat.simulator == nullptr)
            return false;
        df::OceanWakeSettings settings = boat.settings;
        const size_t count = std::min<size_t>(kMaxWakePropellers, taken[i].propellers.size());
        settings.propellers.count = static_cast<int32_t>(count);
        for (size_t k = 0; k < count; ++k) {
            settings.propellers.x[k] = taken[i].propellers[k][0];
            settings.propellers.y[k] = taken[i].propellers[k][1];
            settings.propellers.z[k] = taken[i].propellers[k][2];
            settings.propellers.radius[k] = taken[i].propellers[k][3];
        }
        const uint32_t boatSeed =
            i == 0 ? seed : seed + uint32_t(boat.boatIndex) * kWakeBoatSeedStride;
        if (WakeRunTestHooks().beforeStep &&
            !WakeRunTestHooks().beforeStep(frame, boat.boatIndex, boatSeed))
            return false;
        if (!boat.simulator->Step(settings, *s.spectrum, oceanLevel, s.metresPerUnit,
                                  s.secondsPerFrame, taken[i].x, taken[i].y, taken[i].triangles,
                                  boatSeed, results[i]))
            return false;
    }
    return true;
}

// Writes the job's frame; when the system refuses it, `why` says why.
bool WriteOne(const QKWakeWriteJob& job, std::wstring& why) {
    if (WakeRunTestHooks().writeFrame)
        return WakeRunTestHooks().writeFrame(job.path, job.frame);
    // As the simulation's frames: beside the file, then moved over it by the
    // platform's one file helper, which waits briefly for a reader of the
    // previous copy.
    return WriteFileReplacing(
        job.path,
        [&](const df::FilePath& staging, std::string& stagedWhy) {
            return df::WriteWakeFrame(staging, job.frame, &stagedWhy);
        },
        &why);
}

}  // namespace

void WakeWorkerThread() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    QKWakeSession& s = WakeSession();
    for (;;) {
        int frame = 0;
        df::OceanSpectrumParams params;
        float phaseTime = 0.0f, oceanLevel = 0.0f;
        uint32_t seed = kWakeSeedBase;
        std::vector<TakenBoat> taken;
        {
            std::unique_lock lock(s.jobMutex);
            s.jobChanged.wait(lock, [&] { return s.workerExit || s.jobReady; });
            if (s.workerExit)
                return;
            frame = s.jobFrame;
            params = s.jobParams;
            phaseTime = s.phaseTime;
            oceanLevel = s.oceanLevel;
            seed = s.seed;
            taken.resize(s.boats.size());
            for (size_t i = 0; i < s.boats.size(); ++i) {
                taken[i].triangles = std::move(s.boats[i].pendingTriangles);
                taken[i].propellers = std::move(s.boats[i].pendingPropellers);
                s.boats[i].pendingTriangles.clear();
                s.boats[i].pendingPropellers.clear();
                taken[i].x = s.boats[i].boatX;
                taken[i].y = s.boats[i].boatY;
            }
            s.jobReady = false;
        }
        std::vector<df::WakeFrame> results(taken.size());
        bool ok = false;
        try {
            ok = StepBoats(s, frame, params, phaseTime, oceanLevel, seed, taken, results);
        } catch (const std::exception&) {
            ok = false;  // memory for a grid or its particles: the frame fails
        }
        HWND window = nullptr;
        {
            std::lock_guard lock(s.jobMutex);
            s.resultFrame = frame;
            s.resultOk = ok;
            s.results = std::move(results);
            s.workerBusy = false;
            window = s.window;
        }
        if (window != nullptr)
            PostMessageW(window, WM_OCEAN_WAKE_FRAME, static_cast<WPARAM>(frame), 0);
    }
}

void WakeWriterThread() {
    QKWakeSession& s = WakeSession();
    for (;;) {
        QKWakeWriteJob job;
        {
            std::unique_lock lock(s.writerMutex);
            s.writerChanged.wait(lock, [&] { return s.writerExit || !s.writeQueue.empty(); });
            if (s.writeQueue.empty())
                return;
            job = std::move(s.writeQueue.front());
            s.writeQueue.pop_front();
        }
        // The UI thread may be waiting for room.
        s.writerChanged.notify_all();
        bool written = false;
        std::wstring why;
        try {
            written = WriteOne(job, why);
        } catch (const std::exception&) {
            written = false;
            why = L"out of memory";
        }
        // Something not ours at the file's path stays there; the run's end
        // says what it is.
        const std::wstring notOurs = written ? std::wstring() : WhyNotOurFile(job.path);
        std::lock_guard lock(s.writerMutex);
        s.failedStreak.Note(written, job.path, why);
        if (written)
            s.writtenPaths.insert(job.path);
        else
            s.failedWrites += 1;
        if (!notOurs.empty())
            s.notOurFiles.push_back(notOurs);
    }
}

bool QueueWakeWrite(QKWakeSession& s, std::wstring path, df::WakeFrame frame) {
    {
        std::unique_lock lock(s.writerMutex);
        while (s.writeQueue.size() >= kMaxQueuedWakeWrites && !s.writerExit) {
            if (WakeRunTestHooks().queueFull) {
                lock.unlock();
                WakeRunTestHooks().queueFull();
                lock.lock();
                if (s.writeQueue.size() < kMaxQueuedWakeWrites || s.writerExit)
                    break;
            }
            s.writerChanged.wait(lock);
        }
        if (s.writerExit)
            return false;
        s.writeQueue.push_back(QKWakeWriteJob{std::move(path), std::move(frame)});
    }
    s.writerChanged.notify_all();
    return true;
}
