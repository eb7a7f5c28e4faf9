#pragma once
// The host mesh the simulator shows for one display frame: vertices moved
// along their velocities to a time between frames, one face per triangle,
// vertex colours in map channel 0 and, for mixed liquids, the mask weights
// of liquids 2 to 4 in map channels 2 to 4, and per-face material ids from
// the liquid ids of the corners.

#include "platform/max/Max.h"
#include "render/LiquidColors.h"
#include "surface/FrameData.h"

namespace df {
class ThreadPool;
}

// Fills `mesh` from `frame`: vertex i = frame vertex i + motionSeconds x its
// velocity (velocities of another count leave the vertices where they are).
// Colours are used only with exactly one colour word per vertex. False, and
// the mesh left as it was, when a triangle names a vertex that does not
// exist. The loops run on `pool` when one is given, else on this thread.
bool BuildLiquidViewportMesh(Mesh& mesh, const df::FrameData& frame, float motionSeconds,
                             const LiquidColors& colours, df::ThreadPool* pool = nullptr);

// A face's material id: the liquid id of its second corner when the third
// has the same, else that of its first.
MtlID LiquidFaceMaterial(std::uint32_t first, std::uint32_t second, std::uint32_t third);

// The mesh's vertex colour and liquid mask channels off (those that exist).
void SwitchOffLiquidMaps(Mesh& mesh, bool colours, bool masks);
