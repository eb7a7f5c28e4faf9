#pragma once

// What the emulated runtime's calls and its launcher share. Internal to
// platform/cuda.

#include "platform/cuda/EmulatedDevice.h"

namespace cuda_emulation {

// Counts one call of `call` and answers the error it must return: no device,
// an injected failure, or cudaSuccess. A failure is also kept as last error.
cudaError_t EnterCall(RuntimeCall call);

// Keeps `error` as the last error when it is not cudaSuccess; returns it.
cudaError_t Report(cudaError_t error);

// The null stream, or a stream that was created and not destroyed.
bool IsLiveStream(cudaStream_t stream);

}  // namespace cuda_emulation
