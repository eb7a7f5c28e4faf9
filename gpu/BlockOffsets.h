#pragma once

// The host half of a compaction: the per-256-block alive counts that a count
// kernel left in the backend's blockOffsets become exclusive offsets there,
// ready for the scatter kernel.

#include <cstdint>

namespace df {

struct GpuBackend;

// Makes blockOffsets hold one entry per 256-block of `items`; their number.
// False when the growth fails.
bool EnsureBlockOffsets(GpuBackend& backend, uint64_t items, uint64_t& blocks);

// Reads the `blocks` counts back (waiting for the stream), turns them into
// exclusive offsets and, when any item is alive, queues them back into
// blockOffsets. `total` receives the alive count. False when a copy or the
// wait fails.
bool BlockCountsToOffsets(GpuBackend& backend, uint64_t blocks, uint64_t& total);

}  // namespace df
