// The class of the boat, absent until it is part of the plug-in.
#include "entry/PluginClasses.h"

ClassDesc2* GetBoatDesc() {
    return nullptr;
}
