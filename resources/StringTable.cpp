// The module's string table.

#include <map>

#include "resources/Module.h"
#include "resources/ResourceIds.h"

// Returns a pointer to a string literal: it stays valid for as long as the module is loaded, and
// the caller must not free it. An unknown id gives an empty string rather than null, so the result
// can be used without a test.
const wchar_t* GetString(int id) {
    // Built once, on the first call, and only read afterwards. If an id were listed twice, the
    // first entry would be kept.
    static const std::map<int, const wchar_t*> strings = {
        {IDS_SIM_SIMULATION, L"Simulation"},
        {IDS_SIM_GRID, L"Grid / Domain"},
        {IDS_SIM_DYNAMICS, L"Dynamics"},
        {IDS_SIM_MESHING, L"Meshing & Rendering"},
        {IDS_SIM_WHITEWATER, L"Whitewater"},
        {IDS_SIM_SCENE_LINKS, L"Sources, Colliders & Forces"},
        {IDS_SMOOTH_OFF, L"Off"},
        {IDS_SMOOTH_LOW, L"Low"},
        {IDS_SMOOTH_MEDIUM, L"Medium"},
        {IDS_SMOOTH_HIGH, L"High"},
        {IDS_VP_EVERY_5, L"Every 5 Fr"},
        {IDS_VP_ADAPTIVE, L"Adaptive"},
        {IDS_VP_EVERY_FRAME, L"Every Frame"},
        {IDS_OCEAN, L"QK Ocean"},
        {IDS_WETMAP_TITLE, L"QK Wetmap"},
        {IDS_LIQUID_FORCE_TITLE, L"QK Liquid Force"},
        {IDS_BOAT_TITLE, L"QK Boat"},
    };
    auto it = strings.find(id);
    return it == strings.end() ? L"" : it->second;
}
