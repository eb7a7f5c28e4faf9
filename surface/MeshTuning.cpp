/*
 * Keeps one process-wide record of the mesh settings and refreshes it on demand: a read compares
 * the file's stamp with that of the last parse and parses again when they differ. One table of
 * names, member pointers and ranges drives both parsing and clamping, so a key added there is
 * handled by both. Each parse starts from the defaults, so a key deleted from the file returns to
 * its default.
 */
#include "surface/MeshTuning.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "solver/FileOperations.h"
#include "solver/TuningFileLines.h"
#include "solver/TuningTable.h"

namespace df {

namespace {

struct Key {
    std::string_view name;
    float MeshTuning::*value;
    float low;
    float high;
};

constexpr Key kKeys[] = {
    {"smooth_lambda", &MeshTuning::smoothLambda, 0.0f, 1.0f},
    {"smooth_mu", &MeshTuning::smoothMu, -1.0f, 0.0f},
    {"smooth_iter_scale", &MeshTuning::smoothIterScale, 0.0f, 10.0f},
    {"visc_relax_iters", &MeshTuning::viscRelaxIters, 0.0f, 1000.0f},
    {"visc_relax_lambda", &MeshTuning::viscRelaxLambda, 0.0f, 1.0f},
    {"visc_relax_mu", &MeshTuning::viscRelaxMu, -1.0f, 0.0f},
    {"mesh_despike", &MeshTuning::meshDespike, 0.0f, 1.0f},
    {"visc_bubble_keep", &MeshTuning::viscBubbleKeep, 0.0f, 1.0f},
};

// The record, its loaded flag and the file time change together, under the
// mutex: the viewport, render threads and bubble fitting all ask at once.
struct TuningState {
    std::mutex mutex;
    MeshTuning stored;
    bool loaded = false;
    FileStamp fileStamp;
};

TuningState& State() {
    static TuningState state;
    return state;
}

// The host reads APPDATA into a buffer of 260 characters; a longer value
// means no file.
bool SettingsFolderUsable() {
    const char* appData = std::getenv("APPDATA");
    return appData == nullptr || std::string_view(appData).size() < 260;
}

MeshTuning ParseFile(const FilePath& path) {
    MeshTuning tuning;
    // A repeated key overwrites the earlier value, and a name not in the table is dropped.
    ReadTuningLines(path, [&tuning](std::string_view key, float value) {
        for (const Key& entry : kKeys) {
            if (entry.name == key) {
                tuning.*entry.value = value;
                return;
            }
        }
    });
    return ClampMeshTuning(tuning);
}

}  // namespace

MeshTuning ClampMeshTuning(const MeshTuning& tuning) {
    MeshTuning clamped = tuning;
    for (const Key& entry : kKeys) {
        float& value = clamped.*entry.value;
        // The negated test also catches NaN, which std::min would pass through. For smooth_mu, -3
        // becomes -1 and 0.4 becomes 0.
        value = !(value >= entry.low) ? entry.low : std::min(value, entry.high);
    }
    return clamped;
}

MeshTuning ReadMeshTuning() {
    TuningState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!SettingsFolderUsable()) {
        return state.stored;
    }
    const FilePath path = TuningTable::SettingsFile();
    if (path.Empty()) {
        return state.stored;
    }
    // Taken before parsing: if the file is written in between, the older stamp is kept and the
    // next call parses again.
    const std::optional<FileStamp> stamp = FileStampOf(path);
    if (!stamp) {
        if (state.loaded) {
            state.stored = MeshTuning{};
        }
        // Forces a parse when the file comes back, even with the same stamp.
        state.loaded = false;
        return state.stored;
    }
    if (state.loaded && *stamp == state.fileStamp) {
        return state.stored;
    }
    state.stored = ParseFile(path);
    state.loaded = true;
    state.fileStamp = *stamp;
    return state.stored;
}

}  // namespace df
