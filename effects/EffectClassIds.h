#pragma once
// Class ids of the effect objects, for code that must recognise them in a
// scene before (or without) linking the objects themselves.

#include "platform/max/Max.h"

constexpr Class_ID QK_LIQUID_WHITEWATER_CLASS_ID(0x6d110003, 0x4a220003);
constexpr Class_ID QK_WETMAP_CLASS_ID(0x6d110004, 0x4a220004);
constexpr Class_ID QK_LIQUID_FORCE_CLASS_ID(0x6d110005, 0x4a220005);
constexpr Class_ID QK_LIQUID_FORCE_MOD_CLASS_ID(0x6d110006, 0x4a220006);
