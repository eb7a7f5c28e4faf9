#pragma once
// The Water, Oil and Honey buttons: fixed sets of simulator settings.

#include "platform/max/Max.h"

enum class MaterialPreset { Water = 0, Oil = 1, Honey = 2 };

// Sets the preset's values at time 0 as one undo step; settings a preset
// does not name keep their values.
void ApplyMaterialPreset(IParamBlock2* block, MaterialPreset preset);
