#pragma once
// dev_tuning.ini lies in the application's settings folder, APPDATA, whose
// value is a Windows text like every path of the plug-in; the solver's tuning
// table finds the file through the platform's path conversion once the
// plug-in is initialised.

// Installs the plug-in's way of finding the file in the tuning table.
void InstallTuningFileLocation();
// Restores the tuning table's native rule (the plug-in is shutting down).
void RemoveTuningFileLocation();
