// Whitewater kernels. Their c_tune receives every tuning upload.

#include "gpu/Whitewater.h"

#include "gpu/TuningConstant.h"
#include "gpu/TuningModules.h"

namespace df {

namespace {
__constant__ float c_tune[kTuningValueCount] = DF_TUNING_DEFAULTS;
}  // namespace

int UploadWhitewaterTuning(CUstream_st* stream) {
    return UploadTuningTable(c_tune, stream);
}

int ReadWhitewaterTuning(TuningValues& out) {
    return ReadTuningConstant(c_tune, out);
}

WhitewaterBox WhitewaterBounds(int32_t, int32_t, int32_t, float, Vec3, const ClosedSides&, Vec3) {
    return {};
}

bool GpuUploadWhitewater(GpuBackend&, const std::vector<WhitewaterParticle>&, bool) {
    return false;
}

bool GpuAdvectWhitewater(GpuBackend&, const WhitewaterAdvectionParams&) {
    return false;
}

bool GpuEmitWhitewater(GpuBackend&, const WhitewaterEmissionParams&) {
    return false;
}

bool RunWhitewaterCompaction(GpuBackend&) {
    return false;
}

}  // namespace df
