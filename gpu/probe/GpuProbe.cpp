// ondrix_gpu_probe: says whether the GPU backend can run here, by probing the
// device and creating, timing and releasing a small backend. Exit code 0 when
// the GPU path is available, 1 when the solver would run on the CPU.
//   ondrix_gpu_probe [--emulated-cuda-devices[=N]]

#include <cstdio>

#include "gpu/GpuBackend.h"
#include "platform/cuda/DeviceFlag.h"
#include "solver/TuningTable.h"

int main(int argc, char** argv) {
    const bool emulated = ApplyEmulatedDeviceFlag(argc, argv);
    df::InstallGpuBackend();
    if (!df::IsCudaDeviceAvailable()) {
        std::printf("No CUDA device: the solver runs on the CPU.\n");
        return 1;
    }
    cudaDeviceProp properties{};
    if (cudaGetDeviceProperties(&properties, 0) == cudaSuccess) {
        std::printf("CUDA device: %s%s\n", properties.name, emulated ? " (emulated)" : "");
    }
    df::GpuBackend* backend = nullptr;
    if (!df::CreateGpuBackend(&backend, 64, 64, 64, 1.0f, df::Vec3())) {
        std::printf("The GPU backend could not be created: the solver runs on the CPU.\n");
        return 1;
    }
    df::TuningTable::UploadAll(backend->stream);
    const bool synchronised = cudaStreamSynchronize(backend->stream) == cudaSuccess;
    std::printf("GPU backend for a 64^3 grid: created, tuning %s, timing %s.\n",
                synchronised ? "uploaded" : "upload failed",
                backend->timingEnabled != 0 ? "on" : "off");
    df::DestroyGpuBackend(&backend);
    return synchronised ? 0 : 1;
}
