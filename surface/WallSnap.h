#pragma once

// Puts liquid surface vertices that lie close to a closed domain wall, and
// face it, exactly onto the wall, so a liquid resting against a wall shows no
// gap. The domain box spans x from -sizeX/2 to sizeX/2, y from -sizeY/2 to
// sizeY/2 and z from 0 to sizeZ, in scene units.

#include "surface/FrameData.h"

namespace df {

class ThreadPool;

// The simulator's settings the snap reads, at the time shown.
struct DomainWalls {
    bool closedX = false;
    bool closedY = false;
    bool closedBottom = false;
    bool closedTop = false;
    float sizeX = 0.0f;
    float sizeY = 0.0f;
    float sizeZ = 0.0f;
    float cellSize = 0.0f;
    // An ocean-linked domain is open to the ocean: never snapped.
    bool oceanLinked = false;
};

// Within a margin of 1.3 max(cell size, 0.05) of a closed wall: a vertex whose
// area-weighted normal faces the wall (component above 0.3) goes onto it; a
// vertex already on one wall goes onto another nearby wall unless its normal
// faces away from that one (component below -0.3), closing corners and edges.
// The frame's normals, when present, are recomputed when a vertex moved.
void SnapMeshToClosedWalls(FrameData& frame, const DomainWalls& walls);
void SnapMeshToClosedWalls(FrameData& frame, const DomainWalls& walls, ThreadPool& pool);

}  // namespace df
