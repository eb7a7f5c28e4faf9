#pragma once

// The 132-byte tuning constant `c_tune` that several GPU modules declare:
// the 33 tuning values in key order, loaded with the built-in defaults, and
// overwritten by a stream-ordered upload of the tuning table's upload table
// for the modules that receive it.

#include "platform/cuda/CudaCompat.h"
#include "solver/TuningTable.h"

// The built-in values, as each module's load-time initialiser (must match
// df::TuningTable::Defaults(); a test holds them together).
#define DF_TUNING_DEFAULTS                                                                         \
    {                                                                                              \
        0.25f, 1.08f, 0.04f, 1.0f, 4.0f, 0.0f, 0.52f, 1.02f, 0.1f, 0.35f, 0.8f, 1.0f, 0.6f, 2.0f,  \
            4.0f, 1.3f, 0.05f, 0.01f, 0.0f, 0.08f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.6f, 1.0f, 1.0f, \
            -1.0f, 0.45f, 1.0f, 2.0f, 1.0f                                                         \
    }

namespace df {

using TuningConstant = float[kTuningValueCount];

// Queues the upload table into `symbol` on the stream; the CUDA result.
inline int UploadTuningTable(const TuningConstant& symbol, cudaStream_t stream) {
    const TuningValues table = TuningTable::BuildUploadTable();
    return int(cudaMemcpyToSymbolAsync(symbol, table.values.data(), sizeof(TuningValues), 0,
                                       cudaMemcpyHostToDevice, stream));
}

// Reads `symbol` back, waiting for the device; the CUDA result.
inline int ReadTuningConstant(const TuningConstant& symbol, TuningValues& out) {
    return int(cudaMemcpyFromSymbol(out.values.data(), symbol, sizeof(TuningValues)));
}

}  // namespace df
