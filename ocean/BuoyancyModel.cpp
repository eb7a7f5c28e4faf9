/*
 * Turns a hull mesh into a waterline, an ocean spectrum into water heights around a boat, and a
 * run of such heights into heave, pitch and roll. The three steps share no state; the caller
 * carries the results from one to the next. The waterline comes from bisecting the volume of a
 * grid of hull columns, the heights from a plane fitted to the water. The motion is integrated in
 * frame order, so each frame's heave and pitch depend on the frames before it.
 */
#include "ocean/BuoyancyModel.h"

#include <algorithm>
#include <cmath>

namespace df {

namespace {

// A plan view of the hull in columns, stored row by row with x running fastest. Each column keeps
// its lowest and highest hull z in scene units, and all between them counts as hull.
struct HullGrid {
    double minX = 0.0, minY = 0.0, cell = 1.0;
    int32_t nx = 1, ny = 1;
    std::vector<double> lowest;
    std::vector<double> highest;

    bool CellOf(double x, double y, int32_t& i, int32_t& j) const {
        const double u = (x - minX) / cell;
        const double v = (y - minY) / cell;
        // The negated tests also turn NaN away. They come before the casts, because converting a
        // double that does not fit to int32_t is undefined.
        if (!(u >= 0.0) || !(v >= 0.0) || u >= double(nx) || v >= double(ny))
            return false;
        i = int32_t(u);
        j = int32_t(v);
        return true;
    }
    void Update(int32_t i, int32_t j, double z) {
        const size_t k = size_t(j) * size_t(nx) + size_t(i);
        lowest[k] = std::min(lowest[k], z);
        highest[k] = std::max(highest[k], z);
    }
    // Displaced volume below the water level z, cubic metres.
    double VolumeBelow(double z, double metresPerUnit) const {
        double sum = 0.0;
        for (size_t k = 0; k < lowest.size(); ++k) {
            // A column no face has touched still has its starting 1e30 above -1e30.
            if (lowest[k] > highest[k])
                continue;
            // A column from z 2 to 6 with the water at 5 and 0.01 m per unit adds 0.03 m; water
            // above 6 adds no more than 0.04.
            sum += std::max(0.0, std::min(highest[k], z) - lowest[k]) * metresPerUnit;
        }
        const double side = cell * metresPerUnit;
        return sum * side * side;
    }
};

// Every cell centre inside the triangle gets the triangle's height there.
void RasterizeFace(HullGrid& grid, const Vec3& a, const Vec3& b, const Vec3& c) {
    // Twice the signed area seen from above. A vertical face has none and would divide by zero
    // below; dividing by the signed value makes both windings work.
    const double w = double(c.y - a.y) * (b.x - a.x) - double(c.x - a.x) * (b.y - a.y);
    if (std::abs(w) < 1e-12)
        return;
    const double faceMinX = std::min({a.x, b.x, c.x}), faceMaxX = std::max({a.x, b.x, c.x});
    const double faceMinY = std::min({a.y, b.y, c.y}), faceMaxY = std::max({a.y, b.y, c.y});
    const int32_t i0 = std::max(0, int32_t((faceMinX - grid.minX) / grid.cell));
    const int32_t i1 = std::min(int32_t((faceMaxX - grid.minX) / grid.cell), grid.nx - 1);
    const int32_t j0 = std::max(0, int32_t((faceMinY - grid.minY) / grid.cell));
    const int32_t j1 = std::min(int32_t((faceMaxY - grid.minY) / grid.cell), grid.ny - 1);
    for (int32_t j = j0; j <= j1; ++j) {
        const double py = grid.minY + (j + 0.5) * grid.cell;
        for (int32_t i = i0; i <= i1; ++i) {
            const double px = grid.minX + (i + 0.5) * grid.cell;
            // The weights of b and c at the cell centre: both are 0 at a, and beta is 1 at b.
            const double beta =
                (double(c.y - a.y) * (px - a.x) - double(c.x - a.x) * (py - a.y)) / w;
            const double gamma =
                (double(b.x - a.x) * (py - a.y) - double(b.y - a.y) * (px - a.x)) / w;
            if (beta >= 0.0 && gamma >= 0.0 && beta + gamma <= 1.0)
                grid.Update(i, j, a.z + beta * (b.z - a.z) + gamma * (c.z - a.z));
        }
    }
}

}  // namespace

bool AnalyzeHullMesh(const std::vector<Vec3>& vertices, const std::vector<int32_t>& faceCorners,
                     float metresPerUnit, HullFloat& out) {
    if (vertices.empty() || faceCorners.size() < 3)
        return false;
    Vec3 lo = vertices.front(), hi = vertices.front();
    for (const Vec3& v : vertices) {
        // One NaN or infinity would spoil the box and the grid sized from it, so the whole mesh is
        // refused.
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return false;
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
    const double s = metresPerUnit;
    const double length = std::max(double(hi.x) - lo.x, double(hi.y) - lo.y);
    HullGrid grid;
    // The longer plan side gets 160 cells: 4000 units make cells of 25. The test below refuses a
    // hull with no extent in plan.
    grid.cell = length / 160.0;
    if (!(grid.cell > 1e-6))
        return false;
    grid.minX = lo.x;
    grid.minY = lo.y;
    // The extra cell is for the far edge: a vertex at hi.x can lie exactly 160 cells along, and
    // CellOf accepts only indices below nx.
    grid.nx = std::max(int32_t(std::ceil((double(hi.x) - lo.x) / grid.cell)) + 1, 1);
    grid.ny = std::max(int32_t(std::ceil((double(hi.y) - lo.y) / grid.cell)) + 1, 1);
    grid.lowest.assign(size_t(grid.nx) * size_t(grid.ny), 1e30);
    grid.highest.assign(grid.lowest.size(), -1e30);

    const size_t count = vertices.size();
    for (size_t f = 0; f + 2 < faceCorners.size(); f += 3) {
        const int32_t ia = faceCorners[f], ib = faceCorners[f + 1], ic = faceCorners[f + 2];
        // Checked before the vertices are read. A failure leaves out untouched, since it is
        // written only after all faces have passed.
        if (ia < 0 || ib < 0 || ic < 0 || size_t(ia) >= count || size_t(ib) >= count ||
            size_t(ic) >= count)
            return false;
        const Vec3 corners[3] = {vertices[ia], vertices[ib], vertices[ic]};
        // The corners are entered on their own because a small face may cover no cell centre and a
        // vertical one is skipped by RasterizeFace.
        for (const Vec3& p : corners) {
            int32_t i = 0, j = 0;
            if (grid.CellOf(p.x, p.y, i, j))
                grid.Update(i, j, p.z);
        }
        RasterizeFace(grid, corners[0], corners[1], corners[2]);
    }

    // A hull of 0.004 L^3 tonnes in sea water of 1.025 t per cubic metre.
    const double lengthMetres = s * length;
    // A 30 m hull gets 0.004 * 27000 = 108 tonnes and must displace 108 / 1.025, about 105.4 cubic
    // metres.
    out.weightTonnes = 0.004 * lengthMetres * lengthMetres * lengthMetres;
    const double needed = out.weightTonnes / 1.025;
    double low = lo.z, high = hi.z;
    // A hull that displaces too little even when fully under water gets its top as the waterline,
    // and still counts as measured.
    if (needed >= grid.VolumeBelow(high, s)) {
        out.waterline = high;
        return true;
    }
    // The volume never shrinks as the water rises, so halving the interval closes in on the level.
    // Forty halvings leave about a million-millionth of the hull's height.
    for (int32_t step = 0; step < 40; ++step) {
        const double mid = 0.5 * (low + high);
        if (needed > grid.VolumeBelow(mid, s))
            low = mid;
        else
            high = mid;
    }
    out.waterline = low;
    return true;
}

// The floors keep the arms and sampling lengths positive for a flat or empty box. Half sizes of
// 200 by 1000 give a half beam of 170, a half length of 920 and arms of 150 and 750.
BoatFootprint MakeBoatFootprint(float halfX, float halfY) {
    BoatFootprint f;
    f.halfLength = std::max(1.0f, halfY) * 0.92f;
    f.halfBeam = std::max(1.0f, halfX) * 0.85f;
    f.armX = std::max(1.0f, 0.75f * halfX);
    f.armY = std::max(1.0f, 0.75f * halfY);
    return f;
}

BoatWaterHeights SampleBoatWaterHeights(const OceanSpectrum& spectrum, float metresPerUnit,
                                        const BoatFootprint& footprint, float positionX,
                                        float positionY, float heading) {
    // From the direction of the local y axis to the turn about z. Heading 0 gives forward (1, 0)
    // and side (0, -1), so starboard lies to the right of the bow.
    const float theta = heading - 1.5707964f;
    const float forwardX = -std::sin(theta), forwardY = std::cos(theta);
    const float sideX = std::cos(theta), sideY = std::sin(theta);
    double sumH = 0.0, sumHA = 0.0, sumAA = 0.0, sumHB = 0.0, sumBB = 0.0;
    for (int32_t i = 0; i <= 10; ++i) {
        const float u = 2.0f * float(i) / 10.0f - 1.0f;
        // Narrows the rows towards the ends: full beam at the middle, 0.77 of it at u = 0.8, and
        // about 0.22 at the tips, where the floor of 0.05 acts.
        const float taper = std::sqrt(std::max(1.0f - u * u * u * u, 0.05f));
        const float a = u * footprint.halfLength;
        for (int32_t j = 0; j <= 4; ++j) {
            const float b = (2.0f * float(j) * 0.25f - 1.0f) * taper * footprint.halfBeam;
            const float x = positionX + a * forwardX + b * sideX;
            const float y = positionY + a * forwardY + b * sideY;
            const double h = spectrum.SampleShape(x, y, metresPerUnit).displacementZ;
            sumH += h;
            sumHA += h * a;
            sumAA += double(a) * a;
            sumHB += h * b;
            sumBB += double(b) * b;
        }
    }
    const float mean = float(sumH / 55.0);
    // A least-squares slope times the arm. The samples lie symmetrically about the centre, so
    // mean, pitch and roll can be fitted separately. A slope of 0.02 on an arm of 750 puts the bow
    // 15 above the mean and the stern 15 below.
    const float pitchSlope = float(sumHA / std::max(sumAA, 1e-9)) * footprint.armY;
    const float rollSlope = float(sumHB / std::max(sumBB, 1e-9)) * footprint.armX;
    return {mean + pitchSlope, mean - pitchSlope, mean + rollSlope, mean - rollSlope};
}

namespace {

// One spring end (bow or stern) chasing its target, sinking under gravity
// when the water falls away faster than the spring pulls.
float SpringAcceleration(float error, float velocity, float targetVelocity, float lift, float omega,
                         float damping, float gravity, float depth) {
    // Water above the hull end: the damping acts on the velocity less 35% of the water's, so the
    // end is partly carried along.
    if (error > 0.0f)
        return omega * omega * error + lift - (velocity - 0.35f * targetVelocity) * damping;
    // The share of contact: 1 at the target, 0 once the end is a full depth above it. At half the
    // depth, spring and gravity count half each, and the spring's downward pull never exceeds
    // gravity.
    const float phi = std::max(error / depth + 1.0f, 0.0f);
    return std::max(omega * omega * error, -gravity) * phi - (1.0f - phi) * gravity -
           (phi * damping + (1.0f - phi) * 0.25f) * velocity;
}

}  // namespace

// The results have one entry per frame, none for no frames. frameDt and boatScale must be above
// zero, because both divide.
BuoyancyMotion SolveBuoyancyMotion(const BuoyancyMotionParams& params,
                                   const std::vector<BuoyancyTarget>& frames) {
    BuoyancyMotion motion;
    const size_t count = frames.size();
    motion.offset.resize(count);
    motion.pitch.resize(count);
    motion.roll.resize(count);
    if (count == 0)
        return motion;
    const float k = params.boatScale;
    const float rootK = std::sqrt(k);
    const float sigma = params.smoothing;
    const float dt = params.frameDt;
    const float h = dt / 4.0f;
    const float s = params.metresPerUnit;
    const float unitsPerMetre = 1.0f / std::max(s, 1e-5f);
    const float gravity = 9.81f * unitsPerMetre;
    const float depth = std::max(0.35f * params.halfHeight, 0.35f * k * unitsPerMetre);
    // Smoothing and size both slow the spring: 6.2 at smoothing 0, 2.46 at 0.85, and half of that
    // for a boatScale of 4.
    const float omega = (6.2f - 4.4f * sigma) / rootK;
    const float damping = 2.0f * (0.58f + 0.24f * sigma) * omega;
    const float liftFactor = (1.35f - 0.65f * sigma) * 0.55f;
    // The largest difference between bow and stern, 0.28 of the distance between them, or a pitch
    // of about 15.6 degrees.
    const float pitchLimit = 0.28f * 2.0f * params.armY;

    // The ends start at rest on the first frame's water, so the bake has no settling phase.
    float bow = frames[0].bow, stern = frames[0].stern;
    float bowVelocity = 0.0f, sternVelocity = 0.0f;
    motion.offset[0] = frames[0].mean - frames[0].boatZ;
    motion.pitch[0] = std::atan2(frames[0].bow - frames[0].stern, 2.0f * params.armY);
    for (size_t m = 1; m < count; ++m) {
        const BuoyancyTarget& before = frames[m - 1];
        const BuoyancyTarget& now = frames[m];
        const float travelled =
            std::hypot(now.positionX - before.positionX, now.positionY - before.positionY);
        const float speed = travelled * s / dt / rootK;
        // No bow lift up to a scaled speed of 2.5, half at 7.5, and a cap of 1.5 from 17.5 on.
        const float speedFactor = std::min(std::max((speed - 2.5f) / 10.0f, 0.0f), 1.5f);
        const float bowTargetVelocity = (now.bow - before.bow) / dt;
        const float sternTargetVelocity = (now.stern - before.stern) / dt;
        for (int32_t q = 1; q <= 4; ++q) {
            const float w = float(q) / 4.0f;
            // The target moves in quarters of the frame's change, so the springs meet no jump at a
            // frame boundary.
            const float bowTarget = before.bow + (now.bow - before.bow) * w;
            const float sternTarget = before.stern + (now.stern - before.stern) * w;
            const float bowError = bowTarget - bow;
            float lift = 0.0f;
            if (bowError > 0.0f && bowTargetVelocity - bowVelocity > 0.0f)
                lift = speedFactor * liftFactor * (bowTargetVelocity - bowVelocity) * omega;
            float bowAcceleration = SpringAcceleration(bowError, bowVelocity, bowTargetVelocity,
                                                       lift, omega, damping, gravity, depth);
            float sternAcceleration =
                SpringAcceleration(sternTarget - stern, sternVelocity, sternTargetVelocity, 0.0f,
                                   omega, damping, gravity, depth);
            // Bow and stern cannot drift further apart than the hull allows.
            const float apart = bow - stern;
            if (std::abs(apart) > pitchLimit) {
                // The excess is pulled back by equal and opposite accelerations, which leaves the
                // average height of the two ends alone.
                const float excess = apart - pitchLimit * (apart > 0.0f ? 1.0f : -1.0f);
                const float correction = excess * omega * omega * 1.5f;
                bowAcceleration -= correction;
                sternAcceleration += correction;
            }
            // Velocity first, then position with the new velocity: this order keeps a spring
            // steadier than stepping both from the old values.
            bowVelocity += bowAcceleration * h;
            sternVelocity += sternAcceleration * h;
            bow += h * bowVelocity;
            stern += h * sternVelocity;
        }
        motion.offset[m] = 0.5f * (bow + stern) - now.boatZ;
        motion.pitch[m] = std::atan2(bow - stern, 2.0f * params.armY);
    }

    for (size_t m = 0; m < count; ++m)
        motion.roll[m] = frames[m].roll;
    if (sigma > 0.001f && count > 2) {
        // At smoothing 0.85 each step covers 0.15 of the gap for a boatScale of 1, and about 0.078
        // for 4.
        const float alpha = 1.0f - std::pow(sigma, 1.0f / rootK);
        std::vector<float> forward(count);
        forward[0] = motion.roll[0];
        for (size_t i = 1; i < count; ++i)
            forward[i] = forward[i - 1] + (motion.roll[i] - forward[i - 1]) * alpha;
        motion.roll[count - 1] = forward[count - 1];
        // The backward pass offsets the delay of the forward one. The test lowers i before the
        // body runs, so it goes from count - 2 to 0 without unsigned wrap.
        for (size_t i = count - 1; i-- > 0;)
            motion.roll[i] = motion.roll[i + 1] + (forward[i] - motion.roll[i + 1]) * alpha;
    }
    return motion;
}

}  // namespace df
