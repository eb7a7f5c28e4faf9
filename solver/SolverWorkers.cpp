/*
 * Uses the solver's own pool when set, otherwise GetThreadPool's.
 */
#include "solver/LiquidSolver.h"
#include "solver/ThreadPool.h"

namespace df {

ThreadPool& LiquidSolver::Workers() const {
    return workerPool != nullptr ? *workerPool : GetThreadPool();
}

}  // namespace df
