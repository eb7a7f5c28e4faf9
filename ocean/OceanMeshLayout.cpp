/*
 * Turns segment and ring settings into mesh counts, places the vertices on the plane and measures
 * how far apart neighbours are. The counts come first, because LayOutOceanMesh sizes the arrays
 * from them and uses N to tell grid indices from ring indices. A boat zone can then become a
 * radial map that moves plane positions in place. ComputeOceanSpacing reads those positions, so it
 * has to run after the last move for the spacing to match. Ring vertices and the grid's boundary
 * loop share one numbering, which is what joins the first ring to the grid.
 */
#include "ocean/OceanMeshLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace df {

namespace {
// Larger products are refused before any rounding to an integer.
constexpr double kLargestCount = 1e9;
}  // namespace

// Writes out only on success, so after false the caller still holds its earlier counts.
bool ComputeOceanMeshCounts(int32_t angularSegments, int32_t radialRings, float detail,
                            OceanMeshCounts& out) {
    const double segments = double(angularSegments) * double(detail);
    const double rings = double(radialRings) * 0.4 * double(detail);
    // This test must precede the rounding below, since llround gives no usable result for NaN,
    // infinity or values beyond its range.
    if (!std::isfinite(segments) || !std::isfinite(rings) || std::fabs(segments) > kLargestCount ||
        std::fabs(rings) > kLargestCount) {
        return false;
    }
    // Halving and doubling in integers forces N even: 101 segments at detail 0.5 give 50.5, which
    // rounds to 51 and becomes 50. Zero and negative products end up at the minimum of 8.
    const int64_t n = std::max<int64_t>(2 * (std::llround(segments) / 2), 8);
    const int64_t j = std::max<int64_t>(std::llround(rings), 4);
    const int64_t vertices = (n + 1) * (n + 1) + 4 * n * j;
    const int64_t faces = 2 * (n * n + 4 * n * j);
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    if (vertices > limit || faces > limit) {
        return false;
    }
    out.n = int32_t(n);
    out.j = int32_t(j);
    out.vertices = vertices;
    out.faces = faces;
    return true;
}

// Index 0 gives -D and index n gives D, and with n even the middle index gives exactly 0. n must
// not be zero.
float OceanGridCoordinate(int32_t i, int32_t n, float detailHalfSize) {
    return (2.0f * float(i) / float(n) - 1.0f) * detailHalfSize;
}

// The sum of j steps rises with b, so halving the interval closes in on the factor. With step 1, j
// 4 and span 15 the result is about 2, since 1 + 2 + 4 + 8 = 15.
double OceanRingGrowth(double step, double span, int32_t j) {
    // The margin keeps the search away from b = 1, where the formula below would divide zero by
    // zero. The negated form also sends a NaN span here.
    if (!(span > double(j) * step * 1.001)) {
        return 1.0;
    }
    auto sum = [step, j](double b) { return step * (std::pow(b, double(j)) - 1.0) / (b - 1.0); };
    double low = 1.0;
    double high = 2.5;
    double mid = 0.5 * (low + high);
    for (int i = 0; i < 28; ++i) {
        mid = 0.5 * (low + high);
        if (sum(mid) < span) {
            low = mid;
        } else {
            high = mid;
        }
    }
    // If even 2.5 cannot fill the span, this settles next to 2.5 and the caller's last ring takes
    // up the remaining distance.
    return 0.5 * (low + high);
}

// Example: D = 100, n = 8, j = 4 and an outer half-size of 475 give a grid step of 25 and a span
// of 375, so b is about 2 and the rings lie near 125, 175, 275 and exactly at 475.
std::vector<float> OceanRingHalfSizes(float detailHalfSize, float outerHalfSize, int32_t n,
                                      int32_t j) {
    std::vector<float> radii(size_t(std::max(j, 0)));
    if (j <= 0) {
        return radii;
    }
    const double d = detailHalfSize;
    const double outer = outerHalfSize;
    const double gridStep =
        std::max(d - double(OceanGridCoordinate(n - 1, n, detailHalfSize)), 1.0);
    // Raising the span to at least j grid steps makes OceanRingGrowth return 1 when the room is
    // too narrow.
    const double span = std::max(double(j) * gridStep, outer - d);
    const double b = OceanRingGrowth(gridStep, span, j);
    // Even steps when the rings do not grow: steps of the grid spacing would
    // overshoot R_o when R_o - D is narrower than J of them, folding the
    // last ring back inside the others.
    double step = b == 1.0 ? (outer - d) / double(j) : gridStep;
    double m = d;
    for (int32_t l = 0; l < j; ++l) {
        if (l == j - 1) {
            // The last ring is set directly, so neither rounding nor the limited growth factor can
            // move the outer edge.
            m = outer;
        } else {
            m += step;
            step *= b;
        }
        radii[size_t(l)] = float(m);
    }
    return radii;
}

// Each side starts at its own corner and stops one vertex short of the next, so no corner appears
// twice. With n = 8, s = 10 is on side 1 with o = -0.5, giving (m, -0.5 m).
void OceanRingVertex(int32_t s, int32_t n, float m, float& x, float& y) {
    const int32_t side = s / n;
    const float o = 2.0f * float(s % n) / float(n) - 1.0f;
    float px = 0.0f;
    float py = 0.0f;
    switch (side) {
        case 0:
            px = o, py = -1.0f;
            break;
        case 1:
            px = 1.0f, py = o;
            break;
        case 2:
            px = -o, py = 1.0f;
            break;
        default:
            px = -1.0f, py = -o;
            break;
    }
    x = px * m;
    y = py * m;
}

// Must walk in step with OceanRingVertex, or the faces between grid and first ring would twist.
// With n = 8, s = 10 gives 8 + 9 x 2 = 26, which is row 2, column 8, at (D, -0.5 D).
int64_t OceanBoundaryVertex(int32_t s, int32_t n) {
    const int64_t k = int64_t(n) + 1;
    const int64_t i = s % n;
    switch (s / n) {
        case 0:
            return i;
        case 1:
            return n + k * i;
        case 2:
            return k * n + n - i;
        default:
            return k * n - k * i;
    }
}

// Spacing is only sized here; ComputeOceanSpacing fills it. The ring radii stay as laid out even
// when RelaxOceanVertices later moves the plane positions.
void LayOutOceanMesh(const OceanMeshCounts& counts, float detailHalfSize, float outerHalfSize,
                     OceanMeshLayout& layout, const OceanChunkOptions& options) {
    const int32_t n = counts.n;
    const int64_t k = int64_t(n) + 1;
    const size_t total = size_t(counts.vertices);
    layout.counts = counts;
    layout.detailHalfSize = detailHalfSize;
    layout.ringHalfSizes = OceanRingHalfSizes(detailHalfSize, outerHalfSize, n, counts.j);
    layout.planeX.resize(total);
    layout.planeY.resize(total);
    layout.ringRadius.resize(total);
    layout.spacing.resize(total);
    std::vector<float> coordinates(static_cast<size_t>(k));
    for (int32_t i = 0; i <= n; ++i) {
        coordinates[size_t(i)] = OceanGridCoordinate(i, n, detailHalfSize);
    }
    const int64_t gridCount = k * k;
    ParallelOceanChunks(
        counts.vertices,
        [&](int64_t first, int64_t end) {
            for (int64_t v = first; v < end; ++v) {
                float x = 0.0f;
                float y = 0.0f;
                float radius = 0.0f;
                if (v < gridCount) {
                    x = coordinates[size_t(v % k)];
                    y = coordinates[size_t(v / k)];
                    radius = std::max(std::fabs(x), std::fabs(y));
                } else {
                    // With n = 8 the grid holds 81 vertices and a ring 32, so v = 123 leaves 42:
                    // ring index 1, position 10.
                    const int64_t ringIndex = (v - gridCount) / (4 * int64_t(n));
                    const int32_t s = int32_t((v - gridCount) % (4 * int64_t(n)));
                    radius = layout.ringHalfSizes[size_t(ringIndex)];
                    OceanRingVertex(s, n, radius, x, y);
                }
                layout.planeX[size_t(v)] = x;
                layout.planeY[size_t(v)] = y;
                layout.ringRadius[size_t(v)] = radius;
            }
        },
        options);
}

namespace {

// The loop index of a grid boundary vertex (q, r), or -1 inside the grid.
int64_t BoundaryLoopIndex(int64_t q, int64_t r, int64_t n) {
    // Inverse of OceanBoundaryVertex. The uneven bounds in these four tests give each corner to
    // the side that starts there; for example (n, 0) fails this test and becomes n.
    if (r == 0 && q < n) {
        return q;
    }
    if (q == n && r < n) {
        return n + r;
    }
    if (r == n && q >= 1) {
        return 2 * n + (n - q);
    }
    if (q == 0 && r >= 1) {
        return 3 * n + (n - r);
    }
    return -1;
}

}  // namespace

// Chunks read the shared positions and write only their own spacing entries, so their order does
// not matter. Positions must not change while they run.
bool ComputeOceanSpacing(OceanMeshLayout& layout, const OceanChunkOptions& options) {
    const int64_t n = layout.counts.n;
    const int64_t j = layout.counts.j;
    const int64_t k = n + 1;
    const int64_t gridCount = k * k;
    const int64_t ringSize = 4 * n;
    const float* px = layout.planeX.data();
    const float* py = layout.planeY.data();
    float* spacing = layout.spacing.data();
    return ParallelOceanChunks(
        layout.counts.vertices,
        [=](int64_t first, int64_t end) {
            for (int64_t v = first; v < end; ++v) {
                float sum = 0.0f;
                int count = 0;
                auto edge = [&](int64_t other) {
                    sum += std::hypot(px[other] - px[v], py[other] - py[v]);
                    ++count;
                };
                if (v < gridCount) {
                    const int64_t q = v % k;
                    const int64_t r = v / k;
                    if (q > 0)
                        edge(v - 1);
                    if (q < n)
                        edge(v + 1);
                    if (r > 0)
                        edge(v - k);
                    if (r < n)
                        edge(v + k);
                    const int64_t loop = BoundaryLoopIndex(q, r, n);
                    // A boundary vertex also has an edge out to the first ring. Leaving it out
                    // would make its spacing disagree with the ring vertex at the other end.
                    if (loop >= 0 && j > 0)
                        edge(gridCount + loop);
                } else {
                    const int64_t l = (v - gridCount) / ringSize;
                    const int64_t s = (v - gridCount) % ringSize;
                    const int64_t start = gridCount + l * ringSize;
                    edge(start + (s + 1) % ringSize);
                    // Adding ringSize before subtracting 1 keeps the remainder non-negative, so
                    // vertex 0 wraps to the last one of its ring.
                    edge(start + (s + ringSize - 1) % ringSize);
                    edge(l == 0 ? OceanBoundaryVertex(int32_t(s), int32_t(n)) : v - ringSize);
                    if (l + 1 < j)
                        edge(v + ringSize);
                }
                spacing[v] = count > 0 ? sum / float(count) : 0.0f;
            }
        },
        options);
}

// Example: near radius 20, radius 100 and detail ratio 0.5 give r0 = 0.2, s = 0.5, r = 0.4, u =
// 0.55 and a slope of about 1.79. What lay at 0.4 of the radius is drawn in to 0.2, the near
// radius.
bool MakeOceanRelaxMap(const OceanBoatZone& zone, OceanRelaxMap& map) {
    if (!(zone.radius > 1e-6f)) {
        return false;
    }
    const float r0 = zone.nearRadius / zone.radius;
    const float s = std::min(std::max({r0 / 0.4f, zone.detailRatio, 1.0f / 3.0f}), 1.0f);
    if (!(s < 0.999f)) {
        return false;
    }
    const float r = r0 / s;
    const float u = std::min(r + 0.15f, 0.85f);
    const float d = u - r;
    // Solves g(1) = 1 for the middle slope. Each eased piece contributes half its slope change
    // times its width, hence the factors of 0.5; changing ease in OceanRelaxRadius requires
    // deriving this again.
    const float slope = (1.0f - r * s - 0.5f * s * d - 0.5f * (1.0f - u)) / (0.5f * (1.0f - u + d));
    map.r = r;
    map.s = s;
    map.u = u;
    map.d = d;
    map.slope = slope;
    map.gU = 0.5f * (slope - s) * d + s * (r + d);
    return true;
}

float OceanRelaxRadius(const OceanRelaxMap& m, float f) {
    // Its derivative is a smoothstep and its value at 1 is 0.5, so slopes as well as values meet
    // at r and u. The slope reaches 1 at the rim, where the unmoved vertices begin.
    auto ease = [](float t) { return t * t * t - 0.5f * t * t * t * t; };
    if (f <= m.r) {
        return m.s * f;
    }
    if (f <= m.u) {
        const float t = (f - m.r) / m.d;
        return m.s * f + ease(t) * (m.slope - m.s) * m.d;
    }
    const float t = (f - m.u) / (1.0f - m.u);
    return (f - m.u) * m.slope + m.gU + ease(t) * (1.0f - m.slope) * (1.0f - m.u);
}

// Works in place on the current positions, so repeated calls add up and each later zone sees the
// result of the earlier ones.
void RelaxOceanVertices(float* planeX, float* planeY, const OceanBoatZone& zone,
                        const OceanRelaxMap& map, int64_t first, int64_t end) {
    for (int64_t v = first; v < end; ++v) {
        const float dx = planeX[v] - zone.offsetX;
        const float dy = planeY[v] - zone.offsetY;
        const float c = std::sqrt(dx * dx + dy * dy);
        // Skips the centre, where the division by c would fail, and everything at or beyond the
        // rim.
        if (!(c >= 1e-9f && c < zone.radius)) {
            continue;
        }
        const float scale = zone.radius * OceanRelaxRadius(map, c / zone.radius) / c;
        planeX[v] = zone.offsetX + dx * scale;
        planeY[v] = zone.offsetY + dy * scale;
    }
}

}  // namespace df
