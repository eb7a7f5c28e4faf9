/*
 * Turns the application's scene into JSON and back, and sets or reads single parameters by name
 * with the same value conversions. Loading reads and checks the whole file, resets the scene,
 * applies the scene settings and then builds the nodes in passes: objects first, then parameters,
 * parent links, transform keys and the saved chunks. Saving refers to other nodes by their index
 * in the scene's node list. The passes share a NodeResolver, reached through the global gResolver,
 * so a parameter can name a node that stands later in the file. A build that fails deletes the
 * nodes it made.
 */
#include "host/SceneJson.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "host/CountedJsonBuild.h"
#include "host/NameSuggestion.h"
#include "host/ParameterValue.h"
#include "host/SceneSchema.h"
#include "host/SceneShapes.h"
#include "platform/win32/Text.h"
#include "solver/DurableFile.h"
#include "solver/FileKind.h"
#include "solver/InputFile.h"
#include "solver/ShortText.h"

namespace host {

namespace {

constexpr int kSceneFormatVersion = 1;

std::wstring Wide(const std::string& s) {
    return win32host::Utf8ToWide(s);
}
std::string Narrow(const std::wstring& s) {
    return win32host::WideToUtf8(s);
}

Json PointJson(const Point3& p) {
    return Json::array({p.x, p.y, p.z});
}

// Looks at all 4 rows of 3 numbers, the translation row included. LinkToParent uses it to catch a
// transform that overflowed.
bool IsFiniteMatrix(const Matrix3& m) {
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 3; ++column)
            if (!std::isfinite(m[row][column]))
                return false;
    return true;
}

// Four rows of three numbers, the last being the translation, in the layout ReadMatrix takes back.
Json MatrixJson(const Matrix3& m) {
    return Json::array({PointJson(m[0]), PointJson(m[1]), PointJson(m[2]), PointJson(m[3])});
}

// Rows go into `m` as they are read, so after false it may hold some new rows and some old ones.
bool ReadMatrix(const Json& j, Matrix3& m) {
    if (!j.is_array() || j.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!ToPoint(j[i], m[i]))
            return false;
    return true;
}

// A transform given as a matrix, or as position, rotation (degrees about X,
// then Y, then Z) and scale.
bool ReadTransform(const Json& j, Matrix3& m) {
    // When a matrix is present, position, rotation and scale are not looked at.
    if (j.contains("matrix"))
        return ReadMatrix(j["matrix"], m);
    Point3 position, rotation, scale(1.f, 1.f, 1.f);
    if (j.contains("position") && !ToPoint(j["position"], position))
        return false;
    if (j.contains("rotation") && !ToPoint(j["rotation"], rotation))
        return false;
    if (j.contains("scale") && !ToPoint(j["scale"], scale))
        return false;
    constexpr float kDegrees = 3.14159265f / 180.f;
    // With row vectors the leftmost factor acts first: scale, then the turns about X, Y and Z. A
    // rotation of 90 becomes about 1.5708 radians. The translation is set last so that nothing
    // scales or turns it: scale 2 with position 5 leaves the node at 5, not at 10.
    m = ScaleMatrix(scale) * RotateXMatrix(rotation.x * kDegrees) *
        RotateYMatrix(rotation.y * kDegrees) * RotateZMatrix(rotation.z * kDegrees);
    m.SetTrans(position);
    return true;
}

// Node references in files: a node name, or {"nodeId": n} in saved scenes.
// A build looks names up in a table of the scene's nodes and its own, so a
// file of thousands of linked nodes resolves each name at once.
class NodeResolver {
public:
    // Filled from the ids in the file, so a nodeId means a node of this build and not one the
    // scene held before.
    std::map<int, INode*> byId;
    std::unordered_map<std::wstring, INode*> byName;
    bool named = false;  // byName holds every node of the scene

    // Has to run before the build creates its first node: emplace keeps the first entry of a name,
    // so a node already in the scene wins over a later one of the same name.
    void IndexScene() {
        named = true;
        for (INode* node : GetCOREInterface()->AllNodes())
            byName.emplace(node->GetName(), node);
    }
    // The first node of a name stays its node, as a search in scene order finds it.
    void Add(INode* node) {
        if (named)
            byName.emplace(node->GetName(), node);
    }
    // There are three outcomes: a node with `ok` true, null with `ok` true for a JSON null (no
    // node is meant), and null with `ok` false for a reference that names nothing. Callers must
    // test `ok` to tell the last two apart.
    INode* Resolve(const Json& j, bool& ok) const {
        ok = true;
        if (j.is_null())
            return nullptr;
        // An object whose id is unknown or is no integer falls through to the failure at the end;
        // it is not tried as a name.
        if (j.is_object() && j.contains("nodeId")) {
            int id = 0;
            if (ToInt(j["nodeId"], id)) {
                auto it = byId.find(id);
                if (it != byId.end())
                    return it->second;
            }
        } else if (j.is_string()) {
            std::wstring name = Wide(j.get<std::string>());
            // Once the table is in use a miss in it is final, and the scene is not searched as
            // well.
            if (named) {
                auto it = byName.find(name);
                if (it != byName.end())
                    return it->second;
            } else if (INode* node = GetCOREInterface()->GetINodeByName(name.c_str())) {
                return node;
            }
        }
        ok = false;
        return nullptr;
    }
};

NodeResolver* gResolver = nullptr;  // set while a file's nodes are built

// The build's resolver and the suspended undo list end with the build, also
// when a wrong-typed value ends it early.
struct ResolverScope {
    explicit ResolverScope(NodeResolver& resolver) { gResolver = &resolver; }
    // Clears to null instead of restoring an earlier resolver, so one build must not run inside
    // another.
    ~ResolverScope() { gResolver = nullptr; }
};
struct HoldSuspension {
    HoldSuspension() { theHold.Suspend(); }
    ~HoldSuspension() { theHold.Resume(); }
};

// The nodes a value names: the build's table, else the scene's.
INode* ResolveNode(const Json& reference, bool& found) {
    // An empty resolver has `named` false and no ids. Outside a build a string therefore goes to
    // the scene's own name search, and a nodeId does not resolve.
    NodeResolver fallback;
    return (gResolver ? gResolver : &fallback)->Resolve(reference, found);
}

// Turns one stored value into the JSON form the reader takes back. With `ids`, as in a saved
// scene, a node becomes its index; without, as when one parameter is read, it becomes its name.
Json FromValue(const ParamDef& def, const PB2Value& v, const std::map<INode*, int>* ids) {
    ParamType2 type = base_type(def.type);
    if (IsFloatLike(type))
        return v.f;
    // Tested before the integer kinds so that a flag is written as true or false and not as a
    // number.
    if (type == TYPE_BOOL)
        return v.i != 0;
    if (IsIntLike(type))
        return v.i;
    if (IsPointLike(type))
        return PointJson(v.Point());
    if (IsStringLike(type))
        return Narrow(v.String());
    if (type == TYPE_INODE) {
        auto* node = static_cast<INode*>(v.r);
        if (node == nullptr)
            return nullptr;
        // A node missing from the map is written by name, which Resolve accepts too.
        if (ids != nullptr) {
            auto it = ids->find(node);
            if (it != ids->end())
                return Json{{"nodeId", it->second}};
        }
        return Narrow(node->GetName());
    }
    // A container of node references is unpacked into a list. A null reference fails the cast as
    // well and ends as JSON null.
    if (auto* container = dynamic_cast<IIndirectRefTargContainer*>(v.r)) {
        Json items = Json::array();
        for (int i = 0; i < container->GetNumItems(); ++i) {
            PB2Value item;
            item.r = container->GetItem(i);
            // The copied definition is retyped to a node, so the recursive call takes the node
            // branch for each item.
            ParamDef nodeDef = def;
            nodeDef.type = TYPE_INODE;
            items.push_back(FromValue(nodeDef, item, ids));
        }
        return Json{{"indirectRefs", items}};
    }
    return nullptr;  // materials and other references are not stored by this host yet
}

// `shape` points at `keyShape`, so both are static and outlive the call. The value's kind is left
// open here because it depends on the parameter; ToParameterValue checks it later.
const Shape& AnimatedValueShape() {
    static const Shape keyShape{{
        FrameField(),
        TicksField(),
        {.name = "value", .kind = Kind::Any, .required = true},
    }};
    static const Shape shape{{
        {.name = "keys", .kind = Kind::List, .required = true, .members = &keyShape},
    }};
    return shape;
}

// A value or, from {"keys": [...]}, keys; each goes through the one checked
// conversion of the parameter's kind. Keys keep the order given, so the last
// of several keys at one time is the one that stays.
bool ToEntry(const ParamDef& def, const Json& j, const ParameterSources& sources, ParamEntry& entry,
             std::string& error) {
    // An object without `keys`, such as a nodeId reference, counts as a plain value and goes to
    // the conversion at the end.
    if (j.is_object() && j.contains("keys")) {
        if (!def.IsAnimatable()) {
            error = "parameter " + Narrow(def.int_name) + " cannot be animated";
            return false;
        }
        // Must come before the loop: reading a missing member of a const JSON object with [] is
        // undefined, and `value` is read that way below.
        if (!CheckObject(j, AnimatedValueShape(), "parameter " + Narrow(def.int_name), error))
            return false;
        for (const Json& key : j["keys"]) {
            ParamKey k;
            if (!ReadTicks(key, k.time, error))
                return false;
            if (!ToParameterValue(def, key["value"], sources, k.value, error)) {
                error = "key at ticks " + std::to_string(k.time) + ": " + error;
                return false;
            }
            entry.keys.push_back(k);
        }
        // The first key's value doubles as the entry's plain value: keys holding 1 and then 3 give
        // 1.
        if (!entry.keys.empty())
            entry.value = entry.keys.front().value;
        return true;
    }
    return ToParameterValue(def, j, sources, entry.value, error);
}

// The inverse of ToEntry: a bare value without keys, an object with a key list otherwise. Times
// are written in ticks, which are whole numbers, so a key between two frames comes back exactly.
Json FromEntry(const ParamDef& def, const ParamEntry& entry, const std::map<INode*, int>* ids) {
    if (entry.keys.empty())
        return FromValue(def, entry.value, ids);
    Json keys = Json::array();
    for (const ParamKey& k : entry.keys)
        keys.push_back({{"ticks", k.time}, {"value", FromValue(def, k.value, ids)}});
    return Json{{"keys", keys}};
}

// Blocks are searched in index order and the first match wins. `def` is written only on success
// and points into the descriptor of the block returned.
IParamBlock2* FindBlockWithParam(Animatable* object, const std::wstring& name,
                                 const ParamDef** def) {
    for (int b = 0; b < object->NumParamBlocks(); ++b) {
        IParamBlock2* block = object->GetParamBlock(b);
        if (block == nullptr)
            continue;
        if (const ParamDef* found = block->GetDesc()->FindParam(name)) {
            *def = found;
            return block;
        }
    }
    return nullptr;
}

// What a message adds when `object` has no parameter `name`: the one it
// most likely misspells and where its parameters are listed.
std::string ParameterHint(Animatable* object, const std::string& name) {
    // Collected from all the blocks, as FindBlockWithParam searches all of them.
    std::vector<std::string> names;
    for (int b = 0; b < object->NumParamBlocks(); ++b)
        if (IParamBlock2* block = object->GetParamBlock(b))
            for (int i = 0; i < block->NumParams(); ++i)
                names.push_back(Narrow(block->GetDesc()->ParamAt(i).int_name));
    MSTR className;
    object->GetClassName(className, false);
    return MissingParameterHint(name, names, Narrow(className.str()));
}

// Finds the parameter by name, converts the JSON and stores it on one of three paths: a table
// entry by entry, keys as one whole entry, a plain value through a typed setter. Callers bound the
// nesting and catch JSON type errors around it, as SetParameter and BuildNodes do.
bool SetParameterImpl(Animatable* object, const std::string& name, const Json& value,
                      std::string& error, const ScenePaths& paths) {
    const ParamDef* def = nullptr;
    IParamBlock2* block = FindBlockWithParam(object, Wide(name), &def);
    if (block == nullptr) {
        error = "no parameter " + Quote(name) + ParameterHint(object, name);
        return false;
    }
    // ResolveNode looks at gResolver when it is called, so the same code serves a build and a
    // single set.
    const ParameterSources sources{ResolveNode, paths};
    if (def->IsTab()) {
        if (!value.is_array()) {
            error = "parameter " + name + " takes a list";
            return false;
        }
        constexpr size_t kLongestTable = 1u << 20;
        // The bound of 1048576 entries is checked before the vector is allocated, and it keeps the
        // later cast of the size to int in range.
        if (value.size() > kLongestTable) {
            error = "parameter " + name + " takes at most " + std::to_string(kLongestTable) +
                    " entries";
            return false;
        }
        // All entries are converted before the block is touched, so a bad one in the middle leaves
        // the table as it was. Its index, counted from 0, goes into the message: the third entry
        // of `sizes` is named sizes[2].
        std::vector<ParamEntry> entries(value.size());
        for (size_t i = 0; i < value.size(); ++i) {
            if (!ToEntry(*def, value[i], sources, entries[i], error)) {
                error = name + "[" + std::to_string(i) + "]: " + error;
                return false;
            }
        }
        // The count is set first so that each index below exists. An empty list leaves the table
        // without entries.
        block->SetCount(def->ID, static_cast<int>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            block->SetEntry(def->ID, static_cast<int>(i), entries[i]);
        return true;
    }
    // Values outside a parameter's range are refused, keys as plain values,
    // as a script's would be.
    ParamEntry entry;
    if (!ToEntry(*def, value, sources, entry, error))
        return false;
    // An entry with keys is stored whole, since the typed setters below take a single value and
    // the keys would be lost.
    if (!entry.keys.empty()) {
        if (block->SetEntry(def->ID, 0, entry) == FALSE) {
            error = "parameter " + name + " refused " + Show(value);
            return false;
        }
        return true;
    }
    // Plain values go through the typed setters so validators and accessors run.
    ParamType2 type = base_type(def->type);
    const PB2Value& v = entry.value;
    // Stays FALSE when no branch fits the parameter's type, so a kind without a setter is reported
    // as refused.
    BOOL set = FALSE;
    if (IsFloatLike(type))
        set = block->SetValue(def->ID, 0, v.f);
    else if (IsIntLike(type))
        set = block->SetValue(def->ID, 0, v.i);
    else if (IsPointLike(type))
        set = block->SetValue(def->ID, 0, v.Point());
    else if (IsStringLike(type))
        set = block->SetValue(def->ID, 0, v.s);
    else if (def->IsRef())
        set = block->SetValue(def->ID, 0, v.r);
    if (!set)
        error = "parameter " + name + " refused " + Show(value);
    return set != FALSE;
}

// Collects one block's parameters by name. Transient ones, and references this host has no JSON
// form for, are left out, so a later load does not touch them.
Json ParamsJson(IParamBlock2* block, const std::map<INode*, int>* ids) {
    Json params = Json::object();
    ParamBlockDesc2* desc = block->GetDesc();
    for (int i = 0; i < desc->Count(); ++i) {
        const ParamDef& def = desc->ParamAt(i);
        if (def.flags & P_TRANSIENT)
            continue;
        // A single reference that is not a node is kept only when FromValue finds a form for it,
        // which means a container of nodes. Node parameters skip this test, so an unset one is
        // written as null.
        if (base_type(def.type) != TYPE_INODE && def.IsRef() && !def.IsTab() &&
            FromEntry(def, *block->GetEntry(def.ID), ids).is_null())
            continue;
        // Tables of such references are left out whole, without a look at their entries.
        if (base_type(def.type) != TYPE_INODE && def.IsRef() && def.IsTab())
            continue;
        if (def.IsTab()) {
            Json list = Json::array();
            for (int e = 0; e < block->Count(def.ID); ++e)
                list.push_back(FromEntry(def, *block->GetEntry(def.ID, e), ids));
            params[Narrow(def.int_name)] = list;
        } else {
            params[Narrow(def.int_name)] = FromEntry(def, *block->GetEntry(def.ID), ids);
        }
    }
    return params;
}

// Two lowercase digits a byte, the high half first: the bytes 10 and 255 become "0aff".
std::string Hex(const std::vector<std::uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : data)
        out += digits[b >> 4], out += digits[b & 15];
    return out;
}

// Takes only the form Hex writes: an odd length or an uppercase digit is refused. An empty text
// succeeds with no bytes. After false, `out` may hold the bytes read before the bad pair.
bool Unhex(const std::string& text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0)
        return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // For "a7", `hi` is 10 and `lo` is 7, which gives 10 * 16 + 7 = 167.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

Json ChunksJson(const std::vector<SaveChunk>& chunks) {
    Json list = Json::array();
    for (const SaveChunk& c : chunks)
        list.push_back({{"id", c.id}, {"data", Hex(c.data)}, {"children", ChunksJson(c.children)}});
    return list;
}

// Chunk trees from files are bounded: a damaged file must not exhaust memory.
bool ReadChunks(const Json& j, std::vector<SaveChunk>& out, int depth) {
    // The outermost list has depth 0, so lists down to depth 32 are read. The limit of 100000
    // holds for each list by itself, not for the tree as a whole.
    if (!j.is_array() || depth > 32 || j.size() > 100000)
        return false;
    for (const Json& c : j) {
        SaveChunk chunk;
        if (!c.is_object() || !c.contains("id") || !c["id"].is_number_unsigned())
            return false;
        // A chunk id has 16 bits: 65535 passes, while 65536 would be cut to 0 by the cast below.
        if (c["id"].get<std::uint64_t>() > 0xFFFF)
            return false;
        chunk.id = static_cast<USHORT>(c["id"].get<std::uint64_t>());
        // Data and children may both be missing, which gives a chunk without bytes or without
        // children. Chunks appended before a failure stay in `out`, so a caller has to discard it
        // after false.
        if (c.contains("data") &&
            (!c["data"].is_string() || !Unhex(c["data"].get<std::string>(), chunk.data)))
            return false;
        if (c.contains("children") && !ReadChunks(c["children"], chunk.children, depth + 1))
            return false;
        out.push_back(std::move(chunk));
    }
    return true;
}

// An unknown name gives -1, which SceneSettings takes as unchanged.
int UnitTypeOf(const std::string& name) {
    static const std::map<std::string, int> units = {{"inches", UNITS_INCHES},
                                                     {"feet", UNITS_FEET},
                                                     {"miles", UNITS_MILES},
                                                     {"millimeters", UNITS_MILLIMETERS},
                                                     {"centimeters", UNITS_CENTIMETERS},
                                                     {"meters", UNITS_METERS},
                                                     {"kilometers", UNITS_KILOMETERS}};
    auto it = units.find(name);
    return it == units.end() ? -1 : it->second;
}

}  // namespace

// The table relies on the unit constants running from 0 for inches to 6 for kilometers. A type
// outside that range is written as inches.
const char* UnitName(int type) {
    static const char* names[] = {"inches",      "feet",   "miles",     "millimeters",
                                  "centimeters", "meters", "kilometers"};
    return type >= 0 && type <= 6 ? names[type] : "inches";
}

bool ReadJsonFile(const std::string& path, Json& out, std::string& error) {
    // A folder, a device or a pipe is no scene file: it is refused without
    // being opened, as reading one could wait or never end. A file is read
    // once into one text of its size: the parse refuses overlong texts
    // before it copies any.
    constexpr uint64_t kLargestSceneFile = uint64_t(64) << 20;
    df::InputFile in(HostFilePath(path));
    if (!in.IsOpen()) {
        if (in.Kind() == df::FileKind::kFolder)
            error = df::ShortText(path) + " is a folder, not a scene file";
        else if (!df::MayHoldAFile(in.Kind()))
            error = df::ShortText(path) + " is not a file but " + df::NameOfKind(in.Kind());
        else
            error = "cannot open " + df::ShortText(path);
        return false;
    }
    // Checked before the text is allocated, so the length of a huge file never becomes an
    // allocation. A file of exactly 67108864 bytes still passes.
    if (in.Length() > kLargestSceneFile) {
        error = df::ShortText(path) + " is larger than a scene file may be (64 MiB)";
        return false;
    }
    std::string text(size_t(in.Length()), '\0');
    if (!in.Read(text.data(), in.Length())) {
        error = "cannot read " + df::ShortText(path);
        return false;
    }
    if (!ParseJsonText(text, out, error)) {
        error = df::ShortText(path) + " " + error;
        return false;
    }
    return true;
}

namespace {

// Scene settings are read whole before any is applied, so a bad one changes
// nothing.
struct SceneSettings {
    int ticksPerFrame = 0;  // 0: unchanged
    int unitType = -1;      // -1: unchanged
    float unitScale = 1.f;
    // The range, the time and the path have flags of their own because 0 and an empty text can be
    // real values and cannot mean unchanged.
    bool hasRange = false;
    Interval range;
    bool hasTime = false;
    TimeValue time = 0;
    bool hasFilePath = false;
    std::string filePath;
};

// Only converts and checks; nothing in the application changes here. The typed reads after the
// shape check count on fields of the right type.
bool ReadSceneSettings(const Json& scene, SceneSettings& settings, std::string& error) {
    if (!CheckObject(scene, SceneSettingsShape(), "scene settings", error))
        return false;
    // Frames given beside a new frame rate are converted at that new rate, although the
    // application still runs at the old one.
    int ticksPerFrame = GetTicksPerFrame();
    if (scene.contains("frameRate")) {
        int fps = scene["frameRate"].get<int>();
        // A frame must last a whole number of ticks. With 4800 ticks a second, 24 frames a second
        // gives 200 ticks each, while 23 leaves a remainder of 16 and is refused.
        if (TIME_TICKSPERSEC % fps != 0) {
            error = "scene settings: frame rate " + std::to_string(fps) + " must divide " +
                    std::to_string(TIME_TICKSPERSEC);
            return false;
        }
        ticksPerFrame = settings.ticksPerFrame = TIME_TICKSPERSEC / fps;
    }
    if (scene.contains("units")) {
        const Json& units = scene["units"];
        // Without a `type` the unit becomes inches, not the scene's current unit.
        settings.unitType = UnitTypeOf(units.value("type", std::string("inches")));
        if (units.contains("scale"))
            ToFloat(units["scale"], settings.unitScale);
    }
    if (scene.contains("animationRange")) {
        const Json& range = scene["animationRange"];
        TimeValue start = 0, end = 0;
        // At 200 ticks a frame the range [0, 100] becomes 0 to 20000. The ends are compared only
        // after both are converted, and a range that starts and ends at one frame is accepted.
        if (!FrameToTicks(range[0].get<double>(), ticksPerFrame, start) ||
            !FrameToTicks(range[1].get<double>(), ticksPerFrame, end)) {
            error = "scene settings: animationRange " + Show(range) +
                    " holds a frame outside the times the scene can hold";
            return false;
        }
        if (end < start) {
            error = "scene settings: animationRange " + Show(range) + " ends before it starts";
            return false;
        }
        settings.hasRange = true;
        settings.range = Interval(start, end);
    }
    if (scene.contains("frame")) {
        if (!FrameToTicks(scene["frame"].get<double>(), ticksPerFrame, settings.time)) {
            error = "scene settings: frame " + Show(scene["frame"]) +
                    " is outside the times the scene can hold";
            return false;
        }
        settings.hasTime = true;
    }
    if (scene.contains("filePath")) {
        settings.hasFilePath = true;
        settings.filePath = scene["filePath"].get<std::string>();
        // The path rule may have made it longer than the file gave it.
        if (TextLength(settings.filePath) > kLongestPath) {
            error = "scene settings: 'filePath' must be a path of " + TextLimitText(kLongestPath) +
                    ", not " + Show(scene["filePath"]);
            return false;
        }
    }
    return true;
}

// A time as frames: a whole number when it falls on a frame, else the exact
// fraction, so saving keeps every tick.
Json FramesOf(TimeValue t) {
    const int ticksPerFrame = GetTicksPerFrame();
    // At 160 ticks a frame, 320 ticks give the whole number 2 and 400 ticks give 2.5.
    if (t % ticksPerFrame == 0)
        return t / ticksPerFrame;
    return static_cast<double>(t) / ticksPerFrame;
}

// The first number in `value` that is not finite, as a path ("nodes/0/params/size").
bool FindNonFinite(const Json& value, std::string& path) {
    // Keeps its own stack instead of recursing, so deep nesting costs no call stack. The entry
    // pushed last is looked at first. Paths grow from an empty root, so a member is named like
    // /nodes/0/params/size.
    std::vector<std::pair<const Json*, std::string>> pending{{&value, ""}};
    while (!pending.empty()) {
        // A copy, because pop_back destroys the entry and the pushes below may move the vector's
        // storage.
        auto [j, at] = pending.back();
        pending.pop_back();
        if (j->is_number_float() && !std::isfinite(j->get<double>())) {
            path = at;
            return true;
        }
        if (j->is_object())
            for (const auto& [key, member] : j->items())
                pending.push_back({&member, at + "/" + key});
        else if (j->is_array())
            for (size_t i = 0; i < j->size(); ++i)
                pending.push_back({&(*j)[i], at + "/" + std::to_string(i)});
    }
    return false;
}

}  // namespace

// Everything is read and checked before the first setting is applied, so false means that the
// application's settings are as they were.
bool ApplySceneSettings(const Json& scene, std::string& error) {
    SceneSettings settings;
    // Reading a JSON value as another type throws, so the read runs inside CatchJsonErrors and
    // ends as an ordinary failure.
    bool read = CatchJsonErrors(error, [&] { return ReadSceneSettings(scene, settings, error); });
    if (!read)
        return false;
    Interface* ip = GetCOREInterface();
    // The length of a frame is set before the range and the time, whose ticks were worked out with
    // it.
    if (settings.ticksPerFrame > 0)
        SetTicksPerFrame(settings.ticksPerFrame);
    if (settings.unitType >= 0)
        SetSystemUnitInfo(settings.unitType, settings.unitScale);
    if (settings.hasRange)
        ip->SetAnimRange(settings.range);
    if (settings.hasFilePath)
        ip->SetCurFilePath(MSTR(Wide(settings.filePath)));
    if (settings.hasTime)
        ip->SetTime(settings.time, FALSE);
    return true;
}

// The object a node's parameters belong to: below any modifiers.
static Object* BaseObjectOf(INode* node) {
    // Null only for a node without an object; when no base object is found, the held object itself
    // is used.
    Object* object = node->GetObjectRef();
    Object* base = object ? object->FindBaseObject() : nullptr;
    return base ? base : object;
}

// Reaches the parameters of the base object only. Modifiers get theirs in a build, from their own
// `params`.
bool SetParameter(INode* node, const std::string& name, const Json& value, std::string& error,
                  const ScenePaths& paths) {
    if (node == nullptr || node->GetObjectRef() == nullptr) {
        error = "no object to set " + Quote(name) + " on";
        return false;
    }
    if (!WithinNesting(value)) {
        error = "the value of " + Quote(name) + " nests too deeply";
        return false;
    }
    return CatchJsonErrors(
        error, [&] { return SetParameterImpl(BaseObjectOf(node), name, value, error, paths); });
}

// A single parameter is evaluated at `t` through the typed getters, so an animated one gives its
// value at that time. Table entries are read as they are stored, and `t` plays no part in them.
bool ReadParameter(INode* node, const std::string& name, TimeValue t, Json& out,
                   std::string& error) {
    if (node == nullptr || node->GetObjectRef() == nullptr) {
        error = "no object to read " + Quote(name) + " from";
        return false;
    }
    const ParamDef* def = nullptr;
    IParamBlock2* block = FindBlockWithParam(BaseObjectOf(node), Wide(name), &def);
    if (block == nullptr) {
        error = "no parameter " + Quote(name) + " on " + Quote(Narrow(node->GetName())) +
                ParameterHint(BaseObjectOf(node), name);
        return false;
    }
    PB2Value v;
    ParamType2 type = base_type(def->type);
    if (def->IsTab()) {
        out = Json::array();
        for (int e = 0; e < block->Count(def->ID); ++e) {
            // Works on a copy, so dropping the keys from the output leaves the parameter's
            // animation alone.
            ParamEntry entry = *block->GetEntry(def->ID, e);
            entry.keys.clear();
            out.push_back(FromEntry(*def, entry, nullptr));
        }
        return true;
    }
    if (IsFloatLike(type)) {
        v.f = block->GetFloat(def->ID, t);
    } else if (IsIntLike(type)) {
        v.i = block->GetInt(def->ID, t);
    } else if (IsPointLike(type)) {
        v.SetPoint(block->GetPoint3(def->ID, t));
    } else if (IsStringLike(type)) {
        v.SetString(block->GetStr(def->ID, t));
    } else {
        // Any other kind is read as a reference, which FromValue turns into a node's name, a list
        // of names or null.
        v.r = block->GetReferenceTarget(def->ID, t);
    }
    out = FromValue(*def, v, nullptr);
    return true;
}

// For callers that need no reason: a failed read gives JSON null, which is also what an unset
// reference gives.
Json GetParameter(INode* node, const std::string& name, TimeValue t) {
    Json value;
    std::string error;
    return ReadParameter(node, name, t, value, error) ? value : Json();
}

static bool BuildNodesUnchecked(const Json& nodes, bool loading, std::string& error,
                                const ScenePaths& paths);

// Checks the nesting and the form of the whole list before anything is created.
// BuildNodesUnchecked counts on that and reads `class`, for instance, without testing that it is
// there.
bool BuildNodes(const Json& nodes, bool loading, std::string& error, const ScenePaths& paths) {
    if (!WithinNesting(nodes)) {
        error = "the nodes nest deeper than " + std::to_string(kMaxNesting) + " levels";
        return false;
    }
    if (!CheckNodeList(nodes, error))
        return false;
    return CatchJsonErrors(error,
                           [&] { return BuildNodesUnchecked(nodes, loading, error, paths); });
}

namespace {

// What one entry turned into, kept for the later passes. `nodeEntry` points into the JSON given to
// BuildNodes, which must outlive the build, and `object` is the base object below any modifiers.
struct Pending {
    const Json* nodeEntry;
    INode* node;
    Object* object;
    // Bottom of the stack first, as the entry lists them.
    std::vector<Modifier*> modifiers;
};

// What a failed build made goes again, so the scene is as it was.
struct CreatedNodes {
    std::vector<Pending> list;
    // Set just before the build reports success. Each earlier return, and an exception as well,
    // leads to the deletion in the destructor.
    bool keep = false;
    ~CreatedNodes() {
        if (keep)
            return;
        Interface* ip = GetCOREInterface();
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            ip->DeleteNode(it->node, FALSE);
    }
};

std::string NameOf(INode* node) {
    return "node " + Quote(Narrow(node->GetName()));
}

// Applies one entry's settings once all nodes of the file exist, so a parameter may refer to a
// node further down the list. A failure leaves this node partly set, and CreatedNodes then removes
// it with the others.
bool ApplyNodeSettings(Pending& p, std::string& error, const ScenePaths& paths) {
    Interface* ip = GetCOREInterface();
    const Json& nodeEntry = *p.nodeEntry;
    Matrix3 tm;
    if (nodeEntry.contains("transform"))
        ReadTransform(nodeEntry["transform"], tm);
    // Set before the build links any parent, so the file's transform is one in the world;
    // LinkToParent keeps the node in that place.
    p.node->SetNodeTM(0, tm);
    if (nodeEntry.contains("objectOffset")) {
        Point3 offset;
        ToPoint(nodeEntry["objectOffset"], offset);
        p.node->SetObjOffsetPos(offset);
    }
    if (nodeEntry.contains("params")) {
        for (const auto& [name, value] : nodeEntry["params"].items()) {
            if (!SetParameterImpl(p.object, name, value, error, paths)) {
                error = NameOf(p.node) + ": " + error;
                return false;
            }
        }
    }
    // Modifier `m` belongs to the entry's item `m`, because the build made one modifier per item
    // in the same order. The number in the message thus counts from 0 at the bottom of the stack.
    for (size_t m = 0; m < p.modifiers.size(); ++m) {
        const Json& modifierEntry = nodeEntry["modifiers"][m];
        if (!modifierEntry.contains("params"))
            continue;
        for (const auto& [name, value] : modifierEntry["params"].items()) {
            if (!SetParameterImpl(p.modifiers[m], name, value, error, paths)) {
                error = NameOf(p.node) + ", modifier " + std::to_string(m) + ": " + error;
                return false;
            }
        }
    }
    // Resolves against the build's table, as parameter references do, so shape keys can name nodes
    // of the same file.
    const NodeLookup lookup = [](const Json& reference, bool& found) {
        NodeResolver fallback;
        return (gResolver ? gResolver : &fallback)->Resolve(reference, found);
    };
    if (!ApplyShapeKeys(p.node, nodeEntry, lookup, error))
        return false;
    if (nodeEntry.value("hidden", false))
        p.node->Hide(TRUE);
    if (nodeEntry.value("selected", false))
        ip->SelectNode(p.node, 0);
    return true;
}

// Links the node under its parent keeping where it is; refuses a missing
// parent, a loop, and a link whose transform relative to the parent a float
// cannot hold.
bool LinkToParent(Pending& p, const NodeResolver& resolver, std::string& error) {
    const Json& reference = (*p.nodeEntry)["parent"];
    bool found = true;
    INode* parent = resolver.Resolve(reference, found);
    if (!found) {
        error = NameOf(p.node) + ": no parent node " + Show(reference);
        return false;
    }
    // A parent given as null means no parent and is no error.
    if (parent == nullptr)
        return true;
    // The 1 keeps the node's place in the world, so the transform set earlier still holds after
    // the link.
    parent->AttachChild(p.node, 1);
    // A refused link shows in the parent read back. When A is already under B, B cannot go under
    // A, and B's parent is then not A.
    if (p.node->GetParentNode() != parent) {
        error = NameOf(p.node) + ": cannot be linked under " + NameOf(parent) +
                ", which is linked under it";
        return false;
    }
    // A parent scaled to almost 0 makes the relative transform huge, and numbers that overflow on
    // the way no longer come back finite.
    if (!IsFiniteMatrix(p.node->GetNodeTM(0))) {
        error =
            NameOf(p.node) + ": its transform relative to " + NameOf(parent) + " is out of range";
        return false;
    }
    return true;
}

// Runs after the links are made, because the matrices of the keys are relative to the parent. The
// keys are gathered first and handed over as one list, so a bad time in one of them leaves the
// node's keys unset.
bool ApplyTransformKeys(Pending& p, std::string& error) {
    std::vector<INode::TransformKey> keys;
    for (const Json& key : (*p.nodeEntry)["transformKeys"]) {
        INode::TransformKey k;
        if (!ReadTicks(key, k.time, error)) {
            error = NameOf(p.node) + ": transform key: " + error;
            return false;
        }
        ReadMatrix(key["matrix"], k.local);
        keys.push_back(k);
    }
    p.node->SetTransformKeys(std::move(keys));
    return true;
}

}  // namespace

// The names of the classes a scene file can name: every class, or those of
// one super class.
static std::vector<std::string> ClassNames(SClass_ID superClass) {
    std::vector<std::string> names;
    for (int i = 0; i < ClassDirectory::Get().Count(); ++i) {
        ClassDesc* desc = ClassDirectory::Get().At(i);
        // A super class of 0 lets each class through.
        if (superClass == 0 || desc->SuperClassID() == superClass)
            names.push_back(Narrow(desc->ClassName()));
    }
    return names;
}

// The order of the passes matters: look up the classes and ids, create the nodes, apply their
// settings, link parents, set transform keys and, when loading, hand over the saved chunks. Each
// pass finishes for all nodes before the next begins, as nodes refer to one another. JSON type
// errors leave through BuildNodes, and the guards declared below clean up on the way.
static bool BuildNodesUnchecked(const Json& nodes, bool loading, std::string& error,
                                const ScenePaths& paths) {
    Interface* ip = GetCOREInterface();
    // Every class and id is known before anything is created.
    std::vector<ClassDesc*> classes;
    // One list per node, empty for a node without modifiers; index i goes with nodes[i] and
    // classes[i].
    std::vector<std::vector<ClassDesc*>> modifierClasses(nodes.size());
    std::set<int> ids;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Json& nodeEntry = nodes[i];
        std::string className = nodeEntry["class"].get<std::string>();
        ClassDesc* desc = ClassDirectory::Get().FindByName(Wide(className));
        if (desc == nullptr) {
            error = NodeLabel(nodeEntry, i) + ": unknown class " + Quote(className) +
                    DidYouMean(className, ClassNames(0)) +
                    " (ondrix_host --describe lists the classes)";
            return false;
        }
        classes.push_back(desc);
        if (nodeEntry.contains("modifiers")) {
            for (const Json& modifierEntry : nodeEntry["modifiers"]) {
                std::string modifierName = modifierEntry["class"].get<std::string>();
                ClassDesc* modifierDesc = ClassDirectory::Get().FindByName(Wide(modifierName));
                // A class that exists but is no object-space modifier is refused here, before its
                // object could be cast to Modifier below.
                if (modifierDesc == nullptr || modifierDesc->SuperClassID() != OSM_CLASS_ID) {
                    error = NodeLabel(nodeEntry, i) + ": unknown modifier " + Quote(modifierName) +
                            DidYouMean(modifierName, ClassNames(OSM_CLASS_ID)) +
                            " (ondrix_host --describe lists the modifiers)";
                    return false;
                }
                modifierClasses[i].push_back(modifierDesc);
            }
        }
        // An entry without an id takes its index, which can clash with an id given elsewhere: of
        // three entries where only the first has an id, 2, the third is refused.
        int id = nodeEntry.value("id", static_cast<int>(i));
        if (!ids.insert(id).second) {
            error = NodeLabel(nodeEntry, i) + ": id " + std::to_string(id) + " is used twice";
            return false;
        }
    }
    // First every node and object, so parameters can refer to any node.
    CreatedNodes created;
    NodeResolver resolver;
    resolver.IndexScene();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Json& nodeEntry = nodes[i];
        // The flag tells the class whether it is made for a file being loaded, whose data follows
        // later, or as a new object.
        auto* object = static_cast<Object*>(classes[i]->Create(loading ? TRUE : FALSE));
        if (object == nullptr) {
            error = NodeLabel(nodeEntry, i) + ": its class made no object";
            return false;
        }
        // Modifiers go on a derived object over the node's object.
        std::vector<Modifier*> modifiers;
        // What the node will refer to: the object itself, or the derived object over it once there
        // are modifiers.
        Object* held = object;
        if (!modifierClasses[i].empty()) {
            IDerivedObject* derived = CreateDerivedObject(object);
            for (ClassDesc* modifierDesc : modifierClasses[i]) {
                auto* modifier =
                    static_cast<Modifier*>(modifierDesc->Create(loading ? TRUE : FALSE));
                if (modifier == nullptr) {
                    // No node holds the derived object yet, so CreatedNodes cannot reach it and it
                    // has to be disposed of here.
                    derived->MaybeAutoDelete();
                    error = NodeLabel(nodeEntry, i) + ": a modifier class made no modifier";
                    return false;
                }
                // Each modifier goes on top of those before it, so the first one in the file acts
                // on the object first.
                derived->AddModifier(modifier);
                modifiers.push_back(modifier);
            }
            held = derived;
        }
        std::wstring name = Wide(nodeEntry.value("name", std::string()));
        // Without a name in the entry the application picks one; the resolver reads the name back
        // from the node, so the table holds the real one.
        INode* node =
            name.empty() ? ip->CreateObjectNode(held) : ip->CreateObjectNode(held, name.c_str());
        resolver.byId[nodeEntry.value("id", static_cast<int>(i))] = node;
        resolver.Add(node);
        // Listed at once, so that a failure at a later entry deletes this node too.
        created.list.push_back({&nodeEntry, node, object, std::move(modifiers)});
    }
    // Declared after `resolver` and so destroyed before it: gResolver is cleared while its target
    // still exists. `created`, declared earlier, deletes the nodes last.
    ResolverScope resolverScope(resolver);
    {
        // Loading is not an edit: nothing goes on the undo list.
        HoldSuspension suspended;
        for (Pending& p : created.list)
            if (!ApplyNodeSettings(p, error, paths))
                return false;
    }
    // Parents after every transform is set, keeping each node where it is.
    for (Pending& p : created.list)
        if (p.nodeEntry->contains("parent") && !LinkToParent(p, resolver, error))
            return false;
    for (Pending& p : created.list)
        if (p.nodeEntry->contains("transformKeys") && !ApplyTransformKeys(p, error))
            return false;
    // Saved chunks come last, when parameters, links and keys are in place for all the nodes.
    if (loading) {
        ILoad iload;
        for (Pending& p : created.list) {
            // A node without chunks still has its Load called, with an empty list.
            std::vector<SaveChunk> chunks;
            if (p.nodeEntry->contains("chunks") &&
                !ReadChunks((*p.nodeEntry)["chunks"], chunks, 0)) {
                error = "bad saved data of " + NameOf(p.node);
                return false;
            }
            iload.SetChunks(std::move(chunks));
            if (p.object->Load(&iload) != IO_OK) {
                error = "cannot load " + NameOf(p.node);
                return false;
            }
        }
        // Run once all nodes are loaded, so a callback registered by one object can rely on the
        // others.
        iload.RunPostLoadCallbacks();
    }
    created.keep = true;
    return true;
}

// Gives the settings, then one entry for each node that has an object. Nodes without one are
// skipped but keep their index, so ids can have gaps. An empty `savedAs` leaves out `filePath`;
// otherwise only its last part is stored: "a/b.json" gives b.json, and a bare b.json stays whole
// because npos + 1 is 0.
Json WriteScene(const std::string& savedAs) {
    Interface* ip = GetCOREInterface();
    Json scene;
    int unitType = UNITS_INCHES;
    float unitScale = 1.f;
    GetSystemUnitInfo(&unitType, &unitScale);
    Interval range = ip->GetAnimRange();
    scene["scene"] = {{"frameRate", GetFrameRate()},
                      {"units", {{"type", UnitName(unitType)}, {"scale", unitScale}}},
                      {"animationRange", {FramesOf(range.Start()), FramesOf(range.End())}},
                      {"frame", FramesOf(ip->GetTime())}};
    // Relative, the path rule reads it from the folder the file is opened in.
    if (!savedAs.empty())
        scene["scene"]["filePath"] = savedAs.substr(savedAs.find_last_of("/\\") + 1);
    scene["format"] = kSceneFormatVersion;
    std::vector<INode*> nodes = ip->AllNodes();
    // Filled completely before the first entry is written, so a reference to a node further on
    // already has its id.
    std::map<INode*, int> ids;
    for (size_t i = 0; i < nodes.size(); ++i)
        ids[nodes[i]] = static_cast<int>(i);
    Json list = Json::array();
    for (size_t i = 0; i < nodes.size(); ++i) {
        INode* node = nodes[i];
        Object* held = node->GetObjectRef();
        if (held == nullptr)
            continue;
        Object* object = BaseObjectOf(node);
        MSTR className;
        object->GetClassName(className, false);
        Json nodeEntry;
        nodeEntry["id"] = static_cast<int>(i);
        nodeEntry["name"] = Narrow(node->GetName());
        nodeEntry["class"] = Narrow(className.str());
        // BuildNodesUnchecked finds the class by its name, not by these two numbers.
        nodeEntry["classId"] = {object->ClassID().PartA(), object->ClassID().PartB()};
        // The world transform at time 0; keys are relative to the parent.
        nodeEntry["transform"] = {{"matrix", MatrixJson(node->GetNodeTM(0))}};
        if (!node->TransformKeys().empty()) {
            Json keys = Json::array();
            for (const auto& k : node->TransformKeys())
                keys.push_back({{"ticks", k.time}, {"matrix", MatrixJson(k.local)}});
            nodeEntry["transformKeys"] = keys;
        }
        // This field and the parent, hidden and selected ones below are written only when they are
        // needed; a build takes a missing one as no offset, no parent, not hidden and not
        // selected.
        if (!(node->GetObjOffsetPos() == Point3(0.f, 0.f, 0.f)))
            nodeEntry["objectOffset"] = PointJson(node->GetObjOffsetPos());
        // A top-level node hangs under the scene's root, which is no node of the file, so no
        // parent is written for it.
        INode* parent = node->GetParentNode();
        if (parent != nullptr && !parent->IsRootNode())
            nodeEntry["parent"] = {{"nodeId", ids[parent]}};
        if (node->IsHidden())
            nodeEntry["hidden"] = true;
        if (node->Selected())
            nodeEntry["selected"] = true;
        // The object's blocks are merged into one flat set of names, in which a later block
        // overwrites an equal name of an earlier one.
        Json params = Json::object();
        for (int b = 0; b < object->NumParamBlocks(); ++b)
            if (IParamBlock2* block = object->GetParamBlock(b))
                params.update(ParamsJson(block, &ids));
        nodeEntry["params"] = params;
        // Tests `held` and not `object`, because the derived object holds the modifiers and lies
        // above the base object.
        if (auto* derived = dynamic_cast<IDerivedObject*>(held)) {
            Json modifiers = Json::array();
            // The highest index is the bottom of the stack, so counting down lists the modifiers
            // from the bottom up, the order in which a build adds them.
            for (int m = derived->NumModifiers() - 1; m >= 0; --m) {
                Modifier* modifier = derived->GetModifier(m);
                if (modifier == nullptr)
                    continue;
                MSTR modifierName;
                modifier->GetClassName(modifierName, false);
                Json modifierParams = Json::object();
                for (int b = 0; b < modifier->NumParamBlocks(); ++b)
                    if (IParamBlock2* block = modifier->GetParamBlock(b))
                        modifierParams.update(ParamsJson(block, &ids));
                modifiers.push_back(
                    {{"class", Narrow(modifierName.str())}, {"params", modifierParams}});
            }
            nodeEntry["modifiers"] = modifiers;
        }
        WriteShapeKeys(object, ids, nodeEntry);
        // What the object's own Save writes goes into `chunks`, and a load hands it back to the
        // object's Load.
        ISave isave;
        object->Save(&isave);
        if (!isave.Chunks().empty())
            nodeEntry["chunks"] = ChunksJson(isave.Chunks());
        list.push_back(nodeEntry);
    }
    scene["nodes"] = list;
    return scene;
}

Json ReportScene() {
    Json scene = WriteScene();
    // Saved scenes hold the transforms of frame 0 (with their keys); a report
    // also says where each node is now, after its keys and any layers a
    // command baked.
    Interface* ip = GetCOREInterface();
    const TimeValue now = ip->GetTime();
    const std::vector<INode*> nodes = ip->AllNodes();
    for (Json& nodeEntry : scene["nodes"]) {
        // An entry's id is its node's index in AllNodes, so the scene must not change between
        // WriteScene and the list taken here.
        const int id = nodeEntry["id"].get<int>();
        if (id >= 0 && static_cast<size_t>(id) < nodes.size())
            nodeEntry["transformAt"] = {{"frame", FramesOf(now)},
                                        {"matrix", MatrixJson(nodes[id]->GetNodeTM(now))}};
    }
    return scene;
}

bool SaveSceneFile(const std::string& path, std::string& error) {
    // A folder, a device, a pipe or a read-only file at the path is never
    // replaced; the save is refused before anything hears of it.
    const df::FilePath target = HostFilePath(path);
    const std::string refusal = df::WhyNotReplaceable(target);
    if (!refusal.empty()) {
        error = "cannot save " + df::ShortText(path) + ": it " + refusal;
        return false;
    }
    Interface* ip = GetCOREInterface();
    std::wstring widePath = Wide(path);
    // Sent before the scene is collected, so a change a listener makes on hearing of the save is
    // still written. `widePath` must live until the last notification, as both are given a pointer
    // into it.
    BroadcastNotification(NOTIFY_FILE_PRE_SAVE, const_cast<wchar_t*>(widePath.c_str()));
    Json scene = WriteScene(path);
    // A number JSON cannot hold would be saved as null and the file could not
    // be loaded again: refuse to save rather than write it.
    std::string where;
    if (FindNonFinite(scene, where)) {
        error = "cannot save " + df::ShortText(path) + ": " + where + " is not a finite number";
        return false;
    }
    // The new file replaces the old one only once it is complete and on disk.
    const std::string text = scene.dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
    std::string why;
    if (!df::WriteFileDurably(target, text, &why)) {
        error = "cannot write " + df::ShortText(path) + (why.empty() ? "" : ": " + why);
        return false;
    }
    // The scene takes the new path only after the file is on disk, so a failed save leaves the
    // current path as it was.
    ip->SetCurFilePath(MSTR(widePath));
    BroadcastNotification(NOTIFY_FILE_POST_SAVE, const_cast<wchar_t*>(widePath.c_str()));
    return true;
}

// The file is read and checked while the old scene still stands. After ResetScene there is no way
// back: bad settings or a failed build leave a scene without the file's nodes, not the scene from
// before.
bool LoadSceneFile(const std::string& path, std::string& error,
                   const std::string& temporaryFolder) {
    Json scene;
    // Declared after `scene`, so it is destroyed first, while `scene` still exists.
    const ReleasedJson releaseScene(scene);
    if (!ReadJsonFile(path, scene, error))
        return false;
    // A file that is not a scene leaves the current scene alone.
    if (!CheckSceneFile(scene, error)) {
        error = df::ShortText(path) + ": " + error;
        return false;
    }
    Interface* ip = GetCOREInterface();
    std::wstring widePath = Wide(path);
    // Relative paths in the file are read from the scene file's folder, not from the folder the
    // process runs in.
    const ScenePaths paths{temporaryFolder, FolderOfSceneFile(path)};
    // The file the scene records, by the path rule as on the command line;
    // a scene that records none is the file loaded, as the application's
    // scene is the file it opens.
    Json settings = scene.value("scene", Json::object());
    settings["filePath"] = settings.contains("filePath")
                               ? ResolvePath(settings["filePath"].get<std::string>(), paths)
                               : path;
    BroadcastNotification(NOTIFY_FILE_PRE_OPEN, const_cast<wchar_t*>(widePath.c_str()));
    ip->ResetScene();
    // Set before the nodes are built, so code that runs during the build already sees the new
    // path. ApplySceneSettings sets the same path once more, as `settings` holds one in either
    // case.
    ip->SetCurFilePath(MSTR(Wide(settings["filePath"].get<std::string>())));
    // The settings go first, and a bad one ends the load before any node is made.
    bool ok = ApplySceneSettings(settings, error) &&
              BuildNodes(scene.value("nodes", Json::array()), true, error, paths);
    // Sent after a failed build too, so listeners that heard of the opening also hear of its end.
    BroadcastNotification(NOTIFY_FILE_POST_OPEN, const_cast<wchar_t*>(widePath.c_str()));
    return ok;
}

}  // namespace host
