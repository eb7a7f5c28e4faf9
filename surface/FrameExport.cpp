// Turning the solver's state after a frame step into a frame record.

#include <algorithm>
#include <cmath>

#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"
#include "surface/FrameData.h"

namespace df {

namespace {

void ShiftXY(std::vector<Vec3>& positions, float shiftX, float shiftY) {
    for (Vec3& p : positions) {
        p.x += shiftX;
        p.y += shiftY;
    }
}

}  // namespace

void LiquidSolver::ExportFrameData(FrameData& frame, bool withMesh) {
    const size_t n = particles.size();
    frame.particlePositions.resize(n);
    frame.particleVelocities.resize(n);
    frame.particleColours.resize(n);
    if (n > 0) {
        auto copy = [&](uint64_t begin, uint64_t end) {
            for (uint64_t i = begin; i < end; ++i) {
                frame.particlePositions[i] = particles[i].position;
                frame.particleVelocities[i] = particles[i].velocity;
                frame.particleColours[i] = PackParticleColour(particles[i]);
            }
        };
        SpawnParallelFor(n, copy);
        // A frame of uncoloured liquid stores no colours, nor holds room for
        // them while it waits for its writer.
        if (std::all_of(frame.particleColours.begin(), frame.particleColours.end(),
                        [](uint32_t word) { return word == kNoColourWord; })) {
            std::vector<uint32_t>().swap(frame.particleColours);
        }
    }
    frame.whitewater = whitewater;
    frame.colourWeights = settings.colourWeights;

    if (withMesh) {
        BuildSurfaceMesh(frame);
        TransferColoursToMesh(frame);
    } else {
        frame.ClearMesh();
        // Colours of a mesh that is gone would describe nothing.
        frame.vertexColours.clear();
    }

    // The domain scrolls with an ocean; the frame lies where the liquid is.
    const float scrollX = oceanCoupling.scrollX;
    const float scrollY = oceanCoupling.scrollY;
    if (oceanCoupling.enabled && (std::fabs(scrollX) > 1e-6f || std::fabs(scrollY) > 1e-6f)) {
        ShiftXY(frame.vertices, scrollX, scrollY);
        ShiftXY(frame.particlePositions, scrollX, scrollY);
        for (WhitewaterParticle& particle : frame.whitewater) {
            particle.position.x += scrollX;
            particle.position.y += scrollY;
        }
    }
}

}  // namespace df
