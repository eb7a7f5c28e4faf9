// The classes of the whitewater object and the boat, absent until they are
// part of the plug-in.
#include "entry/PluginClasses.h"

ClassDesc2* GetLiquidWhitewaterDesc() {
    return nullptr;
}
ClassDesc2* GetBoatDesc() {
    return nullptr;
}
