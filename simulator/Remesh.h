#pragma once
// Remeshing a cache: every cached frame of a simulator's range gets a new
// surface from its cached particles with the simulator's current surface
// settings, without simulating again.

#include "platform/max/Max.h"

// True when at least one cached frame was remeshed and handed to the writer.
bool remesh(INode* node);
// True while a remesh runs (a simulation refuses to start meanwhile).
bool IsRemeshRunning();
