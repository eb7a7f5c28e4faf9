#pragma once
// The plug-in module's handle (stored when the module is attached) and its
// resources: dialog templates and strings.

#include "platform/win32/Win32.h"

extern HINSTANCE hInstance;

// Stores the module handle and registers the dialog templates under it.
void AttachPluginModule(HINSTANCE module);
void DetachPluginModule();

// A text of the module's string table; empty for an unknown id.
const wchar_t* GetString(int id);
