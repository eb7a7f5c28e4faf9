/*
 * Sorts the GPU modules into those whose c_tune is overwritten by uploads and those that keep
 * their built-in values, and routes a read-back to the reader of the module asked for.
 */
#include "gpu/TuningModules.h"

namespace df {

bool ReceivesTuningUploads(GpuModule module) {
    switch (module) {
        // These six match the Upload...Tuning functions declared in the header, so the two lists
        // must change together.
        case GpuModule::kColliders:
        case GpuModule::kTransfer:
        case GpuModule::kPressure:
        case GpuModule::kWhitewater:
        case GpuModule::kMesh:
        case GpuModule::kBackend:
            return true;
        case GpuModule::kTuning:
        case GpuModule::kTurbulence:
        case GpuModule::kOceanCoupling:
            return false;
    }
    // Reached only by a value that is no enumerator; without a default label, compilers can warn
    // when a new module is not handled.
    return false;
}

int ReadModuleTuning(GpuModule module, TuningValues& out) {
    switch (module) {
        case GpuModule::kTuning:
            return ReadTuningModuleTuning(out);
        case GpuModule::kColliders:
            return ReadCollidersTuning(out);
        case GpuModule::kTransfer:
            return ReadTransferTuning(out);
        case GpuModule::kPressure:
            return ReadPressureTuning(out);
        case GpuModule::kWhitewater:
            return ReadWhitewaterTuning(out);
        case GpuModule::kMesh:
            return ReadMeshTuning(out);
        case GpuModule::kTurbulence:
            return ReadTurbulenceTuning(out);
        case GpuModule::kBackend:
            return ReadBackendTuning(out);
        case GpuModule::kOceanCoupling:
            return ReadOceanCouplingTuning(out);
    }
    // A value that names no module gives a nonzero result, which reads as failure, and leaves
    // `out` untouched.
    return 1;
}

}  // namespace df
