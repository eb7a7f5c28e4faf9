#pragma once

// The ocean coupling of one frame: which ocean a domain follows and how. One
// record, set by the simulation driver, kept by the solver, copied into the
// GPU frame step's parameters and handed to the GPU mesher.

#include <cstdint>

#include "ocean/OceanGPUView.h"

namespace df {

struct OceanCoupling {
    // Coupled: the driver asked for it and the view holds all three cascades.
    bool enabled = false;
    OceanGPUView view;
    // Still-water level in domain z.
    float level = 0.0f;
    // World x and y of the domain origin, where the ocean is sampled.
    float originX = 0.0f;
    float originY = 0.0f;
    // Cells of the particle band under the surface (at least 2).
    int32_t bandCells = 8;
    // Cells under the band that count as liquid without particles.
    int32_t depthCells = 6;
    // Whole cells the domain scrolls this frame to follow the ocean's boat.
    int32_t shiftX = 0;
    int32_t shiftY = 0;
    // Distance scrolled since the run began; frames are exported there.
    float scrollX = 0.0f;
    float scrollY = 0.0f;
    // Seed of this frame's spawn jitter (frame number + 1337).
    uint32_t seed = 1;

    // Whether the device can sample the ocean.
    bool Usable() const { return enabled && view.HasArrays(); }

    // Cells over which the liquid surface bends into the ocean at the sides.
    int32_t SkirtCells() const { return bandCells + 4 > 8 ? bandCells + 4 : 8; }
};

}  // namespace df
