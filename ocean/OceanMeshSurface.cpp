/*
 * Computes the final position, foam colour and UV of each vertex in a range. The spectrum is
 * sampled at the vertex's undisturbed world point, giving its displacement and the basis for crest
 * foam. Wakes are then sampled at the displaced point, where they raise the water, add ripples and
 * foam, or press it down under a hull. Spacing from the layout steers how strongly both foam and
 * wakes are softened, so plane positions, ring radii and spacing must be filled beforehand. Chunks
 * share the inputs and write only their own vertices.
 */
#include "ocean/OceanMeshSurface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/LatticeCoordinate.h"

namespace df {

namespace {

// Expects a in 0..1 and leaves that range outside it (2 gives -4), so callers clamp first.
float Smoothstep(float a) {
    return a * a * (3.0f - 2.0f * a);
}

float Clamp01(float v) {
    return std::min(std::max(v, 0.0f), 1.0f);
}

// One boat's wake at a point, softened over a radius that follows the mesh
// spacing so coarse vertices do not alias the wake grid.
struct WakeValues {
    float height = 0.0f;
    float foam = 0.0f;
    float hullMask = 0.0f;
    float hullDepth = 0.0f;
};

// Both weight sets sum to 1 (0.56 + 4 x 0.11 and 0.4 + 4 x 0.15), so a uniform wake keeps its
// strength. Hull mask and depth come from the centre sample alone, which keeps the hull outline
// from being blurred.
WakeValues SampleSoftWake(const WakeFrame& frame, float px, float py, float radius) {
    WakeValues w;
    SampleWakeFrame(frame, px, py, w.height, w.foam, w.hullMask, w.hullDepth);
    if (radius > 1.0f) {
        float heights = 0.0f;
        float foams = 0.0f;
        const float offsets[4][2] = {
            {radius, 0.0f}, {-radius, 0.0f}, {0.0f, radius}, {0.0f, -radius}};
        for (const auto& o : offsets) {
            float h = 0.0f, f = 0.0f, m = 0.0f, e = 0.0f;
            SampleWakeFrame(frame, px + o[0], py + o[1], h, f, m, e);
            heights += h;
            foams += f;
        }
        w.height = 0.56f * w.height + 0.11f * heights;
        w.foam = 0.4f * w.foam + 0.15f * foams;
    }
    return w;
}

// The floor of 0.25 keeps the divisions in OceanCrestFactor away from zero in calm settings. Wind
// speed 10 with amplitude 1 gives 0.8.
float SignificantHeight(const OceanSpectrumParams& p) {
    return std::max((p.windSpeed * 0.045f + 0.35f) * p.amplitude, 0.25f);
}

}  // namespace

float OceanValueNoise(float x, float y) {
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    // Lattice words wrap like the hash's arithmetic, so the right and upper
    // neighbours of the last int lattice point are still defined.
    const uint32_t ix = LatticeCoordinate(fx0);
    const uint32_t iy = LatticeCoordinate(fy0);
    const float fx = x - fx0;
    const float fy = y - fy0;
    // The value depends on the lattice point alone, so neighbouring cells agree on their shared
    // corners and the pattern is the same on every call.
    auto value = [](uint32_t i, uint32_t j) {
        uint32_t v = (i * 374761393u) ^ (j * 668265263u);
        v = (v ^ (v >> 13)) * 1274126177u;
        return float((v ^ (v >> 16)) & 0xFFFFu) / 65535.0f;
    };
    // Easing the fractions flattens the slope at cell borders, which hides creases that plain
    // linear blending would show.
    const float sx = Smoothstep(fx);
    const float sy = Smoothstep(fy);
    return (value(ix, iy) * (1.0f - sx) + value(ix + 1, iy) * sx) * (1.0f - sy) +
           (value(ix, iy + 1) * (1.0f - sx) + value(ix + 1, iy + 1) * sx) * sy;
}

float OceanCrestFactor(const OceanSample& q, float metresPerUnit, float h) {
    const float height = Clamp01((q.displacementZ * metresPerUnit - 0.22f * h) / (0.85f * h));
    const float slope =
        Clamp01((std::sqrt(std::max(1.0f - q.normalZ * q.normalZ, 0.0f)) - 0.07f) / 0.22f);
    return std::max((0.35f + 0.65f * slope) * height, q.foam);
}

float SampleCrestFoam(const OceanSurfaceInputs& in, const OceanCrestView& view, float x, float y,
                      float spacing, float fade, float h, const OceanSample* ready) {
    const float s = in.metresPerUnit;
    const float as = 1.0f / std::max(s, 1e-5f);
    auto factorAt = [&](float px, float py) {
        const float mx = view.a * px - view.b * py + view.c;
        const float my = view.b * px + view.a * py + view.d;
        return OceanCrestFactor(in.spectrum->SampleShape(mx, my, s), s, h);
    };
    // The ready sample saves one spectrum lookup. It is usable only with the identity view, as any
    // other view reads the spectrum at a different point.
    float e = ready != nullptr ? OceanCrestFactor(*ready, s, h) : factorAt(x, y);
    if (fade > 0.0f) {
        const float hs = 0.5f * spacing;
        // Averages the centre with four points half a spacing away, scales by 0.75 and moves
        // toward that by fade. Otherwise a coarse vertex could flicker as a narrow crest passes
        // over it.
        const float sum = e + factorAt(x + hs, y + hs) + factorAt(x - hs, y + hs) +
                          factorAt(x + hs, y - hs) + factorAt(x - hs, y - hs);
        e = e + (sum * 0.2f * 0.75f - e) * fade;
    }
    const float w = in.params.windDirection * 0.017453292f;
    const float cw = std::cos(w);
    const float sw = std::sin(w);
    // Looks back 2.8 and 6.5 metres against the windDirection angle, so a crest leaves weaker foam
    // on the side that angle points to. Taking the maximum means the trail never dims the crest
    // itself.
    const float f1 = factorAt(x - 2.8f * as * cw, y - 2.8f * as * sw) * 0.68f;
    const float f2 = factorAt(x - 6.5f * as * cw, y - 6.5f * as * sw) * 0.38f;
    const float trail = std::max(f1, f2) * (1.0f - 0.6f * fade);
    return std::max(trail, e);
}

// The range indexes the whole mesh, for the layout arrays and the output buffers alike, so the
// outputs must point at vertex 0 and hold three floats per vertex.
void EvaluateOceanChunk(const OceanSurfaceInputs& in, const OceanSurfaceOutputs& out, int64_t first,
                        int64_t end) {
    const OceanMeshLayout& layout = *in.layout;
    const float s = in.metresPerUnit;
    const float as = 1.0f / std::max(s, 1e-5f);
    const float d = in.detailHalfSize;
    const float h = SignificantHeight(in.params);
    // Maps -R_d..R_d to 0..1 once 0.5 is added; vertices further out get UVs beyond that range.
    const float uvScale = 1.0f / std::max(2.0f * in.detailRadius, 1.0f);
    bool anyWake = false;
    bool anyClip = false;
    for (const OceanMeshWake& wake : in.wakes) {
        anyWake = anyWake || wake.current != nullptr;
        anyClip = anyClip || wake.clip;
    }
    // A second view of the same ocean, rotated and shifted, hides the tiles'
    // repetition where the noise mask selects it.
    const OceanCrestView identity;
    // The squares of the first two numbers sum to 1, so the view turns the ocean without scaling
    // it. The shifts are in metres, converted by as.
    const OceanCrestView rotated{0.7986355f, 0.60181504f, 53.7f * as, -91.3f * as};
    for (int64_t v = first; v < end; ++v) {
        const float x = layout.planeX[size_t(v)];
        const float y = layout.planeY[size_t(v)];
        const float r = layout.ringRadius[size_t(v)];
        const float sp = layout.spacing[size_t(v)];
        const float spM = sp * s;
        const float wx = in.worldCentreX + x;
        const float wy = in.worldCentreY + y;
        const OceanSample q = in.spectrum->SampleShape(wx, wy, s);
        // Sideways motion falls linearly from full at the grid edge to 0.2 at the outer edge, 0.6
        // halfway. Height is not damped.
        const float damping =
            r <= d ? 1.0f
                   : std::max(1.0f - (r - d) / std::max(1.0f, in.outerHalfSize - d) * 0.8f, 0.2f);
        const float dx = damping * q.displacementX;
        const float dy = damping * q.displacementY;
        float z = q.displacementZ;
        float foam = 0.0f;

        if (in.crestFoam > 1e-4f) {
            const float mx = s * wx;
            const float my = s * wy;
            // Softening starts at a spacing of 1.5 metres and is complete at 7.5.
            const float fade = Clamp01((spM - 1.5f) / 6.0f);
            const float mask = 0.65f * OceanValueNoise(mx / 118.0f + 41.7f, my / 118.0f - 23.9f) +
                               0.35f * OceanValueNoise(mx / 47.0f - 13.1f, my / 47.0f + 7.3f);
            const float blend = Smoothstep(Clamp01((mask - 0.38f) / 0.24f));
            float g = 0.0f;
            // Where one view has practically no weight its several spectrum lookups are skipped;
            // both are evaluated only in the transition between mask values of about 0.38 and
            // 0.62.
            if (blend < 0.999f) {
                g = SampleCrestFoam(in, identity, wx, wy, sp, fade, h, &q) * (1.0f - blend);
            }
            if (blend > 0.001f) {
                g += SampleCrestFoam(in, rotated, wx, wy, sp, fade, h, nullptr) * blend;
            }
            const float n = 0.38f * OceanValueNoise(mx / 71.0f - 3.7f, my / 71.0f + 11.9f) +
                            0.62f * OceanValueNoise(mx / 263.0f + 17.3f, my / 263.0f - 5.1f);
            const float breakup = Clamp01((n - 0.28f) / 0.44f);
            // Scales the foam by 0.15 to 1.4, breaking it into patches without removing it
            // entirely.
            g *= 1.25f * Smoothstep(breakup) + 0.15f;
            if (g > 0.005f) {
                // Foam keeps full strength up to a spacing of 30 metres and drops to 0.2 at 50;
                // 42.5 metres gives 0.5.
                foam = std::min(1.0f, std::min(std::max((55.0f - spM) / 25.0f, 0.2f), 1.0f) * g *
                                          in.crestFoam * 1.25f);
            }
        }

        if (anyWake) {
            // Wakes are looked up where the vertex ends up, not where it started, so they line up
            // with the drawn surface.
            const float px = in.worldCentreX + x + dx;
            const float py = in.worldCentreY + y + dy;
            // Just under half the spacing, so neighbouring vertices' samples barely leave a gap. A
            // spacing of 10 gives 4.8.
            const float radius = std::min(120.0f, 0.48f * sp);
            float heightSum = 0.0f;
            float wakeFoam = 0.0f;
            float hull = 0.0f;
            float hullDepth = 0.0f;
            for (const OceanMeshWake& wake : in.wakes) {
                if (wake.current == nullptr) {
                    continue;
                }
                WakeValues w = SampleSoftWake(*wake.current, px, py, radius);
                if (wake.next != nullptr) {
                    const WakeValues n = SampleSoftWake(*wake.next, px, py, radius);
                    const float f = in.fraction;
                    w.height += (n.height - w.height) * f;
                    w.foam += (n.foam - w.foam) * f;
                    w.hullMask += (n.hullMask - w.hullMask) * f;
                    w.hullDepth += (n.hullDepth - w.hullDepth) * f;
                }
                // Heights of overlapping wakes add up while foam takes the strongest. The hull
                // depth is kept together with the mask that won, and wakes without clip cannot
                // win.
                heightSum += w.height;
                wakeFoam = std::max(wakeFoam, w.foam);
                if (wake.clip && w.hullMask > hull) {
                    hull = w.hullMask;
                    hullDepth = w.hullDepth;
                }
            }
            z += heightSum;
            const float mx = px * s;
            const float my = py * s;
            if (wakeFoam > 0.03f && hull < 0.25f) {
                const float p = in.phaseTime;
                auto ridge = [](float value) { return 1.0f - std::fabs(2.0f * value - 1.0f); };
                // The layers drift in opposite directions with phaseTime, so the ripples change
                // shape instead of sliding along. The sum stays within 0.775 either way, or about
                // 0.25 metres after scaling.
                const float bumps =
                    (ridge(OceanValueNoise(mx / 2.6f + 0.21f * p + 5.3f, my / 2.6f - 0.17f * p)) -
                     0.5f) +
                    0.55f * (ridge(OceanValueNoise(mx / 1.1f - 0.43f * p,
                                                   my / 1.1f + 0.38f * p + 9.1f)) -
                             0.5f);
                z += bumps * Smoothstep(std::min(1.4f * wakeFoam, 1.0f)) * 0.32f * as;
            }
            // Begins where the ripples above stop, at a mask of 0.25, and reaches full depth at
            // 0.75. The extra 0.1 metre lowers the water even where the hull depth is zero.
            if (anyClip && hull > 0.25f) {
                const float w = std::min(2.0f * (hull - 0.25f), 1.0f);
                z -= (0.1f * as + std::max(hullDepth, 0.0f)) * Smoothstep(w);
            }
            if (wakeFoam > 0.002f) {
                const float c0 = std::min(wakeFoam, 1.0f);
                const float noise = 0.4f * OceanValueNoise(mx / 2.3f - 9.4f, my / 2.3f + 1.3f) +
                                    0.6f * OceanValueNoise(mx / 6.5f + 3.1f, my / 6.5f - 7.7f);
                // Stronger wakes lower the noise threshold and so fill more gaps: it is 0.425 at
                // foam 0.5 and 0.2 at foam 1. Below the threshold the 0.3 share remains, so foam
                // 0.5 still gives 0.27 before the final curve.
                const float t = Clamp01((noise - (0.5f - 0.3f * c0 * c0)) / 0.22f);
                float c = std::min((0.7f * Smoothstep(t) + 0.3f) * wakeFoam * 1.8f, 1.0f);
                c = 0.45f * Smoothstep(c) + 0.55f * c;
                foam = std::min(std::max(foam, c), 1.0f);
            }
        }

        float* position = out.positions + 3 * v;
        // Output uses the centre in the ocean's space, whereas the sampling above used the world
        // centre; mixing them up would shift the waves against the mesh.
        position[0] = in.centreX + x + dx;
        position[1] = in.centreY + y + dy;
        position[2] = z;
        float* colour = out.colours + 3 * v;
        colour[0] = colour[1] = colour[2] = foam;
        float* uv = out.uvs + 3 * v;
        // Uses the position before wave displacement, so the texture moves with the water surface.
        uv[0] = x * uvScale + 0.5f;
        uv[1] = y * uvScale + 0.5f;
        uv[2] = 0.0f;
    }
}

}  // namespace df
