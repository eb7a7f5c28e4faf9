// The classes of the effect objects and the ocean, absent until they are
// part of the plug-in.
#include "entry/PluginClasses.h"

ClassDesc2* GetLiquidWhitewaterDesc() {
    return nullptr;
}
ClassDesc2* GetWetmapDesc() {
    return nullptr;
}
ClassDesc2* GetOceanDesc() {
    return nullptr;
}
ClassDesc2* GetBoatDesc() {
    return nullptr;
}
