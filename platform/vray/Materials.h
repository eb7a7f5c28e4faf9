#pragma once
// The renderer's material class as a generic class with named parameters;
// the host registers it when the renderer is present.

#include "platform/max/ParamMaterials.h"

namespace VUtils {

const Class_ID kVRayMtlClassID(0x37bf3f2f, 0x7034695c);

void RegisterRendererMaterialClasses();
void UnregisterRendererMaterialClasses();

}  // namespace VUtils
