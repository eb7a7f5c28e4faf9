#pragma once
// Remeshing a cache: every cached frame of a simulator's range gets a new
// surface from its cached particles with the simulator's current surface
// settings, without simulating again. It runs on the UI thread, pumping its
// messages between frames, with one writer thread of its own.

#include <functional>
#include <string>

#include "platform/max/Max.h"
#include "surface/FrameData.h"

// True when at least one cached frame was remeshed and every remeshed frame
// was written. False when the command refused (no simulator, empty range,
// another remesh or a simulation running), found no readable frame, or a
// frame could not be written (that frame keeps its previous file).
bool remesh(INode* node);
// True while a remesh runs (a simulation refuses to start meanwhile).
bool IsRemeshRunning();
// The simulator node being remeshed; null when no remesh runs.
INode* RemeshingNode();
// Ends an active remesh from inside its message pump (the plug-in unloading):
// the writer finishes the queued frames and is joined before this returns,
// and the frame loop stops before its next frame.
void StopRemesh();

// What writes one remeshed frame to its file; true when the file is in place,
// otherwise false, saying in `why` what the system gave as its reason (or
// leaving it empty).
using RemeshFrameWriter =
    std::function<bool(const std::wstring& path, const df::FrameData& frame, std::wstring& why)>;
// remesh with another writer (the usual one writes each frame beside its file
// and replaces it through the platform's file helper).
bool RemeshWithWriter(INode* node, const RemeshFrameWriter& writer);
