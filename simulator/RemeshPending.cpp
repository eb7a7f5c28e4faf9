// Placeholder answers until remeshing lands: no remesh ever runs.
#include "simulator/Remesh.h"

bool remesh(INode*) {
    return false;
}
bool IsRemeshRunning() {
    return false;
}
