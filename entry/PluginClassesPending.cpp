// The class of the whitewater object, absent until it is part of the plug-in.
#include "entry/PluginClasses.h"

ClassDesc2* GetLiquidWhitewaterDesc() {
    return nullptr;
}
