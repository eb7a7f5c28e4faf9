#pragma once

// The wake frames an ocean object keeps for its mesh and its whitewater, in
// memory and under its own mutex: the preview the running wake run hands
// over (one frame per boat, for one frame number) and, per boat, the last two
// frames read from the wake cache (f and f + 1, which the mesh blends). The
// cache files are named by the ocean object (its wake cache folder and prefix,
// WakeCachePath.h, through the platform's path conversion); the store asks it
// for the file of a boat and frame.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "ocean/WakeFrame.h"

inline constexpr int32_t kNoWakeFrame = -999999;
inline constexpr int32_t kWakeBoatSlotCount = 3;

// One frame read from the wake cache, remembered with the number and path it
// was read for (also when the read failed, so it is not repeated).
struct QKOceanWakeCacheSlot {
    int32_t frameNumber = kNoWakeFrame;
    df::FilePath path;
    df::WakeFrame frame;
};

// The wake cache file of boat `boatIndex` (0..2) at `frame`.
using WakeFileOf = std::function<df::FilePath(int32_t frame, int32_t boatIndex)>;

struct QKOceanWakeBoatSlots {
    df::WakeFrame preview;
    QKOceanWakeCacheSlot a;
    QKOceanWakeCacheSlot b;
};

struct QKOceanWakeStore {
    std::mutex mutex;
    bool previewValid = false;
    int32_t previewFrame = kNoWakeFrame;
    QKOceanWakeBoatSlots boats[kWakeBoatSlotCount];
    // Counts every change the ocean's cached mesh must not outlive; the ocean
    // rebuilds its mesh when the count differs from the one it was built at.
    std::atomic<uint64_t> meshChanges{0};
};

// Empties cache slots A and B of one boat; the preview stays.
void ResetWakeCacheSlots(QKOceanWakeBoatSlots& slots);

// The run's frames of one frame number, by boat index; missing boats get
// empty frames.
void SetOceanWakePreview(QKOceanWakeStore& store, int32_t frame,
                         const std::vector<df::WakeFrame>& frames);

// Drops the preview and every cache slot (end of a run).
void ClearOceanWakePreview(QKOceanWakeStore& store);

// Drops every cache slot, keeping the preview (the cache moved, was cleared
// or loaded).
void ResetOceanWakeCache(QKOceanWakeStore& store);

// Frame f of boat boatIndex (0..2) into a, from the preview when it holds f,
// else from the cache files `fileOf` names; with wantNext also frame
// f + 1 into b when its file is there (b untouched otherwise). The mesh needs
// no particles, so the frames come without them and only the grids of a file
// are read. False when the frame is missing or not valid.
bool GetOceanWakeFrames(QKOceanWakeStore& store, const WakeFileOf& fileOf, int32_t boatIndex,
                        int32_t frame, bool wantNext, df::WakeFrame& a, df::WakeFrame& b);

// The wake whitewater of all three boats at frame f, in boat order: from the
// store's preview when it holds f (store may be null for a node that is no
// ocean), else from the header and particles of the cache files. True when
// particles were found.
bool GetOceanWakeWhitewater(QKOceanWakeStore* store, const WakeFileOf& fileOf, int32_t frame,
                            std::vector<df::WhitewaterParticle>& out);
