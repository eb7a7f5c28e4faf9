// Part of the Transfer module (included by gpu/Transfer.cu): emission and
// compaction.

namespace df {

bool GpuFilterAndAppendParticles(GpuBackend&, uint64_t, int32_t, uint64_t, int32_t&) {
    return false;
}

bool GpuAppendEmittedParticles(GpuBackend&, const std::vector<Particle>&, int32_t) {
    return false;
}

bool RunParticleCompaction(GpuBackend&) {
    return false;
}

}  // namespace df
