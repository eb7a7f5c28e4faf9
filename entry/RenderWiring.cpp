// Hands the simulator rendering's part (render instance, default materials,
// liquid colours): rendering reads the simulator, so the simulator only
// declares what it needs of it.

#include "render/SimulatorRendering.h"

namespace {
const bool gRenderWired = [] {
    InstallSimulatorRendering();
    return true;
}();
}  // namespace
