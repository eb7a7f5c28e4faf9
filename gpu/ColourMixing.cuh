// Part of the Transfer module (included by gpu/Transfer.cu): colour mixing.

namespace df {

bool GpuMixColours(GpuBackend&, float) {
    return false;
}

}  // namespace df
