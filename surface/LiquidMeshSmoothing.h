#pragma once

// Smoothing of a cached liquid surface for display and render: optional
// welding of a triangle soup, Taubin smoothing by the user's smoothing level,
// leveling passes for viscous liquid, despiking of low-valence vertices and
// recomputed normals. Steered by the mesh keys of dev_tuning.ini.
//
// Vertices that are not usable positions (not finite, or beyond any scene:
// solver/RecordLimits.h) are left where they are and their triangles take no
// part, so they never spread into the surface and no sum overflows.
// Index values at or above the vertex count are skipped triangle by triangle.
// Every loop that runs on the pool gives the same result for any thread count.

#include <cstdint>
#include <vector>

#include "surface/FrameData.h"
#include "surface/MeshTuning.h"

namespace df {

class ThreadPool;

// The scene frame rate the despike measures vertex speed by when the caller
// has none (the host's default).
inline constexpr float kDefaultFramesPerSecond = 30.0f;

// Leveling passes for a liquid's viscosity: none up to 0.3, rising linearly
// to visc_relax_iters (369 by default) at 1.
int LevelingPasses(float viscosity);
int LevelingPasses(float viscosity, const MeshTuning& tuning);

// Taubin iterations for a smoothing level: 0, 2, 6 or 12 for levels 0, 1, 2
// and 3 or more, times smooth_iter_scale, rounded; 0 when below 1.
int TaubinIterations(int level, const MeshTuning& tuning);

// The whole chain, in place. Nothing happens unless level > 0 or passes > 0
// and the frame has vertices and at least 3 indices. lockBorder keeps every
// vertex within 0.05 units of the mesh's x or y extent still (an ocean-linked
// domain meets the ocean there). framesPerSecond is the scene's frame rate.
void SmoothLiquidMesh(FrameData& frame, int level, bool recomputeNormals, int passes,
                      bool lockBorder, float framesPerSecond = kDefaultFramesPerSecond);
void SmoothLiquidMesh(FrameData& frame, int level, bool recomputeNormals, int passes,
                      bool lockBorder, float framesPerSecond, ThreadPool& pool);

// One Jacobi pass: each vertex with neighbours and not locked moves to
// p + (mean of neighbours - p) * weight; a neighbour shared by two triangles
// counts twice. locks holds one flag per vertex, or is empty for none.
void LaplacianSmoothPass(FrameData& frame, const std::vector<uint8_t>& locks, float weight);

// Pulls each unlocked vertex with 1 to 4 distinct neighbours toward their
// centroid by strength (at most 1), less for vertices that move more than 3
// mean edge lengths per frame. Nothing when strength <= 0.
void DespikeMesh(FrameData& frame, float strength, const std::vector<uint8_t>& locks,
                 float framesPerSecond = kDefaultFramesPerSecond);

// Sum of the unnormalised face normals around each vertex, divided by its
// length where that exceeds 1e-12; other sums stay as they are.
void AreaWeightedVertexNormals(const std::vector<Vec3>& vertices,
                               const std::vector<uint32_t>& indices, std::vector<Vec3>& normals);
void AreaWeightedVertexNormals(const std::vector<Vec3>& vertices,
                               const std::vector<uint32_t>& indices, std::vector<Vec3>& normals,
                               ThreadPool& pool);

// The frame a time in ticks falls in; 0 when ticksPerFrame <= 0.
int TicksToFrame(int ticks, int ticksPerFrame);

}  // namespace df
