#pragma once
// A wake frame over the middle of an ocean of outer radius 1200 that the
// ocean's preview shows plainly: 64 x 64 cells over 1200 units, crests and
// troughs from cell to cell 20 units high, and a hull 50 units deep over a
// square of cells.

#include "ocean/WakeFrame.h"

namespace hosttest {

inline df::WakeFrame WaveWakeFrame() {
    df::WakeFrame f;
    f.n = 64;
    f.originX = -600.0f;
    f.originY = -600.0f;
    f.size = 1200.0f;
    f.heightScale = 20.0f;
    f.depthScale = 50.0f;
    const size_t cells = 64 * 64;
    f.foam.assign(cells, 0);
    f.hullMask.assign(cells, 0);
    f.hullDepth.assign(cells, 0);
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64; ++i) {
            const size_t c = size_t(j) * 64 + size_t(i);
            f.heights.push_back((i + j) % 2 == 0 ? 32767 : -32767);
            if (i >= 20 && i < 30 && j >= 20 && j < 30)
                f.hullMask[c] = 255, f.hullDepth[c] = 255;
        }
    return f;
}

}  // namespace hosttest
