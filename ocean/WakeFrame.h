#pragma once

// One boat's wake at one frame, in scene units: a square grid of quantised
// wake heights and three byte layers (foam, hull coverage, hull depth) placed
// in the scene's horizontal plane, plus the boat's wake whitewater. Stored as
// one "QKWAKE01" file per boat and frame; heights are offsets from the
// ocean's undisturbed level and particle positions are world positions.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/FilePath.h"
#include "solver/QuantisedScale.h"
#include "solver/SolverRecords.h"

namespace df {

struct WakeFrame {
    int32_t n = 0;  // cells per side
    float originX = 0.0f;
    float originY = 0.0f;
    float size = 18000.0f;
    float heightScale = 1.0f;   // height of the quantised value 32767
    float depthScale = 200.0f;  // hull depth of the byte value 255
    // Cell (i, j), i along X and j along Y, is element j * n + i.
    std::vector<int16_t> heights;
    std::vector<uint8_t> foam;       // 0..255 for 0..1
    std::vector<uint8_t> hullMask;   // 0..255 for 0..1; may be empty
    std::vector<uint8_t> hullDepth;  // 0..255 for 0..depthScale; empty with hullMask
    std::vector<WhitewaterParticle> particles;

    // A grid of positive size whose heights and foam cover every cell; the
    // hull layers are optional.
    bool IsValid() const;
    // Both hull layers cover every cell.
    bool HasHullLayers() const;
};

// Grid sizes a wake file may hold.
inline constexpr int32_t kWakeFrameMinN = 16;
inline constexpr int32_t kWakeFrameMaxN = 4096;

// Quantisation of the grids: heights to +-32767 of heightScale (rounded to
// nearest), byte layers to 0..255 of 0..1 (truncation of v * 255 + 0.5).
int16_t QuantiseWakeHeight(float height, float heightScale);
uint8_t QuantiseWakeByte(float unitValue);

// The smallest scales a file stores; smaller ones are raised to these.
inline constexpr float kWakeHeightScaleFloor = 1e-4f;
inline constexpr float kWakeDepthScaleFloor = 1.0f;

// The scales of a frame's heights and hull depths as every reader of the
// grids decodes them: kept only up to the grid's side (or the format's floor
// where that is larger). A wake is water that boats push up and down, and its
// waves are far lower than the grid is wide: no water wave is higher than a
// seventh of its length, and no wave on the grid is longer than the grid. A
// hull reaches less deep below the water than the grid it sails in is wide,
// or its length, several times its depth, would leave no room on the grid for
// its wake. A scale beyond that is damage, and every height or depth decoded
// with it 0.
// Inline, and without a library call: the ocean mesh samples them for every
// vertex near a boat.
inline float WakeGridSideOrFloor(const WakeFrame& frame, float floor) {
    const float side = std::fabs(frame.size);
    return side > floor ? side : floor;
}
inline QuantisedScale WakeHeightScale(const WakeFrame& frame) {
    return QuantisedScale::Within(frame.heightScale,
                                  WakeGridSideOrFloor(frame, kWakeHeightScaleFloor));
}
inline QuantisedScale WakeDepthScale(const WakeFrame& frame) {
    return QuantisedScale::Within(frame.depthScale,
                                  WakeGridSideOrFloor(frame, kWakeDepthScaleFloor));
}

// Which parts of a file the reader fills.
enum class WakeFileParts {
    kAll,
    kHeaderAndParticles,  // grids skipped and left empty
    kGrids,               // particles skipped and left empty
};

// Writes one file, complete or not at all, through a DurableFile: the bytes go
// to a temporary file of its own beside the target that is flushed and
// replaces it once whole, so a reader on another thread never meets half a
// frame, two writers of one frame never share a file, and a failed write
// leaves the previous file as it was. Refuses (false, nothing written) a frame
// that is not valid, a grid size outside 16..4096 and a hull layer that holds
// some but fewer than n * n values. The hull layers are stored only when both
// are whole. Scales below the floors of the format (heights 1e-4, depths 1.0)
// are stored at the floor with their layer re-quantised to it, so read-back
// values keep their true size. Particles without a finite position are left out.
// When the system refuses the file, `why` (when given) says why ("no space
// left on device").
bool WriteWakeFrame(const FilePath& path, const WakeFrame& frame, std::string* why = nullptr);

// Reads one file into frame, which is reset first. False, with frame left
// empty, when the file cannot be opened, is not a version-1 wake file, holds
// a grid size outside 16..4096, is shorter than its header announces, has a
// grid outside the usable coordinates or a time scale that is not finite, or
// a read fails. The length is checked before anything is allocated. A
// channel whose scale lies beyond its bound is left out and the read notes
// say so (solver/ReadNotes.h): heights beyond WakeHeightScale read as a flat
// wake, depths beyond WakeDepthScale drop both hull layers, particle
// velocities beyond the fastest speed read as 0. Particles that fail
// IsUsableWhitewater (solver/RecordLimits.h), within the grid grown by twice
// its side horizontally, are dropped one by one, as a cache frame drops its
// whitewater.
bool ReadWakeFrame(const FilePath& path, WakeFrame& frame, bool headerAndParticlesOnly);
bool ReadWakeFrame(const FilePath& path, WakeFrame& frame, WakeFileParts parts);

// Bilinear sample at world (x, y): height and hull depth in scene units, foam
// and hull coverage in 0..1. All zero for an invalid frame or a position not
// strictly inside the grid; the hull values stay zero without hull layers.
void SampleWakeFrame(const WakeFrame& frame, float x, float y, float& height, float& foam,
                     float& hullMask, float& hullDepth);

}  // namespace df
