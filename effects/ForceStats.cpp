/*
 * Keeps running totals and the last sample of the liquid force evaluations in one process-wide
 * record, and prints them as a single text line. Evaluating threads test the enabled flag first,
 * without the lock, and then record under the mutex, so a disabled run costs one atomic read. A
 * reset clears the counters and turns the flag on; nothing here turns it off again. Reading the
 * text takes the same mutex, so its numbers belong together.
 */
#include "effects/ForceStats.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

struct ForceStats {
    std::atomic<bool> enabled{false};
    // Guards the fields below it; `enabled` is atomic and is read without it.
    std::mutex mutex;
    uint64_t calls = 0;
    uint64_t wet = 0;
    std::set<std::thread::id> threads;
    // The inverted limits make the first recorded time set both ends. Text taken before any record
    // shows these limits.
    int32_t tMin = INT_MAX;
    int32_t tMax = INT_MIN;
    Point3 lastPos{0.0f, 0.0f, 0.0f};
    Point3 lastVel{0.0f, 0.0f, 0.0f};
    Point3 lastAcc{0.0f, 0.0f, 0.0f};
    float lastSub = 0.0f;
    int32_t liquidFrame = INT_MIN;
    uint64_t liquidParticles = 0;
};

ForceStats& Stats() {
    static ForceStats stats;
    return stats;
}

void WriteVector(std::ostringstream& out, const char* name, const Point3& p) {
    out << name << "[" << p.x << "," << p.y << "," << p.z << "]";
}

}  // namespace

bool ForceStatsEnabled() {
    return Stats().enabled.load();
}

void RecordForceStats(TimeValue t, const Point3& position, const Point3& velocity,
                      const Point3& result, float submerged, int liquidFrame,
                      uint64_t particleCount) {
    ForceStats& s = Stats();
    std::lock_guard lock(s.mutex);
    ++s.calls;
    if (submerged > 0.0f)
        ++s.wet;
    s.threads.insert(std::this_thread::get_id());
    s.tMin = std::min(s.tMin, int32_t(t));
    s.tMax = std::max(s.tMax, int32_t(t));
    s.lastPos = position;
    s.lastVel = velocity;
    s.lastAcc = result;
    s.lastSub = submerged;
    s.liquidFrame = liquidFrame;
    s.liquidParticles = particleCount;
}

void ResetLiquidForceStats() {
    ForceStats& s = Stats();
    {
        std::lock_guard lock(s.mutex);
        s.calls = 0;
        s.wet = 0;
        s.lastSub = 0.0f;
        s.threads.clear();
        s.tMin = INT_MAX;
        s.tMax = INT_MIN;
        s.liquidFrame = INT_MIN;
        s.liquidParticles = 0;
    }
    // Set after the clearing, so the first evaluation that sees the flag adds to counters that are
    // already empty.
    s.enabled.store(true);
}

std::string LiquidForceStatsText() {
    ForceStats& s = Stats();
    std::lock_guard lock(s.mutex);
    std::ostringstream out;
    out << "calls=" << s.calls << " wet=" << s.wet << " threads=" << s.threads.size()
        << " tMin=" << s.tMin << " tMax=" << s.tMax << " liquidFrame=" << s.liquidFrame
        << " liquidParticles=" << s.liquidParticles;
    WriteVector(out, " lastPos=", s.lastPos);
    WriteVector(out, " lastVel=", s.lastVel);
    out << " lastSub=" << s.lastSub;
    WriteVector(out, " lastAcc=", s.lastAcc);
    return out.str();
}
