// Part of the Transfer module (included by gpu/Transfer.cu, after its
// c_tune): surface tension, pins, path following and the force field.

namespace df {

bool GpuApplySurfaceTension(GpuBackend&, const SurfaceTensionParams&) {
    return false;
}

bool GpuUploadPinVolumes(GpuBackend&, const std::vector<PinVolume>&) {
    return false;
}

bool GpuMarkPins(GpuBackend&, int32_t, float) {
    return false;
}

bool GpuPinParticles(GpuBackend&) {
    return false;
}

bool GpuUploadPathFollow(GpuBackend&, const std::vector<PathFollowDesc>&,
                         const std::vector<PathFollowSeg>&) {
    return false;
}

bool GpuApplyPathFollow(GpuBackend&, int32_t, float, float, Vec3) {
    return false;
}

bool GpuUploadForceField(GpuBackend&, const ForceFieldGrid*, const ForceFieldGrid&,
                         ForceFieldLattice&) {
    return false;
}

bool GpuApplyForceField(GpuBackend&, const ForceFieldLattice&, float, float) {
    return false;
}

}  // namespace df
