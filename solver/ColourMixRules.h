#pragma once

// The arithmetic of colour mixing that the CPU stage and the device kernels
// share: where a particle sits on the half-resolution mixing grid and how a
// channel moves toward its neighbourhood's average.

#include <cstdint>

#include "solver/HostDevice.h"

namespace df {

// Mixing-grid coordinate of p on one axis: the lower cell and the weight of
// the upper one.
DF_HOST_DEVICE inline float MixAxis(float p, float origin, float scale, int32_t cells,
                                    int32_t& index) {
    float c = (p - origin) * scale - 0.5f;
    // A NaN coordinate lands on cell 0 like a negative one.
    if (!(c > 0.0f)) {
        c = 0.0f;
    }
    const float highest = float(cells) - 1.0f - 0.001f;
    c = highest < c ? highest : c;
    index = int32_t(c);
    return c - float(index);
}

// A 16-bit channel moved toward `average` (0..1) by `strength`, rounded to
// the nearest 16-bit value.
DF_HOST_DEVICE inline uint16_t MixedChannel(uint16_t channel, float average, float strength) {
    const float own = float(channel) / 65535.0f;
    float mixed = own + (average - own) * strength;
    mixed = mixed < 0.0f ? 0.0f : (1.0f < mixed ? 1.0f : mixed);
    return uint16_t(mixed * 65535.0f + 0.5f);
}

}  // namespace df
