#pragma once
// What the engine's file readers leave out of a file, or why they refuse
// one, goes to the application's log as a warning naming the file.

// Points the readers' notes at the log (the plug-in is initialised).
void InstallReadNoteLog();
// Drops them again (the plug-in is shutting down).
void RemoveReadNoteLog();
