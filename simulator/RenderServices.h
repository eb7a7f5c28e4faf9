#pragma once
// What the simulator needs of rendering: the render instance it creates for
// the renderer, the camera shutter window of a frame and the default liquid
// material.

#include "render/CameraShutter.h"
#include "render/DefaultMaterials.h"
#include "render/LiquidRenderInstance.h"
