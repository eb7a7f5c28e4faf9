#pragma once
// The one mapping from a simulator's parameters at a time to the solver's
// settings record.

#include "platform/max/Max.h"
#include "solver/SolverSettings.h"

df::SolverSettings ReadSimSettings(IParamBlock2* block, TimeValue t);
