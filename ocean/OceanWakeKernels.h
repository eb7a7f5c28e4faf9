/*
 * Declares the device kernels that carry a wake through a frame, and the launch sizes for them.
 * Data passes between them only through the buffers in their arguments, where const marks an
 * input, so those arguments fix the order of calls. Surface heights feed the hull raster, the
 * finalised raster gives immersion and open water, and these drive the wave and foam sources that
 * the wave, foam and emission kernels read. Grid kernels that look at neighbouring cells write to
 * a separate buffer, which the caller then has to make current.
 */
#pragma once

// The kernels of the wake module (OceanWake), declared for its host side and
// for tests that run them on the emulated device. Grid kernels run one
// thread per cell in 16 x 16 blocks; list kernels one thread per item in
// blocks of 256. Lengths are in simulation units, the ocean view rescaled to
// them; the particle buffer holds scene units (velocities per simulation
// second), converted with E on reading and 1 / E on writing.

#include <cstdint>

#include "ocean/OceanGPUView.h"
#include "ocean/OceanWake.h"
#include "platform/cuda/CudaCompat.h"
#include "solver/SolverRecords.h"

namespace df {

// Each destination (i, j) takes source (i + dx, j + dy), or 0 off the grid.
__global__ void kShiftWakeFields(int32_t n, int32_t dx, int32_t dy, const float* height,
                                 float* heightScratch, const float* heightPrev, float* openWater,
                                 const float* hullImmersionPrev, float* hullImmersion,
                                 const float* foam, float* foamScratch);

// Has to run before each new rasterisation, because the raster gathers extremes, counts and sums
// over triangles and would otherwise mix in those of an earlier hull position. It takes the total
// number of cells, not the side length.
__global__ void kClearHullRaster(int32_t cells, int32_t* lowestZ, int32_t* highestZ,
                                 uint32_t* hitCount, float* sumVx, float* sumVy,
                                 uint32_t* crossings);

// Water surface per cell: the ocean plus the wake.
__global__ void kComputeSurfZ(int32_t n, float h, float ox, float oy, OceanGPUView view,
                              const float* height, float* surfaceZ);

// One thread per triangle: every cell whose centre the triangle covers seen
// from above records the hull's height there.
__global__ void kRasterizeHullTris(int32_t n, float h, float inverseH, float ox, float oy,
                                   int32_t triangleCount, const ColliderTri* triangles,
                                   const float* surfaceZ, int32_t* lowestZ, int32_t* highestZ,
                                   uint32_t* hitCount, float* sumVx, float* sumVy,
                                   uint32_t* crossings);

// Cells where the water surface cuts through the hull are under the hull.
__global__ void kFinalizeHullGrid(int32_t n, float h, float ox, float oy, OceanGPUView view,
                                  const float* height, const int32_t* lowestZ,
                                  const int32_t* highestZ, const uint32_t* hitCount,
                                  const float* sumVx, const float* sumVy, const float* surfaceZ,
                                  const uint32_t* crossings, float* hullImmersion, float* openWater,
                                  float* hullMask, float* hullDepthOut, float2* hullVelocity);

// Needs the immersion of two successive substeps, since it is the change between them that tells a
// plunging hull from a resting one. The caller therefore has to keep the older field until this
// has run.
__global__ void kComputeHullWaveSource(int32_t n, float h, float ox, float oy, float dt, float time,
                                       float waveStrength, float sourceTerm, float propellerWash,
                                       float boatX, float boatY, float cosHeading, float sinHeading,
                                       float speed, float stern, float hullLength,
                                       float centreOffset, float halfWidth, WakePropsM propellers,
                                       const float* hullImmersionPrev, const float* hullImmersion,
                                       const float* openWater, const float2* hullVelocity,
                                       float* waveSource, float* foamSource, float* hullFoamSource,
                                       float* spraySource);

// Source and destination must be different buffers: in place, a cell would average neighbours that
// other threads had already blurred.
__global__ void kBlurField3x3(int32_t n, const float* source, float* destination);

// The wave equation needs two past time levels, so height and heightPrev stay untouched and the
// new level goes to heightScratch. Afterwards the caller has to rotate the three, with the scratch
// becoming the current height and the current one the previous.
__global__ void kStepIWave(int32_t n, float h, float ox, float oy, float dt, float time,
                           float waveSpeed, float dampingTerm, float viscosity, float boatX,
                           float boatY, float cosHeading, float sinHeading, float speed,
                           float strengthSaturation, float stern, float hullLength,
                           float centreOffset, float halfWidth, const float* height,
                           const float* heightPrev, const float* openWater, const float* waveSource,
                           float* heightScratch);

// Out of place for the same reason as the blur, so its result also has to be made current by the
// caller.
__global__ void kSmoothWakeHeight(int32_t n, const float* source, const float* openWater,
                                  float* destination);

// Foam is carried along the surface, so a cell may read foam from elsewhere in the grid; the old
// field must stay whole until every cell is written to foamScratch.
__global__ void kStepOceanFoam(int32_t n, float h, float ox, float oy, float dt, float time,
                               float foamStrength, float foamGainB, float foamLife, float foamTerm,
                               float speedFactor, float cosHeading, float sinHeading,
                               float scaleFactor, float displacementFactor, OceanGPUView view,
                               const float* height, const float* openWater, const float* foamSource,
                               const float* hullFoamSource, const float* foam, float* foamScratch);

// The result goes to composed and height is only read, so what is added for output does not feed
// back into the next wave step.
__global__ void kComposeWakeHeight(int32_t n, float h, float ox, float oy, float time, float boatX,
                                   float boatY, float cosHeading, float sinHeading, float stern,
                                   float hullLength, float washAmplitude, const float* height,
                                   const float* foam, const float* openWater, float* composed);

// Particles are updated in place, as each thread handles its own. Both factors are passed because
// the buffer is read and written: with E = 0.5, a scene length of 10 becomes 5 here and is
// multiplied by 2 on the way back.
__global__ void kAdvectOceanWakeWW(int32_t count, WhitewaterParticle* particles, int32_t n, float h,
                                   float ox, float oy, float gridSize, float oceanLevel, float E,
                                   float inverseE, float dt, float time, float windX, float windY,
                                   OceanGPUView view, const float* height, const float* openWater);

// Takes frameStep instead of a substep dt, so the rates cover a whole frame. Only inverseE is
// needed, as new particles are written and old ones are not read back. The counter, capacity and
// buffer appear in kEmitPropWW too, so that both can add to one population.
__global__ void kEmitOceanWakeWW(int32_t n, float h, float ox, float oy, float oceanLevel,
                                 float inverseE, float frameStep, uint32_t seed, float sprayRate,
                                 float sprayHeight, float foamGainA, float foamGainB,
                                 float foamGainC, float foamLife, OceanGPUView view,
                                 const float* height, const float* openWater, const float* foam,
                                 const float* foamSource, const float* hullFoamSource,
                                 const float* spraySource, const float2* hullVelocity,
                                 int32_t capacity, int32_t* counter, WhitewaterParticle* particles);

// The step plan holds propeller heights relative to the ocean level, so oceanLevel is needed to
// reach world heights before the conversion to scene units.
__global__ void kEmitPropWW(WakePropsM propellers, int32_t n, float h, float ox, float oy,
                            float oceanLevel, float inverseE, float frameStep, uint32_t seed,
                            float cosHeading, float sinHeading, float speed, float hullLength,
                            float bubbleRate, float foamRate, float foamLife, OceanGPUView view,
                            const float* height, const float* openWater, int32_t capacity,
                            int32_t* counter, WhitewaterParticle* particles);

// Must agree with the 16 in WakeCellGrid, or the launch would cover the wrong number of cells.
inline dim3 WakeCellBlock() {
    return dim3(16, 16, 1);
}
// Rounds up so that a side which is no multiple of 16 is still covered: n = 512 gives exactly 32
// blocks, and n = 500 also gives 32, with 12 threads per side past the edge.
inline dim3 WakeCellGrid(int32_t n) {
    return dim3(unsigned((n + 15) / 16), unsigned((n + 15) / 16), 1);
}
inline dim3 WakeItemBlock() {
    return dim3(256, 1, 1);
}
// Rounds up like the cell grid: 1000 items give 4 blocks, or 1024 threads, so a kernel has to
// ignore indices from the item count on. Zero items give zero blocks, which CUDA does not accept
// as a launch size, so an empty list must not be launched. The 64-bit argument keeps the added 255
// from overflowing for counts near the 32-bit limit.
inline dim3 WakeItemGrid(int64_t items) {
    return dim3(unsigned((items + 255) / 256), 1, 1);
}
inline constexpr unsigned int kWakePropellerThreads = 128;

}  // namespace df
