#pragma once
// The one layer that checks scene files and commands before anything in the
// scene changes. Every key of the scene settings, of a node, of a transform
// and of each command is declared once with its kind, its range and whether
// it is required; the checks refuse unknown keys, wrong kinds, non-finite or
// out-of-range numbers and nesting deeper than a scene needs, with a message
// naming the node, command or key. Values that pass convert without loss to
// the types they end up in (float, int, ticks).

#include <cstddef>
#include <cstdint>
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

// The longest texts, in UTF-16 characters as the application keeps them: a
// path as long as the system's longest, a name as long as a file name (names
// become cache file names). No text of a scene file or a command is longer
// than a path; those longer are refused before the file is parsed.
inline constexpr std::size_t kLongestPath = 32767;
inline constexpr std::size_t kLongestName = 255;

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
    std::string_view meaning = {};       // for the reference `--describe` prints
    std::size_t longest = kLongestName;  // texts: the most UTF-16 characters
};

struct Shape {
    std::vector<Field> fields;
};

// How the reference names the kind of a key's value ("whole number", "[x, y,
// z] of numbers"); messages say the same words.
std::string FieldKindText(const Field& field);

// Checks that `value` is an object holding only the keys of `shape`, each of
// its kind, and every required one. `where` names the object in messages
// ("node 'Tap'", "command 'set'").
bool CheckObject(const Json& value, const Shape& shape, const std::string& where,
                 std::string& error);

// The time keys of a key or command: "frame" (a finite number of frames) or
// "ticks"; ReadTicks turns them into a time.
Field FrameField(std::string_view meaning = {});
Field TicksField(std::string_view meaning = {});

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

// What the values of a JSON text may take as they are built, whatever their
// shape: kValueBytesPerTextByte times the text and kValueBytesBase, and never
// more than kLargestValueBytes. Lists of numbers take about 17 times their
// text, saved scenes about 9, texts about once; lists of empty texts or
// objects would take 30 times and more, and are refused at the budget.
inline constexpr uint64_t kValueBytesPerTextByte = 24;
inline constexpr uint64_t kValueBytesBase = uint64_t(16) << 20;
inline constexpr uint64_t kLargestValueBytes = uint64_t(1) << 30;
uint64_t JsonValueBudget(std::size_t textBytes);

// Parses JSON text, refusing nesting beyond kMaxNesting and texts longer
// than kLongestPath before the value is built, and values that would take
// more than JsonValueBudget as they are built (CountedJsonBuild.h), so that
// no file costs more than that budget and itself once; a saved object's
// chunk data ("data") is the one text longer than a path. Invalid text is
// refused with where it fails.
bool ParseJsonText(const std::string& text, Json& out, std::string& error);

// A value as a short text for messages, cut as df::ShortText cuts (a text
// shown as JSON); never throws.
std::string Show(const Json& value);
// A text of the user's in a message (a path, a name, a key): quoted and, when
// long, cut to its two ends (df::ShortText, which the plug-in's messages cut
// by too). Every message of the host that repeats such a text goes through
// this or Show.
std::string Quote(std::string_view text);
// The length of a UTF-8 text in UTF-16 characters.
std::size_t TextLength(std::string_view utf8);

// Ranges as the reference and the messages write them, from the same
// numbers: RangeText gives "0.1 to 1000", "at least 0", "at most 5" or
// "above 0" (a low end of FLT_MIN: any positive float) and "" for no range;
// RangePhrase the same after a kind ("from 0.1 to 1000"); "at most 255
// characters" for texts. Whole kinds print their ends as integers.
std::string NumberText(double value, bool whole = false);
std::string RangeText(double low, double high, bool whole);
std::string RangePhrase(double low, double high, bool whole);
std::string TextLimitText(std::size_t longest);

// Numbers that fit: a finite number a float holds; a whole number an int
// holds (fractions are refused, not rounded); ticks from "ticks" or "frame"
// (frame times ticks per frame, computed in 64 bits) strictly between the
// infinite times.
bool ToFloat(const Json& j, float& out);
bool ToInt(const Json& j, int& out);
bool FrameToTicks(double frame, int ticksPerFrame, TimeValue& out);
bool ReadTicks(const Json& holder, TimeValue& out, std::string& error);

}  // namespace host
