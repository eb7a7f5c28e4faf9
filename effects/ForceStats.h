#pragma once
// Diagnostic statistics of the liquid force evaluations, for scripts: off
// until the first reset, then collected from any evaluating thread.

#include <cstdint>
#include <string>

#include "platform/max/Max.h"

// Whether evaluations are being recorded (read without the lock).
bool ForceStatsEnabled();
// Records one evaluation (only while enabled).
void RecordForceStats(TimeValue t, const Point3& position, const Point3& velocity,
                      const Point3& result, float submerged, int liquidFrame,
                      uint64_t particleCount);
// Clears the counters and switches collection on; the last position,
// velocity and result are kept.
void ResetLiquidForceStats();
// The statistics as UTF-8 text.
std::string LiquidForceStatsText();
