#pragma once

// Colour mixing between liquids on the device: each particle's colour moves
// toward the average of its neighbourhood on a grid of half the solver's
// resolution (cell size 2 dx, same origin).

namespace df {

struct GpuBackend;

// Mixes the backend's particles with `strength` (kMixSplat, kMixApply).
// Nothing when the strength is not positive, there are no particles or an
// axis of the grid has a single cell. When the mix grid cannot be allocated
// the mix is skipped (true); false only when zeroing the grid fails.
bool GpuMixColours(GpuBackend& backend, float strength);

}  // namespace df
