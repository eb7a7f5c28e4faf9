// The classes of the effect objects and the boat, absent until they are
// part of the plug-in.
#include "entry/PluginClasses.h"

ClassDesc2* GetLiquidWhitewaterDesc() {
    return nullptr;
}
ClassDesc2* GetLiquidForceDesc() {
    return nullptr;
}
ClassDesc2* GetLiquidForceModDesc() {
    return nullptr;
}
ClassDesc2* GetBoatDesc() {
    return nullptr;
}
