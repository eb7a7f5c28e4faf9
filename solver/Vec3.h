/*
 * Gives host and device code one set of component-wise float operations on points and velocities.
 * Operators return new values, while the compound forms change the left side and return it for
 * chaining. Length builds on Dot, and the scalar-first product reuses the member operator. No
 * operation checks its input, so infinities and NaN pass through until a caller tests with
 * IsFinite.
 */
#pragma once

#include <cmath>

#include "solver/HostDevice.h"

namespace df {

// The solver's vector: three packed floats, shared bit for bit with device code.
struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    DF_HOST_DEVICE constexpr Vec3() = default;
    DF_HOST_DEVICE constexpr Vec3(float xIn, float yIn, float zIn) : x(xIn), y(yIn), z(zIn) {}

    DF_HOST_DEVICE constexpr Vec3 operator+(const Vec3& o) const {
        return {x + o.x, y + o.y, z + o.z};
    }
    DF_HOST_DEVICE constexpr Vec3 operator-(const Vec3& o) const {
        return {x - o.x, y - o.y, z - o.z};
    }
    DF_HOST_DEVICE constexpr Vec3 operator-() const { return {-x, -y, -z}; }
    DF_HOST_DEVICE constexpr Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    // A zero divisor yields infinities, or NaN for a zero component, so callers must exclude it.
    DF_HOST_DEVICE constexpr Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    DF_HOST_DEVICE constexpr Vec3& operator+=(const Vec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    DF_HOST_DEVICE constexpr Vec3& operator-=(const Vec3& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    DF_HOST_DEVICE constexpr Vec3& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    // Exact comparison without tolerance: -0 equals 0, and a vector holding NaN is unequal even to
    // itself.
    DF_HOST_DEVICE constexpr bool operator==(const Vec3& o) const {
        return x == o.x && y == o.y && z == o.z;
    }
};

DF_HOST_DEVICE constexpr Vec3 operator*(float s, const Vec3& v) {
    return v * s;
}
DF_HOST_DEVICE constexpr float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
DF_HOST_DEVICE constexpr Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The squares overflow to infinity for components beyond about 1.8e19.
DF_HOST_DEVICE inline float Length(const Vec3& v) {
    return std::sqrt(Dot(v, v));
}
DF_HOST_DEVICE inline bool IsFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
// The component along `axis` (0 x, 1 y, 2 z).
DF_HOST_DEVICE constexpr float AxisComponent(const Vec3& v, int axis) {
    // Every axis value other than 0 and 1 selects z.
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

}  // namespace df
