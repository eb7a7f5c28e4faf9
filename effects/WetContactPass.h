#pragma once
// The wetmap's contact pass: for one cache frame, how wet each mesh vertex
// is. A vertex is fully wet (255) where a liquid particle (and, when asked, a
// whitewater particle) lies within the contact distance, fading smoothly to 0
// over the soft distance beyond it. Contact points are binned into cells at
// least one reach (contact + soft) wide, kept in one array sorted by cell
// key, so each vertex looks at the 27 cells around its own. Standard
// library only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "effects/WetFrameRecords.h"
#include "solver/SolverRecords.h"

namespace df {

// Where the contact points come from: the liquid particle positions and,
// when not null, the whitewater records, both moved by `transform`.
struct WetContactSource {
    const Vec3* liquid = nullptr;
    std::size_t liquidCount = 0;
    const WhitewaterParticle* whitewater = nullptr;
    std::size_t whitewaterCount = 0;
    WetTransform transform;
};

// The mesh a pass wets and how.
struct WetMeshInput {
    const Vec3* vertices = nullptr;
    std::size_t vertexCount = 0;
    // The box of the (finite) vertices.
    WetBox box;
    float contact = 0.f;
    float soft = 0.f;
};

// Meshes above this many vertices spread a single pass over threads.
inline constexpr std::size_t kSerialWetVertexLimit = 4095;
// At most this many threads work on one pass or one batch of frames.
inline constexpr unsigned kMaxWetThreads = 32;

// The wetness byte of a vertex whose nearest contact point lies at squared
// distance `best`: 255 within the contact distance, one minus smoothstep over
// the soft distance, 0 at the reach and beyond.
uint8_t WetnessByte(float best, float contact, float soft);

// Fills `wetness` (one byte per vertex) from the contact points of `source`;
// true when some vertex got a non-zero byte. With nothing within reach, or a
// reach of 1e-6 or less, the bytes are all 0. `parallel` spreads meshes above
// kSerialWetVertexLimit vertices over min(hardware threads, 32) threads.
bool ComputeWetness(const WetContactSource& source, const WetMeshInput& mesh, bool parallel,
                    std::vector<uint8_t>& wetness);

// Recomputes the job's entry from its cache file: the entry takes the job's
// key, and its wetness when something was touched; a missing path, an
// unreadable file or nothing within reach leaves it untouched and holding no
// memory, so it is not retried until its key changes.
void RunWetFrameJob(const WetFrameJob& job, const WetMeshInput& mesh, bool useWhitewater,
                    bool parallelVertices);

}  // namespace df
