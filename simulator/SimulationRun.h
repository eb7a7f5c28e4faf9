#pragma once
// The one simulation run of the process: the UI thread captures each frame's
// scene, one worker steps the solver and exports the frame, two writers write
// the cache files. Everything here is called on the UI thread unless a
// comment says otherwise; the scripting interface and the rollout forward to
// these functions under the names scripts know them by.

#include <memory>
#include <vector>

#include "platform/max/Max.h"
#include "surface/FrameData.h"

class QKLiquidSimulator;

// Starts a run of the simulator at `node`; true when its first frame was
// handed to the worker.
bool simulate(INode* node);
// Requests the stop of the active run; false when none is active.
bool stopSimulation();
// Toggles pause; false when no run is active or a stop is already requested.
bool pauseSimulation();
// Stops at once, without refreshing the scene, a run of this very object
// (its destructor calls this).
void StopSimulationOf(QKLiquidSimulator* simulator);
// Ends the active run; nothing when none is active.
void FinishSimulation(bool refresh);
bool isSimulating();
bool isPaused();

// The running simulation's latest frame when the run is for `node` and that
// frame lies within 5 frames of `frame` (any thread).
bool GetLiveFrame(INode* node, int frame, std::shared_ptr<df::FrameData>& out);
// As GetLiveFrame, only for that very frame.
bool GetLiveFrameExact(INode* node, int frame, std::shared_ptr<df::FrameData>& out);
// The last simulated frame of the run for `node` (start - 1 before the first).
bool GetSimulatedFrame(INode* node, int& frame);
// A frame of the run for `node` that is queued for, or being written to,
// the cache file `path` (any thread).
bool GetUnwrittenFrame(INode* node, const std::wstring& path, std::shared_ptr<df::FrameData>& out);

// Deletes the cache files of the simulator's frame range; false when one of
// them stayed (a read-only file, a folder the system will not let the user
// delete from), which the log names with why. What is not ours (a named pipe,
// a device) at a frame path stays too, is named, and does not count.
bool clearCache(INode* node);
