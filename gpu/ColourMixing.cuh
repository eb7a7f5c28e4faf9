// Part of the Transfer module, compiled inside gpu/Transfer.cu: colour
// mixing between liquids on a half-resolution grid.

namespace df {

namespace {

// The eight grid nodes around a particle and their trilinear weights, in the
// order z, then y, then x.
struct MixFootprint {
    int64_t base = 0;
    float tx = 0.0f, ty = 0.0f, tz = 0.0f;
};

__device__ inline MixFootprint MixFootprintOf(const Vec3& p, int32_t gnx, int32_t gny, int32_t gnz,
                                              float inverseSpacing, float ox, float oy, float oz) {
    int32_t i = 0, j = 0, k = 0;
    MixFootprint f;
    f.tx = MixAxis(p.x, ox, inverseSpacing, gnx, i);
    f.ty = MixAxis(p.y, oy, inverseSpacing, gny, j);
    f.tz = MixAxis(p.z, oz, inverseSpacing, gnz, k);
    f.base = CellAt(i, j, k, gnx, gny);
    return f;
}

template <class Visit>
__device__ inline void ForMixCorners(const MixFootprint& f, int32_t gnx, int32_t gny,
                                     Visit&& visit) {
    const int64_t strideZ = int64_t(gnx) * int64_t(gny);
    for (int32_t dz = 0; dz < 2; ++dz) {
        const float wz = dz ? f.tz : 1.0f - f.tz;
        for (int32_t dy = 0; dy < 2; ++dy) {
            const float wy = dy ? f.ty : 1.0f - f.ty;
            for (int32_t di = 0; di < 2; ++di) {
                const float wx = di ? f.tx : 1.0f - f.tx;
                visit(f.base + di + int64_t(gnx) * dy + strideZ * dz, wx * wy * wz);
            }
        }
    }
}

}  // namespace

__global__ void kMixSplat(int n, const Particle* particles, int gnx, int gny, int gnz,
                          float inverseSpacing, float ox, float oy, float oz, float4* grid) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || gnx < 2 || gny < 2 || gnz < 2 || !Alive(particles[index])) {
        return;
    }
    const Particle& particle = particles[index];
    const float r = float(particle.r) / 65535.0f;
    const float g = float(particle.g) / 65535.0f;
    const float b = float(particle.b) / 65535.0f;
    const MixFootprint f =
        MixFootprintOf(particle.position, gnx, gny, gnz, inverseSpacing, ox, oy, oz);
    ForMixCorners(f, gnx, gny, [&](int64_t node, float w) {
        if (w > 0.0f) {
            atomicAdd(&grid[node].x, r * w);
            atomicAdd(&grid[node].y, g * w);
            atomicAdd(&grid[node].z, b * w);
            atomicAdd(&grid[node].w, w);
        }
    });
}

__global__ void kMixApply(int n, Particle* particles, int gnx, int gny, int gnz,
                          float inverseSpacing, float ox, float oy, float oz, const float4* grid,
                          float strength) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n) || gnx < 2 || gny < 2 || gnz < 2 || !Alive(particles[index])) {
        return;
    }
    Particle& particle = particles[index];
    const MixFootprint f =
        MixFootprintOf(particle.position, gnx, gny, gnz, inverseSpacing, ox, oy, oz);
    float sums[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ForMixCorners(f, gnx, gny, [&](int64_t node, float w) {
        const float4 cell = grid[node];
        sums[0] += w * cell.x;
        sums[1] += w * cell.y;
        sums[2] += w * cell.z;
        sums[3] += w * cell.w;
    });
    if (!(sums[3] > 1e-6f)) {
        return;
    }
    particle.r = MixedChannel(particle.r, sums[0] / sums[3], strength);
    particle.g = MixedChannel(particle.g, sums[1] / sums[3], strength);
    particle.b = MixedChannel(particle.b, sums[2] / sums[3], strength);
}

bool GpuMixColours(GpuBackend& b, float strength) {
    const uint64_t count = b.particleCount;
    if (!(strength > 0.0f) || count == 0 || b.nx < 2 || b.ny < 2 || b.nz < 2) {
        return true;
    }
    const int32_t gnx = (b.nx + 1) / 2 > 2 ? (b.nx + 1) / 2 : 2;
    const int32_t gny = (b.ny + 1) / 2 > 2 ? (b.ny + 1) / 2 : 2;
    const int32_t gnz = (b.nz + 1) / 2 > 2 ? (b.nz + 1) / 2 : 2;
    const uint64_t nodes = uint64_t(gnx) * uint64_t(gny) * uint64_t(gnz);
    // Mixing is a finish: without room for its grid the frame goes on unmixed.
    if (!EnsureDeviceCapacity(b.mixGrid, b.mixGridCapacity, nodes, Growth::kExact)) {
        cudaGetLastError();  // the refusal is no failure of a later launch
        return true;
    }
    if (cudaMemsetAsync(b.mixGrid, 0, sizeof(float4) * nodes, b.stream) != cudaSuccess) {
        return false;
    }
    const float inverseSpacing = 0.5f / b.dx;
    const Vec3& o = b.origin;
    DF_LAUNCH(kMixSplat, ItemGrid(count), ItemBlock(), 0, b.stream)
    (int(count), b.particles, gnx, gny, gnz, inverseSpacing, o.x, o.y, o.z, b.mixGrid);
    if (!Launched()) {
        return false;
    }
    DF_LAUNCH(kMixApply, ItemGrid(count), ItemBlock(), 0, b.stream)
    (int(count), b.particles, gnx, gny, gnz, inverseSpacing, o.x, o.y, o.z, b.mixGrid, strength);
    return Launched();
}

}  // namespace df
