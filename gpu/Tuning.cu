// The tuning module: the built-in tuning values on the device. It has no kernels and its
// c_tune is never uploaded.

#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"

namespace df {

namespace {
__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;
}  // namespace

int ReadTuningModuleTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

}  // namespace df
