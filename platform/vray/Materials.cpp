/*
 * Registers a material, a blend material and a composite texture as lists of named parameters, and
 * removes them again. Each class is identified by its super class id together with its class id,
 * and both functions have to use the same pair for a class. The parameter entries are positional:
 * name and type come first, and later values may be left out only from the end.
 */
#include "platform/vray/Materials.h"

namespace VUtils {

void RegisterRendererMaterialClasses() {
    // Switches and integers write their value as a float in the third place, such as 1.0f for
    // reflection_fresnel and 8.0f for refraction_maxDepth. A colour goes in the fourth place, so
    // diffuse and refraction_fogColor put a 0 before it.
    RegisterParamClass(MATERIAL_CLASS_ID, kVRayMtlClassID, L"VRayMtl",
                       {{L"preset", TYPE_INT},
                        {L"diffuse", TYPE_RGBA, 0, {0.5f, 0.5f, 0.5f}},
                        {L"reflection", TYPE_RGBA},
                        {L"refraction", TYPE_RGBA},
                        {L"reflection_glossiness", TYPE_FLOAT, 1.0f},
                        {L"refraction_glossiness", TYPE_FLOAT, 1.0f},
                        {L"refraction_ior", TYPE_FLOAT, 1.6f},
                        {L"reflection_fresnel", TYPE_BOOL, 1.0f},
                        {L"reflection_lockIOR", TYPE_BOOL, 1.0f},
                        {L"reflection_IOR", TYPE_FLOAT, 1.6f},
                        {L"reflection_metalness", TYPE_FLOAT},
                        {L"refraction_fogMult", TYPE_FLOAT, 1.0f},
                        {L"refraction_fogDepth", TYPE_FLOAT, 1.0f},
                        {L"refraction_affectShadows", TYPE_BOOL},
                        {L"refraction_affectAlpha", TYPE_INT},
                        {L"refraction_maxDepth", TYPE_INT, 8.0f},
                        {L"refraction_dispersion_on", TYPE_BOOL},
                        {L"refraction_dispersion", TYPE_FLOAT, 50.0f},
                        {L"texmap_bump_on", TYPE_BOOL, 1.0f},
                        {L"texmap_bump_multiplier", TYPE_FLOAT, 30.0f},
                        {L"refraction_fogColor", TYPE_RGBA, 0, {1.0f, 1.0f, 1.0f}},
                        {L"texmap_diffuse", TYPE_TEXMAP},
                        {L"texmap_diffuse_on", TYPE_BOOL, 1.0f},
                        {L"texmap_refraction", TYPE_TEXMAP},
                        {L"texmap_refraction_on", TYPE_BOOL, 1.0f},
                        {L"texmap_refraction_fog", TYPE_TEXMAP},
                        {L"texmap_refraction_fog_on", TYPE_BOOL, 1.0f}});

    // In the table entries, 0 and {} only fill the number and colour places so that the 9 lands in
    // the fifth.
    RegisterParamClass(MATERIAL_CLASS_ID, kVRayBlendMtlClassID, L"VRayBlendMtl",
                       {{L"baseMtl", TYPE_MTL},
                        {L"coatMtl", TYPE_MTL_TAB, 0, {}, 9},
                        {L"texmap_blend", TYPE_TEXMAP_TAB, 0, {}, 9}});
    // This class goes under TEXMAP_CLASS_ID, unlike the two materials.
    RegisterParamClass(TEXMAP_CLASS_ID, kVRayCompTexClassID, L"VRayCompTex",
                       {{L"sourceA", TYPE_TEXMAP},
                        {L"sourceB", TYPE_TEXMAP},
                        {L"operator", TYPE_INT},
                        {L"multiplier", TYPE_FLOAT, 1.0f}});
}

// A class added to the registration above needs its counterpart here, with the same super class
// id.
void UnregisterRendererMaterialClasses() {
    UnregisterParamClass(MATERIAL_CLASS_ID, kVRayMtlClassID);
    UnregisterParamClass(MATERIAL_CLASS_ID, kVRayBlendMtlClassID);
    UnregisterParamClass(TEXMAP_CLASS_ID, kVRayCompTexClassID);
}

}  // namespace VUtils
