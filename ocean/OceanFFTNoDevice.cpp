// The GPU half of the ocean spectrum where no CUDA device exists: every
// evaluation takes the CPU path.

#include "ocean/OceanFFT.h"
#include "ocean/OceanFFTStages.h"

namespace df {

struct OceanSpectrumDevice {};

bool OceanSpectrum::EvaluateGpu(const OceanSpectrumParams&, uint64_t, float, bool) {
    return false;
}

void DestroyOceanSpectrumDevice(OceanSpectrumDevice* device) {
    delete device;
}

void FillOceanGPUViewArrays(const OceanSpectrumDevice*, OceanGPUView&) {}

}  // namespace df
