#pragma once
// The wetmap over time: which cache frames count for the frame shown and
// with what weight, the strongest weighted wetness per vertex, the frame jobs
// spread over threads, and the trim that keeps the per-node cache within its
// memory limit. Standard library only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "effects/WetContactPass.h"

namespace df {

// The drying settings, as the modifier reads them at the evaluation time.
struct WetDrying {
    float hold = 0.f;   // seconds fully wet after the last contact
    float dry = 3.f;    // seconds from wet to dry after the hold
    float curve = 1.f;  // wet = (1 - u)^curve
    int fps = 30;
};

// No evaluation looks further back than this many frames.
inline constexpr int kMaxWetWindowFrames = 5000;
// Beyond this many bytes held, entries outside the window are dropped.
inline constexpr uint64_t kWetCacheByteLimit = 0x20000000;

// Frames looked back over: min(ceil((dry + hold) x fps), 5000).
int WetWindowFrames(const WetDrying& drying);

// The weight of the frame `framesBack` frames before the shown one: 1 within
// the hold time, then (1 - u)^curve while drying; negative once the frame has
// dried (u >= 1), where the look back ends.
float WetFrameWeight(int framesBack, const WetDrying& drying);

// One frame's part in the result.
struct WetContribution {
    const WetFrameEntry* entry = nullptr;
    float weight = 0.f;
};

// wet[v] = max over touched contributions of strength x weight / 255 x byte.
// `wet` holds one value per vertex and is only raised.
void CombineWetness(const std::vector<WetContribution>& contributions, float strength,
                    std::vector<float>& wet);

// Runs the jobs: two or more on min(hardware threads, 32, jobs) threads, each
// taking the next job with vertex parallelism off; a single one on the
// calling thread with vertex parallelism on. Returns when all are done.
void RunWetFrameJobs(const std::vector<WetFrameJob>& jobs, const WetMeshInput& mesh,
                     bool useWhitewater);

// While more than `limit` bytes are held and more than window + 1 entries
// exist, drops whichever of the lowest and the highest frame lies farther
// from `currentFrame` (the lowest on a tie), unless it lies within the
// window; `heldBytes` follows.
void TrimWetFrames(std::map<int, WetFrameEntry>& frames, uint64_t& heldBytes, int currentFrame,
                   int window, uint64_t limit = kWetCacheByteLimit);

// 64-bit FNV-1a over bytes: each byte XORed in, then multiplied by the prime.
class Fnv1a64 {
public:
    explicit Fnv1a64(uint64_t start) : hash_(start) {}
    void Bytes(const void* data, std::size_t count) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < count; ++i)
            hash_ = (hash_ ^ bytes[i]) * kPrime;
    }
    template <class T>
    void Value(const T& value) {
        Bytes(&value, sizeof(T));
    }
    uint64_t Hash() const { return hash_; }
    static constexpr uint64_t kPrime = 0x100000001b3ull;

private:
    uint64_t hash_;
};

}  // namespace df
