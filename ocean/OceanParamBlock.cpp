/*
 * Reads an ocean's parameter block at one time and turns it into spectrum and phase values. The
 * block is copied into a plain OceanParameterValues, which goes with the metres-per-unit scale to
 * the df functions that clamp and compute. GetOceanSimulationParams starts from a node and finds
 * the block first.
 */
#include "ocean/OceanParamBlock.h"

#include "ocean/OceanParamIds.h"

df::OceanParameterValues ReadOceanParameterValues(IParamBlock2* block, TimeValue t) {
    df::OceanParameterValues v;
    if (block == nullptr) {
        return v;
    }
    v.windSpeed = block->GetFloat(df::kOceanWindSpeed, t);
    v.windDirection = block->GetFloat(df::kOceanWindDir, t);
    v.amplitudeLegacy = block->GetFloat(df::kOceanAmplitudeLegacy, t);
    v.choppiness = block->GetFloat(df::kOceanChoppiness, t);
    v.swell = block->GetFloat(df::kOceanSwell, t);
    v.timeScale = block->GetFloat(df::kOceanTimeScale, t);
    v.seed = block->GetInt(df::kOceanSeed, t);
    v.tileSize[0] = block->GetFloat(df::kOceanPatchL0, t);
    v.tileSize[1] = block->GetFloat(df::kOceanPatchL1, t);
    v.tileSize[2] = block->GetFloat(df::kOceanPatchL2, t);
    v.waveLengthMetresLegacy = block->GetFloat(df::kOceanWaveLengthMetresLegacy, t);
    v.waveHeight = block->GetFloat(df::kOceanWaveHeight, t);
    v.waveLength = block->GetFloat(df::kOceanWaveLength, t);
    // Decides which fields count later: when set, wave height and length in scene units; otherwise
    // the legacy amplitude factor and metre length.
    v.unitsMigrated = block->GetInt(df::kOceanUnitsMigrated, t) != 0;
    return v;
}

float SystemMetresPerUnit() {
    return df::ValidMetresPerUnit(float(GetSystemUnitScale(UNITS_METERS)));
}

df::OceanSpectrumParams GetOceanSpectrumParams(IParamBlock2* block, TimeValue t) {
    if (block == nullptr) {
        return df::OceanSpectrumParams{};
    }
    const df::OceanParameterValues values = ReadOceanParameterValues(block, t);
    return df::GetOceanSpectrumParams(&values, SystemMetresPerUnit());
}

IParamBlock2* FindOceanParamBlock(INode* node) {
    if (node == nullptr || node->GetObjectRef() == nullptr) {
        return nullptr;
    }
    // Reaches the base object under any modifiers, so a modified ocean is still recognised.
    Object* base = node->GetObjectRef()->FindBaseObject();
    if (base == nullptr || base->ClassID() != Class_ID(df::kOceanClassIdA, df::kOceanClassIdB)) {
        return nullptr;
    }
    return base->GetParamBlockByID(df::kOceanBlockId);
}

bool GetOceanSimulationParams(INode* node, TimeValue t, df::OceanSpectrumParams& params,
                              float& phaseTime, float& oceanZ, float& metresPerUnit) {
    df::OceanSimulationParams simulation;
    IParamBlock2* block = FindOceanParamBlock(node);
    bool found = false;
    if (block != nullptr) {
        const df::OceanParameterValues values = ReadOceanParameterValues(block, t);
        // At t = 9600 ticks with a time scale of 0.5 the phase time is 0.5 x 9600 / 4800 = 1
        // second.
        found = df::GetOceanSimulationParams(&values, t, SystemMetresPerUnit(),
                                             node->GetNodeTM(t).GetTrans().z, simulation);
    }
    // These copies run on failure too, when simulation still holds its defaults, so the caller's
    // outputs are set either way.
    params = simulation.spectrum;
    phaseTime = simulation.phaseTime;
    oceanZ = simulation.oceanZ;
    metresPerUnit = simulation.metresPerUnit;
    return found;
}
