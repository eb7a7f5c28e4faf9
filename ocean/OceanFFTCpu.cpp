// The CPU twin of the ocean kernels: the same per-cell arithmetic and the same
// radix-2 butterflies, run over whole planes.

#include <cstddef>

#include "ocean/OceanFFTStages.h"

namespace df {
namespace {

// Computes one cascade's ocean fields on the CPU through flat arrays: parameters become an initial
// spectrum, that becomes four complex spectra at a phase time, these are inverse-transformed in
// place, and the resulting fields are packed into arrays shared by the cascades. The per-cell
// formulas live in helpers such as OceanInitialCell and OceanSpectraCell; the code here supplies
// loops, mirror indices, gains and memory layout. The only state kept between calls is two lookup
// tables built on first use, so callers own every buffer and must run the stages in that order.
constexpr int32_t kN = kOceanGridSize;
constexpr int32_t kCells = kOceanCellsPerCascade;

// Half a turn of factors is enough because each butterfly uses w for one output and -w for the
// other. The highest index read is 127, in the last stage.
struct TwiddleTable {
    float real[kN / 2];
    float imaginary[kN / 2];
    TwiddleTable() {
        for (int32_t m = 0; m < kN / 2; ++m) {
            OceanFftTwiddle(m, real[m], imaginary[m]);
        }
    }
};

// A local static is initialised once even when several threads arrive together, and the table is
// constant afterwards.
const TwiddleTable& Twiddles() {
    static const TwiddleTable table;
    return table;
}

// Indices 0..255 just fit a byte. Reversal is its own inverse: 1 maps to 128 and 128 back to 1.
struct BitReverseTable {
    uint8_t index[kN];
    BitReverseTable() {
        for (int32_t t = 0; t < kN; ++t) {
            index[t] = uint8_t(OceanBitReverse8(uint32_t(t)));
        }
    }
};

const BitReverseTable& BitReverse() {
    static const BitReverseTable table;
    return table;
}

// Radix-2 stages over 256 lines already in bit-reversed order, each line
// `width` values wide (line i at [i * width, (i + 1) * width)), so that one
// call transforms `width` sequences side by side. The arithmetic per value is
// that of the kernel: b' = a - w b, a' = a + w b.
void ButterflyStages(float* re, float* im, int32_t width) {
    const TwiddleTable& w = Twiddles();
    // half is the distance between the two lines of a butterfly: 1, 2, 4 up to 128, eight stages.
    // Each stage joins finished transforms of length half, so the order is fixed.
    for (int32_t half = 1; half < kN; half *= 2) {
        // Shorter stages sample the one table more coarsely: half = 4 gives step 32, so j = 0..3
        // reads entries 0, 32, 64 and 96.
        const int32_t twiddleStep = (kN / 2) / half;
        for (int32_t base = 0; base < kN; base += 2 * half) {
            for (int32_t j = 0; j < half; ++j) {
                const float wr = w.real[j * twiddleStep];
                const float wi = w.imaginary[j * twiddleStep];
                // The a and b lines are half lines apart and do not overlap; __restrict also
                // requires re and im to be separate arrays.
                float* __restrict aRe = re + size_t(base + j) * width;
                float* __restrict aIm = im + size_t(base + j) * width;
                float* __restrict bRe = aRe + size_t(half) * width;
                float* __restrict bIm = aIm + size_t(half) * width;
                for (int32_t x = 0; x < width; ++x) {
                    const float br = wr * bRe[x] - wi * bIm[x];
                    const float bi = wr * bIm[x] + wi * bRe[x];
                    // b is written before a because both results need the old a.
                    bRe[x] = aRe[x] - br;
                    bIm[x] = aIm[x] - bi;
                    aRe[x] = aRe[x] + br;
                    aIm[x] = aIm[x] + bi;
                }
            }
        }
    }
}

// Square transpose in 16 x 16 blocks so both sides stay in cache.
void Transpose256(float* plane) {
    constexpr int32_t kBlock = 16;
    for (int32_t by = 0; by < kN; by += kBlock) {
        // Blocks left of the diagonal are skipped, and a diagonal block starts at y + 1, because a
        // pair visited twice would be swapped back to where it began.
        for (int32_t bx = by; bx < kN; bx += kBlock) {
            for (int32_t y = by; y < by + kBlock; ++y) {
                for (int32_t x = (bx == by ? y + 1 : bx); x < bx + kBlock; ++x) {
                    const float value = plane[size_t(y) * kN + x];
                    plane[size_t(y) * kN + x] = plane[size_t(x) * kN + y];
                    plane[size_t(x) * kN + y] = value;
                }
            }
        }
    }
}

}  // namespace

// Gathers the strided sequence into local lines in bit-reversed order, so no input is overwritten
// before it is read, then scatters the result back. Start 256 * y with stride 1 is row y; start x
// with stride 256 is column x.
void Fft256Pass(float* re, float* im, size_t start, size_t stride) {
    const BitReverseTable& reverse = BitReverse();
    float lineRe[kN];
    float lineIm[kN];
    for (int32_t t = 0; t < kN; ++t) {
        const size_t source = start + size_t(reverse.index[t]) * stride;
        lineRe[t] = re[source];
        lineIm[t] = im[source];
    }
    ButterflyStages(lineRe, lineIm, 1);
    for (int32_t t = 0; t < kN; ++t) {
        re[start + size_t(t) * stride] = lineRe[t];
        im[start + size_t(t) * stride] = lineIm[t];
    }
}

void Fft256Columns(float* real, float* imaginary) {
    const BitReverseTable& reverse = BitReverse();
    for (int32_t row = 0; row < kN; ++row) {
        const int32_t partner = reverse.index[row];
        // Each pair is swapped from its lower row only: rows 1 and 128 swap at row 1 and would be
        // swapped back at row 128. Rows such as 0 and 255 are their own partners and stay.
        if (row < partner) {
            float* aRe = real + size_t(row) * kN;
            float* bRe = real + size_t(partner) * kN;
            float* aIm = imaginary + size_t(row) * kN;
            float* bIm = imaginary + size_t(partner) * kN;
            for (int32_t x = 0; x < kN; ++x) {
                const float re = aRe[x];
                const float im = aIm[x];
                aRe[x] = bRe[x];
                aIm[x] = bIm[x];
                bRe[x] = re;
                bIm[x] = im;
            }
        }
    }
    ButterflyStages(real, imaginary, kN);
}

OceanInitialSpectrumInputs MakeOceanInitialSpectrumInputs(const OceanSpectrumParams& p) {
    OceanInitialSpectrumInputs in{};
    for (int32_t c = 0; c < kOceanCascadeCount; ++c) {
        in.rawTileSize[c] = p.tileSize[c];
    }
    in.windSpeed = p.windSpeed;
    // Degrees to radians: 90 becomes about 1.5708.
    in.windDirectionRadians = p.windDirection * 0.017453292f;
    in.spread = p.spread;
    in.fetch = p.fetch;
    in.depth = p.depth;
    // A negative seed wraps modulo 2^32, so -1 becomes 4294967295.
    in.seed = uint32_t(p.seed);
    return in;
}

// The buffer must hold 65,536 * 4 floats. Amplitude, choppiness and time play no part here, so the
// result can be reused while they change.
void BuildOceanInitialSpectrum(const OceanSpectrumParams& p, int32_t cascade,
                               float* initialSpectrum) {
    const OceanInitialSpectrumInputs in = MakeOceanInitialSpectrumInputs(p);
    for (int32_t y = 0; y < kN; ++y) {
        for (int32_t x = 0; x < kN; ++x) {
            OceanInitialCell(in, cascade, x, y, initialSpectrum + (size_t(y) * kN + x) * 4);
        }
    }
}

void BuildOceanSpectraAtTime(const OceanSpectrumParams& p, int32_t cascade, float t,
                             const float* initialSpectrum, float* real, float* imaginary) {
    // Wave number step of one full wave per tile; a 170 m tile gives about 0.037 rad/m.
    const float dk = 2.0f * kOceanPi / OceanTileSize(p.tileSize[cascade]);
    // The gains enter here and not in the initial spectrum, which would otherwise need rebuilding
    // for every change of amplitude or choppiness.
    const float heightGain = p.amplitude * OceanCascadeHeightGain(cascade);
    const float horizontalGain = p.choppiness * OceanCascadeChoppinessGain(cascade);
    for (int32_t y = 0; y < kN; ++y) {
        const float ky = OceanWaveNumber(y, dk);
        // Index of the opposite wave vector on the periodic grid: 1 maps to 255, while 0 and 128
        // map to themselves. The mask works because the grid size is a power of two.
        const int32_t mirrorY = (-y) & (kN - 1);
        for (int32_t x = 0; x < kN; ++x) {
            const int32_t mirrorX = (-x) & (kN - 1);
            const size_t cell = size_t(y) * kN + x;
            const float* h0 = initialSpectrum + cell * 4;
            const float* h0m = initialSpectrum + (size_t(mirrorY) * kN + mirrorX) * 4;
            float spectra[8];
            OceanSpectraCell(h0, h0m, OceanWaveNumber(x, dk), ky, t, heightGain, horizontalGain,
                             spectra);
            for (int32_t j = 0; j < kOceanSpectraPerCascade; ++j) {
                real[size_t(j) * kCells + cell] = spectra[2 * j];
                imaginary[size_t(j) * kCells + cell] = spectra[2 * j + 1];
            }
        }
    }
}

void TransformOceanSpectra(float* real, float* imaginary) {
    for (int32_t j = 0; j < kOceanSpectraPerCascade; ++j) {
        float* re = real + size_t(j) * kCells;
        float* im = imaginary + size_t(j) * kCells;
        // Rows as columns of the transposed plane: the same butterflies as
        // Fft256Pass on each row, run across 256 lines at once.
        Transpose256(re);
        Transpose256(im);
        Fft256Columns(re, im);
        // Transposing back restores the row-major layout, so the second column pass runs over true
        // columns and packing finds cell (x, y) at y * 256 + x.
        Transpose256(re);
        Transpose256(im);
        Fft256Columns(re, im);
    }
}

// Expects planes already transformed. Each complex transform carries two real fields, one per
// plane, so four transforms deliver eight fields.
void PackOceanOutputs(const float* real, const float* imaginary, int32_t cascade, float rawTileSize,
                      float* displacementFoam, float* velocity, float* slopes) {
    // Spatial fields after the transform: S0 = (height, Dx), S1 = (Dy, vz),
    // S2 = (vx, vy), S3 = (dh/dx, dh/dy).
    const float* height = real;
    const float* dispX = imaginary;
    const float* dispY = real + kCells;
    const float* velZ = imaginary + kCells;
    const float* velX = real + 2 * size_t(kCells);
    const float* velY = imaginary + 2 * size_t(kCells);
    const float* slopeX = real + 3 * size_t(kCells);
    const float* slopeY = imaginary + 3 * size_t(kCells);
    // Central difference factor, one over two cell widths: a 32 m tile has 0.125 m cells, which
    // gives 4 per metre.
    const float halfInverseCell = 0.5f / (OceanTileSize(rawTileSize) / float(kN));
    const size_t offset = size_t(cascade) * kCells;
    for (int32_t y = 0; y < kN; ++y) {
        const size_t row = size_t(y) * kN;
        // Neighbours wrap because the tile repeats: above row 255 lies row 0, and below row 0 lies
        // row 255.
        const size_t rowUp = size_t((y + 1) & (kN - 1)) * kN;
        const size_t rowDown = size_t((y - 1) & (kN - 1)) * kN;
        for (int32_t x = 0; x < kN; ++x) {
            const size_t cell = row + x;
            const int32_t right = (x + 1) & (kN - 1);
            const int32_t left = (x - 1) & (kN - 1);
            // The differences read neighbouring cells of Dx and Dy, so both planes must be
            // complete before any cell is packed.
            const float jacobian =
                OceanJacobian(halfInverseCell, dispX[row + right], dispX[row + left],
                              dispX[rowUp + x], dispX[rowDown + x], dispY[row + right],
                              dispY[row + left], dispY[rowUp + x], dispY[rowDown + x]);
            const float foam =
                OceanCrestFoam(cascade, jacobian, slopeX[cell], slopeY[cell], height[cell]);
            float* d = displacementFoam + (offset + cell) * 4;
            d[0] = dispX[cell];
            d[1] = dispY[cell];
            d[2] = height[cell];
            d[3] = foam;
            float* v = velocity + (offset + cell) * 4;
            v[0] = velX[cell];
            v[1] = velY[cell];
            v[2] = velZ[cell];
            v[3] = 0.0f;
            float* s = slopes + (offset + cell) * 2;
            s[0] = slopeX[cell];
            s[1] = slopeY[cell];
        }
    }
}

}  // namespace df
