#pragma once

// How far the values a reader takes from a file may go. A file on disk is
// outside input: a position, a velocity, a height or a depth read from one is
// kept only within these limits, so nothing a reader hands on can send the
// code that consumes it (smoothing, the viewport, the renderer's box
// hierarchy, the ocean mesh) into overflow, NaN or work without end. Each
// limit lies far beyond what any genuine frame holds.

#include <cmath>

#include "solver/SolverRecords.h"
#include "solver/Vec3.h"

namespace df {

// The largest coordinate the surface, display and render code works with.
// Below it every product that code forms from positions stays a finite
// float: edges are at most 2e9 long, so their cross products stay below
// 8e18 and the squared lengths of those below 2e38, and a box's surface
// area times any triangle count stays far from the float range. No scene
// comes near it (a simulation domain is at most 100000 units a side), so a
// position beyond it, like one that is not finite, can only be damage.
inline constexpr float kLargestCoordinate = 1.0e9f;

// The longest side a simulation domain may have (the simulator's size
// parameters stop there). The records of one frame lie in one domain, so no
// two of them lie farther apart than this along any axis of the frame.
inline constexpr float kLargestDomainSide = 1.0e5f;

// False for NaN and the infinities too.
inline bool IsUsableCoordinate(float x) {
    return std::fabs(x) <= kLargestCoordinate;
}

inline bool IsUsablePosition(const Vec3& p) {
    return IsUsableCoordinate(p.x) && IsUsableCoordinate(p.y) && IsUsableCoordinate(p.z);
}

// The fastest anything read from a file may move, in scene units a second
// along each axis. At this speed a record crosses twice the largest
// simulation domain in one second: 200 m/s at the smallest system unit the
// application offers (the millimetre) and more at every other. Liquid that
// falls the whole height of the largest domain reaches 44 m/s at millimetres
// (1.4 km/s at metres, where the limit is 200 km/s); jets, splashes and a
// boat's spray stay far below that. Over a motion-blur shutter a faster
// velocity throws its record out of the picture, so it can only be damage.
inline constexpr float kLargestSpeed = 2.0e5f;

// False for NaN and the infinities too.
inline bool IsUsableVelocity(const Vec3& v) {
    return std::fabs(v.x) <= kLargestSpeed && std::fabs(v.y) <= kLargestSpeed &&
           std::fabs(v.z) <= kLargestSpeed;
}

// The box a file's records may lie in; a NaN is never inside.
struct RecordBounds {
    Vec3 low;
    Vec3 high;
    bool Contains(const Vec3& p) const {
        return p.x >= low.x && p.x <= high.x && p.y >= low.y && p.y <= high.y && p.z >= low.z &&
               p.z <= high.z;
    }
};

// Every usable position.
inline RecordBounds UsablePositions() {
    return {Vec3(-kLargestCoordinate, -kLargestCoordinate, -kLargestCoordinate),
            Vec3(kLargestCoordinate, kLargestCoordinate, kLargestCoordinate)};
}

// Whether a whitewater record read from a file is kept: its position lies in
// the bounds, its velocity is usable, its age and life are finite. A record
// stands alone, so the frame cache and the wake cache both drop their records
// that fail this one by one and keep the rest.
inline bool IsUsableWhitewater(const WhitewaterParticle& record, const RecordBounds& bounds) {
    return bounds.Contains(record.position) && IsUsableVelocity(record.velocity) &&
           std::isfinite(record.age) && std::isfinite(record.life);
}

}  // namespace df
