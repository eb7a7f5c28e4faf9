#pragma once

// The stages of one cascade's evaluation on the CPU, in the order they run, and
// the pieces the host side of the GPU path shares with them. Each stage is a
// plain function over flat arrays so it can be checked on its own.

#include <cstdint>

#include "ocean/OceanFFT.h"
#include "ocean/OceanSpectrumMath.h"

namespace df {

// Wind direction in radians and the seed as unsigned, as every cell needs them.
OceanInitialSpectrumInputs MakeOceanInitialSpectrumInputs(const OceanSpectrumParams& p);

// One cascade's initial spectrum: 65,536 cells of (Re h0, Im h0, omega, |k|).
void BuildOceanInitialSpectrum(const OceanSpectrumParams& p, int32_t cascade,
                               float* initialSpectrum);

// One cascade's four packed spectra at phase time t on split planes of
// 4 x 65,536 values; spectrum j occupies [j * 65,536, (j + 1) * 65,536).
void BuildOceanSpectraAtTime(const OceanSpectrumParams& p, int32_t cascade, float t,
                             const float* initialSpectrum, float* real, float* imaginary);

// Inverse-transforms the four spectra in place: every row, then every column.
void TransformOceanSpectra(float* real, float* imaginary);

// All 256 columns of one 256 x 256 plane pair at once; the same butterflies in
// the same order as Fft256Pass on each column, so the results are identical.
void Fft256Columns(float* real, float* imaginary);

// Writes one cascade's part of the three packed output arrays (which hold all
// three cascades) from its transformed spectra.
void PackOceanOutputs(const float* real, const float* imaginary, int32_t cascade, float rawTileSize,
                      float* displacementFoam, float* velocity, float* slopes);

// Frees a device state made by the GPU path (null is fine).
void DestroyOceanSpectrumDevice(OceanSpectrumDevice* device);

// Sets the view's three array addresses from a device state.
void FillOceanGPUViewArrays(const OceanSpectrumDevice* device, OceanGPUView& view);

}  // namespace df
