// Grid transfer, advection, forces, pins, emission and compaction kernels. Their c_tune
// receives every tuning upload.

#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"

namespace df {

namespace {
__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;
}  // namespace

int UploadTransferTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadTransferTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

}  // namespace df
