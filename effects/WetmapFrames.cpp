/*
 * Turns the drying settings into a span of past frames and a weight for each, runs the contact
 * jobs for these frames, and merges their bytes into one wetness per vertex. A caller asks for the
 * window, then for weights until one is negative, runs the jobs, combines, and trims last. No
 * state is kept here: the entries and the byte count belong to the caller, who must keep other
 * threads off them meanwhile.
 */
#include "effects/WetmapFrames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace df {

// With the default settings this gives ceil((3 + 0) x 30) = 90 frames. The floors on dry and fps
// keep the result at 1 or more.
int WetWindowFrames(const WetDrying& drying) {
    const float hold = std::max(drying.hold, 0.f);
    const float dry = std::max(drying.dry, 0.01f);
    const float frames = std::ceil((dry + hold) * float(std::max(drying.fps, 1)));
    return static_cast<int>(std::clamp(frames, 0.f, float(kMaxWetWindowFrames)));
}

float WetFrameWeight(int framesBack, const WetDrying& drying) {
    const float hold = std::max(drying.hold, 0.f);
    const float dry = std::max(drying.dry, 0.01f);
    const float curve = std::max(drying.curve, 0.05f);
    const float age = float(framesBack) / float(std::max(drying.fps, 1));
    if (age <= hold)
        return 1.f;
    const float u = (age - hold) / dry;
    // Ending at u = 1 also keeps the base of the power above zero. With hold 1, dry 2, curve 2 and
    // fps 30, frame 60 back has age 2, u 0.5 and weight 0.25.
    if (u >= 1.f)
        return -1.f;
    return std::pow(1.f - u, curve);
}

void CombineWetness(const std::vector<WetContribution>& contributions, float strength,
                    std::vector<float>& wet) {
    const float s = std::clamp(strength, 0.f, 1.f);
    for (const WetContribution& c : contributions) {
        if (c.entry == nullptr || !c.entry->touched)
            continue;
        const std::vector<uint8_t>& bytes = c.entry->wetness;
        const float scale = s * c.weight / 255.f;
        const std::size_t n = std::min(bytes.size(), wet.size());
        for (std::size_t v = 0; v < n; ++v)
            if (bytes[v] != 0)
                wet[v] = std::max(wet[v], scale * float(bytes[v]));
    }
}

void RunWetFrameJobs(const std::vector<WetFrameJob>& jobs, const WetMeshInput& mesh,
                     bool useWhitewater) {
    if (jobs.empty())
        return;
    if (jobs.size() == 1) {
        RunWetFrameJob(jobs.front(), mesh, useWhitewater, true);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1))
            RunWetFrameJob(jobs[i], mesh, useWhitewater, false);
    };
    const std::size_t threads = std::min<std::size_t>(
        {std::max(std::thread::hardware_concurrency(), 1u), kMaxWetThreads, jobs.size()});
    std::vector<std::thread> workers;
    workers.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        // A thread that fails to start ends the launching only. Those already running share the
        // counter and take all the jobs, and they must still be joined.
        try {
            workers.emplace_back(worker);
        } catch (...) {
            break;
        }
    }
    // Without any thread the calling thread does the jobs itself; otherwise it
    // finds the counter past the end and only waits.
    if (workers.empty())
        worker();
    for (std::thread& w : workers)
        w.join();
}

void TrimWetFrames(std::map<int, WetFrameEntry>& frames, uint64_t& heldBytes, int currentFrame,
                   int window, uint64_t limit) {
    while (heldBytes > limit && frames.size() > std::size_t(window) + 1) {
        auto lowest = frames.begin();
        auto highest = std::prev(frames.end());
        // The distances are taken in 64 bits, so frames far apart cannot overflow the subtraction.
        // With current frame 100, window 90 and entries from 0 to 120, the distances are 100 and
        // 20, so frame 0 goes.
        const int64_t below = std::abs(int64_t(currentFrame) - lowest->first);
        const int64_t above = std::abs(int64_t(highest->first) - currentFrame);
        auto farther = below >= above ? lowest : highest;
        if (std::max(below, above) <= window)
            break;
        // The subtraction is capped at what is held, because an unsigned count would otherwise
        // wrap to a huge value and keep the loop dropping entries.
        heldBytes -= std::min(heldBytes, HeldBytes(farther->second));
        frames.erase(farther);
    }
}

}  // namespace df
