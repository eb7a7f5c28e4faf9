#pragma once

// The wake of one boat: a square height field around the boat advanced by a
// damped wave equation, driven by the hull rasterised onto the grid every
// substep, with foam carried on the surface and whitewater (spray, foam,
// bubbles) emitted at the bow, along the hull and behind the propellers. The
// grid follows the boat by whole cells. Each Step advances one animation
// frame and yields one WakeFrame in scene units.
//
// The simulation runs in Froude-scaled space: lengths are metres divided by
// the boat scale s and times seconds divided by sqrt(s), so that every boat's
// hull spans a similar number of cells and wave speeds stay consistent.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ocean/WakeFrame.h"
#include "solver/SolverRecords.h"

namespace df {

class OceanSpectrum;
struct WakeDeviceState;

// Up to four propellers, passed by value to kernels; entry k of every array
// belongs to propeller k. World positions in scene units when filled.
struct WakePropsM {
    int32_t count = 0;
    float x[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float y[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float z[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float radius[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(WakePropsM) == 68);
static_assert(offsetof(WakePropsM, x) == 4);
static_assert(offsetof(WakePropsM, radius) == 52);

struct OceanWakeSettings {
    int32_t resolution = 512;   // grid cells per side asked for
    float domainSize = 180.0f;  // m, grid side before boat scaling
    float waveStrength = 1.0f;
    float sourceTerm = 0.25f;
    float viscosity = 0.008f;
    float dampingTerm = 0.25f;
    float propellerWash = 1.2f;
    float foamStrength = 2.0f;
    float foamLife = 12.0f;  // s
    float foamTerm = 0.35f;  // handed to the foam step, which does not read it
    bool whitewaterOn = true;
    float sprayRate = 1.5f;
    float sprayHeight = 1.5f;  // m
    float foamGainA = 2.0f;    // engine foam
    float foamGainB = 2.0f;    // bow foam
    float foamGainC = 0.6f;    // bubbles
    int32_t whitewaterCapacity = 1200000;
    int32_t iterations = 4;
    float windSpeed = 12.0f;     // m/s
    float windDirection = 0.0f;  // degrees
    float boatScale = 1.0f;      // clamped to 0.03..15 wherever used
    WakePropsM propellers;
};

// Grid cells per side for a resolution setting: 256, 512 or 1024.
int32_t WakeGridSize(int32_t resolution);

// The whitewater buffer a boat's wake holds: the settings' capacity, kept
// within these bounds.
inline constexpr int32_t kMaxWakeWhitewaterCapacity = 1200000;
inline constexpr int32_t kMinWakeWhitewaterCapacity = 16384;

// Substeps of one frame: the iterations (at most 12) times max(1 / sqrt(s), 1),
// rounded up and kept within 2..48.
int32_t WakeSubstepCount(int32_t iterations, float boatScale);

float ClampWakeBoatScale(float boatScale);

// The hull as the wake kernels see it, in simulation space.
struct WakeHullShape {
    float velocityX = 0.0f;  // mean horizontal velocity of the moving triangles
    float velocityY = 0.0f;
    float speed = 0.0f;  // U
    float cos = 1.0f;    // heading
    float sin = 0.0f;
    float stern = -6.0f;  // along the heading, from the boat centre
    float length = 12.0f;
    float centreOffset = 0.0f;  // across the heading
    float halfWidth = 2.5f;
};

// Heading, speed and extent of a hull given as triangles in simulation space
// (z relative to the ocean level) around boat centre (boatX, boatY).
WakeHullShape MakeWakeHullShape(const std::vector<ColliderTri>& hull, float boatX, float boatY);

// Everything one Step derives from its inputs before the launches.
struct WakeStepPlan {
    float boatScale = 1.0f;          // s
    float unitsPerSceneUnit = 1.0f;  // E
    float velocityFactor = 1.0f;     // V: scene units per second to simulation
    float oceanLevel = 0.0f;         // L, simulation units
    float boatX = 0.0f;              // simulation space
    float boatY = 0.0f;
    WakeHullShape hull;
    float displacementFactor = 0.0f;  // D
    float waveSpeed = 3.0f;
    float strengthSaturation = 0.0f;
    float scaleFactor = 1.0f;
    float speedFactor = 0.25f;
    float frameStep = 0.0f;  // M, simulation seconds
    int32_t substeps = 2;
    float substepDt = 0.0f;
    WakePropsM propellers;               // simulation space, z relative to L
    std::vector<ColliderTri> triangles;  // simulation space, z relative to L
};

WakeStepPlan MakeWakeStepPlan(const OceanWakeSettings& settings, float oceanZ, float unitScale,
                              float frameDt, float boatX, float boatY,
                              const std::vector<ColliderTri>& hull);

// Quantises the composed grids of a step into out (scene units); E converts
// simulation lengths back.
void QuantiseWakeGrids(int32_t n, float originX, float originY, float size, float E,
                       const std::vector<float>& height, const std::vector<float>& foam,
                       const std::vector<float>& hullMask, const std::vector<float>& hullDepth,
                       WakeFrame& out);

class OceanWakeSim {
public:
    OceanWakeSim();
    ~OceanWakeSim();
    OceanWakeSim(const OceanWakeSim&) = delete;
    OceanWakeSim& operator=(const OceanWakeSim&) = delete;

    // Sizes the grid for the settings, centres it on the boat (scene units)
    // and sets up the device when one can be used; without one every Step
    // yields flat frames. Always true.
    bool Init(const OceanWakeSettings& settings, float unitScale, float boatX, float boatY);

    // One frame. hull: the boat's triangles in world space and scene units,
    // velocities in scene units per second. False only when the device
    // triangle buffer cannot be grown.
    bool Step(const OceanWakeSettings& settings, const OceanSpectrum& spectrum, float oceanZ,
              float unitScale, float frameDt, float boatX, float boatY,
              const std::vector<ColliderTri>& hull, uint32_t seed, WakeFrame& out);

    // Frees every device buffer and the stream; the next Step starts over.
    void ReleaseGpu();

    bool GpuActive() const { return gpuActive_; }
    bool Initialised() const { return initialised_; }
    int32_t N() const { return n_; }
    float Size() const { return size_; }
    float CellSize() const { return cellSize_; }
    float OriginX() const { return originX_; }
    float OriginY() const { return originY_; }
    float OffsetX() const { return offsetX_; }
    float OffsetY() const { return offsetY_; }
    int32_t ParticleCount() const;
    int32_t ParticleCapacity() const;

private:
    void ReleaseDevice();
    void FlatFrame(float E, WakeFrame& out) const;

    WakeDeviceState* device_;  // owned holder, device buffers inside
    bool gpuActive_ = false;
    int32_t n_ = 0;
    float size_ = 180.0f;
    float cellSize_ = 0.35f;
    float originX_ = 0.0f;
    float originY_ = 0.0f;
    float offsetX_ = 0.0f;
    float offsetY_ = 0.0f;
    bool hasOffset_ = false;
    bool initialised_ = false;
    // The first Step after Init seeds the previous hull immersion, so the
    // hull's first appearance is no sudden plunge.
    bool firstStep_ = false;
};

}  // namespace df
