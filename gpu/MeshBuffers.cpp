// Growth of the mesher's output arrays and the download of a finished mesh.

#include "gpu/MeshBuffers.h"

#include <cstring>

#include "gpu/DeviceArrays.h"

namespace df {

// Rejected arguments return before anything is freed, so the existing arrays and their capacity
// survive that case.
bool GpuAllocMeshBuffers(GpuBackend** holder, int32_t capacity) {
    if (holder == nullptr || *holder == nullptr || capacity < 1) {
        return false;
    }
    GpuBackend& b = **holder;
    // The old arrays go first, so old and new never occupy device memory together; the price is
    // that a refused allocation cannot fall back to them.
    FreeDeviceArray(b.meshPositions);
    FreeDeviceArray(b.meshNormals);
    FreeDeviceArray(b.meshVelocities);
    FreeDeviceArray(b.meshIndices);
    b.meshCapacity = 0;
    // The two counters do not depend on the capacity, so a regrow keeps the existing pair.
    if (b.meshCounters == nullptr && !AllocateDeviceArray(b.meshCounters, 2)) {
        return false;
    }
    const uint64_t count = uint64_t(capacity);
    // The first refusal skips the remaining allocations and releases the earlier ones, so a
    // partial set never stays behind.
    if (!AllocateDeviceArray(b.meshPositions, count) ||
        !AllocateDeviceArray(b.meshNormals, count) ||
        !AllocateDeviceArray(b.meshVelocities, count) ||
        !AllocateDeviceArray(b.meshIndices, count)) {
        FreeDeviceArray(b.meshPositions);
        FreeDeviceArray(b.meshNormals);
        FreeDeviceArray(b.meshVelocities);
        FreeDeviceArray(b.meshIndices);
        return false;
    }
    b.meshCapacity = capacity;
    return true;
}

namespace {

// Grows the pinned staging buffer to hold `bytes` with a quarter to spare,
// up to the limit. A buffer freed and not replaced records size 0.
void GrowStaging(GpuBackend& b, uint64_t bytes) {
    if (b.meshStaging != nullptr && b.meshStagingSize >= bytes) {
        return;
    }
    // An oversized request keeps the smaller buffer for later meshes; DownloadMesh finds it too
    // small and copies directly.
    if (bytes > kMeshStagingLimit) {
        return;
    }
    cudaFreeHost(b.meshStaging);
    b.meshStaging = nullptr;
    b.meshStagingSize = 0;
    // 200,000,000 bytes grow to 250,000,000; 240,000,000 would give 300,000,000 and are cut to
    // 268,435,456. The check above guarantees that the cut size still holds the request.
    const uint64_t grown = bytes + bytes / 4;
    const uint64_t size = grown < kMeshStagingLimit ? grown : kMeshStagingLimit;
    void* staging = nullptr;
    if (cudaMallocHost(&staging, size_t(size)) == cudaSuccess) {
        b.meshStaging = staging;
        b.meshStagingSize = size;
    }
}

}  // namespace

bool DownloadMesh(GpuBackend& b, uint32_t vertexCount, uint32_t indexCount,
                  std::vector<Vec3>& positions, std::vector<Vec3>& normals,
                  std::vector<Vec3>& velocities, std::vector<uint32_t>& indices) {
    const uint64_t vertexBytes = uint64_t(vertexCount) * sizeof(Vec3);
    const uint64_t indexBytes = uint64_t(indexCount) * sizeof(uint32_t);
    const uint64_t total = 3 * vertexBytes + indexBytes;
    GrowStaging(b, total);
    struct Part {
        void* host;
        const void* device;
        uint64_t bytes;
    };
    // This order fixes the staging layout: with V vertex bytes the parts start at 0, V, 2V and 3V,
    // and both loops must walk it alike.
    const Part parts[4] = {{positions.data(), b.meshPositions, vertexBytes},
                           {normals.data(), b.meshNormals, vertexBytes},
                           {velocities.data(), b.meshVelocities, vertexBytes},
                           {indices.data(), b.meshIndices, indexBytes}};
    const bool staged = b.meshStaging != nullptr && b.meshStagingSize >= total;
    auto* staging = static_cast<unsigned char*>(b.meshStaging);
    uint64_t offset = 0;
    for (const Part& part : parts) {
        void* target = staged ? static_cast<void*>(staging + offset) : part.host;
        if (cudaMemcpyAsync(target, part.device, size_t(part.bytes), cudaMemcpyDeviceToHost,
                            b.stream) != cudaSuccess) {
            return false;
        }
        offset += part.bytes;
    }
    // Until this wait the copies are only queued, so the staging bytes must not be read earlier.
    if (cudaStreamSynchronize(b.stream) != cudaSuccess) {
        return false;
    }
    if (staged) {
        offset = 0;
        for (const Part& part : parts) {
            // An empty vector may return a null data pointer, which memcpy must not be given even
            // for zero bytes.
            if (part.bytes != 0) {
                std::memcpy(part.host, staging + offset, size_t(part.bytes));
            }
            offset += part.bytes;
        }
    }
    return true;
}

}  // namespace df
