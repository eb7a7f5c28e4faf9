#pragma once
// Caches written while the scene had no file live under the temporary cache
// root; once the scene is saved they move into the scene's own cache folder
// and the simulators point there.

#include <string>

#include "platform/max/Max.h"

// Registers / unregisters OnSceneSaved for the post-save notification; the
// plug-in's initialisation and shutdown call them.
void RegisterLibNotifications();
void UnregisterLibNotifications();

// The post-save handler: relocates every simulator's temporary cache into the
// scene cache folder, then redraws the viewports. Nothing happens while the
// scene has no file.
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
