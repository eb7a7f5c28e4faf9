#pragma once

#include <cstdint>

namespace df {

// A fluid cell with faces toward solids, as the pressure solve's checks
// during the sweeps visit it: its index and coordinates, the bits of its
// solid neighbours in the order -x, +x, -y, +y, -z, +z (SolidFaces.h), and
// whether none of the faces the solve holds from its start moves away from
// its solid: then only suction (a pressure below 0) releases one.
struct CellBesideSolids {
    int64_t cell = 0;
    int32_t i = 0, j = 0, k = 0;
    uint8_t solidSides = 0;
    bool heldFacesRest = true;
};

}  // namespace df
