/*
 * A type code is a base number, optionally with the table bit added, and the helpers sort codes
 * into families so a caller knows which PB2Value field carries the value. PB2Value can hold a
 * value of several such families: numbers sit in plain fields, while points and strings are read
 * through public pointers that normally aim at private storage. Copying reads through those
 * pointers and aims the copy at its own storage, so two values never share point or text memory
 * through a copy; the reference `r` is copied as a bare pointer.
 */
#pragma once
// Parameter and value types shared by parameter blocks and function publishing.

#include <string>

#include "platform/max/Matrix3.h"

class ReferenceTarget;

using ParamID = short;
using BlockID = short;
using MapID = short;
using StringResID = int;
using FunctionID = short;

enum ParamType2 : int {
    TYPE_FLOAT = 0,
    TYPE_INT = 1,
    TYPE_RGBA = 2,
    TYPE_POINT3 = 3,
    TYPE_BOOL = 4,
    TYPE_ANGLE = 5,
    TYPE_PCNT_FRAC = 6,
    TYPE_WORLD = 7,
    TYPE_STRING = 8,
    TYPE_FILENAME = 9,
    TYPE_HSV = 10,
    TYPE_COLOR_CHANNEL = 11,
    TYPE_TIMEVALUE = 12,
    TYPE_RADIOBTN_INDEX = 13,
    TYPE_MTL = 14,
    TYPE_TEXMAP = 15,
    TYPE_BITMAP = 16,
    TYPE_INODE = 17,
    TYPE_REFTARG = 18,
    TYPE_INDEX = 19,
    TYPE_MATRIX3 = 20,
    TYPE_PBLOCK2 = 21,
    TYPE_POINT4 = 22,
    TYPE_FRGBA = 23,
    TYPE_ENUM = 24,
    TYPE_VOID = 25,
    TYPE_INTERVAL = 26,
    TYPE_QUAT = 28,
    TYPE_POINT2 = 30,
    TYPE_MESH = 34,
    TYPE_OBJECT = 35,
    TYPE_TSTR = 38,
    TYPE_IOBJECT = 39,
    TYPE_INTERFACE = 40,
    TYPE_HWND = 41,
    TYPE_NAME = 42,
    TYPE_COLOR = 43,
    TYPE_FPVALUE = 44,
    TYPE_VALUE = 45,
    TYPE_DWORD = 46,
    TYPE_bool = 47,
    TYPE_INTPTR = 48,
    TYPE_INT64 = 49,
    TYPE_DOUBLE = 50,
    TYPE_UNSPECIFIED = 0x7FF,
};
// This bit lies above every base code, even 0x7FF, so adding it loses nothing and masking it off
// restores the base. TYPE_MTL_TAB is 14 + 2048 = 2062, and base_type(2062) gives 14 again. A new
// base code must stay below 0x0800.
constexpr int TYPE_TAB = 0x0800;
constexpr ParamType2 TYPE_FLOAT_TAB = static_cast<ParamType2>(TYPE_FLOAT + TYPE_TAB);
constexpr ParamType2 TYPE_INT_TAB = static_cast<ParamType2>(TYPE_INT + TYPE_TAB);
constexpr ParamType2 TYPE_INODE_TAB = static_cast<ParamType2>(TYPE_INODE + TYPE_TAB);
constexpr ParamType2 TYPE_MTL_TAB = static_cast<ParamType2>(TYPE_MTL + TYPE_TAB);
constexpr ParamType2 TYPE_REFTARG_TAB = static_cast<ParamType2>(TYPE_REFTARG + TYPE_TAB);
constexpr ParamType2 TYPE_STRING_TAB = static_cast<ParamType2>(TYPE_STRING + TYPE_TAB);
inline bool is_tab(int type) {
    return (type & TYPE_TAB) != 0;
}
inline ParamType2 base_type(int type) {
    return static_cast<ParamType2>(type & ~TYPE_TAB);
}
// Types whose values are references held by the parameter block.
inline bool is_ref_type(int type) {
    // The table bit is stripped first, so a table of nodes counts as references just as a single
    // node does.
    ParamType2 b = base_type(type);
    return b == TYPE_MTL || b == TYPE_TEXMAP || b == TYPE_INODE || b == TYPE_REFTARG ||
           b == TYPE_PBLOCK2;
}
// Value classes of base types: what a PB2Value field carries the value.
inline bool IsFloatLike(ParamType2 t) {
    // Unlike is_ref_type, this and the next three helpers compare the code as given:
    // TYPE_FLOAT_TAB yields false. Pass a table's code through base_type first.
    return t == TYPE_FLOAT || t == TYPE_ANGLE || t == TYPE_PCNT_FRAC || t == TYPE_WORLD ||
           t == TYPE_COLOR_CHANNEL;
}
inline bool IsIntLike(ParamType2 t) {
    return t == TYPE_INT || t == TYPE_BOOL || t == TYPE_TIMEVALUE || t == TYPE_RADIOBTN_INDEX ||
           t == TYPE_INDEX;
}
inline bool IsPointLike(ParamType2 t) {
    return t == TYPE_POINT3 || t == TYPE_RGBA || t == TYPE_HSV;
}
inline bool IsStringLike(ParamType2 t) {
    return t == TYPE_STRING || t == TYPE_FILENAME;
}
// Types whose values can vary over time.
inline bool is_animatable_type(int type) {
    // Being int-like is not enough here: TYPE_TIMEVALUE, TYPE_RADIOBTN_INDEX and TYPE_INDEX end in
    // the default and count as constant.
    switch (base_type(type)) {
        case TYPE_FLOAT:
        case TYPE_INT:
        case TYPE_RGBA:
        case TYPE_POINT3:
        case TYPE_BOOL:
        case TYPE_ANGLE:
        case TYPE_PCNT_FRAC:
        case TYPE_WORLD:
        case TYPE_COLOR_CHANNEL:
        case TYPE_HSV:
            return true;
        default:
            return false;
    }
}

// One parameter value. `p` and `s` point at the value's own storage unless an
// accessor points them elsewhere; copies always copy what they point at.
class PB2Value {
    // Declared first: the public pointers below start out pointing here.
    Point3 point_;
    std::wstring text_;

public:
    int i = 0;
    float f = 0.f;
    Point3* p;
    const MCHAR* s;
    ReferenceTarget* r = nullptr;

    PB2Value() : p(&point_), s(text_.c_str()) {}
    // A memberwise copy would leave `p` and `s` aimed into the source, dangling once it dies.
    PB2Value(const PB2Value& o) : i(o.i), f(o.f), p(&point_), s(nullptr), r(o.r) {
        point_ = o.p ? *o.p : Point3();
        text_ = o.s ? o.s : L"";
        s = text_.c_str();
    }
    PB2Value& operator=(const PB2Value& o) {
        if (this == &o)
            return *this;
        i = o.i, f = o.f, r = o.r;
        // Both values are taken into locals before any storage is overwritten, because `o.p` or
        // `o.s` may point into this very object.
        Point3 point = o.p ? *o.p : Point3();
        std::wstring text = o.s ? o.s : L"";
        point_ = point;
        text_ = std::move(text);
        p = &point_;
        s = text_.c_str();
        return *this;
    }
    void SetPoint(const Point3& v) {
        point_ = v;
        p = &point_;
    }
    void SetString(const MCHAR* v) {
        // Null becomes the empty string. `s` must be taken again after each change of text_, since
        // the assignment can move the buffer.
        text_ = v ? v : L"";
        s = text_.c_str();
    }
    Point3 Point() const { return p ? *p : Point3(); }
    std::wstring String() const { return s ? s : L""; }
};
