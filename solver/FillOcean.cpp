// Pre-filling an ocean-linked domain: a band of water a few cells deep under
// the sampled ocean surface, moving with the ocean's orbital velocity, kept
// out of the colliders (boat hulls) that float in it.

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>

#include "solver/AxisCrossings.h"
#include "solver/BinLists.h"
#include "solver/ClosestPoint.h"
#include "solver/FillRollback.h"
#include "solver/LiquidSolver.h"
#include "solver/OceanSurfaceSampler.h"
#include "solver/ProjectedCrossing.h"

namespace df {
namespace {

// The x-y probe offsets that keep rays off shared triangle edges, in cells.
constexpr double kProbeOffsetU = 1.137e-4;
// This differs from kProbeOffsetU, so the shift does not follow the 45 degree diagonal, where the
// shared edge of a square split into two triangles would lie.
constexpr double kProbeOffsetV = 2.719e-4;

// Corner components in the order (c, e, a) for a line along axis a.
Vec3 AlongAxis(const Vec3& p, int axis) {
    // The components are rotated, not swapped, so orientation is kept: axis 0 gives (y, z, x),
    // axis 1 gives (z, x, y) and axis 2 leaves the point as it is.
    const float components[3] = {p.x, p.y, p.z};
    return {components[(axis + 1) % 3], components[(axis + 2) % 3], components[axis]};
}

// The colliders on a 64 x 64 grid of x-y bins over their box grown by 0.55 dx.
class ColliderColumns {
public:
    static constexpr int32_t kBins = 64;

    // Takes two passes over the triangles, first for the box and then for the bins, since the bin
    // scale depends on the finished box. The vector is kept by reference and must outlive this
    // object.
    ColliderColumns(const std::vector<ColliderTri>& triangles, float dx)
        : triangles_(triangles), grow_(0.55f * dx) {
        // An inside-out box: the first finite corner replaces both ends, and a box still inside
        // out afterwards means that no triangle counted.
        lo_ = Vec3(INFINITY, INFINITY, INFINITY);
        hi_ = Vec3(-INFINITY, -INFINITY, -INFINITY);
        for (const ColliderTri& t : triangles) {
            if (!IsFinite(t.a) || !IsFinite(t.b) || !IsFinite(t.c)) {
                continue;
            }
            for (const Vec3& p : {t.a, t.b, t.c}) {
                lo_ = {std::min(lo_.x, p.x), std::min(lo_.y, p.y), std::min(lo_.z, p.z)};
                hi_ = {std::max(hi_.x, p.x), std::max(hi_.y, p.y), std::max(hi_.z, p.z)};
            }
        }
        if (!(lo_.x <= hi_.x)) {
            return;  // no finite triangle
        }
        // Growing the box lets a point up to 0.55 dx outside the outermost triangle still find it
        // through At.
        lo_ -= Vec3(grow_, grow_, grow_);
        hi_ += Vec3(grow_, grow_, grow_);
        // The floor of 1e-4 keeps the division finite for a box without width. A box 128 units
        // wide gives a scale of 0.5, so a point 10 units from lo_ falls in bin 5.
        scaleX_ = kBins / std::max(hi_.x - lo_.x, 1e-4f);
        scaleY_ = kBins / std::max(hi_.y - lo_.y, 1e-4f);
        bins_ =
            BuildBinLists(int64_t(kBins) * kBins, triangles.size(), [&](size_t index, auto&& add) {
                const ColliderTri& t = triangles[index];
                // Repeats the test of the first pass: skipped triangles are not covered by the
                // box, and a NaN must not reach the integer conversion in Clamp.
                if (!IsFinite(t.a) || !IsFinite(t.b) || !IsFinite(t.c)) {
                    return;
                }
                // A triangle goes into every bin that its grown x-y rectangle touches. A query
                // then needs to read one bin only, with no search of the neighbours.
                const int32_t x0 = BinX(std::min({t.a.x, t.b.x, t.c.x}) - grow_);
                const int32_t x1 = BinX(std::max({t.a.x, t.b.x, t.c.x}) + grow_);
                const int32_t y0 = BinY(std::min({t.a.y, t.b.y, t.c.y}) - grow_);
                const int32_t y1 = BinY(std::max({t.a.y, t.b.y, t.c.y}) + grow_);
                for (int32_t y = y0; y <= y1; ++y) {
                    for (int32_t x = x0; x <= x1; ++x) {
                        add(int64_t(x) + int64_t(kBins) * y);
                    }
                }
            });
    }

    // The triangles binned at (x, y); empty outside the box.
    std::span<const uint32_t> At(float x, float y) const {
        // The range test is negated so that a NaN coordinate gives an empty span as well.
        if (bins_.offsets.empty() || !(x >= lo_.x && x <= hi_.x && y >= lo_.y && y <= hi_.y)) {
            return {};
        }
        const int64_t bin = int64_t(BinX(x)) + int64_t(kBins) * BinY(y);
        return {bins_.begin(bin), bins_.end(bin)};
    }

    bool InZRange(float z) const { return z >= lo_.z && z <= hi_.z; }
    const ColliderTri& Triangle(uint32_t index) const { return triangles_[index]; }

private:
    static int32_t Clamp(float bin) {
        // Clamped while still a float, so the cast stays in range. A point exactly on the upper
        // edge scales to 64 and lands in bin 63.
        return int32_t(std::clamp(std::floor(bin), 0.0f, float(kBins - 1)));
    }
    int32_t BinX(float x) const { return Clamp((x - lo_.x) * scaleX_); }
    int32_t BinY(float y) const { return Clamp((y - lo_.y) * scaleY_); }

    const std::vector<ColliderTri>& triangles_;
    float grow_;
    Vec3 lo_, hi_;
    float scaleX_ = 0.0f, scaleY_ = 0.0f;
    BinLists bins_;
};

// Crossing heights of the vertical line through (x, y) with a bin's triangles.
void ColumnCrossings(const ColliderColumns& columns, std::span<const uint32_t> bin, double x,
                     double y, std::vector<double>& crossings) {
    // The caller reuses one vector for all columns, so the old heights go but the allocation
    // stays.
    crossings.clear();
    for (const uint32_t index : bin) {
        const ColliderTri& t = columns.Triangle(index);
        double z = 0.0;
        // The bin only lists candidates by rectangle, so each one is still tested against the
        // exact line. z is read only when both tests pass.
        if (ProjectedBoxContains(t.a, t.b, t.c, x, y) &&
            ProjectedCrossing(t.a, t.b, t.c, x, y, 1e-10, &z)) {
            crossings.push_back(z);
        }
    }
}

}  // namespace

// Splits the crossings of the line through p into those ahead of p and those behind it. An odd
// count on both sides means p is enclosed along that axis: with walls at 2 and 8, a point at 5
// gets one beyond and one before. Every triangle is visited, so the cost grows with the whole
// mesh.
AxisCrossings CountAxisCrossings(const Vec3& p, int axis, const std::vector<ColliderTri>& triangles,
                                 float dx) {
    // With the axis turned into the third component, the same projected tests as for vertical
    // columns serve all three directions.
    const Vec3 probe = AlongAxis(p, axis);
    const double u = probe.x + kProbeOffsetU * dx;
    const double v = probe.y + kProbeOffsetV * dx;
    AxisCrossings counts;
    for (const ColliderTri& t : triangles) {
        const Vec3 a = AlongAxis(t.a, axis);
        const Vec3 b = AlongAxis(t.b, axis);
        const Vec3 c = AlongAxis(t.c, axis);
        double crossing = 0.0;
        if (ProjectedBoxContains(a, b, c, u, v) &&
            ProjectedCrossing(a, b, c, u, v, 1e-10, &crossing)) {
            // A crossing exactly at the point counts as before, so each one is counted once.
            if (probe.z < crossing) {
                ++counts.beyond;
            } else {
                ++counts.before;
            }
        }
    }
    return counts;
}

// Seeds particles column by column on a half-cell lattice and returns how many were added. Each
// column samples the ocean once, then each layer is checked against the colliders. Zero means that
// nothing was added, whether through unusable input, no water in the domain, a full particle list
// or a failed allocation.
uint64_t LiquidSolver::FillOcean(const OceanSurfaceSampler& ocean, float originX, float originY,
                                 float level, int32_t bandCells,
                                 const std::vector<ColliderTri>* colliders) {
    if (!ocean.CanSampleSurface() || nx <= 2 || ny <= 2 || nz <= 2) {
        return 0;
    }
    // Closed sides hold particles slightly more than one cell inside, open sides only just inside.
    // With dx = 0.5 and the origin at 0, a closed side starts at 0.51 and an open one at 0.025.
    const float wall = 1.02f * dx;
    const float open = 0.05f * dx;
    const Vec3 top = origin + Vec3(float(nx), float(ny), float(nz)) * dx;
    const Vec3 lo(origin.x + (settings.closedX ? wall : open),
                  origin.y + (settings.closedY ? wall : open),
                  origin.z + (settings.closedBottom ? wall : open));
    const Vec3 hi(top.x - (settings.closedX ? wall : open),
                  top.y - (settings.closedY ? wall : open),
                  top.z - (settings.closedTop ? wall : open));
    // Negated so that NaN bounds are refused along with a domain too thin for its margins.
    if (!(lo.x < hi.x && lo.y < hi.y && lo.z < hi.z)) {
        return 0;
    }
    const size_t particlesBefore = particles.size();
    // Must be taken before the first particle or random draw, and outside the try block so that
    // the handler can reach it.
    const FillRollback rollback(*this);
    try {
        // Gives the reference below something to bind to without copying the caller's list. It is
        // static, so it also outlives the columns that refer to it.
        static const std::vector<ColliderTri> kNoColliders;
        const std::vector<ColliderTri>& triangles =
            colliders != nullptr ? *colliders : kNoColliders;
        const ColliderColumns columns(triangles, dx);
        // The sideways test walks the full triangle list for each point that needs it, so larger
        // meshes go without it and rely on the vertical and distance tests.
        const bool fewTriangles = triangles.size() <= 16384;
        const float h = 0.5f * dx;
        // The same 0.55 dx by which ColliderColumns grows its rectangles. A larger reach here
        // would miss triangles that are not listed in the point's bin.
        const float reachSquared = (0.55f * dx) * (0.55f * dx);
        const float unitScale = settings.unitScale;

        std::vector<double> crossings;
        for (int32_t j = 0; j < 2 * ny && particles.size() < kMaxParticles; ++j) {
            for (int32_t i = 0; i < 2 * nx && particles.size() < kMaxParticles; ++i) {
                // Sites sit at the centres of half cells, at 0.25 dx and 0.75 dx in the first
                // cell, which makes eight sites per full cell.
                const float x = origin.x + (float(i) + 0.5f) * h;
                const float y = origin.y + (float(j) + 0.5f) * h;
                if (x < lo.x || x > hi.x || y < lo.y || y > hi.y) {
                    continue;
                }
                const OceanSurfacePoint sample =
                    ocean.SampleSurface(x + originX, y + originY, unitScale);
                const float surface = std::min(sample.height + level, hi.z);
                // A band below one cell means water down to the floor. Otherwise, with the surface
                // at 10, four cells and dx = 0.5, the bottom is 8, and never below lo.z.
                const float bottom =
                    bandCells < 1 ? lo.z : std::max(surface - float(bandCells) * dx, lo.z);
                // Not-a-number levels fail here too.
                if (!(surface > bottom)) {
                    continue;
                }
                const std::span<const uint32_t> bin = columns.At(x, y);
                if (!bin.empty()) {
                    // Found once per column and shared by all its layers. The probe shift is tiny
                    // beside the 0.55 dx growth of the bins, so the bin of the unshifted point
                    // still lists the triangles that the line meets.
                    ColumnCrossings(columns, bin, x + kProbeOffsetU * dx, y + kProbeOffsetV * dx,
                                    crossings);
                }
                // Only whole half-cell layers are filled. From 8 to 10 with h = 0.25 there are
                // eight, centred from 8.125 to 9.875.
                const double layers = std::floor((double(surface) - bottom) / h);
                const Vec3 orbital = sample.velocity;
                for (int64_t k = 0; k < int64_t(layers) && particles.size() < kMaxParticles; ++k) {
                    const float z = bottom + (float(k) + 0.5f) * h;
                    if (!bin.empty() && columns.InZRange(z)) {
                        int64_t above = 0;
                        for (const double crossing : crossings) {
                            above += crossing > z ? 1 : 0;
                        }
                        const int64_t below = int64_t(crossings.size()) - above;
                        const Vec3 point(x, y, z);
                        // For a closed hull from 2 to 6, height 4 has one crossing above and one
                        // below, so it is inside. Height 7 has none above and two below, so it is
                        // water.
                        bool inside = above % 2 == 1 && below % 2 == 1;
                        if (!inside && above == 0 && below % 2 == 1 && fewTriangles) {
                            // A hull without a deck: enclosed along both x and y.
                            const AxisCrossings alongX =
                                CountAxisCrossings(point, 0, triangles, dx);
                            const AxisCrossings alongY =
                                CountAxisCrossings(point, 1, triangles, dx);
                            inside = alongX.beyond % 2 == 1 && alongX.before % 2 == 1 &&
                                     alongY.beyond % 2 == 1 && alongY.before % 2 == 1;
                        }
                        if (inside) {
                            continue;
                        }
                        // Points outside the hull, but close enough to touch its skin, are left
                        // out too.
                        bool nearHull = false;
                        for (const uint32_t index : bin) {
                            const ColliderTri& t = columns.Triangle(index);
                            const Vec3 off = ClosestPointOnTriangle(point, t.a, t.b, t.c) - point;
                            if (Dot(off, off) <= reachSquared) {
                                nearHull = true;
                                break;
                            }
                        }
                        if (nearHull) {
                            continue;
                        }
                    }
                    // Only accepted sites draw numbers, three each in x, y, z order, so a change
                    // in the colliders also changes the jitter of the sites that follow.
                    const float jitterX = (NextUniform() - 0.5f) * 0.15f * h;
                    const float jitterY = (NextUniform() - 0.5f) * 0.15f * h;
                    const float jitterZ = (NextUniform() - 0.5f) * 0.15f * h;
                    Particle particle;
                    particle.position = {std::clamp(x + jitterX, lo.x, hi.x),
                                         std::clamp(y + jitterY, lo.y, hi.y),
                                         std::clamp(z + jitterZ, lo.z, surface)};
                    // The orbital motion decays with depth in metres.
                    particle.velocity =
                        orbital * std::exp(-std::max(surface - z, 0.0f) * unitScale * 0.15f);
                    particles.push_back(particle);
                    // Each particle has its counter at the same index, so the two lists must grow
                    // together.
                    sleepCounters.push_back(0);
                }
            }
        }
    } catch (const std::exception&) {
        // Out of memory: the fill leaves the solver as it found it.
        rollback.Restore();
        return 0;
    }
    const uint64_t added = particles.size() - particlesBefore;
    // The device copy is out of date only if the host list changed.
    if (added > 0) {
        gpuParticlesCurrent = false;
    }
    // The columns stop at the cap, wherever they were.
    if (particles.size() >= kMaxParticles) {
        // Also counted when the list was already full on entry and nothing could be added.
        ++particleCapStops.fills;
    }
    return added;
}

}  // namespace df
