// Ocean coupling kernels. Their c_tune keeps the built-in values: it is never uploaded.

#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"

namespace df {

namespace {
__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;
}  // namespace

int ReadOceanCouplingTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

}  // namespace df
