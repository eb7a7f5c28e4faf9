/*
 * Keeps wake frames in memory between a running simulation, the cache files and the readers that
 * need grids or particles. A reader asking for the preview's frame number is served from the
 * preview; other grid requests go through two remembered file slots per boat, while particles are
 * read from the files afresh. The store's mutex guards preview and slots, and changes made from
 * outside also raise the mesh counter.
 */
#include "ocean/OceanWakeStore.h"

#include <utility>

namespace {

void InvalidateMesh(QKOceanWakeStore& store) {
    // Relaxed order is enough for the count itself: the callers here hold store.mutex, which
    // orders the frame data.
    store.meshChanges.fetch_add(1, std::memory_order_relaxed);
}

// A copy of the grids and scalars of a frame, without its particles.
df::WakeFrame GridsOf(const df::WakeFrame& frame) {
    df::WakeFrame copy;
    copy.n = frame.n;
    copy.originX = frame.originX;
    copy.originY = frame.originY;
    copy.size = frame.size;
    copy.heightScale = frame.heightScale;
    copy.depthScale = frame.depthScale;
    copy.heights = frame.heights;
    copy.foam = frame.foam;
    copy.hullMask = frame.hullMask;
    copy.hullDepth = frame.hullDepth;
    return copy;
}

// Makes the slot hold frame f of path, reading the file only when the slot
// holds another frame or path.
const df::WakeFrame& CachedFrame(QKOceanWakeCacheSlot& slot, int32_t frame,
                                 const df::FilePath& path) {
    // A file rewritten under the same path is not noticed here; the slot has to be reset first.
    // The returned reference points into the slot, so the caller keeps holding store.mutex while
    // using it.
    if (slot.frameNumber != frame || slot.path != path) {
        df::WakeFrame read;
        df::ReadWakeFrame(path, read, df::WakeFileParts::kGrids);
        slot.frame = std::move(read);
        slot.frameNumber = frame;
        slot.path = path;
    }
    return slot.frame;
}

void Append(std::vector<df::WhitewaterParticle>& out,
            std::vector<df::WhitewaterParticle>&& particles) {
    if (out.empty()) {
        out = std::move(particles);
    } else {
        out.insert(out.end(), particles.begin(), particles.end());
    }
}

}  // namespace

// Takes no lock itself; the callers in this file already hold store.mutex, and locking it again
// would deadlock.
void ResetWakeCacheSlots(QKOceanWakeBoatSlots& slots) {
    for (QKOceanWakeCacheSlot* slot : {&slots.a, &slots.b}) {
        slot->frameNumber = kNoWakeFrame;
        slot->path = df::FilePath();
        slot->frame = df::WakeFrame{};
    }
}

void SetOceanWakePreview(QKOceanWakeStore& store, int32_t frame,
                         const std::vector<df::WakeFrame>& frames) {
    std::lock_guard lock(store.mutex);
    store.previewValid = true;
    store.previewFrame = frame;
    for (int32_t i = 0; i < kWakeBoatSlotCount; ++i) {
        store.boats[i].preview = size_t(i) < frames.size() ? frames[size_t(i)] : df::WakeFrame{};
    }
    InvalidateMesh(store);
}

void ClearOceanWakePreview(QKOceanWakeStore& store) {
    std::lock_guard lock(store.mutex);
    store.previewValid = false;
    store.previewFrame = kNoWakeFrame;
    for (QKOceanWakeBoatSlots& boat : store.boats) {
        boat.preview = df::WakeFrame{};
        // The slots go too, since the run may have written files whose paths they remember with
        // older content or a failed read.
        ResetWakeCacheSlots(boat);
    }
    InvalidateMesh(store);
}

void ResetOceanWakeCache(QKOceanWakeStore& store) {
    std::lock_guard lock(store.mutex);
    for (QKOceanWakeBoatSlots& boat : store.boats) {
        ResetWakeCacheSlots(boat);
    }
    InvalidateMesh(store);
}

bool GetOceanWakeFrames(QKOceanWakeStore& store, const WakeFileOf& fileOf, int32_t boatIndex,
                        int32_t frame, bool wantNext, df::WakeFrame& a, df::WakeFrame& b) {
    if (boatIndex < 0 || boatIndex >= kWakeBoatSlotCount) {
        return false;
    }
    std::lock_guard lock(store.mutex);
    QKOceanWakeBoatSlots& boat = store.boats[boatIndex];
    if (store.previewValid && frame == store.previewFrame) {
        // A boat without a preview frame is reported as missing; its cache file is not tried for
        // this frame number.
        if (!boat.preview.IsValid()) {
            return false;
        }
        a = GridsOf(boat.preview);
        return true;
    }
    // fileOf runs under the store's mutex, so it must not call back into functions that lock this
    // store.
    const df::WakeFrame& current = CachedFrame(boat.a, frame, fileOf(frame, boatIndex));
    if (!current.IsValid()) {
        return false;
    }
    a = current;
    if (wantNext) {
        const df::WakeFrame& next = CachedFrame(boat.b, frame + 1, fileOf(frame + 1, boatIndex));
        if (next.IsValid()) {
            b = next;
        }
    }
    return true;
}

bool GetOceanWakeWhitewater(QKOceanWakeStore* store, const WakeFileOf& fileOf, int32_t frame,
                            std::vector<df::WhitewaterParticle>& out) {
    out.clear();
    if (store != nullptr) {
        // The lock ends with this block: the file reads below use local frames instead of the
        // slots, so they don't hold up other users of the store.
        std::lock_guard lock(store->mutex);
        if (store->previewValid && frame == store->previewFrame) {
            for (const QKOceanWakeBoatSlots& boat : store->boats) {
                out.insert(out.end(), boat.preview.particles.begin(), boat.preview.particles.end());
            }
        }
    }
    if (!out.empty()) {
        return true;
    }
    bool anyRead = false;
    for (int32_t i = 0; i < kWakeBoatSlotCount; ++i) {
        df::WakeFrame read;
        if (df::ReadWakeFrame(fileOf(frame, i), read, df::WakeFileParts::kHeaderAndParticles)) {
            anyRead = true;
            Append(out, std::move(read.particles));
        }
    }
    return anyRead && !out.empty();
}
