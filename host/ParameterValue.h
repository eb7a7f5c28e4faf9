#pragma once
// The one checked conversion from a scene file's value to a parameter of the
// plug-in's or the application's objects, by the kind of the parameter, and
// the words for what each kind takes. Every value a scene file, a key or a
// command gives a parameter goes through ToParameterValue, which refuses a
// value of another kind (a fraction for a whole number, a number for true or
// false), outside the parameter's range, or longer than its texts may be,
// saying what the parameter takes; the parameter reference describes the
// parameters with the same words and ranges.

#include <string>

#include "host/ScenePaths.h"
#include "host/SceneSchema.h"
#include "host/SceneShapes.h"
#include "platform/max/Max.h"

namespace host {

// How a scene file writes a value of the parameter, for the reference:
// "number", "whole number", "true or false", "text", "node name", ...
std::string ParameterKindText(const ParamDef& def);
// The parameter's range as the reference writes it ("0.1 to 1000", "at most
// 255 characters"); "" without one.
std::string ParameterRangeText(const ParamDef& def);
// What a value must be, for messages: "a number from 0.1 to 1000".
std::string ParameterTakesText(const ParamDef& def);

// [x, y, z] of three finite numbers a float holds, for points, colours and
// the rows of transforms.
bool ToPoint(const Json& j, Point3& p);

// A text parameter that holds a file or a folder: it follows the path rule
// and may be as long as a path.
bool IsPathParameter(const ParamDef& def);

// What a conversion needs from the scene: nodes by name (or {"nodeId": n}),
// and the path rule for file and folder parameters.
struct ParameterSources {
    NodeLookup lookup;
    ScenePaths paths;
};

// How a scene file writes an argument or a result of a published function
// of this type: "node name", "text", "true or false", "whole number",
// "number"; messages and the reference of the scripting interface say it so.
std::string ArgumentKindText(ParamType2 type);

// Converts one value (not a table, not keys) to the parameter's type; false
// with "parameter NAME takes ..., not VALUE" (or the missing node) in `error`.
bool ToParameterValue(const ParamDef& def, const Json& value, const ParameterSources& sources,
                      PB2Value& out, std::string& error);

}  // namespace host
