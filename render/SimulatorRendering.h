#pragma once
// Hands the simulator rendering's part: its render instance, its default
// materials and the liquid colours of its material.

void InstallSimulatorRendering();
