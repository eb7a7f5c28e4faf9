/*
 * Turns JSON values into typed parameter values and supplies the words for kinds, ranges and
 * refusals. KindOf sorts a parameter into a ValueKind, and both the parameter texts and
 * ToParameterValue switch on it, so description and check share one classification. In
 * ToParameterValue a value of the wrong kind or range breaks out of the switch to a common refusal
 * at the end, while cases with a more exact message return at once. Nodes and paths are resolved
 * through the ParameterSources the caller hands in.
 */
#include "host/ParameterValue.h"

#include <cmath>

#include "host/NameSuggestion.h"
#include "platform/win32/Text.h"

namespace host {

namespace {

enum class ValueKind {
    Number,
    WholeNumber,
    TrueFalse,
    Colour,
    Point,
    Text,
    Path,
    Node,
    IndirectNodes,  // a container of nodes an object keeps without depending on them
    None,           // materials and other references: not set from scene files
};

// Single types are tested before the broad groups, so a flag cannot end up as a whole number nor a
// colour as a point. Since base_type is asked, a table is classified by its elements.
ValueKind KindOf(const ParamDef& def) {
    const ParamType2 type = base_type(def.type);
    if (IsFloatLike(type))
        return ValueKind::Number;
    if (type == TYPE_BOOL)
        return ValueKind::TrueFalse;
    if (IsIntLike(type))
        return ValueKind::WholeNumber;
    if (type == TYPE_RGBA || type == TYPE_HSV)
        return ValueKind::Colour;
    if (IsPointLike(type))
        return ValueKind::Point;
    if (IsStringLike(type))
        return IsPathParameter(def) ? ValueKind::Path : ValueKind::Text;
    if (type == TYPE_INODE)
        return ValueKind::Node;
    if (type == TYPE_REFTARG)
        return ValueKind::IndirectNodes;
    return ValueKind::None;
}

std::string Narrow(const std::wstring& text) {
    return win32host::WideToUtf8(text);
}

// Takes its wording from ParameterTakesText, so a refusal quotes the same limits that the
// reference prints.
std::string Refused(const ParamDef& def, const Json& value) {
    return "parameter " + Narrow(def.int_name) + " takes " + ParameterTakesText(def) + ", not " +
           Show(value);
}

bool ToText(const ParamDef& def, const std::string& text, std::size_t longest, PB2Value& out,
            std::string& error) {
    // A text of exactly `longest` characters still passes. The refusal adds the measured length,
    // so the user sees how much to cut.
    if (TextLength(text) > longest) {
        error = Refused(def, Json(text)) + " (" + std::to_string(TextLength(text)) + " characters)";
        return false;
    }
    out.SetString(win32host::Utf8ToWide(text).c_str());
    return true;
}

bool ToIndirectNodes(const ParamDef& def, const Json& value, const ParameterSources& sources,
                     PB2Value& out, std::string& error) {
    // Exactly one key is required, so a second key beside "indirectRefs" is refused, not ignored.
    // The contains test must precede the indexing, because a const object cannot be read at a
    // missing key.
    if (!value.is_object() || value.size() != 1 || !value.contains("indirectRefs") ||
        !value["indirectRefs"].is_array()) {
        error = Refused(def, value);
        return false;
    }
    auto* container = IIndirectRefTargContainer::CreateInstance();
    for (const Json& item : value["indirectRefs"]) {
        bool found = false;
        // `found` decides, not the pointer. Without a lookup it stays false and the item is
        // refused.
        INode* node = sources.lookup ? sources.lookup(item, found) : nullptr;
        if (!found) {
            error = "no node " + Show(item) + " for parameter " + Narrow(def.int_name);
            // Nothing else holds the new container yet, so it is dropped here; otherwise each
            // failed conversion would leave one behind.
            container->MaybeAutoDelete();
            return false;
        }
        container->AppendItem(node);
    }
    // Handed over once all items are resolved, so a failure in this function leaves `out` as it
    // was.
    out.r = container;
    return true;
}

}  // namespace

bool ToPoint(const Json& j, Point3& p) {
    if (!j.is_array() || j.size() != 3)
        return false;
    float c[3];
    for (int i = 0; i < 3; ++i)
        if (!ToFloat(j[i], c[i]))
            return false;
    // Assigned after all three numbers convert, so on false the caller's point is unchanged: [1,
    // 2] and [1, 2, "x"] both leave it alone.
    p = Point3(c[0], c[1], c[2]);
    return true;
}

// A plain string counts as a path only when its unit is exactly "folder" or "file", in lower case;
// a filename type always does.
bool IsPathParameter(const ParamDef& def) {
    return base_type(def.type) == TYPE_FILENAME ||
           (base_type(def.type) == TYPE_STRING && (def.unit == L"folder" || def.unit == L"file"));
}

std::string ParameterKindText(const ParamDef& def) {
    switch (KindOf(def)) {
        case ValueKind::Number:
            return "number";
        case ValueKind::WholeNumber:
            return "whole number";
        case ValueKind::TrueFalse:
            return "true or false";
        case ValueKind::Colour:
            return "colour [r, g, b], 0 to 1";
        case ValueKind::Point:
            return "point [x, y, z]";
        case ValueKind::Text:
        case ValueKind::Path:
            return "text";
        case ValueKind::Node:
            return "node name";
        case ValueKind::IndirectNodes:
            return "{\"indirectRefs\": [node names]}";
        case ValueKind::None:
            break;
    }
    return "(not set from scene files)";
}

// The limits must be read from the member that fits the kind, `f` for numbers and `i` for whole
// numbers. Texts have a limit even when the descriptor sets no range.
std::string ParameterRangeText(const ParamDef& def) {
    switch (KindOf(def)) {
        case ValueKind::Number:
            return def.has_range ? RangeText(def.range_low.f, def.range_high.f, false) : "";
        case ValueKind::WholeNumber:
            return def.has_range ? RangeText(def.range_low.i, def.range_high.i, true) : "";
        case ValueKind::Text:
            return TextLimitText(kLongestName);
        case ValueKind::Path:
            return TextLimitText(kLongestPath);
        default:
            return "";
    }
}

std::string ParameterTakesText(const ParamDef& def) {
    switch (KindOf(def)) {
        case ValueKind::Number:
            return def.has_range
                       ? "a number " + RangePhrase(def.range_low.f, def.range_high.f, false)
                       : "a number a float holds";
        case ValueKind::WholeNumber:
            return def.has_range
                       ? "a whole number " + RangePhrase(def.range_low.i, def.range_high.i, true)
                       : "a whole number an int holds";
        case ValueKind::TrueFalse:
            return "true or false";
        case ValueKind::Colour:
        case ValueKind::Point:
            return "[x, y, z] of numbers a float holds";
        case ValueKind::Text:
            return "a text of " + TextLimitText(kLongestName);
        case ValueKind::Path:
            return "a path of " + TextLimitText(kLongestPath);
        case ValueKind::Node:
            return "a node name";
        case ValueKind::IndirectNodes:
            return "{\"indirectRefs\": [node names]}";
        case ValueKind::None:
            break;
    }
    return "nothing a scene file can give";
}

// The type is compared as it stands, without base_type, so a table of nodes falls to the default
// and is not called a node name.
std::string ArgumentKindText(ParamType2 type) {
    switch (type) {
        case TYPE_INODE:
            return "node name";
        case TYPE_STRING:
        case TYPE_FILENAME:
            return "text";
        case TYPE_BOOL:
        case TYPE_bool:
            return "true or false";
        case TYPE_INT:
            return "whole number";
        case TYPE_FLOAT:
        case TYPE_WORLD:
            return "number";
        case TYPE_VOID:
            return "nothing";
        default:
            return "(not given from scene files)";
    }
}

// After false, `out` may already hold the refused number, because the range is checked on the
// filled value. Use it only after true.
bool ToParameterValue(const ParamDef& def, const Json& value, const ParameterSources& sources,
                      PB2Value& out, std::string& error) {
    switch (KindOf(def)) {
        case ValueKind::Number: {
            float number = 0.f;
            if (!ToFloat(value, number))
                break;
            out.f = number;
            // InRange receives the whole value, so both members are filled: 2.6 gives `f` 2.6 and
            // `i` 3. From 2e9 upwards `i` is set to 0, since an int ends at 2147483647 and the
            // cast could overflow.
            out.i = std::fabs(number) < 2e9f ? static_cast<int>(std::lround(number)) : 0;
            if (!def.InRange(out))
                break;
            return true;
        }
        case ValueKind::WholeNumber:
            if (!ToInt(value, out.i))
                break;
            // A float cannot hold every int above 16777216, so `f` may be rounded here while `i`
            // stays exact.
            out.f = static_cast<float>(out.i);
            if (!def.InRange(out))
                break;
            return true;
        case ValueKind::TrueFalse:
            if (!value.is_boolean())
                break;
            out.i = value.get<bool>() ? 1 : 0;
            out.f = static_cast<float>(out.i);
            return true;
        case ValueKind::Colour:
        case ValueKind::Point: {
            Point3 point;
            if (!ToPoint(value, point))
                break;
            out.SetPoint(point);
            return true;
        }
        case ValueKind::Text:
            if (!value.is_string())
                break;
            return ToText(def, value.get_ref<const std::string&>(), kLongestName, out, error);
        case ValueKind::Path:
            if (!value.is_string())
                break;
            // The length limit applies to the resolved path, not to the text as the scene file
            // wrote it.
            return ToText(def, ResolvePath(value.get_ref<const std::string&>(), sources.paths),
                          kLongestPath, out, error);
        case ValueKind::Node: {
            // Null, a name and an object with "nodeId" can all stand for a node. Anything else is
            // a wrong kind and gets the common refusal, not the message about a missing node.
            const bool reference = value.is_null() || value.is_string() ||
                                   (value.is_object() && value.contains("nodeId"));
            if (!reference)
                break;
            // Null counts as found from the start, so the lookup is skipped and `r` becomes null.
            // Any other value without a lookup remains not found.
            bool found = value.is_null();
            out.r = found || !sources.lookup ? nullptr : sources.lookup(value, found);
            if (!found) {
                error = "no node " + Show(value) + " for parameter " + Narrow(def.int_name);
                return false;
            }
            return true;
        }
        case ValueKind::IndirectNodes:
            return ToIndirectNodes(def, value, sources, out, error);
        case ValueKind::None:
            break;
    }
    error = Refused(def, value);
    // An object given to an animatable parameter is its keys with a slip.
    if (value.is_object() && def.IsAnimatable()) {
        // For {"kyes": [...]} the key is one swap from "keys", so the message becomes an unknown
        // key with "; did you mean 'keys'?". The first near key settles it; if none is near, the
        // common refusal stands.
        const std::vector<std::string> keysKey = {"keys"};
        for (const auto& [key, member] : value.items())
            if (!NearestName(key, keysKey).empty()) {
                error = "parameter " + Narrow(def.int_name) + ": unknown key " + Quote(key) +
                        DidYouMean(key, keysKey);
                break;
            }
    }
    return false;
}

}  // namespace host
