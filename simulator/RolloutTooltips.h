#pragma once
// The simulator rollouts' tooltips: one tooltip window per opened rollout with
// a tool for every control of the simulator's table that the rollout has.

#include <span>

#include "platform/win32/Win32.h"
#include "resources/RolloutTooltips.h"

// The tooltip window of an opening simulator rollout, with the table's tools.
HWND CreateSimulatorTooltips(HWND rollout);
// The table: every control of the six rollouts that has a tooltip.
std::span<const RolloutTooltip> SimulatorTooltipRows();
