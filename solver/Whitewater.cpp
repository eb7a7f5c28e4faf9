// Placeholder whitewater stages so that the frame step links before the
// whitewater simulation exists: records are neither advected nor emitted.
// The whitewater stages replace this file (delete it when they land).

#include "solver/LiquidSolver.h"

namespace df {

void LiquidSolver::AdvectWhitewater(float, const std::vector<PathFollowDesc>*,
                                    const std::vector<PathFollowSeg>*) {
    if (!settings.whitewaterOn) {
        whitewater.clear();
    }
}

void LiquidSolver::MarkColliderCells(const std::vector<ColliderTri>&) {}

void LiquidSolver::EmitWhitewater(float) {}

}  // namespace df
