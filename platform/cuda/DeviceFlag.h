#pragma once

// Command-line switch of the emulated device for programs that may run the
// GPU path on the CPU: "--emulated-cuda-devices[=N]" turns the stand-in on
// and is removed from the arguments. With real CUDA the device is whatever
// the machine has, and the flag is left alone.

#include "platform/cuda/CudaCompat.h"

#if DF_EMULATED_CUDA
#include "platform/cuda/EmulatedDevice.h"
#endif

inline bool ApplyEmulatedDeviceFlag(int& argc, char** argv) {
#if DF_EMULATED_CUDA
    return cuda_emulation::ConsumeDeviceFlag(argc, argv);
#else
    (void)argc;
    (void)argv;
    return false;
#endif
}
