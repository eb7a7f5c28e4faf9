#pragma once

// The process-wide table of 33 solver tuning constants. Built-in values can be
// overridden by key=value lines in dev_tuning.ini; the file is re-read when
// its last-write time changes and deleting it restores the built-in values.
// The table is guarded by a mutex and handed out as copies, because the
// simulation worker and a remesh may read it from two threads.

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "solver/FilePath.h"

struct CUstream_st;

namespace df {

inline constexpr int kTuningValueCount = 33;

// 33 floats in key order: the 132 bytes of the GPU modules' c_tune.
struct TuningValues {
    std::array<float, kTuningValueCount> values{};
    float operator[](int index) const { return values[size_t(index)]; }
};
static_assert(sizeof(TuningValues) == 132);

enum TuningKey : int {
    kThetaMin = 0,
    // The four push keys and kViscPushGain are loaded and uploaded but steer
    // nothing: both solvers spread crowded liquid by the outflow of
    // solver/CrowdCorrection.h (gpu/Pressure.cu, kComputeDiv, says why).
    kPushThresh,
    kPushGain,
    kPushSpeedLo,
    kPushSpeedRamp,
    kSolidMode,
    kSolidSym,
    kSolidBack,
    kSolidFront,
    kSnapGap,
    kContactReach,
    kContactPull,
    kBallisticDist,
    kBallisticOcc,
    kDropletNbMax,
    kWallReach,
    kWallOverlap,
    kDropletSlideCap,
    kViscRelaxOverpacked,
    kViscPushGain,
    kViscSleep,
    kViscPic,
    kViscAdvGrid,
    kViscXsph,
    kViscRateEmit,
    kViscRateGain,
    kViscRateArea,
    kViscRateDrain,
    kViscThetaMin,
    kViscFilmMin,
    kTurbBand,
    kTurbOctaves,
    kTurbGain,
};

class TuningTable {
public:
    static std::string_view KeyName(int index);
    static const TuningValues& Defaults();

    // Where dev_tuning.ini is looked for: the installed locator's answer, or
    // without one the native rule; empty when no settings folder is known.
    static FilePath SettingsFile();
    // The native rule: $APPDATA (a native path here) or, off Windows without
    // APPDATA, the XDG config folder, then Autodesk/ApplicationPlugins/Ondrix.
    static FilePath NativeSettingsFile();
    // A host whose settings folder is a text of its own (the plug-in's
    // APPDATA is a Windows text) installs how to find the file; an empty
    // locator restores the native rule.
    static void SetSettingsFileLocator(std::function<FilePath()> locator);

    // Re-reads the file when it appeared, changed or disappeared.
    static void Reload();

    // A copy of the loaded (unblended) table, after a reload.
    static TuningValues Loaded();

    static void GetTurbulence(float& band, int32_t& octaves, float& gain);
    static float GetViscRateEmit();
    static float GetViscRateGain();
    static float GetViscRateArea();
    static float GetViscRateDrain();

    // The viscosity that blends the viscous entries of the upload table.
    static void SetViscosityRamp(float ramp);

    // The upload table: the loaded values with entries 0, 18, 19 and 20
    // blended toward their viscous counterparts by the viscosity ramp.
    static TuningValues BuildUploadTable();

    // Reloads, then queues the upload table into c_tune of the Colliders,
    // Transfer, Pressure, Whitewater, Mesh and Backend modules.
    static void UploadAll(CUstream_st* stream);
};

}  // namespace df
