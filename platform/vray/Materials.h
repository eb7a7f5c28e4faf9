#pragma once
// The renderer's material class as a generic class with named parameters;
// the host registers it when the renderer is present.

#include "platform/max/ParamMaterials.h"

namespace VUtils {

const Class_ID kVRayMtlClassID(0x37bf3f2f, 0x7034695c);
const Class_ID kVRayBlendMtlClassID(0x3da0041b, 0x0f436e31);
const Class_ID kVRayCompTexClassID(0x20d9613e, 0x2af82b3c);

void RegisterRendererMaterialClasses();
void UnregisterRendererMaterialClasses();

}  // namespace VUtils
