// The backend module: no kernels; its c_tune receives every tuning upload.
// It also compiles the backend's shared headers as device code, so the
// record layouts, growth rules and launch geometry stay valid CUDA.

#include "gpu/DeviceArrays.h"
#include "gpu/GpuBackend.h"
#include "gpu/LaunchGeometry.h"
#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"

namespace df {

namespace {
__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;
}  // namespace

int UploadBackendTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadBackendTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

}  // namespace df
