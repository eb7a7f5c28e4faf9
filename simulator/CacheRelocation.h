#pragma once
// Caches written while the scene had no file live under the temporary cache
// root; when the scene is saved they move into the scene's own cache folder
// and the simulators point there, before the scene's file is written, so the
// saved file names the folder each cache is in. A scene saved before that
// was so, which names an unsaved scene's temporary folder that is gone, finds
// its frames in its cache folder when it is opened.

#include <string>

#include "platform/max/Max.h"

// Registers / unregisters the handlers of the pre-save, post-save and
// post-open notifications; the plug-in's initialisation and shutdown call
// them.
void RegisterLibNotifications();
void UnregisterLibNotifications();

// The post-save handler: tells, outside quiet mode, which caches the save
// left where they were. When the pre-save notification did not name the
// file being saved (so nothing moved yet), it relocates every simulator's
// temporary cache into the scene cache folder first and redraws the
// viewports. Nothing moves while the scene has no file.
void OnSceneSaved(void* param, NotifyInfo* info);

// For `node` and then each node below it, in order: a simulator without a
// folder gets `scene`; a simulator whose folder lies below `temp` has its
// files moved into `scene` and then points there. A cache moves whole or not
// at all: when the scene folder cannot be made, already holds a file of the
// same name, or a file fails to move (those moved before it are put back),
// the cache stays where it was and its simulator keeps pointing at it, with
// the reason in the log and, unless the application runs without its
// interface, in one message for the save. Only moved files are removed, and
// their folder only when it is left empty. The simulator of a running
// simulation or remesh is skipped (its files are being written) and
// relocated when that ends.
void RelocateTempCaches(INode* node, const std::wstring& temp, const std::wstring& scene);

// Relocates what a save skipped because its simulator was simulating or
// remeshing; the run and the remesh call it when they end. Nothing unless a
// relocation was deferred and neither a run nor a remesh is active.
void RelocateDeferredCaches();
