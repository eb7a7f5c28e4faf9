// Part of the Transfer module, compiled inside gpu/Transfer.cu: appending
// emitted particles under a per-cell limit, and compaction of dead ones.

namespace df {

__global__ void kFilterAndAppendParticles(int n, const Particle* candidates, int nx, int ny, int nz,
                                          float inverseDx, float ox, float oy, float oz,
                                          int perCellLimit, unsigned long long baseIndex,
                                          unsigned long long cap, const unsigned char* cellFlags,
                                          unsigned int* cellCounts, int* appendCounter,
                                          Particle* particles) {
    const uint64_t index = ThreadItem();
    if (index >= uint64_t(n)) {
        return;
    }
    const Particle& candidate = candidates[index];
    const int64_t cell = ClampedCellAt(candidate.position, nx, ny, nz, inverseDx, ox, oy, oz);
    if (cellFlags[cell] == kSolidCell) {
        return;
    }
    // The count stays raised for a rejected candidate, so later ones of the
    // launch see the cell as full too.
    const unsigned int before = atomicAdd(&cellCounts[cell], 1u);
    if (int64_t(before) >= int64_t(perCellLimit)) {
        return;
    }
    const int slot = atomicAdd(appendCounter, 1);
    if (slot < 0 || baseIndex + uint64_t(slot) >= cap) {
        return;
    }
    particles[baseIndex + uint64_t(slot)] = candidate;
}

__global__ void kCountAliveBlocks(int n, const Particle* particles, unsigned int* blockCounts) {
    __shared__ unsigned int alive;
    if (threadIdx.x == 0) {
        alive = 0;
    }
    __syncthreads();
    const uint64_t index = ThreadItem();
    if (index < uint64_t(n) && Alive(particles[index])) {
        atomicAdd(&alive, 1u);
    }
    __syncthreads();
    if (threadIdx.x == 0) {
        blockCounts[blockIdx.x] = alive;
    }
}

__global__ void kScatterAliveParticles(int n, const Particle* particles,
                                       const unsigned char* sleepCounters,
                                       const unsigned int* blockOffsets, Particle* output,
                                       unsigned char* outputSleepCounters) {
    __shared__ unsigned int taken;
    if (threadIdx.x == 0) {
        taken = 0;
    }
    __syncthreads();
    const uint64_t index = ThreadItem();
    if (index < uint64_t(n) && Alive(particles[index])) {
        const uint64_t slot = uint64_t(blockOffsets[blockIdx.x]) + atomicAdd(&taken, 1u);
        output[slot] = particles[index];
        if (sleepCounters != nullptr && outputSleepCounters != nullptr) {
            outputSleepCounters[slot] = sleepCounters[index];
        }
    }
}

namespace {

// Creates a one-element device counter at first use.
bool EnsureCounter(int32_t*& counter) {
    return EnsureDeviceArrayOnce(counter, 1);
}

// Reads a device counter back on the stream and waits for it.
bool ReadCounter(const int32_t* counter, cudaStream_t stream, int32_t& value) {
    return cudaMemcpyAsync(&value, counter, sizeof(int32_t), cudaMemcpyDeviceToHost, stream) ==
               cudaSuccess &&
           cudaStreamSynchronize(stream) == cudaSuccess;
}

// Moves the live particles into a new list of `capacity` (sleep counters
// kept); the old list stays when anything fails.
bool GrowParticleList(GpuBackend& b, uint64_t capacity) {
    Particle* grown = nullptr;
    if (!AllocateDeviceArray(grown, capacity)) {
        return false;
    }
    if (b.particleCount > 0 &&
        cudaMemcpyAsync(grown, b.particles, sizeof(Particle) * b.particleCount,
                        cudaMemcpyDeviceToDevice, b.stream) != cudaSuccess) {
        FreeDeviceArray(grown);
        return false;
    }
    FreeDeviceArray(b.particles);
    b.particles = grown;
    b.particleCapacity = capacity;
    return EnsureSleepCounterCapacity(b, capacity, true, b.particleCount);
}

}  // namespace

bool GpuFilterAndAppendParticles(GpuBackend& b, uint64_t candidates, int32_t perCellLimit,
                                 uint64_t cap, int32_t& appended) {
    appended = 0;
    if (!EnsureCounter(b.appendCounter) ||
        cudaMemsetAsync(b.appendCounter, 0, sizeof(int32_t), b.stream) != cudaSuccess) {
        return false;
    }
    // Slots are never written past the list, whatever the caller's cap.
    const uint64_t limit = cap < b.particleCapacity ? cap : b.particleCapacity;
    if (candidates > 0) {
        if (b.emitStaging == nullptr || candidates > b.emitStagingCapacity) {
            return false;
        }
        DF_LAUNCH(kFilterAndAppendParticles, ItemGrid(candidates), ItemBlock(), 0, b.stream)
        (int(candidates), b.emitStaging, b.nx, b.ny, b.nz, 1.0f / b.dx, b.origin.x, b.origin.y,
         b.origin.z, perCellLimit, b.particleCount, limit, b.cellType, b.cellOcc, b.appendCounter,
         b.particles);
        if (!Launched()) {
            return false;
        }
    }
    return ReadCounter(b.appendCounter, b.stream, appended);
}

bool GpuAppendEmittedParticles(GpuBackend& b, const std::vector<Particle>& emitted,
                               int32_t perCellLimit, bool* capped) {
    const uint64_t m = emitted.size();
    if (m == 0) {
        return true;
    }
    const uint64_t count = b.particleCount;
    if (count + m > b.particleCapacity &&
        !GrowParticleList(b, ParticleEmissionCapacity(b.particleCapacity, count, m))) {
        return false;
    }
    if (!EnsureDeviceCapacity(b.emitStaging, b.emitStagingCapacity, m, Growth::kDouble) ||
        cudaMemcpyAsync(b.emitStaging, emitted.data(), sizeof(Particle) * m, cudaMemcpyHostToDevice,
                        b.stream) != cudaSuccess) {
        return false;
    }
    int32_t appended = 0;
    if (!GpuFilterAndAppendParticles(b, m, perCellLimit, kDeviceParticleLimit, appended)) {
        return false;
    }
    const uint64_t kept = count + uint64_t(appended > 0 ? appended : 0);
    uint64_t grown = kept < kDeviceParticleLimit ? kept : kDeviceParticleLimit;
    grown = grown < b.particleCapacity ? grown : b.particleCapacity;
    if (capped != nullptr) {
        *capped = kept > grown;
    }
    if (grown > count && b.sleepCounters != nullptr &&
        cudaMemsetAsync(b.sleepCounters + count, 0, grown - count, b.stream) != cudaSuccess) {
        return false;
    }
    b.particleCount = grown;
    return true;
}

bool RunParticleCompaction(GpuBackend& b) {
    const uint64_t count = b.particleCount;
    if (count == 0) {
        return true;
    }
    uint64_t blocks = 0;
    if (!EnsureBlockOffsets(b, count, blocks)) {
        return false;
    }
    DF_LAUNCH(kCountAliveBlocks, ItemGrid(count), ItemBlock(), 0, b.stream)
    (int(count), b.particles, b.blockOffsets);
    uint64_t total = 0;
    if (!Launched() || !BlockCountsToOffsets(b, blocks, total)) {
        return false;
    }
    if (total == 0) {
        b.particleCount = 0;
        return true;
    }
    const bool withSleep = b.sleepCounters != nullptr;
    if (!EnsureDeviceCapacity(b.compactParticles, b.compactParticleCapacity, b.particleCapacity,
                              Growth::kExact) ||
        (withSleep && !EnsureDeviceCapacity(b.compactSleep, b.compactSleepCapacity, b.sleepCapacity,
                                            Growth::kExact))) {
        return false;
    }
    DF_LAUNCH(kScatterAliveParticles, ItemGrid(count), ItemBlock(), 0, b.stream)
    (int(count), b.particles, withSleep ? b.sleepCounters : nullptr, b.blockOffsets,
     b.compactParticles, withSleep ? b.compactSleep : nullptr);
    if (!Launched()) {
        return false;
    }
    std::swap(b.particles, b.compactParticles);
    std::swap(b.particleCapacity, b.compactParticleCapacity);
    if (withSleep) {
        std::swap(b.sleepCounters, b.compactSleep);
        std::swap(b.sleepCapacity, b.compactSleepCapacity);
    }
    b.particleCount = total;
    return true;
}

}  // namespace df
