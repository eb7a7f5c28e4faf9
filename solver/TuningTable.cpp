/*
 * Holds one process-wide set of tuning values: built-in defaults overridden by a settings file.
 * Loaded checks the file's stamp, parses the file again only when needed, and returns a copy made
 * under the lock; the getters then limit single values. For the GPU, BuildUploadTable blends a few
 * entries by the viscosity ramp. It uses what was last loaded without looking at the file, so
 * UploadAll reloads first.
 */
#include "solver/TuningTable.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "solver/FileOperations.h"
#include "solver/GpuBackendApi.h"
#include "solver/TuningFileLines.h"

namespace df {

namespace {

// A name's position is its TuningKey value and its place in kDefaults, so a new entry needs the
// same position in all three. A missing name would still compile, leaving an empty last entry.
constexpr std::array<std::string_view, kTuningValueCount> kKeys = {
    "theta_min",
    "push_thresh",
    "push_gain",
    "push_speed_lo",
    "push_speed_ramp",
    "solid_mode",
    "solid_sym",
    "solid_back",
    "solid_front",
    "snap_gap",
    "contact_reach",
    "contact_pull",
    "ballistic_dist",
    "ballistic_occ",
    "droplet_nb_max",
    "wall_reach",
    "wall_overlap",
    "droplet_slide_cap",
    "visc_relax_overpacked",
    "visc_push_gain",
    "visc_sleep",
    "visc_pic",
    "visc_adv_grid",
    "visc_xsph",
    "visc_rate_emit",
    "visc_rate_gain",
    "visc_rate_area",
    "visc_rate_drain",
    "visc_theta_min",
    "visc_film_min",
    "turb_band",
    "turb_octaves",
    "turb_gain",
};

// The -1 for kViscThetaMin acts as a switch: BuildUploadTable blends theta only when that entry is
// above 0.
constexpr TuningValues kDefaults = {{
    0.25f, 1.08f, 0.04f, 1.0f, 4.0f, 0.0f,  0.52f, 1.02f, 0.1f,  0.35f, 0.8f,
    1.0f,  0.6f,  2.0f,  4.0f, 1.3f, 0.05f, 0.01f, 0.0f,  0.08f, 1.0f,  0.0f,
    0.0f,  0.0f,  1.0f,  2.6f, 1.0f, 1.0f,  -1.0f, 0.45f, 1.0f,  2.0f,  1.0f,
}};

// The mutex guards every other member. fileStamp means something only while loadedFromFile is
// true, and a reload leaves viscosityRamp alone.
struct TableState {
    std::mutex mutex;
    TuningValues loaded = kDefaults;
    bool loadedFromFile = false;
    FileStamp fileStamp;
    float viscosityRamp = 0.0f;
};

TableState& State() {
    static TableState state;
    return state;
}

// Has a mutex of its own because ReloadLocked asks for the path while it holds the table's mutex;
// locking that one again would deadlock.
struct Locator {
    std::mutex mutex;
    std::function<FilePath()> find;
};

Locator& SettingsLocator() {
    static Locator locator;
    return locator;
}

TuningValues ParseFile(const FilePath& path) {
    // Starting from the defaults makes a key deleted from the file fall back to its built-in
    // value. When a key occurs twice the later line wins, and an unknown key is ignored.
    TuningValues table = kDefaults;
    ReadTuningLines(path, [&table](std::string_view key, float value) {
        for (int i = 0; i < kTuningValueCount; ++i) {
            if (kKeys[size_t(i)] == key) {
                table.values[size_t(i)] = value;
                return;
            }
        }
    });
    // Only these three entries are limited at load: theta to 0.01..1 (-2 gives 0.01, 3 gives 1),
    // the other two from below.
    float& thetaMin = table.values[kThetaMin];
    thetaMin = thetaMin <= 0.01f ? 0.01f : std::min(thetaMin, 1.0f);
    table.values[kPushSpeedRamp] = std::max(table.values[kPushSpeedRamp], 0.01f);
    table.values[kContactReach] = std::max(table.values[kContactReach], 0.05f);
    return table;
}

// Caller holds the state's mutex.
void ReloadLocked(TableState& state) {
    // Runs the installed locator under the table's mutex, so a locator must not call Reload,
    // Loaded or SetViscosityRamp.
    const FilePath path = TuningTable::SettingsFile();
    // With no known path the values already loaded stay, unlike a missing file, which brings the
    // defaults back.
    if (path.Empty()) {
        return;
    }
    const std::optional<FileStamp> stamp = FileStampOf(path);
    if (!stamp) {
        if (state.loadedFromFile) {
            state.loaded = kDefaults;
            state.loadedFromFile = false;
        }
        return;
    }
    // The flag is tested too, so that a file that vanished and came back with its old stamp is
    // parsed again.
    if (state.loadedFromFile && *stamp == state.fileStamp) {
        return;
    }
    // The stamp was taken before parsing, so a write that changes it in between shows up as a
    // difference at the next reload.
    state.loaded = ParseFile(path);
    state.fileStamp = *stamp;
    state.loadedFromFile = true;
}

// Clamp to [0, 1] where a value not above 0 gives 0 (NaN cannot be loaded).
float Unit(float value) {
    return value <= 0.0f ? 0.0f : std::min(value, 1.0f);
}

// from + (to - from) * s for finite loaded values and s in [0, 1]: the
// difference of two large values of opposite sign overflows a float (to inf,
// and inf times a zero ramp is NaN), so the blend is taken in double and
// the result clamped to what a float holds.
float Blend(float from, float to, float s) {
    const double blended = double(from) + (double(to) - double(from)) * double(s);
    return float(std::clamp(blended, -double(FLT_MAX), double(FLT_MAX)));
}

}  // namespace

std::string_view TuningTable::KeyName(int index) {
    // Throws std::out_of_range for a bad index; a negative one becomes a huge size_t and throws as
    // well.
    return kKeys.at(size_t(index));
}

const TuningValues& TuningTable::Defaults() {
    return kDefaults;
}

FilePath TuningTable::SettingsFile() {
    std::function<FilePath()> find;
    {
        std::lock_guard<std::mutex> lock(SettingsLocator().mutex);
        find = SettingsLocator().find;
    }
    return find ? find() : NativeSettingsFile();
}

void TuningTable::SetSettingsFileLocator(std::function<FilePath()> locator) {
    std::lock_guard<std::mutex> lock(SettingsLocator().mutex);
    SettingsLocator().find = std::move(locator);
}

FilePath TuningTable::NativeSettingsFile() {
    // The value is read as the host reads it: a narrow text below 512 characters.
    std::filesystem::path base;
    if (const char* appData = std::getenv("APPDATA")) {
        if (std::string_view(appData).size() >= 512) {
            return {};
        }
        base = appData;
    } else {
#if defined(_WIN32)
        return {};
#else
        if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
            base = config;
        } else if (const char* home = std::getenv("HOME"); home && *home) {
            base = std::filesystem::path(home) / ".config";
        } else {
            return {};
        }
#endif
    }
    return FilePath(base / "Autodesk" / "ApplicationPlugins" / "Ondrix" / "dev_tuning.ini");
}

void TuningTable::Reload() {
    TableState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ReloadLocked(state);
}

TuningValues TuningTable::Loaded() {
    TableState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    ReloadLocked(state);
    return state.loaded;
}

void TuningTable::GetTurbulence(float& band, int32_t& octaves, float& gain) {
    const TuningValues table = Loaded();
    band = std::max(table[kTurbBand], 0.0f);
    // Rounds to the nearest whole number, then limits: 0.2 gives 1, 2.5 gives 3, 7 gives 3.
    octaves = int32_t(std::clamp(std::lround(table[kTurbOctaves]), 1L, 3L));
    gain = std::max(table[kTurbGain], 0.0f);
}

float TuningTable::GetViscRateEmit() {
    return Loaded()[kViscRateEmit];
}

float TuningTable::GetViscRateGain() {
    return std::max(Loaded()[kViscRateGain], 0.05f);
}

float TuningTable::GetViscRateArea() {
    return Unit(Loaded()[kViscRateArea]);
}

float TuningTable::GetViscRateDrain() {
    return Unit(Loaded()[kViscRateDrain]);
}

void TuningTable::SetViscosityRamp(float ramp) {
    TableState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.viscosityRamp = ramp;
}

TuningValues TuningTable::BuildUploadTable() {
    TableState& state = State();
    TuningValues upload;
    float ramp = 0.0f;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        upload = state.loaded;
        ramp = state.viscosityRamp;
    }
    // A smoothstep that reaches 1 at a ramp of 0.8: a ramp of 0.2 gives e = 0.25 and s = 0.15625,
    // 0.4 gives s = 0.5.
    const float e = Unit(ramp / 0.8f);
    const float s = (3.0f - 2.0f * e) * e * e;
    auto& v = upload.values;
    const float thetaMin = v[kThetaMin];
    const float viscThetaMin = v[kViscThetaMin];
    if (viscThetaMin > 0.0f) {
        v[kThetaMin] = std::clamp(Blend(thetaMin, viscThetaMin, s), 0.01f, 1.0f);
    }
    const float pushGain = v[kPushGain];
    // A negative viscous gain means no separate target, so the blend keeps the plain gain.
    const float pushTarget = v[kViscPushGain] >= 0.0f ? v[kViscPushGain] : pushGain;
    v[kViscPushGain] = Blend(pushGain, pushTarget, s);
    // These two start from 1 rather than from another entry: with s = 0.5 a loaded 0 is uploaded
    // as 0.5.
    v[kViscSleep] = Blend(1.0f, v[kViscSleep], s);
    v[kViscRelaxOverpacked] = Blend(1.0f, v[kViscRelaxOverpacked], s);
    return upload;
}

void TuningTable::UploadAll(CUstream_st* stream) {
    Reload();
    UploadGpuTuning(stream);
}

}  // namespace df
