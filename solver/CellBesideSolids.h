#pragma once

#include <cstdint>

namespace df {

// A fluid cell with faces toward solids, as the pressure solve's checks
// during the sweeps visit it: its index and coordinates, the bits of its
// solid neighbours in the order -x, +x, -y, +y, -z, +z (SolidFaces.h), and
// a pressure at or above which none of the faces the solve holds from its
// start is released: 0 when none of them moves away from its solid, else
// the largest speed one moves away at (twice what its release needs, so
// that rounding cannot matter).
struct CellBesideSolids {
    int64_t cell = 0;
    int32_t i = 0, j = 0, k = 0;
    uint8_t solidSides = 0;
    float staysHeldFrom = 0.0f;
};

}  // namespace df
