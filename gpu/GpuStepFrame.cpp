// One liquid frame on the device: set-up, ocean scroll, the substeps and the
// frame end, in the order of their launches on the backend's stream. The
// results reach the solver's lists only when the whole frame succeeded; any
// failure leaves them as they were and makes the next frame upload them
// again, so the CPU path can take the same frame from the same state.

#include <chrono>

#include "gpu/DeviceArrays.h"
#include "gpu/FrameStep.h"
#include "solver/TuningTable.h"

namespace df {

double MillisecondsSince(FrameState::Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(FrameState::Clock::now() - from).count();
}

bool ReadCounter(GpuBackend& b, const int32_t* device, int32_t& value) {
    int32_t host = 0;
    if (cudaMemcpyAsync(&host, device, sizeof(int32_t), cudaMemcpyDeviceToHost, b.stream) !=
            cudaSuccess ||
        cudaStreamSynchronize(b.stream) != cudaSuccess) {
        return false;
    }
    value = host;
    return true;
}

void Tolerate(bool succeeded) {
    if (!succeeded) {
        cudaGetLastError();
    }
}

void Tolerate(cudaError_t result) {
    Tolerate(result == cudaSuccess);
}

namespace {

template <class T>
bool DownloadGrid(std::vector<T>& host, const T* device, uint64_t count, cudaStream_t stream) {
    host.resize(count);
    return cudaMemcpyAsync(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost,
                           stream) == cudaSuccess;
}

// The grids a caller asked for, downloaded with the frame's other results.
struct GridDownloads {
    std::vector<float> u, v, w, colliderDistance;
    std::vector<uint8_t> cellType;
};

bool RunFrame(GpuBackend& b, const StepParams& params, const FrameLists& lists,
              GridDownloads& grids, GpuStepStats* stats) {
    FrameState frame;
    frame.start = FrameState::Clock::now();
    if (!SetUpFrame(b, params, lists, frame) || !ScrollOcean(b, params, frame) ||
        !PrepareSubsteps(b, params, frame, stats)) {
        return false;
    }
    for (int32_t i = 0; i < params.substeps; ++i) {
        if (!RunSubstep(b, params, lists, frame, i)) {
            return false;
        }
    }
    if (!FinishFrame(b, params, frame, b.particleDownload, b.whitewaterDownload, stats)) {
        return false;
    }
    if (params.downloadGrids) {
        if (!DownloadGrid(grids.u, b.u, b.uCount, b.stream) ||
            !DownloadGrid(grids.v, b.v, b.vCount, b.stream) ||
            !DownloadGrid(grids.w, b.w, b.wCount, b.stream) ||
            !DownloadGrid(grids.cellType, b.cellType, b.cellCount, b.stream) ||
            !DownloadGrid(grids.colliderDistance, b.colliderDist, b.cellCount, b.stream)) {
            return false;
        }
    }
    if (cudaStreamSynchronize(b.stream) != cudaSuccess) {
        return false;
    }
    if (stats != nullptr) {
        CollectFrameStatistics(b, params, frame, *stats);
    }
    return true;
}

}  // namespace

namespace gpu {

bool GpuStepFrame(GpuBackend** holder, const StepParams& params, std::vector<Particle>& particles,
                  std::vector<WhitewaterParticle>& whitewater,
                  const std::vector<ColliderTri>& colliders,
                  const std::vector<PathFollowDesc>& pathDescs,
                  const std::vector<PathFollowSeg>& pathSegs, std::vector<float>& u,
                  std::vector<float>& v, std::vector<float>& w, std::vector<uint8_t>& cellType,
                  std::vector<float>& colliderDistance, const EmissionCallback& emit,
                  GpuStepStats* stats) {
    if (holder == nullptr || *holder == nullptr) {
        return false;
    }
    GpuBackend& b = **holder;
    TuningTable::SetViscosityRamp(params.viscosity);
    TuningTable::UploadAll(b.stream);
    // Launch checks read the last error: start without one left by an
    // earlier failure (a refused allocation leaves one too) or by the tuning
    // upload, whose result does not matter.
    cudaGetLastError();
    if (particles.empty() && !emit) {
        return true;
    }
    const FrameLists lists{particles, whitewater, colliders, pathDescs, pathSegs, emit};
    GridDownloads grids;
    GpuStepStats frameStats;
    if (!RunFrame(b, params, lists, grids, stats != nullptr ? &frameStats : nullptr)) {
        // The device copies may be part-way through the frame: the next
        // frame starts again from the host lists, and from a zero pressure.
        b.particleCount = 0;
        b.whitewaterCount = 0;
        b.pressureStale = 1;
        return false;
    }
    particles.swap(b.particleDownload);
    whitewater.swap(b.whitewaterDownload);
    if (params.downloadGrids) {
        u.swap(grids.u);
        v.swap(grids.v);
        w.swap(grids.w);
        cellType.swap(grids.cellType);
        colliderDistance.swap(grids.colliderDistance);
    }
    if (stats != nullptr) {
        stats->setupMs += frameStats.setupMs;
        stats->particleToGridMs += frameStats.particleToGridMs;
        stats->pressureMs += frameStats.pressureMs;
        stats->advectionMs += frameStats.advectionMs;
        stats->emissionMs += frameStats.emissionMs;
        stats->whitewaterMs += frameStats.whitewaterMs;
        stats->downloadMs += frameStats.downloadMs;
        stats->activeTiles = frameStats.activeTiles;
        stats->totalTiles = frameStats.totalTiles;
        stats->listCapacity = frameStats.listCapacity;
        stats->emissionCapped = stats->emissionCapped || frameStats.emissionCapped;
        stats->fillCapped = stats->fillCapped || frameStats.fillCapped;
    }
    return true;
}

}  // namespace gpu

}  // namespace df
