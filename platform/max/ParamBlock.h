#pragma once
// Classic parameter blocks: the older, unnamed parameter storage that some of
// the application's own objects still keep as a reference. Parameters are
// addressed by index only, each a float or an integer. This stand-in keeps
// constant values: the application's keyed controllers are not modelled.

#include <vector>

#include "platform/max/ParamTypes.h"
#include "platform/max/Reference.h"

constexpr SClass_ID PARAMETER_BLOCK_CLASS_ID = 0x00000008;

// One parameter of a classic block: its type (TYPE_FLOAT or TYPE_INT), an
// unused user type, whether it may be animated, and its id (its index).
struct ParamBlockDescID {
    ParamType2 type = TYPE_FLOAT;
    void* user = nullptr;
    BOOL animatable = FALSE;
    DWORD id = 0;
};

class IParamBlock : public ReferenceTarget {
public:
    IParamBlock(const ParamBlockDescID* desc, int count, DWORD version);

    SClass_ID SuperClassID() override { return PARAMETER_BLOCK_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(PARAMETER_BLOCK_CLASS_ID, 0); }
    void GetClassName(MSTR& s, bool) const override { s = L"ParamBlock"; }
    RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage,
                               BOOL) override {
        return REF_SUCCEED;
    }
    RefTargetHandle Clone(RemapDir& remap) override;

    int NumParams() const { return static_cast<int>(params_.size()); }
    DWORD GetVersion() const { return version_; }
    // TYPE_FLOAT or TYPE_INT; TYPE_VOID for an index outside the block.
    ParamType2 GetParameterType(int i) const;

    // The value at t, converted when the parameter has the other numeric
    // type (an integer read of a float rounds; a float too large for an int
    // gives FALSE). FALSE for an index outside the block.
    BOOL GetValue(int i, TimeValue t, float& v, Interval& ivalid) const;
    BOOL GetValue(int i, TimeValue t, int& v, Interval& ivalid) const;
    // Sets the value (an integer parameter rounds a float); FALSE for an
    // index outside the block or a value that is not finite.
    BOOL SetValue(int i, TimeValue t, float v);
    BOOL SetValue(int i, TimeValue t, int v);

private:
    struct Param {
        ParamType2 type = TYPE_FLOAT;
        float floatValue = 0.f;
        int intValue = 0;
    };
    bool Valid(int i) const { return i >= 0 && i < NumParams(); }

    std::vector<Param> params_;
    DWORD version_ = 0;
};

// A new block of `count` parameters described by `desc` (zero values).
IParamBlock* CreateParameterBlock(const ParamBlockDescID* desc, int count, DWORD version);
