#pragma once

// The numbers a boat's hull gives its wake and its buoyancy: the boat scale
// relative to a 30 m reference yacht, the Froude number of its speed and the
// engine wash factor that makes slow, long hulls churn as much as fast ones.

#include <algorithm>
#include <cmath>

namespace df {

constexpr float kReferenceBoatLength = 30.0f;  // m

inline float BoatScaleOfLength(float lengthMetres) {
    return std::clamp(lengthMetres / kReferenceBoatLength, 0.03f, 15.0f);
}

inline float BoatFroudeNumber(float speed, float lengthMetres) {
    return speed / std::sqrt(std::max(lengthMetres, 0.5f) * 9.81f);
}

inline float BoatWashFactor(float speed, float froude) {
    if (speed <= 0.5f)
        return 1.0f;
    return std::clamp(0.6f / std::max(froude, 0.05f), 1.0f, 3.0f);
}

}  // namespace df
