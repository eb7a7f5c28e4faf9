#pragma once
// The one layer that checks scene files and commands before anything in the
// scene changes. Every key of the scene settings, of a node, of a transform
// and of each command is declared once with its kind, its range and whether
// it is required; the checks refuse unknown keys, wrong kinds, non-finite or
// out-of-range numbers and nesting deeper than a scene needs, with a message
// naming the node, command or key. Values that pass convert without loss to
// the types they end up in (float, int, ticks).

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/max/MaxTypes.h"

namespace host {

using Json = nlohmann::json;

// Deeper values are refused before they are copied or printed, which recurse.
// Saved scenes nest about seventy levels at most (chunk trees of depth 32).
inline constexpr int kMaxNesting = 100;

enum class Kind {
    Any,            // checked where it is used (parameter values, expected results)
    Text,           // a text; one of `choices` when given
    Boolean,        // true or false
    Integer,        // an integral number within [low, high] and an int's range
    Number,         // a finite number within [low, high] and a float's range
    Point,          // [x, y, z]: three numbers a float holds
    Matrix,         // four points
    Object,         // with the keys of `members` when given, any keys otherwise
    List,           // of `items`, each an object of `members` when given
    NodeReference,  // a node name, or {"nodeId": n} in saved scenes
};

struct Shape;

struct Field {
    std::string_view name;
    Kind kind = Kind::Any;
    bool required = false;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    const Shape* members = nullptr;
    Kind items = Kind::Any;
    std::size_t count = 0;  // lists: the exact number of items (0: any)
    std::vector<std::string_view> choices = {};
    std::string_view meaning = {};  // for the reference `--describe` prints
};

struct Shape {
    std::vector<Field> fields;
};

// Checks that `value` is an object holding only the keys of `shape`, each of
// its kind, and every required one. `where` names the object in messages
// ("node 'Tap'", "command 'set'").
bool CheckObject(const Json& value, const Shape& shape, const std::string& where,
                 std::string& error);

// The time keys of a key or command: "frame" (a finite number of frames) or
// "ticks"; ReadTicks turns them into a time.
Field FrameField();
Field TicksField();

// The shapes of a scene file's parts.
const Shape& SceneSettingsShape();
const Shape& NodeShape();
// A modifier entry of a node's "modifiers" list (bottom of the stack first).
const Shape& ModifierShape();
// A whole scene file: an object with "scene", "nodes", "commands", "format";
// the nodes and the settings are checked here, each command by RunCommand.
bool CheckSceneFile(const Json& file, std::string& error);
// Every node of a "nodes" list, before any is created.
bool CheckNodeList(const Json& nodes, std::string& error);
// The name a message uses for the node entry at `index`.
std::string NodeLabel(const Json& nodeEntry, std::size_t index);

// False when `value` nests deeper than `limit` (counted without recursion).
bool WithinNesting(const Json& value, int limit = kMaxNesting);
// Parses JSON text, refusing invalid text and nesting beyond kMaxNesting
// before the value is built.
bool ParseJsonText(const std::string& text, Json& out, std::string& error);

// A value as a short text for messages; never throws.
std::string Show(const Json& value);

// Numbers that fit: a finite number a float holds; a number that rounds to an
// int; ticks from "ticks" or "frame" (frame times ticks per frame, computed
// in 64 bits) strictly between the infinite times.
bool ToFloat(const Json& j, float& out);
bool ToInt(const Json& j, int& out);
bool FrameToTicks(double frame, int ticksPerFrame, TimeValue& out);
bool ReadTicks(const Json& holder, TimeValue& out, std::string& error);

}  // namespace host
