#pragma once

// The ocean mesh's per-vertex surface: each vertex of the layout is displaced
// by the spectrum, raised by the boats' wakes, pushed below clipping hulls
// and given a foam value (crest foam from the spectrum and procedural noise,
// wake foam) and planar UVs. Lengths are scene units unless named metres.

#include <cstdint>

#include "ocean/OceanFFT.h"
#include "ocean/OceanMeshLayout.h"
#include "ocean/WakeFrame.h"

namespace df {

inline constexpr int32_t kOceanMeshBoats = 3;

// One boat's wake frames of a build: frame G and, when blending, G + 1.
struct OceanMeshWake {
    const WakeFrame* current = nullptr;  // null: the boat has no wake at G
    const WakeFrame* next = nullptr;     // null: no blend
    bool clip = true;                    // pushes the water below its hull
};

// Inputs shared by the chunks of one build; read-only while they run.
struct OceanSurfaceInputs {
    const OceanMeshLayout* layout = nullptr;
    const OceanSpectrum* spectrum = nullptr;
    OceanSpectrumParams params;
    float metresPerUnit = 0.01f;  // s
    // The mesh centre in the ocean's space and in world space.
    float centreX = 0.0f;
    float centreY = 0.0f;
    float worldCentreX = 0.0f;
    float worldCentreY = 0.0f;
    float detailHalfSize = 0.0f;  // D
    float outerHalfSize = 0.0f;   // R_o
    float detailRadius = 0.0f;    // R_d, unwidened, for the UVs
    float crestFoam = 0.0f;
    float phaseTime = 0.0f;  // seconds
    float fraction = 0.0f;   // of the way from frame G to G + 1
    OceanMeshWake wakes[kOceanMeshBoats];
};

// Where a chunk writes: xyz per vertex for positions and colours, uvw for UVs.
struct OceanSurfaceOutputs {
    float* positions = nullptr;
    float* colours = nullptr;
    float* uvs = nullptr;
};

// Position, foam colour and UV of vertices [first, end).
void EvaluateOceanChunk(const OceanSurfaceInputs& in, const OceanSurfaceOutputs& out, int64_t first,
                        int64_t end);

// Smooth value noise in [0, 1] on the integer lattice.
float OceanValueNoise(float x, float y);

// How much a sample looks like a breaking crest, 0..1: its height against
// the significant height H (metres), its steepness and its own foam.
float OceanCrestFactor(const OceanSample& q, float metresPerUnit, float significantHeight);

// Crest foam seen through a rotation (a, b) and an offset (c, d) of the
// ocean, at the undisplaced world point (x, y) of a vertex with spacing sp
// (scene units) and coarse-mesh fade u; ready is the sample at (x, y) when
// the view is the identity, else null.
struct OceanCrestView {
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;
};
float SampleCrestFoam(const OceanSurfaceInputs& in, const OceanCrestView& view, float x, float y,
                      float spacing, float fade, float significantHeight, const OceanSample* ready);

}  // namespace df
