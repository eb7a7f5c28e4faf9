/*
 * Defines small value types that carry times, ids, text and geometry between the other classes.
 * Times are integer ticks whose two extreme values serve as infinities, and Interval places its
 * empty marker one tick above the lower one. Code that works out how long a result holds starts
 * from a wide interval and narrows it with &=. Boxes work the other way round: they start
 * inverted, which counts as empty, and grow with += as points are added.
 */
#pragma once
// Value types of the 3-D application's SDK stand-in: time, points, colours,
// boxes, validity intervals, class and interface ids and wide strings.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/Win32.h"

using MCHAR = wchar_t;
#ifndef _T
#define _T(x) L##x
#endif
#ifndef _M
#define _M(x) L##x
#endif

// Time in ticks: 4800 per second.
using TimeValue = int;
constexpr int TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = INT_MIN;
constexpr TimeValue TIME_PosInfinity = INT_MAX;
// Rounds to the nearest tick, so 0.5 s gives 2400 and 1/30 s gives 160. The result has to fit an
// int, which limits the input to about 447,392 seconds either side of zero.
inline TimeValue SecToTicks(double seconds) {
    return static_cast<TimeValue>(std::lround(seconds * TIME_TICKSPERSEC));
}
// The cast comes before the division to keep the fraction: 2400 ticks give 0.5, where integer
// division would give 0.
inline double TicksToSec(TimeValue ticks) {
    return static_cast<double>(ticks) / TIME_TICKSPERSEC;
}

// Super class ids.
using SClass_ID = ULONG;
constexpr SClass_ID BASENODE_CLASS_ID = 0x00000001;
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x00000010;
constexpr SClass_ID CAMERA_CLASS_ID = 0x00000020;
constexpr SClass_ID LIGHT_CLASS_ID = 0x00000030;
constexpr SClass_ID SHAPE_CLASS_ID = 0x00000040;
constexpr SClass_ID HELPER_CLASS_ID = 0x00000050;
constexpr SClass_ID OSM_CLASS_ID = 0x00000810;
constexpr SClass_ID WSM_CLASS_ID = 0x00000820;
constexpr SClass_ID WSM_OBJECT_CLASS_ID = 0x00000830;
constexpr SClass_ID MATERIAL_CLASS_ID = 0x00000C00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0x00000C10;
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x00000082;
constexpr SClass_ID REF_TARGET_CLASS_ID = 0x00000300;
constexpr SClass_ID RENDERER_CLASS_ID = 0x00000F00;

class Class_ID {
public:
    // A default id has all bits set in both parts, so it differs from an id built as (0, 0).
    constexpr Class_ID() = default;
    constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }
    constexpr bool operator==(const Class_ID&) const = default;
    // Compares the first part and uses the second to break ties, which agrees with == and lets ids
    // serve as keys in ordered containers: (9, 0) < (9, 1) < (10, 0).
    constexpr bool operator<(const Class_ID& o) const { return a_ != o.a_ ? a_ < o.a_ : b_ < o.b_; }

private:
    ULONG a_ = 0xFFFFFFFF;
    ULONG b_ = 0xFFFFFFFF;
};

class Interface_ID {
public:
    constexpr Interface_ID() = default;
    constexpr Interface_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }
    constexpr bool operator==(const Interface_ID&) const = default;
    constexpr bool operator<(const Interface_ID& o) const {
        return a_ != o.a_ ? a_ < o.a_ : b_ < o.b_;
    }

private:
    ULONG a_ = 0xFFFFFFFF;
    ULONG b_ = 0xFFFFFFFF;
};

inline constexpr Class_ID triObjectClassID(0x0009, 0);
// Any object: what modifiers that work on every object take as input.
inline constexpr Class_ID defObjectClassID(0x0000af00, 0);

// Wide string of the SDK.
class WStr {
public:
    WStr() = default;
    // Null becomes an empty string, because constructing std::wstring from a null pointer is
    // undefined. The constructor is implicit, so wide literals can be passed where a WStr is
    // expected.
    WStr(const wchar_t* s) : s_(s ? s : L"") {}
    WStr(std::wstring s) : s_(std::move(s)) {}
    // The pointer belongs to this string: it is never null, and it stops being valid once the
    // string is changed or destroyed.
    const wchar_t* data() const { return s_.c_str(); }
    operator const wchar_t*() const { return s_.c_str(); }
    // Counts wchar_t units, so where wchar_t has 16 bits a character stored as a surrogate pair
    // counts as two.
    int Length() const { return static_cast<int>(s_.size()); }
    int length() const { return Length(); }
    bool isNull() const { return s_.empty(); }
    const std::wstring& str() const { return s_; }
    WStr& operator=(const wchar_t* s) {
        s_ = s ? s : L"";
        return *this;
    }
    WStr& operator+=(const WStr& o) {
        s_ += o.s_;
        return *this;
    }
    bool operator==(const WStr& o) const { return s_ == o.s_; }
    static WStr FromUTF8(const char* utf8);
    std::string ToUTF8() const;

private:
    std::wstring s_;
};
using MSTR = WStr;
using TSTR = WStr;

struct IPoint2 {
    int x = 0, y = 0;
    IPoint2() = default;
    IPoint2(int x_, int y_) : x(x_), y(y_) {}
};

struct Point2 {
    float x = 0, y = 0;
    Point2() = default;
    Point2(float x_, float y_) : x(x_), y(y_) {}
};

struct Point3 {
    float x = 0, y = 0, z = 0;
    Point3() = default;
    constexpr Point3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // The double and int overloads accept plain literals of one type. A call that mixes all three
    // types, such as (0, 1.0f, 2.0), is ambiguous and does not compile.
    Point3(double x_, double y_, double z_)
        : x(static_cast<float>(x_)), y(static_cast<float>(y_)), z(static_cast<float>(z_)) {}
    Point3(int x_, int y_, int z_)
        : x(static_cast<float>(x_)), y(static_cast<float>(y_)), z(static_cast<float>(z_)) {}
    // There is no range check: an index other than 0 or 1 refers to z.
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    Point3 operator+(const Point3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Point3 operator-(const Point3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Point3 operator-() const { return {-x, -y, -z}; }
    Point3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Point3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Point3& operator+=(const Point3& o) { return *this = *this + o; }
    Point3& operator-=(const Point3& o) { return *this = *this - o; }
    Point3& operator*=(float s) { return *this = *this * s; }
    // Exact comparison without a tolerance, so points reached by different arithmetic may compare
    // unequal.
    bool operator==(const Point3& o) const { return x == o.x && y == o.y && z == o.z; }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    // A zero vector is returned unchanged, which avoids dividing by zero; callers can therefore
    // get a result that is not unit length. (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    Point3 Normalize() const {
        float l = Length();
        return l > 0 ? *this / l : *this;
    }
    static const Point3 Origin;
};
inline Point3 operator*(float s, const Point3& p) {
    return p * s;
}
inline float DotProd(const Point3& a, const Point3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The order of the arguments sets the direction: (1,0,0) with (0,1,0) gives (0,0,1), and swapping
// them flips the sign. Parallel inputs give a zero vector.
inline Point3 CrossProd(const Point3& a, const Point3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Point3& p) {
    return p.Length();
}
inline Point3 Normalize(const Point3& p) {
    return p.Normalize();
}

struct Point4 {
    float x = 0, y = 0, z = 0, w = 0;
};

struct Color {
    float r = 0, g = 0, b = 0;
    Color() = default;
    constexpr Color(float r_, float g_, float b_) : r(r_), g(g_), b(b_) {}
    Color(double r_, double g_, double b_)
        : r(static_cast<float>(r_)), g(static_cast<float>(g_)), b(static_cast<float>(b_)) {}
    // Explicit in both directions, so a colour and a point do not turn into each other unnoticed.
    explicit Color(const Point3& p) : r(p.x), g(p.y), b(p.z) {}
    explicit operator Point3() const { return {r, g, b}; }
    bool operator==(const Color& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct AColor {
    float r = 0, g = 0, b = 0, a = 1;
};

// Validity interval [start, end] in ticks.
class Interval {
public:
    constexpr Interval() : start_(TIME_NegInfinity + 1), end_(TIME_NegInfinity + 1) {}
    // The ends are stored as given, so callers pass start <= end. A reversed pair contains no tick
    // but is not Empty(), which recognises just the marker value.
    constexpr Interval(TimeValue start, TimeValue end) : start_(start), end_(end) {}
    TimeValue Start() const { return start_; }
    TimeValue End() const { return end_; }
    void Set(TimeValue start, TimeValue end) {
        start_ = start;
        end_ = end;
    }
    void SetInfinite() { Set(TIME_NegInfinity, TIME_PosInfinity); }
    void SetEmpty() { Set(TIME_NegInfinity + 1, TIME_NegInfinity + 1); }
    void SetInstant(TimeValue t) { Set(t, t); }
    bool Empty() const { return start_ == TIME_NegInfinity + 1 && end_ == TIME_NegInfinity + 1; }
    // The Empty() test is needed because the marker is itself a tick value: without it, t equal to
    // TIME_NegInfinity + 1 would count as inside an empty interval.
    bool InInterval(TimeValue t) const { return !Empty() && t >= start_ && t <= end_; }
    bool InInterval(const Interval& o) const {
        return !Empty() && !o.Empty() && o.start_ >= start_ && o.end_ <= end_;
    }
    // Intersection.
    Interval operator&(const Interval& o) const {
        if (Empty() || o.Empty())
            return Interval();
        // Both ends are inclusive: [0, 100] & [50, 200] gives [50, 100], and [0, 10] & [10, 20]
        // gives the instant [10, 10]. For [0, 10] & [20, 30], s is 20 and e is 10, so the empty
        // marker is returned.
        TimeValue s = std::max(start_, o.start_), e = std::min(end_, o.end_);
        return s > e ? Interval() : Interval(s, e);
    }
    Interval& operator&=(const Interval& o) { return *this = *this & o; }
    bool operator==(const Interval& o) const { return start_ == o.start_ && end_ == o.end_; }

private:
    TimeValue start_;
    TimeValue end_;
};
// FOREVER leaves the other interval unchanged in an intersection, while NEVER, the default empty
// interval, makes the outcome empty.
inline const Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
inline const Interval NEVER;

class Matrix3;

struct Box3 {
    // The corners start inverted so that the first point added sets both of them: adding (1, 2, 3)
    // makes pmin and pmax equal (1, 2, 3). This relies on coordinates staying within plus or minus
    // 1e30.
    Point3 pmin{1e30f, 1e30f, 1e30f};
    Point3 pmax{-1e30f, -1e30f, -1e30f};
    Box3() = default;
    Box3(const Point3& a, const Point3& b) : pmin(a), pmax(b) {}
    void Init() { *this = Box3(); }
    // One inverted axis is enough to be empty. The comparison is strict, so a box around a single
    // point or a flat shape is not empty.
    bool IsEmpty() const { return pmin.x > pmax.x || pmin.y > pmax.y || pmin.z > pmax.z; }
    Box3& operator+=(const Point3& p) {
        pmin = {std::min(pmin.x, p.x), std::min(pmin.y, p.y), std::min(pmin.z, p.z)};
        pmax = {std::max(pmax.x, p.x), std::max(pmax.y, p.y), std::max(pmax.z, p.z)};
        return *this;
    }
    Box3& operator+=(const Box3& b) {
        // Adding the corners of an empty box would stretch this one to plus and minus 1e30, so
        // empty boxes are skipped.
        if (!b.IsEmpty()) {
            *this += b.pmin;
            *this += b.pmax;
        }
        return *this;
    }
    Point3 Min() const { return pmin; }
    Point3 Max() const { return pmax; }
    Point3 Center() const { return (pmin + pmax) * 0.5f; }
    // Negative on each axis for a freshly initialised box, so test IsEmpty() before using the
    // size.
    Point3 Width() const { return pmax - pmin; }
    bool Contains(const Point3& p) const {
        return p.x >= pmin.x && p.x <= pmax.x && p.y >= pmin.y && p.y <= pmax.y && p.z >= pmin.z &&
               p.z <= pmax.z;
    }
    // Corner i: bit 0 picks x, bit 1 y, bit 2 z of the maximum.
    Point3 operator[](int i) const {
        // For i = 5, binary 101, this is maximum x, minimum y and maximum z; i from 0 to 7 visits
        // the eight corners.
        return {(i & 1) ? pmax.x : pmin.x, (i & 2) ? pmax.y : pmin.y, (i & 4) ? pmax.z : pmin.z};
    }
};
