/*
 * Checks scene JSON against tables of allowed keys, and parses JSON text under limits on nesting,
 * text length and memory. CheckObject looks up each key of an object in its Shape and hands the
 * value to CheckValue, which comes back through CheckItems and CheckObject for lists and nested
 * objects. The first misfit ends the walk with its reason in `error`. ParseJsonText scans a text
 * before it builds values from it, and CheckSceneFile tests the depth of a built value before the
 * recursive checks start. The shapes are static locals made at first use, so the pointers between
 * them stay valid.
 */
#include "host/SceneSchema.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>

#include "host/CountedJsonBuild.h"
#include "host/NameSuggestion.h"
#include "platform/max/Max.h"
#include "solver/ShortText.h"

namespace host {

namespace {

// Held as a double so that parsed numbers are compared in double, and one beyond the float range
// is caught before it is narrowed.
constexpr double kLargestFloat = FLT_MAX;

// What a message says a value must be: the reference's words for the kind,
// with an article where English wants one, and a text's limit.
std::string KindName(const Field& field) {
    // The three kinds that break out take no article, because their words already read well after
    // "must be": "must be true or false", "must be four rows [x, y, z] of numbers".
    switch (field.kind) {
        case Kind::Text:
            return "a text of " + TextLimitText(field.longest);
        case Kind::Integer:
        case Kind::Number:
        case Kind::NodeReference:
        case Kind::List:
            return "a " + FieldKindText(field);
        case Kind::Object:
            return "an " + FieldKindText(field);
        case Kind::Any:
            return "a value";
        case Kind::Boolean:
        case Kind::Point:
        case Kind::Matrix:
            break;
    }
    return FieldKindText(field);
}

// A number within [low, high] intersected with what the kind converts to.
bool NumberFits(const Json& j, Kind kind, double low, double high) {
    if (!j.is_number())
        return false;
    // Integers are read as doubles too, so 3 and 3.0 both pass as whole numbers, while 3.5 fails
    // because its floor is 3.
    const double d = j.get<double>();
    // The finite test is needed beside the range: a NaN makes both comparisons false and would
    // pass them.
    if (!std::isfinite(d) || d < low || d > high)
        return false;
    // A field's own range may be wider than an int or have no ends, so the limits of int are
    // tested as well. ToInt relies on this for its cast.
    if (kind == Kind::Integer)
        return d == std::floor(d) && d >= INT_MIN && d <= INT_MAX;
    return std::fabs(d) <= kLargestFloat;
}

// The size must be exactly three, and each number must fit a float. IsMatrix uses the same test
// for its rows.
bool IsPoint(const Json& j) {
    if (!j.is_array() || j.size() != 3)
        return false;
    for (const Json& c : j)
        if (!NumberFits(c, Kind::Number, -kLargestFloat, kLargestFloat))
            return false;
    return true;
}

// Four rows of three numbers: the fourth row is the position, and there is no fourth column to
// write.
bool IsMatrix(const Json& j) {
    if (!j.is_array() || j.size() != 4)
        return false;
    for (const Json& row : j)
        if (!IsPoint(row))
            return false;
    return true;
}

// Accepts a text, or an object whose single key is "nodeId" with a whole number from 0 up;
// {"nodeId": 3, "x": 1} fails on its size. Only the form is tested, not whether such a node
// exists. The length of a text is left to CheckValue.
bool IsNodeReference(const Json& j) {
    if (j.is_string())
        return true;
    return j.is_object() && j.size() == 1 && j.contains("nodeId") &&
           NumberFits(j["nodeId"], Kind::Integer, 0, INT_MAX);
}

// Declared ahead because CheckItems and CheckValue call each other.
bool CheckValue(const Json& value, const Field& field, const std::string& where,
                std::string& error);

bool CheckItems(const Json& list, const Field& field, const std::string& where,
                std::string& error) {
    // A count of 0 leaves the length open; another count is exact. With a count of 2, as
    // `animationRange` has, a list of three numbers fails with "takes 2 items, not 3".
    if (field.count != 0 && list.size() != field.count) {
        error = where + ": '" + std::string(field.name) + "' takes " + std::to_string(field.count) +
                " items, not " + std::to_string(list.size());
        return false;
    }
    // Each item is checked as a field of its own, derived from the list's field. A list with
    // `members` holds objects of that shape; otherwise `items` gives the kind. The range and the
    // text limit of the list's field therefore apply to each item, not to the list.
    Field item;
    item.kind = field.members != nullptr ? Kind::Object : field.items;
    item.members = field.members;
    item.low = field.low;
    item.high = field.high;
    item.longest = field.longest;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The index, counted from 0, goes into the message, so a bad third entry is reported as
        // 'splines[2]'.
        const std::string itemName = std::string(field.name) + "[" + std::to_string(i) + "]";
        item.name = itemName;
        if (!CheckValue(list[i], item, where, error))
            return false;
    }
    return true;
}

// Kinds with a plain message only set `fits` and share the wording after the switch. Text limits,
// choices and number ranges word their own failure and return at once. Lists and objects return
// the result of the nested check, so the innermost reason is the one kept.
bool CheckValue(const Json& value, const Field& field, const std::string& where,
                std::string& error) {
    bool fits = true;
    switch (field.kind) {
        case Kind::Any:
            return true;
        case Kind::Text:
            fits = value.is_string();
            // The type is tested first because get_ref throws on a value that is not a text. The
            // limit is in UTF-16 characters, not bytes.
            if (fits && TextLength(value.get_ref<const std::string&>()) > field.longest) {
                error = where + ": '" + std::string(field.name) + "' must be " + KindName(field) +
                        ", not " + Show(value) + " (" +
                        std::to_string(TextLength(value.get_ref<const std::string&>())) +
                        " characters)";
                return false;
            }
            // A field without choices takes any text within its limit. With choices the match is
            // exact, upper and lower case included, and the message lists them all.
            if (fits && !field.choices.empty()) {
                const std::string& text = value.get_ref<const std::string&>();
                fits = false;
                for (std::string_view choice : field.choices)
                    fits = fits || text == choice;
                if (!fits) {
                    error = where + ": '" + std::string(field.name) + "' cannot be " + Show(value) +
                            "; it takes one of";
                    for (std::string_view choice : field.choices)
                        error += " " + std::string(choice);
                    return false;
                }
            }
            break;
        case Kind::Boolean:
            fits = value.is_boolean();
            break;
        case Kind::Integer:
        case Kind::Number:
            if (!NumberFits(value, field.kind, field.low, field.high)) {
                const bool whole = field.kind == Kind::Integer;
                error = where + ": '" + std::string(field.name) + "' must be " + KindName(field);
                // One finite end is enough to word a range, such as "at least 0". Without either,
                // the limit left is that of the type, so the message reads "must be a number a
                // float holds".
                if (std::isfinite(field.low) || std::isfinite(field.high))
                    error += " " + RangePhrase(field.low, field.high, whole);
                else
                    error += whole ? " an int holds" : " a float holds";
                error += ", not " + Show(value);
                return false;
            }
            return true;
        case Kind::Point:
            fits = IsPoint(value);
            break;
        case Kind::Matrix:
            fits = IsMatrix(value);
            break;
        case Kind::NodeReference:
            // The length limit is for names; the {"nodeId": n} form has no text to measure.
            fits = IsNodeReference(value) &&
                   (!value.is_string() ||
                    TextLength(value.get_ref<const std::string&>()) <= kLongestName);
            break;
        case Kind::Object:
            fits = value.is_object();
            // An object field without members passes with whatever keys it has. A node's `params`
            // is such a field, since its names depend on the node's class. With members, the
            // field's name is added to `where`, so that a nested failure tells its way down.
            if (fits)
                return field.members == nullptr ||
                       CheckObject(value, *field.members, where + ", " + std::string(field.name),
                                   error);
            break;
        case Kind::List:
            fits = value.is_array();
            if (fits)
                return CheckItems(value, field, where, error);
            break;
    }
    if (!fits) {
        error = where + ": '" + std::string(field.name) + "' must be " + KindName(field);
        // A point also fails when one of its numbers is too large, such as 1e39, so the message
        // names the float limit beside the form.
        if (field.kind == Kind::Point || field.kind == Kind::Matrix)
            error += " a float holds";
        error += ", not " + Show(value);
    }
    return fits;
}

// The low end of `scale` is the smallest normal float and stands for "greater than 0": a scale of
// 0 is refused, and RangeText words this bound as "above 0".
const Shape& UnitsShape() {
    static const Shape shape{{
        {.name = "type",
         .kind = Kind::Text,
         .choices = {"inches", "feet", "miles", "millimeters", "centimeters", "meters",
                     "kilometers"},
         .meaning = "what one scene unit is, times `scale`"},
        {.name = "scale",
         .kind = Kind::Number,
         .low = FLT_MIN,
         .meaning = "how many of `type` one scene unit is"},
    }};
    return shape;
}

// A matrix's rows, as transforms and keys write them.
constexpr std::string_view kMatrixRows =
    "where the node's local X, Y and Z axes point (their lengths are the "
    "scale), then its position; a point p of the node goes to p.x row 1 + p.y row 2 + p.z row 3 "
    "+ row 4";

// No key is required, and the shape by itself lets a matrix stand beside the other three.
// CheckNodeList refuses that mix for a node's transform.
const Shape& TransformShape() {
    static const Shape shape{{
        {.name = "matrix", .kind = Kind::Matrix, .meaning = kMatrixRows},
        {.name = "position", .kind = Kind::Point, .meaning = "where the pivot is"},
        {.name = "rotation",
         .kind = Kind::Point,
         .meaning = "degrees about X, then Y, then Z (a matrix or these three, not both)"},
        {.name = "scale", .kind = Kind::Point, .meaning = "factors along X, Y and Z"},
    }};
    return shape;
}

// Neither time key is required here. ReadTicks takes `ticks` when an object has both and gives
// time 0 when it has neither.
const Shape& TransformKeyShape() {
    static const Shape shape{{
        FrameField("the key's time in frames (a fraction lies between frames)"),
        TicksField("the key's time in ticks, 4800 a second, instead of `frame`"),
        {.name = "matrix",
         .kind = Kind::Matrix,
         .required = true,
         .meaning = "the transform relative to the parent (to the world without one) at that "
                    "time, as `transform`'s `matrix`"},
    }};
    return shape;
}

const Shape& SplineEntryShape() {
    static const Shape shape{{
        {.name = "points",
         .kind = Kind::List,
         .required = true,
         .items = Kind::Point,
         .meaning = "the knots in the object's space, at most 100000"},
        {.name = "closed", .kind = Kind::Boolean, .meaning = "the last knot joins the first"},
        {.name = "smooth",
         .kind = Kind::Boolean,
         .meaning = "smooth knots curve through their neighbours; corner knots by default"},
    }};
    return shape;
}

// The warp's block by index; only the indices the plug-in reads are offered.
// Times are in ticks.
const Shape& PathFollowEntryShape() {
    // One tick inside the two infinite times, which are markers. NumberFits includes both ends of
    // a range, so without the step the markers themselves would pass as times.
    constexpr double kTicksLow = TIME_NegInfinity + 1.0, kTicksHigh = TIME_PosInfinity - 1.0;
    static const Shape shape{{
        {.name = "path", .kind = Kind::NodeReference, .meaning = "the node of a Line"},
        {.name = "p0",
         .kind = Kind::Integer,
         .low = 0,
         .high = 1,
         .meaning = "0 limits the pull to the range `p1`; 1 pulls everywhere"},
        {.name = "p1", .kind = Kind::Number, .low = 0, .meaning = "range, in scene units"},
        {.name = "p3", .kind = Kind::Number, .meaning = "speed boost, in percent"},
        {.name = "p4", .kind = Kind::Number, .meaning = "variation of the speed boost, in percent"},
        {.name = "p5",
         .kind = Kind::Integer,
         .low = 0,
         .high = 1,
         .meaning = "1 reverses the path"},
        {.name = "p6", .kind = Kind::Number, .meaning = "swirl"},
        {.name = "p7", .kind = Kind::Number, .meaning = "variation of the swirl"},
        {.name = "p8", .kind = Kind::Integer, .low = 0, .high = 2, .meaning = "swirl mode"},
        {.name = "p9",
         .kind = Kind::Integer,
         .low = kTicksLow,
         .high = kTicksHigh,
         .meaning = "start of the active time, in ticks (4800 a second)"},
        {.name = "p10",
         .kind = Kind::Integer,
         .low = kTicksLow,
         .high = kTicksHigh,
         .meaning = "travel time along the path, in ticks"},
        {.name = "p12",
         .kind = Kind::Integer,
         .low = kTicksLow,
         .high = kTicksHigh,
         .meaning = "end of the active time, in ticks"},
        {.name = "p14",
         .kind = Kind::Integer,
         .low = 0,
         .high = 1,
         .meaning = "1 follows more strictly"},
    }};
    return shape;
}

// No key is required, but a `format` that is present must be 1. The entries of `nodes` are not
// described here: CheckSceneFile hands them to CheckNodeList, which can put a node's name into its
// messages. The entries of `commands` are only held to be objects.
const Shape& SceneFileShape() {
    static const Shape shape{{
        {.name = "format", .kind = Kind::Integer, .low = 1, .high = 1},
        {.name = "scene", .kind = Kind::Object, .members = &SceneSettingsShape()},
        {.name = "nodes", .kind = Kind::List},
        {.name = "commands", .kind = Kind::List, .items = Kind::Object},
    }};
    return shape;
}

}  // namespace

// Has no range of its own, because which frames are valid depends on the ticks per frame at the
// time. FrameToTicks tests that when the value is converted.
Field FrameField(std::string_view meaning) {
    return {.name = "frame", .kind = Kind::Number, .meaning = meaning};
}
// Limited here only to what an int holds; ReadTicks is narrower and also refuses the two infinite
// times.
Field TicksField(std::string_view meaning) {
    return {.name = "ticks", .kind = Kind::Integer, .meaning = meaning};
}

// Each setting is optional. The range of `frameRate` cannot express "a divisor of 4800", so a rate
// of 7 passes this shape.
const Shape& SceneSettingsShape() {
    static const Shape shape{{
        {.name = "frameRate",
         .kind = Kind::Integer,
         .low = 1,
         .high = TIME_TICKSPERSEC,
         .meaning = "frames per second, a divisor of 4800"},
        {.name = "units",
         .kind = Kind::Object,
         .members = &UnitsShape(),
         .meaning = "the system unit (below)"},
        {.name = "animationRange",
         .kind = Kind::List,
         .items = Kind::Number,
         .count = 2,
         .meaning = "[first, last] frame of the timeline"},
        {.name = "frame", .kind = Kind::Number, .meaning = "the current frame"},
        {.name = "filePath",
         .kind = Kind::Text,
         .meaning = "the scene's file (need not exist): caches that follow the scene go to "
                    "`Ondrix_Cache/<file name without extension>/` beside it; without one, a "
                    "simulator's cache goes to a folder of its own in the temporary folder "
                    "(see the simulator's `output`); `save` records the file it writes, by its "
                    "name, and `load` takes it, else the file loaded",
         .longest = kLongestPath},
    }};
    return shape;
}

// A modifier on a node's stack: its class and parameters.
const Shape& ModifierShape() {
    static const Shape shape{{
        {.name = "class", .kind = Kind::Text, .required = true, .meaning = "a modifier's class"},
        {.name = "params",
         .kind = Kind::Object,
         .meaning = "the modifier's parameters by name, as a node's `params`"},
    }};
    return shape;
}

// Only `class` is required. A key that saving writes has to be listed here even when nothing reads
// it, as `classId` is, or CheckObject would refuse the saved scene as having an unknown key. The
// other shapes are made while this one is being initialised, so none of them may refer back to
// NodeShape.
const Shape& NodeShape() {
    static const Shape shape{{
        {.name = "id",
         .kind = Kind::Integer,
         .low = 0,
         .meaning = "the node's number, which `{\"nodeId\": n}` names (saved scenes)"},
        {.name = "name",
         .kind = Kind::Text,
         .meaning = "what parameters, `parent` and commands name the node by"},
        {.name = "class",
         .kind = Kind::Text,
         .required = true,
         .meaning = "the class of the node's object: a class of this reference"},
        {.name = "classId",
         .kind = Kind::List,
         .items = Kind::Any,
         .count = 2,
         .meaning = "the class's id, which saved scenes carry; not read"},
        {.name = "parent",
         .kind = Kind::NodeReference,
         .meaning = "the node this one is linked under; it keeps the world transform given"},
        {.name = "transform",
         .kind = Kind::Object,
         .members = &TransformShape(),
         .meaning = "the world transform (below)"},
        {.name = "transformKeys",
         .kind = Kind::List,
         .members = &TransformKeyShape(),
         .meaning = "an animated transform (below); with keys `transform` is not used"},
        {.name = "objectOffset",
         .kind = Kind::Point,
         .meaning = "where the object lies from the pivot, in the node's axes"},
        {.name = "params",
         .kind = Kind::Object,
         .meaning = "the object's parameters by name (its class's table)"},
        {.name = "hidden", .kind = Kind::Boolean, .meaning = "hidden in the viewports"},
        {.name = "selected", .kind = Kind::Boolean, .meaning = "selected"},
        {.name = "chunks", .kind = Kind::List, .meaning = "the object's own saved data"},
        {.name = "modifiers",
         .kind = Kind::List,
         .members = &ModifierShape(),
         .meaning = "the modifiers, bottom of the stack first (below)"},
        {.name = "splines",
         .kind = Kind::List,
         .members = &SplineEntryShape(),
         .meaning = "a list of at most 1000 splines, each an object of these keys"},
        {.name = "pathFollow",
         .kind = Kind::Object,
         .members = &PathFollowEntryShape(),
         .meaning = "the path and the numbers of the warp's classic parameter block by index "
                    "(the indices the plug-in reads)"},
    }};
    return shape;
}

// KindName builds on these words, so a change here also changes the messages of failed checks.
std::string FieldKindText(const Field& field) {
    switch (field.kind) {
        case Kind::Text:
            return "text";
        case Kind::Boolean:
            return "true or false";
        case Kind::Integer:
            return "whole number";
        case Kind::Number:
            return "number";
        case Kind::Point:
            return "[x, y, z] of numbers";
        case Kind::Matrix:
            return "four rows [x, y, z] of numbers";
        case Kind::Object:
            return "object";
        case Kind::List:
            return field.items == Kind::Point ? "list of [x, y, z] of numbers" : "list";
        case Kind::NodeReference:
            return "node name";
        case Kind::Any:
            break;
    }
    return "any value";
}

bool CheckObject(const Json& value, const Shape& shape, const std::string& where,
                 std::string& error) {
    if (!value.is_object()) {
        error = where + " must be an object, not " + Show(value);
        return false;
    }
    // Present keys are checked before missing ones are looked for. A misspelt required key is
    // therefore reported as unknown, with a suggestion, rather than as missing.
    for (const auto& [key, member] : value.items()) {
        const Field* field = nullptr;
        for (const Field& f : shape.fields)
            if (f.name == key)
                field = &f;
        if (field == nullptr) {
            // The names are gathered only on failure, as the candidates for the suggestion.
            std::vector<std::string> keys;
            for (const Field& f : shape.fields)
                keys.emplace_back(f.name);
            error = where + ": unknown key " + Quote(key) + DidYouMean(key, keys);
            return false;
        }
        if (!CheckValue(member, *field, where, error))
            return false;
    }
    for (const Field& f : shape.fields) {
        if (f.required && !value.contains(f.name)) {
            error = where + ": '" + std::string(f.name) + "' is required";
            return false;
        }
    }
    return true;
}

// Works on an entry that has not been checked yet, so it tests the types itself. An entry that is
// not an object, or has no text as its name, is called by its index, counted from 0.
std::string NodeLabel(const Json& nodeEntry, std::size_t index) {
    if (nodeEntry.is_object() && nodeEntry.contains("name") && nodeEntry["name"].is_string())
        return "node " + Quote(nodeEntry["name"].get_ref<const std::string&>());
    return "node " + std::to_string(index);
}

bool CheckNodeList(const Json& nodes, std::string& error) {
    if (!nodes.is_array()) {
        error = "'nodes' must be a list, not " + Show(nodes);
        return false;
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Json& node = nodes[i];
        if (!CheckObject(node, NodeShape(), NodeLabel(node, i), error))
            return false;
        // CheckObject has passed by now, so the entry and its transform are known to be objects
        // and can be read without further tests.
        if (node.contains("transform")) {
            const Json& transform = node["transform"];
            // A matrix alone has size 1 and passes; a matrix with a scale has size 2 and fails.
            // Position, rotation and scale may be given in whatever mix when there is no matrix.
            if (transform.contains("matrix") && transform.size() > 1) {
                error = NodeLabel(node, i) +
                        ": a transform is a matrix or position, rotation and scale, not both";
                return false;
            }
        }
    }
    return true;
}

bool CheckSceneFile(const Json& file, std::string& error) {
    // Comes first because the checks below recurse as deep as the value nests, and the limit
    // bounds the stack they use.
    if (!WithinNesting(file)) {
        error = "the scene nests deeper than " + std::to_string(kMaxNesting) + " levels";
        return false;
    }
    // CheckObject would refuse this too, but its message would not say what a scene file holds.
    if (!file.is_object()) {
        error = "a scene file holds an object with \"scene\", \"nodes\" and \"commands\", not " +
                Show(file);
        return false;
    }
    if (!CheckObject(file, SceneFileShape(), "scene file", error))
        return false;
    // A file without nodes is valid. When they are present, SceneFileShape has shown only that
    // they are a list.
    return !file.contains("nodes") || CheckNodeList(file["nodes"], error);
}

bool WithinNesting(const Json& value, int limit) {
    // The path from the value down to the container being walked, each with
    // the next child to visit: memory for the depth, not for the children.
    if (!value.is_structured())
        return true;
    std::vector<std::pair<const Json*, Json::const_iterator>> path{{&value, value.begin()}};
    while (!path.empty()) {
        // The path's size is the number of containers open at once, the value itself being level
        // 1. [[1]] reaches size 2, so it fits a limit of 2 and fails a limit of 1. A plain number
        // or text has no level.
        if (int(path.size()) > limit)
            return false;
        auto& [container, next] = path.back();
        if (next == container->end()) {
            path.pop_back();
            continue;
        }
        // The iterator moves on before the push below. The push may move the vector's elements,
        // after which `container` and `next` refer to nothing valid and must not be used again in
        // this round.
        const Json& child = *next++;
        if (child.is_structured())
            path.push_back({&child, child.begin()});
    }
    return true;
}

namespace {

// "line L, column C" of a byte of the text, as editors count.
std::string PlaceInText(const std::string& text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The UTF-16 characters a byte of UTF-8 text starts: none for a
// continuation byte, two for the lead of a four-byte sequence.
std::size_t Utf16CharactersOf(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80)
        return 0;
    // Lead bytes from 0xF0 begin characters above U+FFFF, which UTF-16 writes as a surrogate pair.
    return byte >= 0xF0 ? 2 : 1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One pass over the text before anything is built: the brackets outside
// texts give the depth, and each text's length is counted in UTF-16
// characters (an escape is one, a four-byte UTF-8 sequence two).
bool ScanJsonText(const std::string& text, std::string& error) {
    int depth = 0;
    bool chunkData = false;  // the next value is a saved chunk's data
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i;
            std::size_t length = 0;
            // Brackets and colons inside a text are passed over here, so they affect neither the
            // depth nor the search for keys. `i` ends on the closing quote, or at the end of the
            // input when there is none.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    if (i + 1 < text.size() && text[i + 1] == 'u')
                        i += 4;
                    ++i;
                    ++length;
                } else {
                    length += Utf16CharactersOf(text[i]);
                }
            }
            std::size_t next = i + 1;
            while (next < text.size() && IsBlank(text[next]))
                ++next;
            // A text is a key when a colon follows, blanks between them allowed.
            const bool key = next < text.size() && text[next] == ':';
            // The value directly after a "data" key may be longer than the limit; a key may not,
            // even in that place.
            if (length > kLongestPath && (key || !chunkData)) {
                error = "holds a text of " + std::to_string(length) + " characters at " +
                        PlaceInText(text, start) + ", longer than any text may be (" +
                        std::to_string(kLongestPath) +
                        "): " + Quote(std::string_view(text).substr(start + 1, i - start - 1));
                return false;
            }
            // The comparison includes both quotes, so only the exact key "data" sets the flag. A
            // text that is a value clears it, which ends the exemption after one value.
            chunkData = key && text.compare(start, i + 1 - start, "\"data\"") == 0;
            continue;
        }
        if (IsBlank(c) || c == ':')
            continue;
        // Another token in the value's place ends the exemption as well: in "data": ["..."] the
        // bracket clears the flag, and the texts in the list are held to the limit.
        chunkData = false;
        if (c == '[' || c == '{') {
            // Counts as WithinNesting does, with the outermost bracket as level 1, but before
            // memory is spent on building the values.
            if (++depth > kMaxNesting) {
                error = "nests deeper than " + std::to_string(kMaxNesting) + " levels";
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    // Brackets are not matched by kind, and a text left open is not reported. Such input passes
    // the scan and is left for the parser to refuse.
    return true;
}

// The parser's own words after its place, which is given as editors count.
// The text it names as last read is the user's, and is cut as every text a
// message repeats is; the rest are the parser's few words.
std::string ParserReason(const std::string& what) {
    // The first ": " ends the parser's own account of the place, which is dropped because
    // ParseJsonText writes its own. Without one there is no reason to pass on, and the caller
    // leaves it out.
    const std::size_t colon = what.find(": ");
    if (colon == std::string::npos)
        return {};
    const std::string reason = what.substr(colon + 2);
    constexpr std::string_view kLastRead = "last read: '";
    const std::size_t marker = reason.find(kLastRead);
    if (marker == std::string::npos)
        return reason;
    // The words after the text name what was expected, in quotes of their own.
    const std::size_t start = marker + kLastRead.size();
    // Searched from the right, so that the same words inside the user's text do not end it early.
    // In "last read: 'x'; expected ']'" the text is x; looking for the last quote alone would run
    // on to the one after the bracket. That simpler search serves messages without an expected
    // part, and the end of the reason is the last resort.
    std::size_t end = reason.rfind("'; expected ");
    if (end == std::string::npos || end < start)
        end = reason.rfind('\'');
    if (end == std::string::npos || end < start)
        end = reason.size();
    return reason.substr(0, start) +
           df::ShortText(std::string_view(reason).substr(start, end - start)) + reason.substr(end);
}

}  // namespace

// The multiplication is done in 64 bits, so a large text does not wrap to a small budget where
// size_t is narrower. The base gives a tiny text room for its values, and the cap stops the growth
// for large ones.
uint64_t JsonValueBudget(std::size_t textBytes) {
    return std::min(kValueBytesPerTextByte * uint64_t(textBytes) + kValueBytesBase,
                    kLargestValueBytes);
}

// The scan runs first and refuses deep nesting and overlong texts at the cost of one pass. Only
// then are values built, against a budget that follows from the text's size.
bool ParseJsonText(const std::string& text, Json& out, std::string& error) {
    if (!ScanJsonText(text, error))
        return false;
    const uint64_t budget = JsonValueBudget(text.size());
    const CountedBuild build = BuildCountedJson(text, budget, out);
    if (build.built)
        return true;
    // Running out of budget is told apart from bad syntax, since the text may be valid JSON. The
    // shift by 20 turns bytes into MiB.
    if (build.overBudget) {
        error = "holds values that would take more than " + std::to_string(budget >> 20) +
                " MiB of memory (" + std::to_string(kValueBytesPerTextByte) +
                " times its size and " + std::to_string(kValueBytesBase >> 20) + " MiB, at most " +
                std::to_string(kLargestValueBytes >> 20) + " MiB)";
        return false;
    }
    const std::string reason = ParserReason(build.errorText);
    error = "is not valid JSON (" +
            PlaceInText(text, build.errorByte == 0 ? 0 : build.errorByte - 1) +
            (reason.empty() ? "" : ": " + reason) + ")";
    return false;
}

std::string Quote(std::string_view text) {
    std::string quoted(1, '\'');
    quoted += df::ShortText(text);
    quoted += '\'';
    return quoted;
}

// Nothing is refused here: in malformed UTF-8, each byte that is not a continuation byte still
// counts. An empty text has length 0.
std::size_t TextLength(std::string_view utf8) {
    std::size_t length = 0;
    for (char c : utf8)
        length += Utf16CharactersOf(c);
    return length;
}

std::string Show(const Json& value) {
    // Writing a value out recurses with its nesting, so one that is too deep is named instead of
    // shown. Messages can therefore call Show on a value that has not been checked.
    if (!WithinNesting(value))
        return "(a value nested too deeply)";
    if (value.is_string()) {
        // Only the two ends of a long text are copied, each shown as JSON.
        const df::TextEnds<char> ends = df::ShortTextEnds(value.get_ref<const std::string&>());
        // Each end is written as a JSON text with quotes of its own. The head loses its closing
        // quote and the tail its opening one, so "abc" and "xyz" join as "abc...xyz". The replace
        // handler is needed because writing bytes that are not valid UTF-8 would otherwise throw.
        if (ends.cut) {
            std::string head =
                Json(std::string(ends.head)).dump(-1, ' ', false, Json::error_handler_t::replace);
            const std::string tail =
                Json(std::string(ends.tail)).dump(-1, ' ', false, Json::error_handler_t::replace);
            head.pop_back();
            return head + "..." + tail.substr(1);
        }
    }
    // Other values are written out whole on one line and cut afterwards. A short text comes here
    // too and keeps its quotes.
    return df::ShortText(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string NumberText(double value, bool whole) {
    // Whole numbers keep all their digits: the format below would show 2147483647 as 2.147484e+09.
    // The bound of 1e18 keeps the cast within a long long.
    if (whole && std::isfinite(value) && std::fabs(value) < 1e18)
        return std::to_string(static_cast<long long>(value));
    // As a user writes it: 9.81, 100000, 0.005, 1e+06.
    char text[32];
    // Seven digits also hide what a float adds when widened: 9.81 held as a float is about
    // 9.8100004 and prints as 9.81.
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

// An end that is not finite means no limit on that side, and the result is empty when neither side
// has one. A low end of FLT_MIN with no high end reads "above 0", because its digits would tell a
// user nothing.
std::string RangeText(double low, double high, bool whole) {
    const bool hasLow = std::isfinite(low), hasHigh = std::isfinite(high);
    if (hasLow && !hasHigh && !whole && low == FLT_MIN)
        return "above 0";
    if (hasLow && hasHigh)
        return NumberText(low, whole) + " to " + NumberText(high, whole);
    if (hasLow)
        return "at least " + NumberText(low, whole);
    if (hasHigh)
        return "at most " + NumberText(high, whole);
    return "";
}

// Only a range with two ends needs the "from". For 0 and 2 a message reads "must be a whole number
// from 0 to 2", while "at least 0" and "above 0" fit as they are.
std::string RangePhrase(double low, double high, bool whole) {
    const std::string range = RangeText(low, high, whole);
    return std::isfinite(low) && std::isfinite(high) ? "from " + range : range;
}

std::string TextLimitText(std::size_t longest) {
    return "at most " + std::to_string(longest) + " characters";
}

// The check comes before the cast because converting a double beyond the float range is undefined.
// `out` is left as it was on failure.
bool ToFloat(const Json& j, float& out) {
    if (!NumberFits(j, Kind::Number, -kLargestFloat, kLargestFloat))
        return false;
    out = static_cast<float>(j.get<double>());
    return true;
}

// A value written as 5.0 gives 5, and 5.5 is refused rather than cut to 5. Going through a double
// loses nothing, as it holds each int exactly. `out` is left as it was on failure.
bool ToInt(const Json& j, int& out) {
    if (!NumberFits(j, Kind::Integer, INT_MIN, INT_MAX))
        return false;
    out = static_cast<int>(j.get<double>());
    return true;
}

// Rounds to the nearest tick. At 30 frames a second a frame is 160 ticks, so frame 1.5 gives 240,
// and frame 0.01 gives 1.6, rounded to 2. The range is tested on the double, before the cast could
// overflow.
bool FrameToTicks(double frame, int ticksPerFrame, TimeValue& out) {
    const double ticks = std::round(frame * ticksPerFrame);
    // The infinite times are markers, not times a key or the scene can have.
    if (!std::isfinite(ticks) || ticks <= TIME_NegInfinity || ticks >= TIME_PosInfinity)
        return false;
    out = static_cast<TimeValue>(ticks);
    return true;
}

// `ticks` wins over `frame` when both are present, and a bad `ticks` fails without trying `frame`.
// With neither key the result is time 0 and a success. `out` is set to 0 at the start, so it does
// not keep its former value on failure.
bool ReadTicks(const Json& holder, TimeValue& out, std::string& error) {
    out = 0;
    if (holder.contains("ticks")) {
        const Json& ticks = holder["ticks"];
        if (!NumberFits(ticks, Kind::Integer, TIME_NegInfinity + 1.0, TIME_PosInfinity - 1.0)) {
            error = "ticks " + Show(ticks) + " is not a time the scene can hold";
            return false;
        }
        out = ticks.get<TimeValue>();
        return true;
    }
    if (holder.contains("frame")) {
        const Json& frame = holder["frame"];
        // The type is tested first because reading a text as a double throws. The ticks per frame
        // are asked for at this moment, so the scene's frame rate must be set before frames are
        // converted.
        if (!frame.is_number() || !FrameToTicks(frame.get<double>(), GetTicksPerFrame(), out)) {
            error = "frame " + Show(frame) + " is not a time the scene can hold";
            return false;
        }
    }
    return true;
}

}  // namespace host
