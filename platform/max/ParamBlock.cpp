/*
 * Stores float or integer values by index and converts between the two on reads and writes. The
 * descriptors fix the count and types at construction. A successful SetValue notifies dependents,
 * which is how an owner learns that its mesh or other derived data is stale; a refused one changes
 * nothing and sends nothing. Time is ignored, and reads leave the caller's interval untouched.
 */
#include "platform/max/ParamBlock.h"

#include <cmath>

IParamBlock::IParamBlock(const ParamBlockDescID* desc, int count, DWORD version)
    : version_(version) {
    // A null desc gives an empty block, which Clone relies on before copying the parameters over.
    for (int i = 0; desc != nullptr && i < count; ++i) {
        Param p;
        // Any type other than TYPE_INT is stored as a float.
        p.type = desc[i].type == TYPE_INT ? TYPE_INT : TYPE_FLOAT;
        params_.push_back(p);
    }
}

IParamBlock* CreateParameterBlock(const ParamBlockDescID* desc, int count, DWORD version) {
    return new IParamBlock(desc, count, version);
}

RefTargetHandle IParamBlock::Clone(RemapDir& remap) {
    auto* clone = new IParamBlock(nullptr, 0, version_);
    clone->params_ = params_;
    BaseClone(this, clone, remap);
    return clone;
}

ParamType2 IParamBlock::GetParameterType(int i) const {
    return Valid(i) ? params_[i].type : TYPE_VOID;
}

BOOL IParamBlock::GetValue(int i, TimeValue, float& v, Interval&) const {
    if (!Valid(i))
        return FALSE;
    const Param& p = params_[i];
    v = p.type == TYPE_INT ? static_cast<float>(p.intValue) : p.floatValue;
    return TRUE;
}

BOOL IParamBlock::GetValue(int i, TimeValue, int& v, Interval&) const {
    if (!Valid(i))
        return FALSE;
    const Param& p = params_[i];
    if (p.type == TYPE_INT) {
        v = p.intValue;
        return TRUE;
    }
    // Tested before rounding, since the result must fit an int. SetValue refuses non-finite
    // floats, so size is the only concern.
    if (std::fabs(p.floatValue) >= 2147483520.f)
        return FALSE;
    v = static_cast<int>(std::lround(p.floatValue));
    return TRUE;
}

BOOL IParamBlock::SetValue(int i, TimeValue, float v) {
    if (!Valid(i) || !std::isfinite(v))
        return FALSE;
    Param& p = params_[i];
    if (p.type == TYPE_INT) {
        if (std::fabs(v) >= 2147483520.f)
            return FALSE;
        // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        p.intValue = static_cast<int>(std::lround(v));
    } else {
        p.floatValue = v;
    }
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return TRUE;
}

BOOL IParamBlock::SetValue(int i, TimeValue, int v) {
    if (!Valid(i))
        return FALSE;
    Param& p = params_[i];
    // Large integers may lose precision in a float parameter: 16777217 is stored as 16777216.
    if (p.type == TYPE_INT)
        p.intValue = v;
    else
        p.floatValue = static_cast<float>(v);
    NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return TRUE;
}
