#pragma once
// The script that builds a liquid material's colours map: a composite map
// "QK_Liquid_Colors" in the refraction slot with one colour layer per
// liquid, layers 2 to 4 masked by the vertex colour map channels 2 to 4.
// Holes: @MTL@, the material's animatable handle in decimal; @SEEDS@, four
// "color R G B" with 0..255 channels, joined by ",". The map is built only
// when the slot does not hold it already; the slot is always switched on.

inline constexpr wchar_t kLiquidColorsScriptTemplate[] =
    L"(\n"
    L"local m = getAnimByHandle @MTL@\n"
    L"local seeds = #(@SEEDS@)\n"
    L"local tx = m.texmap_refraction\n"
    L"if not (tx != undefined and classof tx == CompositeTexturemap and tx.name == "
    L"\"QK_Liquid_Colors\") do (\n"
    L"  local comp = CompositeTexturemap()\n"
    L"  comp.name = \"QK_Liquid_Colors\"\n"
    L"  comp.mapList.count = 4\n"
    L"  for k = 1 to 4 do (\n"
    L"    local cm = ColorMap()\n"
    L"    cm.name = \"Color \" + k as string\n"
    L"    cm.solidcolor = seeds[k]\n"
    L"    comp.mapList[k] = cm\n"
    L"    comp.layername[k] = \"Color \" + k as string\n"
    L"    if k > 1 do (local vc = Vertex_Color map:k; vc.name = \"Color \" + k as string + \" "
    L"Mask\"; "
    L"comp.mask[k] = vc)\n"
    L"  )\n"
    L"  m.texmap_refraction = comp\n"
    L")\n"
    L"m.texmap_refraction_on = true\n"
    L"ok\n"
    L")";
