#pragma once
// Default materials of the liquid, created by class id and configured by
// parameter name (the renderer's material when present, the application's
// standard material otherwise), the liquid colours read back from a node's
// material, and a simulator's material built from its sources.

#include <string>

#include "platform/max/Max.h"
#include "render/LiquidColors.h"

class Mtl;
class Texmap;
class MtlBase;

// Values applied to a new renderer material.
struct VRayMtlSettings {
    int preset = 0;
    Point3 diffuse{0.5f, 0.5f, 0.5f};
    Point3 reflection{0.0f, 0.0f, 0.0f};
    Point3 refraction{0.0f, 0.0f, 0.0f};
    float reflectionGlossiness = 1.0f;
    float refractionGlossiness = 1.0f;
    float refractionIOR = 1.6f;
    bool fresnel = true;
    bool lockIOR = true;
    float reflectionIOR = 1.6f;
    float metalness = 0.0f;
    float fogMultiplier = 1.0f;
    float fogDepth = 1.0f;
    bool affectShadows = false;
    int affectAlpha = 0;
    int maximumDepth = 8;
    bool dispersionOn = false;
    float dispersion = 50.0f;
    bool bumpMapOn = true;
    bool fogColourSet = false;
    Point3 fogColour{1.0f, 1.0f, 1.0f};
};
extern const VRayMtlSettings kWaterSettings;

// Set-by-name: every parameter of every block of the object whose internal
// name matches (case-insensitive) takes the value at time 0; false when no
// parameter has the name.
bool SetIntByName(MtlBase* object, const std::wstring& name, int value);
bool SetFloatByName(MtlBase* object, const std::wstring& name, float value);
bool SetColourByName(MtlBase* object, const std::wstring& name, const Point3& value);
bool SetMapByName(MtlBase* object, const std::wstring& name, Texmap* value);
bool SetMaterialByName(MtlBase* object, const std::wstring& name, Mtl* value);

// A renderer material with the settings, or null without the renderer.
Mtl* CreateVRayMaterial(const std::wstring& name, const VRayMtlSettings& settings);

// Gives a node without a material the default liquid material "QK_Water".
void CreateWaterMaterial(INode* node);

// Whitewater: the Multi/Sub material "QK_Whitewater_Mtl" with "QK_Spray",
// "QK_Foam" and "QK_Bubbles" in slots 0, 1, 2 (material ids of the particle
// types). The liquid's version skips a node that has a material; the
// ocean's replaces it.
void CreateWhitewaterMaterial(INode* node);
void CreateOceanWhitewaterMaterial(INode* node);

// The ocean's blend material "QK_Ocean_Mtl": water under foam masked by the
// ocean's foam vertex colours broken up by noise and cells. Falls back to
// the water alone, or to "QK_Water", when the renderer's classes are
// missing. Nothing for a node with a material.
void CreateOceanMaterial(INode* node);
// Scene units per metre: 1 / metres per unit, 100 when the scale is unusable.
float SceneUnitsPerMetre();

// The map named "QK_Liquid_Colors" in the object or below it (12 levels).
Texmap* FindLiquidColorsMap(MtlBase* object, int depth);

// The four liquid colours of the node's material at t (the defaults without
// a node or a colours map).
LiquidColors GetLiquidColors(INode* node, TimeValue t);

// The colour seeds of a simulator's sources as script text, e.g.
// "color 255 255 255,color 255 77 56,color 89 217 89,color 77 128 255".
std::wstring LiquidColourSeedsText(const LiquidColors& seeds);
// Seeds the colours map of the material from the simulator's sources and
// switches the refraction map on (through a script, errors suppressed).
void ApplyLiquidColorsMap(Mtl* material, IParamBlock2* simulatorBlock, TimeValue t);

// Builds or refreshes the simulator node's liquid material from its sources:
// one "QK_Water", or the Multi/Sub material "QK_Liquid_Multi" with a slot per
// source, reusing existing materials of those names. Nothing for a null node
// or block. Called when a run starts (at the start frame's time) and when
// the liquid materials are refreshed.
void SetupLiquidMaterial(INode* node, IParamBlock2* simulatorBlock, TimeValue t);
