#pragma once

// The viewport's copy of a liquid surface: below full viewport detail it
// shows a vertex-clustered copy, rebuilt only when the frame or the detail
// changes.

#include <cstdint>

#include "surface/FrameData.h"

namespace df {

// Held by the simulator object for its viewport.
struct DisplayMeshState {
    // The post-processed frame the viewport shows.
    FrameData displayFrame;
    FrameData decimatedFrame;
    uint64_t decimationKey = 0;
    // Raised by the owner whenever it replaces or changes displayFrame: a
    // frame copied into the old storage with the same counts would otherwise
    // keep showing the old decimation when its sampled vertices agree.
    uint64_t displayRevision = 0;
};

// Clusters vertices on a grid of `cell` units: each occupied cell becomes one
// vertex at the mean position (and mean velocity, and the colour of its first
// vertex); triangles whose three cells differ survive. `out` is replaced and
// carries no normals, particles or whitewater. Non-finite vertices and their
// triangles are dropped.
void DecimateMeshByClustering(const FrameData& source, float cell, FrameData& out);

// The frame to draw: the display frame at full detail (fullDetail, or
// viewportDetail in percent at 99.5 or more), otherwise the decimated display
// frame at a cell of the mean edge length / (viewportDetail / 100), the detail
// held to 10 .. 100 %. The display frame is also shown when the decimation
// leaves no triangle. Callers without a parameter block pass fullDetail.
const FrameData& SelectDisplayMesh(DisplayMeshState& state, float viewportDetail, bool fullDetail);

}  // namespace df
