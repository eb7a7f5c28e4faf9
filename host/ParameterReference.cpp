/*
 * Builds a Markdown reference by walking the class directory and the core interfaces and printing
 * a section for each one that matches the requested name. WriteParameterReference gathers the
 * matches before it prints, so a name that matches nothing leaves the stream untouched and fills
 * the error instead. For a class with parameter blocks, WriteClass makes a temporary object and
 * WriteParameterTable reads the blocks, while small text helpers turn one ParamDef into the cells
 * of a row. Keys the host reads itself come from Shape declarations and go through
 * WriteFieldTable. Wide strings from the descriptors pass through Narrow, so the output is UTF-8.
 */
#include "host/ParameterReference.h"

#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "host/NameSuggestion.h"
#include "host/ParameterValue.h"
#include "host/SceneJson.h"
#include "host/SceneSchema.h"
#include "host/SceneShapes.h"
#include "platform/max/Max.h"
#include "platform/win32/FilePath.h"
#include "platform/win32/Text.h"

namespace host {

namespace {

std::string Narrow(const std::wstring& text) {
    return win32host::WideToUtf8(text);
}

std::string Code(const std::string& text) {
    return "`" + text + "`";
}

// The cases are the same classes that Describable lets through, so WriteClass does not meet the
// empty default. A class kind added there needs words here too, or its section would open with "A
// " and no noun.
std::string KindOfClass(SClass_ID superClass) {
    switch (superClass) {
        case GEOMOBJECT_CLASS_ID:
            return "geometric object";
        case SHAPE_CLASS_ID:
            return "shape";
        case HELPER_CLASS_ID:
            return "helper";
        case WSM_OBJECT_CLASS_ID:
            return "space warp";
        case OSM_CLASS_ID:
            return "modifier (in a node's \"modifiers\" list)";
        default:
            return "";
    }
}

// What the scene file writes for a value of the parameter.
std::string ValueKind(const ParamDef& def) {
    // ParameterKindText words a single element, so a table is phrased around it: nodes give "list
    // of node names", floats give "list of number values".
    std::string kind = ParameterKindText(def);
    if (def.IsTab())
        kind = "list of " + kind + (base_type(def.type) == TYPE_INODE ? "s" : " values");
    if (def.IsAnimatable())
        kind += ", animatable";
    return kind;
}

// What a new object holds at time 0 (its constructor may set more than the
// descriptor's defaults), else the descriptor's default.
std::string DefaultText(const ParamDef& def, IParamBlock2* made) {
    const ParamType2 type = base_type(def.type);
    // Tables are answered before the type tests, because those look at the element type and would
    // read a list as one value. The list's default is shown as a count, such as "3 entries".
    if (def.IsTab())
        return made != nullptr && made->Count(def.ID) > 0
                   ? std::to_string(made->Count(def.ID)) + " entries"
                   : "empty";
    if (IsFloatLike(type))
        return NumberText(made != nullptr ? made->GetFloat(def.ID, 0) : def.def.f);
    // This line also runs for points, texts and references, so GetInt is asked only when the type
    // is int-like. For those other types `whole` goes unused.
    const int whole = made != nullptr && IsIntLike(type) ? made->GetInt(def.ID, 0) : def.def.i;
    // Stands before the int-like test so that a flag prints as a word, not as 0 or 1, even if that
    // test accepts flags as well.
    if (type == TYPE_BOOL)
        return whole != 0 ? "true" : "false";
    if (IsIntLike(type))
        return std::to_string(whole);
    if (IsPointLike(type)) {
        const Point3 p = made != nullptr ? made->GetPoint3(def.ID, 0) : def.def.Point();
        std::string text = "[";
        // A size of 1 means that just the opening bracket is there, so the first number gets no
        // comma: the three components become "[x, y, z]".
        for (const float c : {p.x, p.y, p.z})
            text.append(text.size() > 1 ? ", " : "").append(NumberText(c));
        return text.append("]");
    }
    if (IsStringLike(type)) {
        const MCHAR* text = made != nullptr ? made->GetStr(def.ID, 0) : def.def.s;
        std::string quoted(1, '"');
        // A null text prints as an empty pair of quotes; building a wide string from a null
        // pointer would be undefined behaviour.
        if (text != nullptr)
            quoted += Narrow(text);
        return quoted += '"';
    }
    // Reached by types without a printable value, such as nodes and other references.
    return "none";
}

// The descriptor's own unit, else what the type measures in.
std::string UnitText(const ParamDef& def) {
    // The units "folder" and "file", by which IsPathParameter recognises a path held in a string,
    // are printed in this column as they stand.
    if (!def.unit.empty())
        return Narrow(def.unit);
    switch (base_type(def.type)) {
        case TYPE_WORLD:
            return "scene units";
        case TYPE_ANGLE:
            return "radians";
        case TYPE_PCNT_FRAC:
            return "fraction (1 = 100 %)";
        case TYPE_TIMEVALUE:
            return "ticks (4800 a second)";
        default:
            return "";
    }
}

// Empty means that there is no restriction to mention; MeaningText then adds no note.
std::string NodeClassText(SClass_ID superClass) {
    switch (superClass) {
        case GEOMOBJECT_CLASS_ID:
            return "geometric objects only";
        case WSM_OBJECT_CLASS_ID:
            return "space warps only";
        case SHAPE_CLASS_ID:
            return "shapes only";
        default:
            return "";
    }
}

// A sentence of the reference: a capital first and a full stop last.
std::string Sentence(std::string text) {
    if (text.empty())
        return text;
    // Only ASCII letters are raised. A first letter outside ASCII is left whole, since its UTF-8
    // bytes do not fall between 'a' and 'z'.
    if (text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    const char last = text.back();
    if (last != '.' && last != '?' && last != '!')
        text += '.';
    return text;
}

// What the parameter does (its control's tooltip), then what its values
// stand for and when it acts.
std::string MeaningText(const ParamDef& def) {
    // The notes keep a fixed order: value meanings, node class, hidden, the descriptor's note.
    // With the tooltip "sets the mode", the meanings 0 off and 1 on, and the hidden flag, the cell
    // reads "Sets the mode. 0: off; 1: on; hidden."
    std::vector<std::string> notes;
    for (const auto& [value, meaning] : def.value_meanings)
        notes.push_back(std::to_string(value) + ": " + Narrow(meaning));
    if (base_type(def.type) == TYPE_INODE && !NodeClassText(def.sclassID).empty())
        notes.push_back(NodeClassText(def.sclassID));
    if (def.flags & P_INVISIBLE)
        notes.push_back("hidden");
    if (!def.note.empty())
        notes.push_back(Narrow(def.note));
    std::string rest;
    for (const std::string& note : notes)
        rest += (rest.empty() ? "" : "; ") + note;
    const std::string does = Sentence(Narrow(def.tooltip));
    rest = Sentence(rest);
    // The space is added only between two sentences, so a parameter with just a tooltip or just
    // notes gets no stray blank.
    return does.empty() || rest.empty() ? does + rest : does + " " + rest;
}

// Markdown table cells hold no bar.
std::string Cell(std::string text) {
    // The search resumes at `at + 2` to step over the backslash and the bar just written. From `at
    // + 1` it would find the same bar again and never end. "a|b" becomes "a\|b".
    for (size_t at = text.find('|'); at != std::string::npos; at = text.find('|', at + 2))
        text.replace(at, 1, "\\|");
    return text;
}

// Writes one table line. Cells are escaped here, so callers pass raw text and must not escape it
// themselves. The number of cells has to match the heading row and the separator line, which the
// callers write by hand.
void WriteRow(std::ostream& out, const std::vector<std::string>& cells) {
    out << "|";
    for (const std::string& cell : cells)
        out << " " << Cell(cell) << " |";
    out << "\n";
}

// The parameters of the class's blocks; `made` is a new object of the class
// (null when the class makes none), whose values are the defaults.
void WriteParameterTable(std::ostream& out, ClassDesc2& desc, ReferenceTarget* made) {
    WriteRow(out, {"parameter", "value", "default", "range", "unit", "meaning"});
    out << "|---|---|---|---|---|---|\n";
    for (int b = 0; b < desc.NumParamBlockDescs(); ++b) {
        const ParamBlockDesc2* block = desc.GetParamBlockDesc(b);
        if (block == nullptr)
            continue;
        // The object's block is looked up by the descriptor's ID, not by the index `b`. It stays
        // null without an object, and DefaultText then uses the descriptor's defaults.
        IParamBlock2* values = made != nullptr ? made->GetParamBlockByID(block->ID) : nullptr;
        for (int i = 0; i < block->Count(); ++i) {
            const ParamDef& def = block->ParamAt(i);
            // Transient parameters get no row, while invisible ones do and are marked "hidden" by
            // MeaningText.
            if (def.flags & P_TRANSIENT)
                continue;
            WriteRow(out, {Code(Narrow(def.int_name)), ValueKind(def), DefaultText(def, values),
                           ParameterRangeText(def), UnitText(def), MeaningText(def)});
        }
    }
}

// Choices come first: a field that has them lists them and its limits are not shown. Otherwise a
// text gives its greatest length, and the remaining kinds pass `low` and `high` to RangeText, in
// whole-number form for Kind::Integer.
std::string FieldRange(const Field& field) {
    if (!field.choices.empty()) {
        std::string text;
        for (std::string_view choice : field.choices)
            text += (text.empty() ? "" : ", ") + std::string(choice);
        return text;
    }
    if (field.kind == Kind::Text)
        return TextLimitText(field.longest);
    return RangeText(field.low, field.high, field.kind == Kind::Integer);
}

// The keys of an object the host reads itself, as a table; `leftOut` gives
// what a key left out stands for, when it stands for something.
void WriteFieldTable(std::ostream& out, const Shape& shape,
                     const std::map<std::string_view, std::string>& leftOut = {}) {
    WriteRow(out, {"key", "value", "range", "left out", "meaning"});
    out << "|---|---|---|---|---|\n";
    for (const Field& field : shape.fields) {
        // The match is by exact name. A field without an entry gets an empty cell, and an entry
        // that fits no field is dropped silently, so renaming a key in its shape means renaming it
        // in the callers' lists as well.
        const auto given = leftOut.find(field.name);
        WriteRow(out, {Code(std::string(field.name)) + (field.required ? " (required)" : ""),
                       FieldKindText(field), FieldRange(field),
                       given != leftOut.end() ? given->second : "", std::string(field.meaning)});
    }
}

// The scene settings before a scene file sets any: what a key left out keeps.
void WriteSceneSettings(std::ostream& out) {
    // The values come from the running application, not from constants, so this has to run before
    // anything changes the units, range, time or path if it is to show defaults.
    Interface* ip = GetCOREInterface();
    int unitType = UNITS_INCHES;
    float unitScale = 1.f;
    GetSystemUnitInfo(&unitType, &unitScale);
    // The range is in ticks and is printed in frames: at 160 ticks a frame, 0 to 16000 gives "[0,
    // 100]". The division is whole, so part of a frame is cut off.
    const Interval range = ip->GetAnimRange();
    const int ticksPerFrame = GetTicksPerFrame();
    const std::wstring file = ip->GetCurFilePath().data();
    std::ostringstream units, animationRange;
    units << UnitName(unitType) << " times " << NumberText(unitScale);
    animationRange << "[" << range.Start() / ticksPerFrame << ", " << range.End() / ticksPerFrame
                   << "]";
    out << "### Scene settings\n\n";
    out << "The scene file's `\"scene\"` object.\n\n";
    WriteFieldTable(out, SceneSettingsShape(),
                    {{"frameRate", std::to_string(GetFrameRate())},
                     {"units", units.str()},
                     {"animationRange", animationRange.str()},
                     {"frame", std::to_string(ip->GetTime() / ticksPerFrame)},
                     {"filePath", file.empty() ? std::string("none") : Narrow(file)}});
    out << "\n`\"units\"`:\n\n";
    // The nested object is found by name in the same shape, so its table follows the declaration
    // and is omitted when the field has no members.
    for (const Field& field : SceneSettingsShape().fields)
        if (field.name == "units" && field.members != nullptr)
            WriteFieldTable(out, *field.members,
                            {{"type", UnitName(unitType)}, {"scale", NumberText(unitScale)}});
    out << "\n";
}

// The members of the node key `name` as a table.
void WriteMembers(std::ostream& out, std::string_view name) {
    // Prints nothing when the node shape lacks the key or the key has no members; the lead-in line
    // that WriteNodeKeys has already written would then stand alone.
    for (const Field& field : NodeShape().fields)
        if (field.name == name && field.members != nullptr)
            WriteFieldTable(out, *field.members);
}

// A node entry's own keys, read from the declarations that check them; the
// data of a Line and a Path Follow warp is described with their classes.
void WriteNodeKeys(std::ostream& out) {
    out << "### Nodes\n\n";
    out << "Each entry of the scene file's `\"nodes\"` list:\n\n";
    // A copy of the node shape without the two keys that belong to particular classes. WriteClass
    // prints such a key under the class that ShapeKeyOf ties to it.
    Shape common;
    for (const Field& field : NodeShape().fields)
        if (field.name != "splines" && field.name != "pathFollow")
            common.fields.push_back(field);
    // These texts are written by hand, not read from the shape, so a change to what a missing key
    // means must be repeated here.
    WriteFieldTable(out, common,
                    {{"id", "its place in the list"},
                     {"transform", "none: at the origin, unturned"},
                     {"hidden", "false"},
                     {"selected", "false"}});
    out << "\n`\"transform\"`:\n\n";
    WriteMembers(out, "transform");
    // This prose states behaviour that no declaration carries; it must be kept in step by hand
    // with the code that applies the keys.
    out << "\nEach key of `\"transformKeys\"` (at `frame` or `ticks`, frame 0 without either; "
           "of keys at one time the last one given stays). Between keys the position and the scale "
           "blend linearly and "
           "the rotation turns the shorter way; before the first key and after the last the "
           "node holds still.\n\n";
    WriteMembers(out, "transformKeys");
    out << "\nEach entry of `\"modifiers\"`:\n\n";
    WriteMembers(out, "modifiers");
    out << "\n";
}

// What the argument of a published function is, in a scene file's words.
std::string ArgumentText(const FPParamDef& param) {
    // Name, kind and description in one phrase, such as "`file` (text: where to save)"; without a
    // description the colon is left out too.
    std::string text = Code(Narrow(param.internal_name)) + " (" + ArgumentKindText(param.type);
    if (!param.description.empty())
        text += ": " + Narrow(param.description);
    return text + ")";
}

// A core interface's functions, read from its published descriptors.
void WriteInterface(std::ostream& out, const FPInterfaceDesc& desc) {
    const std::string name = Narrow(desc.internal_name);
    out << "### Scripting interface `" << name << "`\n\n";
    out << "`{\"command\": \"call\", \"interface\": \"" << name
        << "\", \"function\": NAME, \"args\": [...]}` calls a function with its arguments in "
           "order (a node by its name, `null` for none; an argument `path` follows the path "
           "rule) and prints its result; `\"expect\"` fails the command unless the result "
           "is that value.\n\n";
    WriteRow(out, {"function", "arguments", "result", "does"});
    out << "|---|---|---|---|\n";
    for (const FPFunctionDef& function : desc.functions) {
        std::string arguments;
        for (const FPParamDef& param : function.params)
            arguments += (arguments.empty() ? "" : ", ") + ArgumentText(param);
        // A function without parameters says "none", so that the empty list is not read as a gap
        // in the table.
        WriteRow(out, {Code(Narrow(function.internal_name)), arguments.empty() ? "none" : arguments,
                       ArgumentKindText(function.result_type), Narrow(function.description)});
    }
    out << "\n";
}

// Decides which classes the reference knows: public ones of these five kinds. The search and the
// list in the error message both ask it, so a class that cannot be found is not offered either.
bool Describable(ClassDesc* desc) {
    switch (desc->SuperClassID()) {
        case GEOMOBJECT_CLASS_ID:
        case SHAPE_CLASS_ID:
        case HELPER_CLASS_ID:
        case WSM_OBJECT_CLASS_ID:
        case OSM_CLASS_ID:
            return desc->IsPublic() != 0;
        default:
            return false;
    }
}

void WriteClass(std::ostream& out, ClassDesc* desc) {
    const std::string name = Narrow(desc->ClassName());
    out << "### " << name << "\n\n";
    out << "A " << KindOfClass(desc->SuperClassID());
    if (desc->Category() != nullptr && *desc->Category() != 0)
        out << " of the category " << Narrow(desc->Category());
    out << ": `\"class\": \"" << name << "\"`.\n\n";
    // Parameter blocks are reached through ClassDesc2. A descriptor that is not one yields null
    // here and is treated as having no parameters.
    auto* desc2 = dynamic_cast<ClassDesc2*>(desc);
    const bool hasParameters = desc2 != nullptr && desc2->NumParamBlockDescs() > 0;
    if (hasParameters) {
        out << "Parameters (`\"params\"`):\n\n";
        // Defaults as a new object has them: some objects set parameters of
        // their own when they are made.
        auto* made = static_cast<ReferenceTarget*>(desc->Create(FALSE));
        WriteParameterTable(out, *desc2, made);
        // Releases the temporary object, which nothing else refers to. It must come after the
        // table, whose default column is read from the object.
        if (made != nullptr)
            made->MaybeAutoDelete();
        out << "\n";
    }
    // Some classes keep data under a node key of their own beside "params". An empty key means
    // there is none, and the loop then passes over the fields without printing.
    const std::string key = ShapeKeyOf(desc);
    for (const Field& field : NodeShape().fields) {
        if (key.empty() || field.name != key || field.members == nullptr)
            continue;
        out << "Node key `\"" << key << "\"`: " << field.meaning << "\n\n";
        WriteFieldTable(out, *field.members);
        out << "\n";
    }
    // Stays silent for a class that has a node key but no parameter blocks, since its data was
    // described just above.
    if (!hasParameters && key.empty())
        out << "No parameters.\n\n";
}

}  // namespace

// An empty `className` selects everything and adds the scene settings and node keys. A given name
// selects the classes and interfaces that match it, which may be more than one.
bool WriteParameterReference(std::ostream& out, const std::string& className, std::string& error) {
    // A class or interface is found whatever the case of its name.
    const std::wstring asked = win32host::Utf8ToWide(className);
    std::vector<ClassDesc*> classes;
    std::vector<std::string> names;
    for (int i = 0; i < ClassDirectory::Get().Count(); ++i) {
        ClassDesc* desc = ClassDirectory::Get().At(i);
        if (!Describable(desc))
            continue;
        // Names are gathered before the match is tested, so that after a failed search DidYouMean
        // can choose among all describable classes and the interfaces.
        names.push_back(Narrow(desc->ClassName()));
        // Either name of a class will do, the displayed one or the non-localized one, which may be
        // null and is tested first.
        if (className.empty() || _wcsicmp(desc->ClassName(), asked.c_str()) == 0 ||
            (desc->NonLocalizedClassName() != nullptr &&
             _wcsicmp(desc->NonLocalizedClassName(), asked.c_str()) == 0))
            classes.push_back(desc);
    }
    std::vector<const FPInterfaceDesc*> interfaces;
    for (const FPInterfaceDesc* desc : CoreInterfaces()) {
        names.push_back(Narrow(desc->internal_name));
        if (className.empty() || _wcsicmp(desc->internal_name.c_str(), asked.c_str()) == 0)
            interfaces.push_back(desc);
    }
    if (classes.empty() && interfaces.empty()) {
        // DidYouMean brings its own leading semicolon and question mark. For "Bxo" with a class
        // Box, one swap away, the message goes on with "; did you mean 'Box'? The classes: 'Box'";
        // with no near name it goes on with "; classes:".
        const std::string meant = DidYouMean(className, names);
        error = "no class named " + Quote(className) +
                (meant.empty() ? "; classes:" : meant + " The classes:");
        for (int i = 0; i < ClassDirectory::Get().Count(); ++i)
            if (Describable(ClassDirectory::Get().At(i)))
                error += " '" + Narrow(ClassDirectory::Get().At(i)->ClassName()) + "'";
        for (const FPInterfaceDesc* desc : CoreInterfaces())
            error += "; interface '" + Narrow(desc->internal_name) + "'";
        return false;
    }
    out << "Defaults are what a new object holds in a scene without `\"units\"` (inches); "
           "values outside a range are refused.\n\n";
    if (className.empty()) {
        WriteSceneSettings(out);
        WriteNodeKeys(out);
    }
    for (ClassDesc* desc : classes)
        WriteClass(out, desc);
    for (const FPInterfaceDesc* desc : interfaces)
        WriteInterface(out, *desc);
    return true;
}

}  // namespace host
