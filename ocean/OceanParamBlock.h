#pragma once

// Reading an ocean object's parameter block into spectrum parameters, on the
// application's side: the values are read at a time and handed to the
// engine's GetOceanSpectrumParams.

#include "ocean/OceanParameters.h"
#include "platform/max/Max.h"

// The spectrum values of an ocean's block at time t (the block defaults
// without a block).
df::OceanParameterValues ReadOceanParameterValues(IParamBlock2* block, TimeValue t);

// The system unit scale in metres, 0.01 when it is not above 1e-6.
float SystemMetresPerUnit();

// Spectrum parameters of an ocean's block at time t; the defaults without a block.
df::OceanSpectrumParams GetOceanSpectrumParams(IParamBlock2* block, TimeValue t);

// The parameter block of the ocean a node holds (its base object is an ocean);
// null for a null node, a node without an object, any other class, or an
// ocean without a block.
IParamBlock2* FindOceanParamBlock(INode* node);

// First writes the defaults (the default spectrum, phase time 0, ocean Z 0,
// 0.01 metres per unit); false unless the node holds an ocean with a block.
// Otherwise the spectrum at t, the phase time (time scale x t / 4800 s), the
// z of the node's world transform at t and the metres per scene unit.
bool GetOceanSimulationParams(INode* node, TimeValue t, df::OceanSpectrumParams& params,
                              float& phaseTime, float& oceanZ, float& metresPerUnit);
