// The wake module: the grid kernels (hull raster, wave sources, wave step,
// smoothing, foam, composition), the whitewater kernels, and the host side
// that owns the device buffers and queues one frame on the simulator's
// stream. The shared arithmetic lives in OceanWakeMath.h.

#include <algorithm>
#include <cmath>
#include <utility>

#include "ocean/OceanWakeDevice.h"
#include "ocean/OceanWakeKernels.h"
#include "ocean/OceanWakeMath.h"

namespace df {

namespace {

__device__ inline bool WakeCellOfThread(int32_t n, int32_t& i, int32_t& j) {
    i = int32_t(blockIdx.x * blockDim.x + threadIdx.x);
    j = int32_t(blockIdx.y * blockDim.y + threadIdx.y);
    return i < n && j < n;
}

__device__ inline int32_t WakeItemOfThread() {
    return int32_t(blockIdx.x * blockDim.x + threadIdx.x);
}

__device__ inline size_t CellIndex(int32_t n, int32_t i, int32_t j) {
    return size_t(j) * size_t(n) + size_t(i);
}

// 4 x (edge neighbours) + (corner neighbours) of an interior cell.
__device__ inline float NineStencil(const float* f, int32_t n, int32_t i, int32_t j) {
    const size_t c = CellIndex(n, i, j);
    const size_t up = c + size_t(n);
    const size_t down = c - size_t(n);
    const float edges = f[c - 1] + f[c + 1] + f[up] + f[down];
    const float corners = f[up - 1] + f[up + 1] + f[down - 1] + f[down + 1];
    return 4.0f * edges + corners;
}

__device__ inline void ShiftOne(int32_t n, int32_t i, int32_t j, int32_t dx, int32_t dy,
                                const float* source, float* destination) {
    const int64_t si = int64_t(i) + dx;
    const int64_t sj = int64_t(j) + dy;
    const bool inside = si >= 0 && si < n && sj >= 0 && sj < n;
    destination[CellIndex(n, i, j)] = inside ? source[size_t(sj) * size_t(n) + size_t(si)] : 0.0f;
}

// Appends one particle when the slot the counter hands out lies within the
// buffer; the counter itself may run past the capacity.
__device__ inline void AppendWakeParticle(int32_t capacity, int32_t* counter,
                                          WhitewaterParticle* particles, float x, float y, float z,
                                          float vx, float vy, float vz, float life, uint8_t type,
                                          float inverseE) {
    const int32_t slot = atomicAdd(counter, 1);
    if (slot < 0 || slot >= capacity) {
        return;
    }
    WhitewaterParticle& p = particles[slot];
    p.position = Vec3(x * inverseE, y * inverseE, z * inverseE);
    p.velocity = Vec3(vx * inverseE, vy * inverseE, vz * inverseE);
    p.age = 0.0f;
    p.life = life;
    p.type = type;
    p.liquidId = 0;
    p.reserved[0] = 0;
    p.reserved[1] = 0;
}

__device__ inline bool UnderHullAt(const WakeGrid& g, const float* openWater, float x, float y) {
    const float fx = floorf((x - g.ox) / g.h);
    const float fy = floorf((y - g.oy) / g.h);
    if (!(fx >= 0.0f && fx < float(g.n) && fy >= 0.0f && fy < float(g.n))) {
        return false;
    }
    return openWater[CellIndex(g.n, int32_t(fx), int32_t(fy))] < 0.5f;
}

}  // namespace

// ---------------------------------------------------------------------------
// Grid kernels.

__global__ void kShiftWakeFields(int32_t n, int32_t dx, int32_t dy, const float* height,
                                 float* heightScratch, const float* heightPrev, float* openWater,
                                 const float* hullImmersionPrev, float* hullImmersion,
                                 const float* foam, float* foamScratch) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    ShiftOne(n, i, j, dx, dy, height, heightScratch);
    ShiftOne(n, i, j, dx, dy, heightPrev, openWater);
    ShiftOne(n, i, j, dx, dy, hullImmersionPrev, hullImmersion);
    ShiftOne(n, i, j, dx, dy, foam, foamScratch);
}

__global__ void kClearHullRaster(int32_t cells, int32_t* lowestZ, int32_t* highestZ,
                                 uint32_t* hitCount, float* sumVx, float* sumVy,
                                 uint32_t* crossings) {
    const int32_t c = WakeItemOfThread();
    if (c >= cells) {
        return;
    }
    lowestZ[c] = EncodeOrderedFloat(1e30f);
    highestZ[c] = EncodeOrderedFloat(-1e30f);
    hitCount[c] = 0;
    sumVx[c] = 0.0f;
    sumVy[c] = 0.0f;
    crossings[c] = 0;
}

__global__ void kComputeSurfZ(int32_t n, float h, float ox, float oy, OceanGPUView view,
                              const float* height, float* surfaceZ) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    const size_t c = CellIndex(n, i, j);
    surfaceZ[c] = OceanViewHeight(view, g.CentreX(i), g.CentreY(j)) + height[c];
}

__global__ void kRasterizeHullTris(int32_t n, float h, float inverseH, float ox, float oy,
                                   int32_t triangleCount, const ColliderTri* triangles,
                                   const float* surfaceZ, int32_t* lowestZ, int32_t* highestZ,
                                   uint32_t* hitCount, float* sumVx, float* sumVy,
                                   uint32_t* crossings) {
    const int32_t t = WakeItemOfThread();
    if (t >= triangleCount) {
        return;
    }
    const ColliderTri tri = triangles[t];
    const Vec3 a = tri.a;
    const Vec3 b = tri.b;
    const Vec3 c = tri.c;
    const float last = float(n - 1);
    // Bounds stay floats until clamped, so corners far off (or not numbers)
    // cannot overflow the integer cell range.
    const float i0 = fmaxf(floorf((fminf(fminf(a.x, b.x), c.x) - ox) * inverseH), 0.0f);
    const float i1 = fminf(floorf((fmaxf(fmaxf(a.x, b.x), c.x) - ox) * inverseH), last);
    const float j0 = fmaxf(floorf((fminf(fminf(a.y, b.y), c.y) - oy) * inverseH), 0.0f);
    const float j1 = fminf(floorf((fmaxf(fmaxf(a.y, b.y), c.y) - oy) * inverseH), last);
    if (!(i0 <= i1 && j0 <= j1)) {
        return;
    }
    const float det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (!(fabsf(det) >= 1e-10f)) {
        return;  // edge-on seen from above
    }
    const float inverseDet = 1.0f / det;
    for (int32_t j = int32_t(j0); j <= int32_t(j1); ++j) {
        // A sample point just off the centre, so that an edge through a
        // centre belongs to one of its two triangles only.
        const float py = oy + (float(j) + 0.5f) * h + 0.0002719f * h;
        for (int32_t i = int32_t(i0); i <= int32_t(i1); ++i) {
            const float px = ox + (float(i) + 0.5f) * h + 0.0001137f * h;
            const float u = ((c.y - a.y) * (px - a.x) - (c.x - a.x) * (py - a.y)) * inverseDet;
            const float w = ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) * inverseDet;
            if (!(u >= 0.0f && w >= 0.0f && u + w <= 1.0f)) {
                continue;
            }
            const float z = a.z + (b.z - a.z) * u + (c.z - a.z) * w;
            const size_t cell = CellIndex(n, i, j);
            const int32_t encoded = EncodeOrderedFloat(z);
            atomicMin(&lowestZ[cell], encoded);
            atomicMax(&highestZ[cell], encoded);
            atomicAdd(&hitCount[cell], 1u);
            if (z < surfaceZ[cell]) {
                atomicAdd(&crossings[cell], 1u);
            }
            atomicAdd(&sumVx[cell], tri.velocity.x);
            atomicAdd(&sumVy[cell], tri.velocity.y);
        }
    }
}

__global__ void kFinalizeHullGrid(int32_t n, float /*h*/, float /*ox*/, float /*oy*/,
                                  OceanGPUView /*view*/, const float* /*height*/,
                                  const int32_t* lowestZ, const int32_t* /*highestZ*/,
                                  const uint32_t* hitCount, const float* sumVx, const float* sumVy,
                                  const float* surfaceZ, const uint32_t* crossings,
                                  float* hullImmersion, float* openWater, float* hullMask,
                                  float* hullDepthOut, float2* hullVelocity) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const size_t c = CellIndex(n, i, j);
    const uint32_t hits = hitCount[c];
    const float lowest = DecodeOrderedFloat(lowestZ[c]);
    // Only an odd number of hull surfaces below the water means the water
    // surface cuts through the hull here.
    if (hits > 0 && (crossings[c] & 1u) != 0 && surfaceZ[c] > lowest) {
        const float d = surfaceZ[c] - lowest;
        hullImmersion[c] = fminf(3.5f, d);
        openWater[c] = 0.0f;
        hullMask[c] = 1.0f;
        hullDepthOut[c] = fmaxf(0.0f, d + 0.15f);
        hullVelocity[c] = make_float2(sumVx[c] / float(hits), sumVy[c] / float(hits));
    } else {
        hullImmersion[c] = 0.0f;
        openWater[c] = 1.0f;
        hullMask[c] = 0.0f;
        hullDepthOut[c] = 0.0f;
        hullVelocity[c] = make_float2(0.0f, 0.0f);
    }
}

__global__ void kComputeHullWaveSource(
    int32_t n, float h, float ox, float oy, float /*dt*/, float time, float waveStrength,
    float sourceTerm, float propellerWash, float boatX, float boatY, float cosHeading,
    float sinHeading, float speed, float stern, float hullLength, float centreOffset,
    float halfWidth, WakePropsM propellers, const float* hullImmersionPrev,
    const float* hullImmersion, const float* openWater, const float2* hullVelocity,
    float* waveSource, float* foamSource, float* hullFoamSource, float* spraySource) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    const size_t cell = CellIndex(n, i, j);
    const float px = g.CentreX(i);
    const float py = g.CentreY(j);
    float along = 0.0f;
    float across = 0.0f;
    WakeBoatFrame(px, py, boatX, boatY, cosHeading, sinHeading, along, across);
    const float r = WakeHullPosition(along, stern, hullLength);
    const bool moving = speed > 0.8f;

    // 1. Where along the hull the cell lies.
    const float bow = moving ? WakeSmoothStep(WakeSat((r - 0.62f) / 0.24f)) : 0.0f;
    const float s1 = moving ? WakeSat((0.28f - r) / 0.22f) : 1.0f;
    const float s2 = moving ? WakeSat((0.05f - r) / 0.1f) : 1.0f;
    const float sternWeight =
        0.12f * fmaxf(0.0f, WakeSmoothStep(s1) - WakeSmoothStep(s2)) + WakeSmoothStep(s2);

    // 2. The hull around an open-water cell.
    float depthMax = 0.0f;
    float speedMax = 0.0f;
    float sumW = 0.0f;
    float sumNx = 0.0f;
    float sumNy = 0.0f;
    float sumVx = 0.0f;
    float sumVy = 0.0f;
    float sumW2 = 0.0f;
    float down = 0.0f;
    float up = 0.0f;
    bool nearHull = false;
    if (openWater[cell] > 0.5f) {
        // The 9 x 9 neighbourhood clipped to the grid; most cells meet no
        // hull in it and pay only for the three reads per neighbour.
        const int32_t iLow = i - 4 > 0 ? i - 4 : 0;
        const int32_t iHigh = i + 4 < n - 1 ? i + 4 : n - 1;
        const int32_t jLow = j - 4 > 0 ? j - 4 : 0;
        const int32_t jHigh = j + 4 < n - 1 ? j + 4 : n - 1;
        for (int32_t nj = jLow; nj <= jHigh; ++nj) {
            const int32_t dy = nj - j;
            const size_t row = size_t(nj) * size_t(n);
            for (int32_t ni = iLow; ni <= iHigh; ++ni) {
                const int32_t dx = ni - i;
                const size_t k = row + size_t(ni);
                const float immersion = hullImmersion[k];
                const float change = immersion - hullImmersionPrev[k];
                const bool underHull = openWater[k] < 0.5f;
                if (!underHull && !(fabsf(change) > 1e-5f)) {
                    continue;
                }
                const float r2 = float(dx * dx + dy * dy);
                if (underHull) {
                    const float2 v = hullVelocity[k];
                    depthMax = fmaxf(depthMax, immersion);
                    speedMax = fmaxf(speedMax, sqrtf(v.x * v.x + v.y * v.y));
                    const float w = expf(-0.3f * r2);
                    sumW += w;
                    sumNx -= w * float(dx);
                    sumNy -= w * float(dy);
                    sumVx += w * v.x;
                    sumVy += w * v.y;
                    nearHull = true;
                }
                if (fabsf(change) > 1e-5f) {
                    const float w2 = expf(-0.24f * r2);
                    sumW2 += w2;
                    down += w2 * fmaxf(change, 0.0f);
                    up += w2 * fmaxf(-change, 0.0f);
                }
            }
        }
        if (sumW2 > 1e-5f) {
            down /= sumW2 + 1.0f;
            up /= sumW2 + 1.2f;
        }
    }

    // 3. Noise that breaks up the sources.
    const float noiseA = WakeValueNoise(0.09f * px + 0.2975f * time, 0.09f * py - 0.2125f * time);
    const float noiseB = WakeValueNoise(0.11f * px + 41.1f, 0.11f * py + 0.3825f * time - 9.2f);
    const float noiseMix = 0.6f * noiseA + 0.4f * noiseB;

    // 4. The hull pushing water away or pulling it along.
    float push = 0.0f;
    float pull = 0.0f;
    const float normalLength = sqrtf(sumNx * sumNx + sumNy * sumNy);
    if (sumW > 1e-4f && normalLength > 1e-4f) {
        const float vN = (sumVx * sumNx + sumVy * sumNy) / (sumW * normalLength);
        const float near = WakeSat(0.45f * sumW);
        const float outward = fmaxf(0.0f, vN);
        push =
            (0.85f + 0.3f * noiseA) * near * fminf(0.18f, fmaxf(0.0f, 0.007f * outward * outward));
        pull = near * fminf(1.3f, fmaxf(0.0f, fmaxf(0.0f, -vN) / 5.5f));
    }

    // 5. Gains.
    const float rampIn = WakeSat(2.0f * time);
    const float strengthS = waveStrength / (1.0f + 0.28f * waveStrength) * rampIn;
    const float sourceQ = sourceTerm / (1.0f + 0.35f * sourceTerm) * rampIn;
    const float q = WakeFroudeShape(speed, hullLength);
    const float q1 = 0.1f + 0.9f * q;
    const float q2 = 0.3f + 0.7f * q;
    const float depthW = WakeSmoothStep(WakeSat((depthMax - 0.05f) / 0.28f));
    const float calm = fminf(1.0f, fmaxf(0.1f, 1.0f - 10.0f * fmaxf(0.0f, up - down)));

    // 6. The wave source.
    const float raise =
        (0.4f + 0.6f * q) * sourceQ *
        (bow * 0.08f * down * (0.85f + 0.3f * noiseB) + bow * 0.45f * push * depthW);
    const float lower = strengthS * q1 * q1 * (0.75f + 0.5f * noiseMix) *
                        (0.075f * sternWeight * up + 0.028f * pull);
    waveSource[cell] = fminf(fmaxf(raise - lower, -0.068f), 0.068f);

    // 7. Foam along the sides and in the wake.
    const float sideFoam = nearHull ? WakeSat((speedMax - 1.2f) / 8.0f) *
                                          (0.24f + 0.2f * bow * depthW) * (0.65f + 0.6f * noiseB)
                                    : 0.0f;
    float wakeFoam = q2 * q2 * (0.6f + 0.8f * propellerWash) *
                     fminf(1.35f, fmaxf(0.0f, (0.35f + 1.35f * noiseMix) *
                                                  (4.2f * sternWeight * up + 0.65f * pull)));

    // 8. Propeller wash.
    float propFoam = 0.0f;
    if (propellerWash > 0.0f && moving) {
        float arm = 0.0f;
        if (propellers.count <= 0) {
            const float rb = fminf(0.45f, fmaxf(0.0f, -r));
            const float offset = (0.58f + 0.3f * rb) * halfWidth * (1.0f - 0.8f * (1.0f - q));
            const float width =
                fmaxf(0.5f, (0.26f + 0.16f * rb) * halfWidth * (1.0f + 1.1f * (1.0f - q)));
            const float k = WakeSat(1.0f - fabsf(fabsf(across - centreOffset) - offset) / width);
            arm = WakeSat((0.04f - r) / (0.06f - 0.04f * (1.0f - q))) *
                  WakeSat((r + 0.45f) / 0.2f) * WakeSmoothStep(k);
        } else {
            const float l4 = fmaxf(4.0f, hullLength);
            const int32_t count = propellers.count < 4 ? propellers.count : 4;
            for (int32_t k = 0; k < count; ++k) {
                if (propellers.z[k] > 0.3f) {
                    continue;
                }
                const float radius = fmaxf(0.15f, propellers.radius[k]);
                float ap = 0.0f;
                float cp = 0.0f;
                WakeBoatFrame(px, py, propellers.x[k], propellers.y[k], cosHeading, sinHeading, ap,
                              cp);
                const float value =
                    WakeSat((0.5f * radius - ap) / (1.5f * radius)) *
                    WakeSat((0.95f * l4 + ap) / (0.5225f * l4)) *
                    WakeSmoothStep(
                        WakeSat(1.0f - fabsf(cp) / (0.9f * radius + 0.025f * fmaxf(0.0f, -ap))));
                arm = fmaxf(arm, value);
            }
            wakeFoam *= 0.3f;
        }
        propFoam = (0.35f + 0.65f * noiseMix) * WakeSat((speed - 0.8f) / 6.0f) * arm *
                   tanhf(0.25f * propellerWash) * 0.95f * (1.0f + 2.0f * (1.0f - q));
    }

    // 9. Foam sources.
    const float hullBow =
        q2 * fminf(1.35f, fmaxf(0.0f, bow * (3.8f * down + 9.5f * push * depthW)));
    foamSource[cell] = fminf(
        1.65f, fmaxf(0.0f, rampIn * fmaxf(fmaxf(q2 * sideFoam, hullBow + wakeFoam), propFoam)));
    hullFoamSource[cell] = fminf(1.65f, fmaxf(0.0f, rampIn * fmaxf(q2 * sideFoam, hullBow)));

    // 10. Spray.
    const float sideSpray =
        nearHull ? calm * depthW * bow * 0.32f * WakeSat((speedMax - 3.0f) / 8.0f) : 0.0f;
    spraySource[cell] =
        fminf(2.8f, fmaxf(0.0f, rampIn * q1 * fminf(1.8f, fmaxf(0.0f, speedMax / 5.0f)) *
                                    (calm * depthW * bow * (17.5f * push + 6.5f * down) *
                                         (1.0f + fminf(1.6f, 6.5f * down)) +
                                     sideSpray)));
}

__global__ void kBlurField3x3(int32_t n, const float* source, float* destination) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const size_t c = CellIndex(n, i, j);
    if (i == 0 || j == 0 || i == n - 1 || j == n - 1) {
        destination[c] = 0.0f;
        return;
    }
    const size_t up = c + size_t(n);
    const size_t down = c - size_t(n);
    const float edges = source[c - 1] + source[c + 1] + source[up] + source[down];
    const float corners = source[up - 1] + source[up + 1] + source[down - 1] + source[down + 1];
    destination[c] = (4.0f * source[c] + 2.0f * edges + corners) / 16.0f;
}

__global__ void kStepIWave(int32_t n, float h, float ox, float oy, float dt, float time,
                           float waveSpeed, float dampingTerm, float viscosity, float boatX,
                           float boatY, float cosHeading, float sinHeading, float speed,
                           float strengthSaturation, float stern, float hullLength,
                           float centreOffset, float halfWidth, const float* height,
                           const float* heightPrev, const float* openWater, const float* waveSource,
                           float* heightScratch) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    const size_t cell = CellIndex(n, i, j);
    // 1. The two outer rings hold still.
    const int32_t e = g.BorderDistance(i, j);
    if (e < 2) {
        heightScratch[cell] = 0.0f;
        return;
    }
    const float hc = height[cell];
    const float stencil = NineStencil(height, n, i, j);

    // 2. Damping: a sponge towards the border, and under the hull.
    float k = fmaxf(0.04f, 0.8f * dampingTerm);
    float edgeFactor = 1.0f;
    const float sponge = 0.18f * float(n);
    if (float(e) < sponge) {
        const float t = WakeSmoothStep(1.0f - float(e) / sponge);
        k += 10.0f * t;
        edgeFactor = 1.0f - 0.12f * t;
    }
    const bool open = openWater[cell] > 0.5f;
    if (!open) {
        k += 3.0f;
    }
    float nu = fminf(fmaxf(viscosity, 0.0f), 0.35f);

    // 3. Shoulder damping and the stern trough of a moving boat.
    float pull = 0.0f;
    if (open && speed > 1.5f) {
        float a = 0.0f;
        float c = 0.0f;
        WakeBoatFrame(g.CentreX(i), g.CentreY(j), boatX, boatY, cosHeading, sinHeading, a, c);
        const float cross = fabsf(c - centreOffset);
        const float r = WakeHullPosition(a, stern, hullLength);
        if (r > 0.02f && r < 0.66f && cross < halfWidth + 5.5f) {
            const float w = WakeSmoothStep(WakeSat((r - 0.02f) / 0.12f)) *
                            WakeSmoothStep(WakeSat((0.66f - r) / 0.16f)) *
                            WakeSmoothStep(WakeSat((halfWidth + 5.5f - cross) / 3.5f));
            k += 6.5f * w;
            nu += 0.025f * w;
        }
        if (a > -34.0f && a < -4.0f && fabsf(c) < 9.0f) {
            const float width = 2.6f + 0.08f * fmaxf(0.0f, -6.0f - a);
            const float target = -0.55f * WakeSmoothStep(WakeSat((-4.0f - a) / 6.0f)) *
                                 WakeSmoothStep(WakeSat((a + 34.0f) / 22.0f)) *
                                 expf(-c * c / (2.0f * width * width)) *
                                 fminf(1.2f, fmaxf(0.0f, (speed - 1.5f) / 8.0f)) *
                                 WakeSat(time / 0.6f) *
                                 fminf(1.35f, 0.45f * strengthSaturation + 0.45f) *
                                 (0.12f + 0.88f * WakeFroudeShape(speed, hullLength));
            if (hc > target) {
                pull = (target - hc) * dt * 2.6f;
            }
        }
    }

    // 4, 5. The wave equation step.
    const float courant = dt * waveSpeed / fmaxf(0.05f, h);
    const float c2 = fminf(0.36f, courant * courant);
    const float smoothed = hc + (stencil / 20.0f - hc) * fminf(0.35f, nu);
    const float laplacian = (stencil - 20.0f * hc) / 6.0f;
    const float next =
        edgeFactor *
        (((2.0f - k * dt) * smoothed - heightPrev[cell] + c2 * laplacian + waveSource[cell]) /
             (1.0f + k * dt) +
         pull);
    heightScratch[cell] = fminf(fmaxf(next, -1.05f), 1.15f);
}

__global__ void kSmoothWakeHeight(int32_t n, const float* source, const float* openWater,
                                  float* destination) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const size_t c = CellIndex(n, i, j);
    if (i == 0 || j == 0 || i == n - 1 || j == n - 1) {
        destination[c] = 0.0f;
        return;
    }
    const float hc = source[c];
    const float average = NineStencil(source, n, i, j) / 20.0f;
    const float k =
        openWater[c] < 0.5f ? 0.18f : 0.65f * WakeSat((fabsf(hc - average) - 0.06f) * 6.0f);
    destination[c] = hc + (average - hc) * k;
}

__global__ void kStepOceanFoam(int32_t n, float h, float ox, float oy, float dt, float time,
                               float foamStrength, float foamGainB, float foamLife,
                               float /*foamTerm*/, float speedFactor, float cosHeading,
                               float sinHeading, float scaleFactor, float displacementFactor,
                               OceanGPUView view, const float* height, const float* openWater,
                               const float* foamSource, const float* hullFoamSource,
                               const float* foam, float* foamScratch) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    const size_t cell = CellIndex(n, i, j);
    const float x = g.CentreX(i);
    const float y = g.CentreY(j);
    const float D = displacementFactor;
    const float T = time;
    const bool interior = i > 0 && j > 0 && i < n - 1 && j < n - 1;

    // 1. Ocean drift, wake slope and curvature.
    const OceanVelocity oceanV = OceanViewVelocity(view, x, y);
    float slopeX = 0.0f;
    float slopeY = 0.0f;
    float laplacian = 0.0f;
    if (interior) {
        const float hc = height[cell];
        const float left = height[cell - 1];
        const float right = height[cell + 1];
        const float below = height[cell - size_t(n)];
        const float above = height[cell + size_t(n)];
        slopeX = 5.2f * 0.5f / h * (right - left);
        slopeY = 5.2f * 0.5f / h * (above - below);
        laplacian = (left + right + below + above - 4.0f * hc) / (h * h);
    }

    // 2. Curl noise stirs the foam.
    auto field = [T](float fx, float fy) {
        return WakeValueNoise(0.14f * fx + 0.14f * T, 0.14f * fy - 0.1f * T) +
               0.5f * WakeValueNoise(0.32f * fx - 0.18f * T + 13.7f, 0.32f * fy + 0.16f * T - 8.2f);
    };
    const float curlX = (field(x, y + 0.65f) - field(x, y - 0.65f)) / 1.3f * 5.0f * speedFactor;
    const float curlY = -(field(x + 0.65f, y) - field(x - 0.65f, y)) / 1.3f * 5.0f * speedFactor;

    // 3, 4. Carry the foam back along the velocity, then spread it a little.
    const float vx = 0.45f * oceanV.x + (1.0f - 0.7f * D) * (curlX - speedFactor * slopeX);
    const float vy = 0.45f * oceanV.y + (1.0f - 0.7f * D) * (curlY - speedFactor * slopeY);
    float f = WakeBilinearAtCell(foam, n, float(i) - vx * dt / h, float(j) - vy * dt / h);
    if (interior) {
        const float mean = 0.25f * (foam[cell - 1] + foam[cell + 1] + foam[cell - size_t(n)] +
                                    foam[cell + size_t(n)]);
        f += (mean - f) * fminf(0.45f, (3.2f + 0.4f * fminf(foamStrength, 10.0f)) * dt) *
             (1.0f - 0.65f * D);
    }

    // 5. Break-up pattern, stretched along the heading behind a displacing hull.
    const float sc = scaleFactor;
    float breakUp = 0.55f * WakeValueNoise(0.108f * sc * x, 0.108f * sc * y) +
                    0.3f * WakeValueNoise(0.276f * sc * x + 17.3f, 0.276f * sc * y - 9.1f) +
                    0.15f * WakeValueNoise(0.624f * sc * x - 5.7f, 0.624f * sc * y + 23.4f);
    if (D > 0.01f) {
        const float u = 0.28f * (x * cosHeading + y * sinHeading);
        const float w = 1.45f * (y * cosHeading - x * sinHeading);
        const float stretched = 0.55f * WakeValueNoise(0.45f * u, 0.45f * w) +
                                0.3f * WakeValueNoise(1.15f * u + 17.3f, 1.15f * w - 9.1f) +
                                0.15f * WakeValueNoise(2.6f * u - 5.7f, 2.6f * w + 23.4f);
        breakUp += (stretched - breakUp) * D;
    }

    // 6. Decay, faster where the pattern is thin.
    const float gap = 1.0f - breakUp;
    const float rate = f < 0.72f ? 0.85f + 1.95f * gap : 0.65f + 1.15f * gap;
    const float decay = expf(-1.85f / fmaxf(0.5f, foamLife) * rate * (1.0f - 0.35f * D) * dt);

    // 7. Sources: converging water and the hull's foam.
    const float converge = fminf(0.85f, fmaxf(0.0f, (-0.045f - laplacian) * 0.85f)) *
                           (0.2f + 0.1f * fminf(foamStrength, 10.0f));
    const float a = foamSource[cell];
    const float b = hullFoamSource[cell];
    const float m = fminf(a, b);
    const float source = m * foamGainB + (a - m) * foamStrength;
    const float S = (0.4f + 0.8f * breakUp) * converge + (0.45f + 0.9f * breakUp) * source;

    // 8. New foam, thinned under the hull and faded towards the border.
    float next = WakeSat(f * decay + 7.5f * dt * S);
    if (openWater[cell] < 0.5f) {
        next *= 0.25f;
    }
    const float e = float(g.BorderDistance(i, j));
    const float sponge = 0.18f * float(n);
    if (e < sponge) {
        next *= expf(-WakeSmoothStep(1.0f - e / sponge) * (2.8f + 4.5f * gap) * dt);
    }
    if (e < 3.0f) {
        next *= 0.33f * e;
    }
    foamScratch[cell] = next;
}

__global__ void kComposeWakeHeight(int32_t n, float h, float ox, float oy, float time, float boatX,
                                   float boatY, float cosHeading, float sinHeading, float stern,
                                   float hullLength, float washAmplitude, const float* height,
                                   const float* foam, const float* openWater, float* composed) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j)) {
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    const size_t cell = CellIndex(n, i, j);
    float out = height[cell];
    if (washAmplitude > 1e-5f && openWater[cell] > 0.5f) {
        const float x = g.CentreX(i);
        const float y = g.CentreY(j);
        float along = 0.0f;
        float across = 0.0f;
        WakeBoatFrame(x, y, boatX, boatY, cosHeading, sinHeading, along, across);
        const float r = WakeHullPosition(along, stern, hullLength);
        const float w = WakeSmoothStep(WakeSat((0.03f - r) / 0.06f)) * foam[cell];
        if (w > 0.01f) {
            const float nA = WakeValueNoise(0.85f * x + 0.31f * time, 0.85f * y - 0.23f * time);
            const float nB =
                WakeValueNoise(2.1f * x - 0.47f * time + 7.3f, 2.1f * y + 0.41f * time - 3.1f);
            out += w * washAmplitude *
                   ((1.0f - fabsf(2.0f * nA - 1.0f)) - 0.5f +
                    0.45f * ((1.0f - fabsf(2.0f * nB - 1.0f)) - 0.5f));
        }
    }
    composed[cell] = out;
}

// ---------------------------------------------------------------------------
// Whitewater kernels.

__global__ void kAdvectOceanWakeWW(int32_t count, WhitewaterParticle* particles, int32_t n, float h,
                                   float ox, float oy, float gridSize, float oceanLevel, float E,
                                   float inverseE, float dt, float time, float windX, float windY,
                                   OceanGPUView view, const float* height, const float* openWater) {
    const int32_t index = WakeItemOfThread();
    if (index >= count) {
        return;
    }
    WhitewaterParticle& particle = particles[index];
    if (particle.age < 0.0f) {
        return;
    }
    // A particle that dies here stays dead: nothing below may revive it.
    if (particle.age + dt >= particle.life) {
        particle.age = -1.0f;
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    float x = particle.position.x * E;
    float y = particle.position.y * E;
    float z = particle.position.z * E;
    float vx = particle.velocity.x * E;
    float vy = particle.velocity.y * E;
    float vz = particle.velocity.z * E;
    const float centreX = ox + 0.5f * gridSize;
    const float centreY = oy + 0.5f * gridSize;
    if (!(fabsf(x - centreX) <= 1.6f * gridSize && fabsf(y - centreY) <= 1.6f * gridSize)) {
        particle.age = -1.0f;
        return;
    }

    const float eta = OceanViewHeight(view, x, y);
    const OceanVelocity oceanV = OceanViewVelocity(view, x, y);
    const float surface = eta + oceanLevel + WakeHeightAt(height, g, x, y);

    float age = particle.age + dt;
    float life = particle.life;
    uint8_t type = particle.type;
    if (type == kSpray) {
        float drag = 0.0f;
        float share = 0.0f;
        if (life >= 1.4f) {
            drag = expf(-1.65f * dt);
            share = 0.45f;
            vz *= expf(-0.45f * dt);
        } else {
            drag = expf(-0.65f * dt);
            share = 0.22f;
        }
        vx = share * windX + (vx - share * windX) * drag;
        vy = share * windY + (vy - share * windY) * drag;
        vz -= 9.81f * dt;
        x += vx * dt;
        y += vy * dt;
        z += vz * dt;
        if (z <= surface) {
            WakeRandom random((uint32_t(index) * 0x9E3779B1u) ^ uint32_t(life * 1000.0f));
            if (random.Next() < 0.65f) {
                z = surface + 0.03f;
                life = 2.0f + 2.0f * random.Next();
                vx = oceanV.x + (vx - oceanV.x) * 0.3f;
                vy = oceanV.y + (vy - oceanV.y) * 0.3f;
                vz = oceanV.z;
                age = 0.0f;
                type = kFoam;
            } else {
                age = -1.0f;
                type = kSpray;
            }
        }
    } else if (type == kFoam) {
        WakeRandom random((uint32_t(index) * 747796405u) ^
                          (uint32_t(life * 1000.0f) * 2891336453u));
        const float r1 = random.Next() - 0.5f;
        const float r2 = random.Next() - 0.5f;
        const float nA = WakeValueNoise(0.3f * x + 0.12f * time, 0.3f * y) - 0.5f;
        const float nB = WakeValueNoise(0.3f * x + 19.4f, 0.3f * y + 0.12f * time) - 0.5f;
        const float targetX = 0.55f * nA + 0.3f * oceanV.x + 0.45f * r1;
        const float targetY = 0.55f * nB + 0.3f * oceanV.y + 0.45f * r2;
        const float relax = expf(-4.5f * dt);
        vx = targetX + (vx - targetX) * relax;
        vy = targetY + (vy - targetY) * relax;
        vz = 0.0f;
        x += vx * dt;
        y += vy * dt;
        z = OceanViewHeight(view, x, y) + oceanLevel + WakeHeightAt(height, g, x, y) + 0.03f;
        if (!g.Contains(x, y)) {
            age += 4.0f * dt;
        } else {
            const float gx = g.CellX(x);
            const float gy = g.CellY(y);
            const float e = g.BorderDistance(gx, gy);
            const float sponge = 0.18f * float(n);
            if (e < sponge) {
                const float t = 1.0f - e / sponge;
                age += 4.0f * t * t * dt;
            }
            if (openWater[CellIndex(n, int32_t(gx), int32_t(gy))] < 0.5f) {
                age = -1.0f;
            }
        }
    } else if (type == kBubble) {
        vx = 0.45f * oceanV.x + (vx - 0.45f * oceanV.x) * expf(-4.0f * dt);
        vy = 0.45f * oceanV.y + (vy - 0.45f * oceanV.y) * expf(-4.0f * dt);
        vz = fminf(fmaxf(vz, 0.01f), 0.6f);
        x += vx * dt;
        y += vy * dt;
        z += vz * dt;
        if (z >= surface - 0.02f) {
            z = surface + 0.02f;
            life = fmaxf(3.0f, life - age);
            age = 0.0f;
            type = kFoam;
        }
    }
    particle.position = Vec3(x * inverseE, y * inverseE, z * inverseE);
    particle.velocity = Vec3(vx * inverseE, vy * inverseE, vz * inverseE);
    particle.age = age;
    particle.life = life;
    particle.type = type;
}

__global__ void kEmitOceanWakeWW(int32_t n, float h, float ox, float oy, float oceanLevel,
                                 float inverseE, float frameStep, uint32_t seed, float sprayRate,
                                 float sprayHeight, float foamGainA, float foamGainB,
                                 float foamGainC, float foamLife, OceanGPUView view,
                                 const float* height, const float* openWater, const float* foam,
                                 const float* foamSource, const float* hullFoamSource,
                                 const float* spraySource, const float2* hullVelocity,
                                 int32_t capacity, int32_t* counter,
                                 WhitewaterParticle* particles) {
    int32_t i = 0;
    int32_t j = 0;
    if (!WakeCellOfThread(n, i, j) || i < 2 || j < 2 || i > n - 3 || j > n - 3) {
        return;
    }
    const size_t cell = CellIndex(n, i, j);
    const float a = foamSource[cell];
    const float b = spraySource[cell];
    const float c = foam[cell];
    if (a < 0.06f && b < 0.05f && c < 0.3f) {
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    const bool open = openWater[cell] > 0.5f;
    const float M = frameStep;

    // 2. Outward normal of the hull, the strongest hull velocity nearby, the
    // water surface here.
    float normalX = openWater[cell + 1] - openWater[cell - 1];
    float normalY = openWater[cell + size_t(n)] - openWater[cell - size_t(n)];
    const float normalLength = sqrtf(normalX * normalX + normalY * normalY);
    if (normalLength > 1e-4f) {
        normalX /= normalLength;
        normalY /= normalLength;
    } else {
        normalX = 0.0f;
        normalY = 0.0f;
    }
    float2 hullV = make_float2(0.0f, 0.0f);
    float hullSpeed2 = 0.0f;
    for (int32_t dy = -3; dy <= 3; ++dy) {
        for (int32_t dx = -3; dx <= 3; ++dx) {
            const int32_t ni = i + dx;
            const int32_t nj = j + dy;
            if (ni < 0 || nj < 0 || ni >= n || nj >= n) {
                continue;
            }
            const float2 v = hullVelocity[CellIndex(n, ni, nj)];
            const float s2 = v.x * v.x + v.y * v.y;
            if (s2 > hullSpeed2) {
                hullSpeed2 = s2;
                hullV = v;
            }
        }
    }
    const float s = sqrtf(hullSpeed2);
    const float px = g.CentreX(i);
    const float py = g.CentreY(j);
    const float eta = OceanViewHeight(view, px, py);
    const OceanVelocity oceanV = OceanViewVelocity(view, px, py);
    const float surface = eta + oceanLevel + height[cell];

    WakeRandom random((uint32_t(j) * 19349663u) ^ (uint32_t(i) * 73856093u) ^ seed);

    // 4. Spray: a sheet off the hull and droplets thrown higher.
    if (sprayRate > 0.01f && s >= 0.8f && b > 0.04f) {
        const float hs = fmaxf(0.1f, sprayHeight);
        const float A = sqrtf(hs / 1.5f);
        const float V = 1.03f * sqrtf(19.62f * hs);
        const float Bf = fmaxf(0.85f, A);
        const int32_t count = random.Count(fminf(90.0f, fmaxf(0.0f, b * sprayRate * 5.2f)));
        for (int32_t k = 0; k < count; ++k) {
            const float r1 = random.Next() - 0.5f;
            const float r2 = random.Next() - 0.5f;
            const float u3 = random.Next();
            float side = 0.0f;
            float up = 0.0f;
            float life = 0.0f;
            float jitter = 0.0f;
            if (u3 < 0.6f) {
                const float t = u3 / 0.6f;
                side = 0.26f + 0.18f * t;
                up = fminf(0.78f * V, s * (0.18f + 0.16f * t) * A);
                life = fminf(1.34f, Bf * (0.75f + 0.55f * random.Next()));
                jitter = 0.55f;
            } else {
                const float t = (u3 - 0.6f) * 2.5f;
                side = 0.2f + 0.18f * t;
                up = fminf(V, s * (0.28f + 0.16f * t) * A);
                life = fmaxf(1.45f, Bf * (1.45f + 0.85f * random.Next()));
                jitter = 1.1f;
            }
            const float vx =
                0.24f * hullV.x + normalX * s * side + oceanV.x + (random.Next() - 0.5f) * jitter;
            const float vy =
                0.24f * hullV.y + normalY * s * side + oceanV.y + (random.Next() - 0.5f) * jitter;
            const float tau = random.Next() * M;
            const float vz0 = oceanV.z + up;
            AppendWakeParticle(capacity, counter, particles, px + 1.15f * h * r1 + tau * vx,
                               py + 1.15f * h * r2 + tau * vy,
                               surface + 0.08f + tau * vz0 - 4.9f * tau * tau, vx, vy,
                               vz0 - 9.81f * tau, life, kSpray, inverseE);
        }
    }

    // 5. Surface foam from the hull sources and from thick wake foam.
    if (foamGainA > 0.01f || foamGainB > 0.01f) {
        const float m = fminf(a, hullFoamSource[cell]);
        const float R = m * foamGainB + fmaxf(0.0f, a - m) * foamGainA;
        const float extra = c > 0.35f && open ? (c - 0.35f) * foamGainA * 0.05f : 0.0f;
        const int32_t count =
            random.Count(fminf(18.0f, fmaxf(0.0f, (s >= 0.8f ? 2.4f * R : 0.0f) + extra)));
        for (int32_t k = 0; k < count; ++k) {
            const float r1 = (random.Next() - 0.5f) * h;
            const float r2 = (random.Next() - 0.5f) * h;
            const float spreadX = 0.7f + 2.0f * random.Next();
            const float vx = oceanV.x + normalX * spreadX + 1.6f * (random.Next() - 0.5f);
            const float spreadY = 0.7f + 2.0f * random.Next();
            const float vy = oceanV.y + normalY * spreadY + 1.6f * (random.Next() - 0.5f);
            const float tau = random.Next() * M;
            const float life = fmaxf(1.0f, (0.45f + 0.75f * random.Next()) * foamLife);
            AppendWakeParticle(capacity, counter, particles, px + 1.8f * r1 + tau * vx,
                               py + 1.8f * r2 + tau * vy, surface + 0.03f, vx, vy, oceanV.z, life,
                               kFoam, inverseE);
        }
    }

    // 6. Bubbles dragged under by the hull.
    if (foamGainC > 0.01f && s >= 0.8f && a > 0.18f) {
        const int32_t count = random.Count(fminf(6.0f, fmaxf(0.0f, a * foamGainC * 0.55f)));
        for (int32_t k = 0; k < count; ++k) {
            float u[7];
            for (float& value : u) {
                value = random.Next();
            }
            AppendWakeParticle(capacity, counter, particles, px + (u[0] - 0.5f) * h,
                               py + (u[1] - 0.5f) * h, surface - (0.15f + 0.75f * u[2]),
                               0.6f * oceanV.x + 0.6f * (u[3] - 0.5f),
                               0.6f * oceanV.y + 0.6f * (u[4] - 0.5f), 0.1f + 0.18f * u[5],
                               1.5f + 2.5f * u[6], kBubble, inverseE);
        }
    }

    // 7. Bubbles under thick wake foam.
    if (foamGainC > 0.01f && c > 0.3f && open) {
        const int32_t count =
            random.Count(fminf(3.0f, fmaxf(0.0f, (c - 0.3f) * foamGainC * 0.35f)));
        for (int32_t k = 0; k < count; ++k) {
            float u[8];
            for (float& value : u) {
                value = random.Next();
            }
            AppendWakeParticle(
                capacity, counter, particles, px + 1.6f * (u[0] - 0.5f) * h,
                py + 1.6f * (u[1] - 0.5f) * h, surface - (0.03f + 0.22f * u[2] * u[3]),
                0.6f * oceanV.x + 0.3f * (u[4] - 0.5f), 0.6f * oceanV.y + 0.3f * (u[5] - 0.5f),
                0.02f + 0.06f * u[6], 2.0f + 4.0f * u[7], kBubble, inverseE);
        }
    }
}

__global__ void kEmitPropWW(WakePropsM propellers, int32_t n, float h, float ox, float oy,
                            float oceanLevel, float inverseE, float frameStep, uint32_t seed,
                            float cosHeading, float sinHeading, float speed, float /*hullLength*/,
                            float bubbleRate, float foamRate, float foamLife, OceanGPUView view,
                            const float* height, const float* openWater, int32_t capacity,
                            int32_t* counter, WhitewaterParticle* particles) {
    const int32_t b = int32_t(blockIdx.x);
    if (b >= propellers.count || b > 3 || propellers.z[b] > 0.3f) {
        return;
    }
    const WakeGrid g{n, h, ox, oy};
    const uint32_t t = threadIdx.x;
    const float R = fmaxf(0.15f, propellers.radius[b]);
    const float propX = propellers.x[b];
    const float propY = propellers.y[b];
    const float propZ = propellers.z[b];
    WakeRandom random((t * 73856093u) ^ (uint32_t(b + 1) * 19349663u) ^ (seed * 0x9E3779B1u));

    // 2. Bubbles in the propeller disc, streaming back.
    const int32_t bubbles = int32_t(ceilf(bubbleRate));
    for (int32_t k = int32_t(t); k < bubbles; k += int32_t(kWakePropellerThreads)) {
        if (float(k) + random.Next() > bubbleRate) {
            continue;
        }
        const float theta = 2.0f * 3.14159265f * random.Next();
        const float rr = R * sqrtf(random.Next());
        const float d = R * (0.2f + 2.5f * random.Next());
        const float x = propX - d * cosHeading - rr * cosf(theta) * sinHeading;
        const float y = propY - d * sinHeading + rr * cosf(theta) * cosHeading;
        const float surface =
            OceanViewHeight(view, x, y) + oceanLevel + WakeHeightAt(height, g, x, y);
        const float z = fminf(propZ + oceanLevel + rr * sinf(theta), surface - 0.05f);
        const float back = (0.15f + 0.35f * random.Next()) * speed;
        const float vx = 0.6f * R * sinf(theta) * sinHeading - back * cosHeading;
        const float vy = -0.6f * R * sinf(theta) * cosHeading - back * sinHeading;
        const float vz = 0.12f + 0.4f * random.Next();
        const float life = fminf(60.0f, 0.5f + 1.15f * fmaxf(0.05f, surface - z) / vz +
                                            (0.25f + 0.45f * random.Next()) * foamLife);
        AppendWakeParticle(capacity, counter, particles, x, y, z, vx, vy, vz, life, kBubble,
                           inverseE);
    }

    // 3. Foam on the surface behind the propeller.
    const int32_t foams = int32_t(ceilf(foamRate));
    for (int32_t k = int32_t(t); k < foams; k += int32_t(kWakePropellerThreads)) {
        if (float(k) + random.Next() > foamRate) {
            continue;
        }
        const float d = R * (1.0f + 8.0f * random.Next());
        const float halfWidth = 0.9f * R + 0.025f * d;
        const float l = halfWidth * (2.0f * random.Next() - 1.0f);
        float x = propX - d * cosHeading - l * sinHeading;
        float y = propY - d * sinHeading + l * cosHeading;
        const float eta = OceanViewHeight(view, x, y);
        const OceanVelocity oceanV = OceanViewVelocity(view, x, y);
        const float surface = eta + oceanLevel + WakeHeightAt(height, g, x, y);
        if (UnderHullAt(g, openWater, x, y)) {
            continue;
        }
        const float vx = oceanV.x + 0.8f * (random.Next() - 0.5f) - 0.1f * cosHeading * speed;
        const float vy = oceanV.y + 0.8f * (random.Next() - 0.5f) - 0.1f * sinHeading * speed;
        const float tau = random.Next() * frameStep;
        x += tau * vx;
        y += tau * vy;
        const float life = fmaxf(1.0f, (0.4f + 0.7f * random.Next()) * foamLife);
        AppendWakeParticle(capacity, counter, particles, x, y, surface + 0.03f, vx, vy, oceanV.z,
                           life, kFoam, inverseE);
    }
}

// ---------------------------------------------------------------------------
// Host side.

namespace {

template <class T>
bool AllocateField(T*& field, size_t count) {
    field = nullptr;
    if (cudaMalloc(reinterpret_cast<void**>(&field), count * sizeof(T)) != cudaSuccess) {
        field = nullptr;
        return false;
    }
    return true;
}

template <class T>
void FreeField(T*& field) {
    if (field != nullptr) {
        cudaFree(field);
    }
    field = nullptr;
}

// Every grid field in a fixed order, for allocation and release.
template <class Visit>
void ForEachGridField(WakeDeviceState& d, Visit visit) {
    visit(d.height);
    visit(d.heightPrev);
    visit(d.heightScratch);
    visit(d.openWater);
    visit(d.hullImmersionPrev);
    visit(d.hullImmersion);
    visit(d.waveSource);
    visit(d.foam);
    visit(d.foamScratch);
    visit(d.foamSource);
    visit(d.hullFoamSource);
    visit(d.spraySource);
    visit(d.hullMask);
    visit(d.hullDepthOut);
    visit(d.hullVelocity);
    visit(d.lowestZ);
    visit(d.highestZ);
    visit(d.hitCount);
    visit(d.sumVx);
    visit(d.sumVy);
    visit(d.surfaceZ);
    visit(d.crossings);
}

bool CopyField(float* destination, const float* source, size_t cells, cudaStream_t stream) {
    return cudaMemcpyAsync(destination, source, cells * sizeof(float), cudaMemcpyDeviceToDevice,
                           stream) == cudaSuccess;
}

bool Download(std::vector<float>& staging, const float* field, size_t cells, cudaStream_t stream) {
    staging.resize(cells);
    return cudaMemcpyAsync(staging.data(), field, cells * sizeof(float), cudaMemcpyDeviceToHost,
                           stream) == cudaSuccess;
}

// Makes the triangle buffer hold the substep's triangles, moved back by
// their velocity over `rewind` seconds. False when it cannot be grown.
bool UploadTriangles(WakeDeviceState& d, const std::vector<ColliderTri>& triangles, float rewind,
                     std::vector<ColliderTri>& moved) {
    if (triangles.empty()) {
        return true;
    }
    if (d.triangles == nullptr || d.triangleCapacity < triangles.size()) {
        FreeField(d.triangles);
        d.triangleCapacity = 0;
        const uint64_t want = uint64_t(triangles.size()) * 2;
        if (!AllocateField(d.triangles, size_t(want))) {
            return false;
        }
        d.triangleCapacity = want;
    }
    moved = triangles;
    if (rewind > 0.0f) {
        for (ColliderTri& t : moved) {
            const Vec3 back = t.velocity * rewind;
            t.a -= back;
            t.b -= back;
            t.c -= back;
        }
    }
    return cudaMemcpyAsync(d.triangles, moved.data(), moved.size() * sizeof(ColliderTri),
                           cudaMemcpyHostToDevice, d.stream) == cudaSuccess;
}

}  // namespace

bool WakeDeviceAvailable() {
    int count = 0;
    return cudaGetDeviceCount(&count) == cudaSuccess && count >= 1;
}

bool SetUpWakeDevice(WakeDeviceState& d, int32_t n, int32_t whitewaterCapacity) {
    if (cudaStreamCreate(&d.stream) != cudaSuccess) {
        d.stream = nullptr;
        return false;
    }
    d.n = n;
    const size_t cells = size_t(n) * size_t(n);
    bool ok = true;
    ForEachGridField(d, [&](auto*& field) { ok = ok && AllocateField(field, cells); });
    ok = ok && AllocateField(d.counter, 1);
    for (float* field : {d.height, d.heightPrev, d.heightScratch, d.hullImmersionPrev,
                         d.hullImmersion, d.foam, d.foamScratch}) {
        ok = ok && cudaMemsetAsync(field, 0, cells * sizeof(float), d.stream) == cudaSuccess;
    }
    if (!ok) {
        ReleaseWakeDevice(d);
        return false;
    }
    const int32_t capacity = std::max(std::min(whitewaterCapacity, kMaxWakeWhitewaterCapacity),
                                      kMinWakeWhitewaterCapacity);
    d.capacity = AllocateField(d.particles, size_t(capacity)) ? capacity : 0;
    d.count = 0;
    d.time = 0.0f;
    d.stagingHeight.assign(cells, 0.0f);
    d.stagingFoam.assign(cells, 0.0f);
    d.stagingHullMask.assign(cells, 0.0f);
    d.stagingHullDepth.assign(cells, 0.0f);
    return true;
}

void ReleaseWakeDevice(WakeDeviceState& d) {
    if (d.stream != nullptr) {
        cudaStreamSynchronize(d.stream);
    }
    ForEachGridField(d, [](auto*& field) { FreeField(field); });
    FreeField(d.triangles);
    d.triangleCapacity = 0;
    FreeField(d.particles);
    FreeField(d.counter);
    d.capacity = 0;
    d.count = 0;
    d.time = 0.0f;
    d.n = 0;
    if (d.stream != nullptr) {
        cudaStreamDestroy(d.stream);
    }
    d.stream = nullptr;
}

bool ReplaceWakeParticles(WakeDeviceState& d, const std::vector<WhitewaterParticle>& kept) {
    const size_t count = std::min(kept.size(), size_t(d.capacity));
    if (count > 0 && cudaMemcpyAsync(d.particles, kept.data(), count * sizeof(WhitewaterParticle),
                                     cudaMemcpyHostToDevice, d.stream) != cudaSuccess) {
        return false;
    }
    d.count = int32_t(count);
    return cudaStreamSynchronize(d.stream) == cudaSuccess;
}

bool RunWakeDeviceStep(WakeDeviceState& d, const WakeDeviceStepInputs& in) {
    const WakeStepPlan& plan = *in.plan;
    const OceanWakeSettings& settings = *in.settings;
    const WakeHullShape& hull = plan.hull;
    const int32_t n = d.n;
    const size_t cells = size_t(n) * size_t(n);
    const float h = in.cellSize;
    const float ox = in.originX;
    const float oy = in.originY;
    const dim3 grid = WakeCellGrid(n);
    const dim3 block = WakeCellBlock();
    cudaStream_t stream = d.stream;
    const OceanGPUView view = in.view;
    const float E = plan.unitsPerSceneUnit;
    const float inverseE = 1.0f / E;
    const float s = plan.boatScale;

    // 1. Scroll the fields that carry over with the grid.
    if (in.scrollX != 0 || in.scrollY != 0) {
        // A shift of n or more clears the fields; keep the kernel's
        // arithmetic small for a boat that jumped far.
        const int32_t dx = std::max(-n, std::min(n, in.scrollX));
        const int32_t dy = std::max(-n, std::min(n, in.scrollY));
        DF_LAUNCH(kShiftWakeFields, grid, block, 0, stream)
        (n, dx, dy, d.height, d.heightScratch, d.heightPrev, d.openWater, d.hullImmersionPrev,
         d.hullImmersion, d.foam, d.foamScratch);
        CopyField(d.height, d.heightScratch, cells, stream);
        CopyField(d.heightPrev, d.openWater, cells, stream);
        CopyField(d.hullImmersionPrev, d.hullImmersion, cells, stream);
        CopyField(d.foam, d.foamScratch, cells, stream);
    }

    // 3. Wind drift of the spray.
    const float windRadians = settings.windDirection * 0.017453292f;
    const float windX = cosf(windRadians) * settings.windSpeed / std::sqrt(s);
    const float windY = sinf(windRadians) * settings.windSpeed / std::sqrt(s);
    const bool whitewater = settings.whitewaterOn;

    // 4. The substeps.
    std::vector<ColliderTri> moved;
    const int32_t triangleCount = int32_t(plan.triangles.size());
    const float dt = plan.substepDt;
    for (int32_t step = 0; step < plan.substeps; ++step) {
        d.time += dt;
        const float rewind = float(plan.substeps - step - 1) * dt;
        if (!UploadTriangles(d, plan.triangles, rewind, moved)) {
            return false;
        }
        DF_LAUNCH(kClearHullRaster, WakeItemGrid(int64_t(cells)), WakeItemBlock(), 0, stream)
        (int32_t(cells), d.lowestZ, d.highestZ, d.hitCount, d.sumVx, d.sumVy, d.crossings);
        DF_LAUNCH(kComputeSurfZ, grid, block, 0, stream)(n, h, ox, oy, view, d.height, d.surfaceZ);
        if (triangleCount > 0) {
            DF_LAUNCH(kRasterizeHullTris, WakeItemGrid(triangleCount), WakeItemBlock(), 0, stream)
            (n, h, 1.0f / h, ox, oy, triangleCount, d.triangles, d.surfaceZ, d.lowestZ, d.highestZ,
             d.hitCount, d.sumVx, d.sumVy, d.crossings);
        }
        DF_LAUNCH(kFinalizeHullGrid, grid, block, 0, stream)
        (n, h, ox, oy, view, d.height, d.lowestZ, d.highestZ, d.hitCount, d.sumVx, d.sumVy,
         d.surfaceZ, d.crossings, d.hullImmersion, d.openWater, d.hullMask, d.hullDepthOut,
         d.hullVelocity);
        if (step == 0 && in.seedImmersion) {
            CopyField(d.hullImmersionPrev, d.hullImmersion, cells, stream);
        }

        // The boat and its propellers where they were at this substep.
        const float backX = hull.cos * hull.speed * rewind;
        const float backY = hull.sin * hull.speed * rewind;
        const float boatX = plan.boatX - backX;
        const float boatY = plan.boatY - backY;
        WakePropsM props = plan.propellers;
        for (int32_t k = 0; k < 4; ++k) {
            props.x[k] -= backX;
            props.y[k] -= backY;
        }

        DF_LAUNCH(kComputeHullWaveSource, grid, block, 0, stream)
        (n, h, ox, oy, dt, d.time, settings.waveStrength, settings.sourceTerm,
         settings.propellerWash, boatX, boatY, hull.cos, hull.sin, hull.speed, hull.stern,
         hull.length, hull.centreOffset, hull.halfWidth, props, d.hullImmersionPrev,
         d.hullImmersion, d.openWater, d.hullVelocity, d.waveSource, d.foamSource, d.hullFoamSource,
         d.spraySource);
        DF_LAUNCH(kBlurField3x3, grid, block, 0, stream)(n, d.waveSource, d.foamScratch);
        DF_LAUNCH(kBlurField3x3, grid, block, 0, stream)(n, d.foamScratch, d.waveSource);
        DF_LAUNCH(kStepIWave, grid, block, 0, stream)
        (n, h, ox, oy, dt, d.time, plan.waveSpeed, settings.dampingTerm, settings.viscosity, boatX,
         boatY, hull.cos, hull.sin, hull.speed, plan.strengthSaturation, hull.stern, hull.length,
         hull.centreOffset, hull.halfWidth, d.height, d.heightPrev, d.openWater, d.waveSource,
         d.heightScratch);
        DF_LAUNCH(kSmoothWakeHeight, grid, block, 0, stream)
        (n, d.heightScratch, d.openWater, d.waveSource);
        CopyField(d.heightScratch, d.waveSource, cells, stream);
        // heightPrev <- height <- heightScratch <- old heightPrev.
        float* oldPrev = d.heightPrev;
        d.heightPrev = d.height;
        d.height = d.heightScratch;
        d.heightScratch = oldPrev;
        std::swap(d.hullImmersionPrev, d.hullImmersion);

        DF_LAUNCH(kStepOceanFoam, grid, block, 0, stream)
        (n, h, ox, oy, dt, d.time, settings.foamStrength, settings.foamGainB, settings.foamLife,
         settings.foamTerm, plan.speedFactor, hull.cos, hull.sin, plan.scaleFactor,
         plan.displacementFactor, view, d.height, d.openWater, d.foamSource, d.hullFoamSource,
         d.foam, d.foamScratch);
        std::swap(d.foam, d.foamScratch);

        if (whitewater && d.count > 0) {
            DF_LAUNCH(kAdvectOceanWakeWW, WakeItemGrid(d.count), WakeItemBlock(), 0, stream)
            (d.count, d.particles, n, h, ox, oy, in.size, plan.oceanLevel, E, inverseE, dt, d.time,
             windX, windY, view, d.height, d.openWater);
        }
    }

    // 5. Emission, once per frame.
    if (whitewater && d.capacity > 0) {
        const float W = std::min(plan.frameStep / 0.04f, 8.0f);
        int32_t counter = d.count;
        if (cudaMemcpyAsync(d.counter, &counter, sizeof counter, cudaMemcpyHostToDevice, stream) ==
            cudaSuccess) {
            DF_LAUNCH(kEmitOceanWakeWW, grid, block, 0, stream)
            (n, h, ox, oy, plan.oceanLevel, inverseE, plan.frameStep, in.seed,
             settings.sprayRate * W, settings.sprayHeight, settings.foamGainA * W,
             settings.foamGainB * W, settings.foamGainC * W, settings.foamLife, view, d.height,
             d.openWater, d.foam, d.foamSource, d.hullFoamSource, d.spraySource, d.hullVelocity,
             d.capacity, d.counter, d.particles);
            if (plan.propellers.count > 0 && hull.speed > 0.5f) {
                const float p = std::min(std::max((hull.speed - 0.5f) / 5.0f, 0.0f), 1.0f);
                DF_LAUNCH(kEmitPropWW, dim3(unsigned(plan.propellers.count)),
                          dim3(kWakePropellerThreads), 0, stream)
                (plan.propellers, n, h, ox, oy, plan.oceanLevel, inverseE, plan.frameStep,
                 in.seed ^ 0x9E3779B9u, hull.cos, hull.sin, hull.speed, hull.length,
                 std::min(W * settings.foamGainC * 180.0f * p, 4000.0f),
                 std::min(W * settings.foamGainA * 30.0f * p, 2000.0f), settings.foamLife, view,
                 d.height, d.openWater, d.capacity, d.counter, d.particles);
            }
            if (cudaMemcpyAsync(&counter, d.counter, sizeof counter, cudaMemcpyDeviceToHost,
                                stream) == cudaSuccess &&
                cudaStreamSynchronize(stream) == cudaSuccess) {
                d.count = std::max(0, std::min(counter, d.capacity));
            }
        }
    }

    // 6. The final height with the propeller wash on the foam.
    const float washAmplitude = std::tanh(0.17f * settings.propellerWash) * 0.07f *
                                (0.75f * plan.displacementFactor + 0.25f);
    DF_LAUNCH(kComposeWakeHeight, grid, block, 0, stream)
    (n, h, ox, oy, d.time, plan.boatX, plan.boatY, hull.cos, hull.sin, hull.stern, hull.length,
     washAmplitude, d.height, d.foam, d.openWater, d.waveSource);

    // 7. Results to the host.
    Download(d.stagingHeight, d.waveSource, cells, stream);
    Download(d.stagingFoam, d.foam, cells, stream);
    Download(d.stagingHullMask, d.hullMask, cells, stream);
    Download(d.stagingHullDepth, d.hullDepthOut, cells, stream);
    if (whitewater && d.count > 0) {
        d.hostParticles.resize(size_t(d.count));
        if (cudaMemcpyAsync(d.hostParticles.data(), d.particles,
                            size_t(d.count) * sizeof(WhitewaterParticle), cudaMemcpyDeviceToHost,
                            stream) != cudaSuccess) {
            d.hostParticles.clear();
        }
    } else {
        d.hostParticles.clear();
    }
    cudaStreamSynchronize(stream);
    return true;
}

}  // namespace df
