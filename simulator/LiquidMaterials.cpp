// Refresh of the liquid materials after a source's colour number changes.

#include "simulator/LiquidSource.h"

namespace {
int gRefreshRequests = 0;
}

// The simulators that list a source rebuild their liquid materials from it;
// no simulator class is registered yet, so there is nothing to rebuild, and
// only the request is counted.
void RefreshLiquidMaterials(INode*) {
    ++gRefreshRequests;
}

int LiquidMaterialRefreshRequests() {
    return gRefreshRequests;
}
