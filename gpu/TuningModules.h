#pragma once

// The GPU modules that carry a `c_tune`, and a read-back of each one's
// current values (for checks and diagnostics; the kernels read their own).

#include "solver/TuningTable.h"

struct CUstream_st;

namespace df {

enum class GpuModule {
    kTuning,
    kColliders,
    kTransfer,
    kPressure,
    kWhitewater,
    kMesh,
    kTurbulence,
    kBackend,
    kOceanCoupling,
};

inline constexpr GpuModule kModulesWithTuning[] = {
    GpuModule::kTuning,     GpuModule::kColliders,  GpuModule::kTransfer,
    GpuModule::kPressure,   GpuModule::kWhitewater, GpuModule::kMesh,
    GpuModule::kTurbulence, GpuModule::kBackend,    GpuModule::kOceanCoupling,
};

// Whether TuningTable::UploadAll writes the module's c_tune (the others keep
// their built-in values).
bool ReceivesTuningUploads(GpuModule module);

// Copies the module's c_tune into `out`; the CUDA result (0 on success).
int ReadModuleTuning(GpuModule module, TuningValues& out);

// Each queues a copy of the 132-byte tuning upload table into its module's
// c_tune on the stream and returns the CUDA error code (0 on success).
int UploadCollidersTuning(CUstream_st* stream);
int UploadTransferTuning(CUstream_st* stream);
int UploadPressureTuning(CUstream_st* stream);
int UploadWhitewaterTuning(CUstream_st* stream);
int UploadMeshTuning(CUstream_st* stream);
int UploadBackendTuning(CUstream_st* stream);

// One per module, defined beside its c_tune.
int ReadTuningModuleTuning(TuningValues& out);
int ReadCollidersTuning(TuningValues& out);
int ReadTransferTuning(TuningValues& out);
int ReadPressureTuning(TuningValues& out);
int ReadWhitewaterTuning(TuningValues& out);
int ReadMeshTuning(TuningValues& out);
int ReadTurbulenceTuning(TuningValues& out);
int ReadBackendTuning(TuningValues& out);
int ReadOceanCouplingTuning(TuningValues& out);

}  // namespace df
