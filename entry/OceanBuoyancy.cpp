// The scripting side of the buoyancy bake.
#include "entry/LaterServices.h"
#include "ocean/BuoyancyBake.h"
#include "ocean/BuoyancyLayers.h"

std::wstring BakeBuoyancy(INode* ocean, INode* boat) {
    // Only the ocean is required here; a null boat goes through, since it asks for the ocean's
    // first boat.
    if (ocean == nullptr)
        return L"Error: No QK_Ocean node provided.";
    return BakeBoatBuoyancy(ocean, boat);
}

std::wstring ResetBuoyancy(INode* boat) {
    return ResetBoatBuoyancy(boat);
}
