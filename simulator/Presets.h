#pragma once
// Simulator presets: 34 of the simulator's settings in a small text file
// (".qkpreset") and back, and the conversion of old raw substep counts.

#include <map>
#include <string>

#include "platform/max/Max.h"

// Writes the preset of the node's simulator; true when the file was written
// completely.
bool savePreset(INode* node, const std::wstring& path);
// Reads a preset into the node's simulator as one undo step; true when the
// file held at least one key=value line and its values were applied.
bool loadPreset(INode* node, const std::wstring& path);

// The float value of a key; the out value is written only when the key is
// present and its value reads as a finite number.
bool ParsePresetFloat(const std::map<std::string, std::string>& values, const std::string& key,
                      float& out);

// The substep level (1 to 10) nearest a raw substep count.
int SubstepsToLevel(int substeps);
