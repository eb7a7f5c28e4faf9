#pragma once

// The mesher's two ocean steps when the liquid domain is coupled to an
// ocean: joining phi to the ocean surface at the domain sides instead of
// closing them, and bending the mesh's edge vertices into the ocean surface.
// Each queues its work on the backend's stream; false makes the mesher fail
// and hand the frame to the CPU path.

#include <cstdint>

#include "gpu/GpuBackend.h"
#include "solver/OceanCoupling.h"

namespace df {

bool QueueOceanPhiBoundaries(GpuBackend& b, const OceanCoupling& ocean, const uint8_t* nodeMask);
bool QueueOceanSkirtBlend(GpuBackend& b, const OceanCoupling& ocean, int32_t vertexCount);

}  // namespace df
