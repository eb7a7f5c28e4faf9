#include "host/SceneJson.h"

#include <cmath>
#include <fstream>
#include <map>

#include "platform/win32/Text.h"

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

bool ReadPoint(const Json& j, Point3& p) {
    if (!j.is_array() || j.size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
        if (!j[i].is_number())
            return false;
    p = Point3(j[0].get<float>(), j[1].get<float>(), j[2].get<float>());
    return true;
}

Json MatrixJson(const Matrix3& m) {
    return Json::array({PointJson(m[0]), PointJson(m[1]), PointJson(m[2]), PointJson(m[3])});
}

bool ReadMatrix(const Json& j, Matrix3& m) {
    if (!j.is_array() || j.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!ReadPoint(j[i], m[i]))
            return false;
    return true;
}

// A transform given as a matrix, or as position, rotation (degrees about X,
// then Y, then Z) and scale.
bool ReadTransform(const Json& j, Matrix3& m) {
    if (j.contains("matrix"))
        return ReadMatrix(j["matrix"], m);
    Point3 position, rotation, scale(1.f, 1.f, 1.f);
    if (j.contains("position") && !ReadPoint(j["position"], position))
        return false;
    if (j.contains("rotation") && !ReadPoint(j["rotation"], rotation))
        return false;
    if (j.contains("scale") && !ReadPoint(j["scale"], scale))
        return false;
    constexpr float kDegrees = 3.14159265f / 180.f;
    m = ScaleMatrix(scale) * RotateXMatrix(rotation.x * kDegrees) *
        RotateYMatrix(rotation.y * kDegrees) * RotateZMatrix(rotation.z * kDegrees);
    m.SetTrans(position);
    return true;
}

// Node references in files: a node name, or {"nodeId": n} in saved scenes.
class NodeResolver {
public:
    std::map<int, INode*> byId;
    INode* Resolve(const Json& j, bool& ok) const {
        ok = true;
        if (j.is_null())
            return nullptr;
        if (j.is_object() && j.contains("nodeId")) {
            auto it = byId.find(j["nodeId"].get<int>());
            if (it != byId.end())
                return it->second;
        } else if (j.is_string()) {
            if (INode* node =
                    GetCOREInterface()->GetINodeByName(Wide(j.get<std::string>()).c_str()))
                return node;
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
    ~ResolverScope() { gResolver = nullptr; }
};
struct HoldSuspension {
    HoldSuspension() { theHold.Suspend(); }
    ~HoldSuspension() { theHold.Resume(); }
};

bool ToValue(const ParamDef& def, const Json& j, PB2Value& v, std::string& error) {
    ParamType2 type = base_type(def.type);
    if (IsFloatLike(type) && j.is_number()) {
        v.f = j.get<float>();
        v.i = static_cast<int>(std::lround(v.f));
        return true;
    }
    if (IsIntLike(type) && (j.is_number() || j.is_boolean())) {
        v.i = j.is_boolean() ? (j.get<bool>() ? 1 : 0)
                             : static_cast<int>(std::lround(j.get<double>()));
        v.f = static_cast<float>(v.i);
        return true;
    }
    if (IsPointLike(type)) {
        Point3 p;
        if (ReadPoint(j, p)) {
            v.SetPoint(p);
            return true;
        }
    }
    if (IsStringLike(type) && j.is_string()) {
        v.SetString(Wide(j.get<std::string>()).c_str());
        return true;
    }
    if (type == TYPE_REFTARG && j.is_object() && j.contains("indirectRefs")) {
        // A container of indirect node references, as objects keep lists of
        // nodes they do not depend on.
        NodeResolver fallback;
        auto* container = IIndirectRefTargContainer::CreateInstance();
        for (const Json& item : j["indirectRefs"]) {
            bool ok = true;
            INode* node = (gResolver ? gResolver : &fallback)->Resolve(item, ok);
            if (!ok) {
                error = "no node " + item.dump() + " for " + Narrow(def.int_name);
                container->MaybeAutoDelete();
                return false;
            }
            container->AppendItem(node);
        }
        v.r = container;
        return true;
    }
    if (type == TYPE_INODE) {
        bool ok = true;
        NodeResolver fallback;
        v.r = (gResolver ? gResolver : &fallback)->Resolve(j, ok);
        if (!ok)
            error = "no node " + j.dump() + " for " + Narrow(def.int_name);
        return ok;
    }
    error = "value " + j.dump() + " does not fit parameter " + Narrow(def.int_name);
    return false;
}

Json FromValue(const ParamDef& def, const PB2Value& v, const std::map<INode*, int>* ids) {
    ParamType2 type = base_type(def.type);
    if (IsFloatLike(type))
        return v.f;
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
        if (ids != nullptr) {
            auto it = ids->find(node);
            if (it != ids->end())
                return Json{{"nodeId", it->second}};
        }
        return Narrow(node->GetName());
    }
    if (auto* container = dynamic_cast<IIndirectRefTargContainer*>(v.r)) {
        Json items = Json::array();
        for (int i = 0; i < container->GetNumItems(); ++i) {
            PB2Value item;
            item.r = container->GetItem(i);
            ParamDef nodeDef = def;
            nodeDef.type = TYPE_INODE;
            items.push_back(FromValue(nodeDef, item, ids));
        }
        return Json{{"indirectRefs", items}};
    }
    return nullptr;  // materials and other references are not stored by this host yet
}

bool ToEntry(const ParamDef& def, const Json& j, ParamEntry& entry, std::string& error) {
    if (j.is_object() && j.contains("keys")) {
        if (!def.IsAnimatable()) {
            error = "parameter " + Narrow(def.int_name) + " cannot be animated";
            return false;
        }
        for (const Json& key : j["keys"]) {
            ParamKey k;
            k.time = ReadTime(key);
            if (!key.contains("value") || !ToValue(def, key["value"], k.value, error))
                return false;
            entry.keys.push_back(k);
        }
        if (!entry.keys.empty())
            entry.value = entry.keys.front().value;
        return true;
    }
    return ToValue(def, j, entry.value, error);
}

Json FromEntry(const ParamDef& def, const ParamEntry& entry, const std::map<INode*, int>* ids) {
    if (entry.keys.empty())
        return FromValue(def, entry.value, ids);
    Json keys = Json::array();
    for (const ParamKey& k : entry.keys)
        keys.push_back({{"ticks", k.time}, {"value", FromValue(def, k.value, ids)}});
    return Json{{"keys", keys}};
}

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

bool SetParameterImpl(Animatable* object, const std::string& name, const Json& value,
                      std::string& error) {
    const ParamDef* def = nullptr;
    IParamBlock2* block = FindBlockWithParam(object, Wide(name), &def);
    if (block == nullptr) {
        error = "no parameter " + name;
        return false;
    }
    if (def->IsTab()) {
        if (!value.is_array()) {
            error = "parameter " + name + " takes a list";
            return false;
        }
        std::vector<ParamEntry> entries(value.size());
        for (size_t i = 0; i < value.size(); ++i)
            if (!ToEntry(*def, value[i], entries[i], error))
                return false;
        block->SetCount(def->ID, static_cast<int>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i)
            block->SetEntry(def->ID, static_cast<int>(i), entries[i]);
        return true;
    }
    ParamEntry entry;
    if (!ToEntry(*def, value, entry, error))
        return false;
    if (!entry.keys.empty())
        return block->SetEntry(def->ID, 0, entry) != FALSE;
    // Values outside a parameter's range are refused, as a script's would be;
    // plain values go through the typed setters so validators and accessors run.
    if (!def->InRange(entry.value)) {
        error = "value " + value.dump() + " is outside the range of " + name;
        return false;
    }
    ParamType2 type = base_type(def->type);
    const PB2Value& v = entry.value;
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
        error = "parameter " + name + " refused " + value.dump();
    return set != FALSE;
}

Json ParamsJson(IParamBlock2* block, const std::map<INode*, int>* ids) {
    Json params = Json::object();
    ParamBlockDesc2* desc = block->GetDesc();
    for (int i = 0; i < desc->Count(); ++i) {
        const ParamDef& def = desc->ParamAt(i);
        if (def.flags & P_TRANSIENT)
            continue;
        if (base_type(def.type) != TYPE_INODE && def.IsRef() && !def.IsTab() &&
            FromEntry(def, *block->GetEntry(def.ID), ids).is_null())
            continue;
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

std::string Hex(const std::vector<std::uint8_t>& data) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : data)
        out += digits[b >> 4], out += digits[b & 15];
    return out;
}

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
    if (!j.is_array() || depth > 32 || j.size() > 100000)
        return false;
    for (const Json& c : j) {
        SaveChunk chunk;
        if (!c.is_object() || !c.contains("id") || !c["id"].is_number_unsigned())
            return false;
        chunk.id = static_cast<USHORT>(c["id"].get<unsigned>());
        if (c.contains("data") && !Unhex(c["data"].get<std::string>(), chunk.data))
            return false;
        if (c.contains("children") && !ReadChunks(c["children"], chunk.children, depth + 1))
            return false;
        out.push_back(std::move(chunk));
    }
    return true;
}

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

const char* UnitName(int type) {
    static const char* names[] = {"inches",      "feet",   "miles",     "millimeters",
                                  "centimeters", "meters", "kilometers"};
    return type >= 0 && type <= 6 ? names[type] : "inches";
}

}  // namespace

TimeValue ReadTime(const Json& j) {
    if (j.contains("ticks"))
        return j["ticks"].get<TimeValue>();
    return static_cast<TimeValue>(std::lround(j.value("frame", 0.0) * GetTicksPerFrame()));
}

bool ReadJsonFile(const std::string& path, Json& out, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    out = Json::parse(in, nullptr, false);
    if (out.is_discarded()) {
        error = path + " is not valid JSON";
        return false;
    }
    return true;
}

static bool ApplySceneSettingsUnchecked(const Json& scene, std::string& error);

bool ApplySceneSettings(const Json& scene, std::string& error) {
    return CatchJsonErrors(error, [&] { return ApplySceneSettingsUnchecked(scene, error); });
}

static bool ApplySceneSettingsUnchecked(const Json& scene, std::string& error) {
    if (!scene.is_object())
        return true;
    Interface* ip = GetCOREInterface();
    if (scene.contains("frameRate")) {
        int fps = scene["frameRate"].get<int>();
        if (fps <= 0 || TIME_TICKSPERSEC % fps != 0) {
            error = "frame rate must divide 4800";
            return false;
        }
        SetFrameRate(fps);
    }
    if (scene.contains("units")) {
        const Json& units = scene["units"];
        int type = UnitTypeOf(units.value("type", std::string("inches")));
        float scale = units.value("scale", 1.f);
        if (type < 0 || !(scale > 0.f)) {
            error = "unknown units " + units.dump();
            return false;
        }
        SetSystemUnitInfo(type, scale);
    }
    if (scene.contains("animationRange")) {
        const Json& range = scene["animationRange"];
        if (!range.is_array() || range.size() != 2) {
            error = "animationRange takes [start frame, end frame]";
            return false;
        }
        ip->SetAnimRange(Interval(range[0].get<int>() * GetTicksPerFrame(),
                                  range[1].get<int>() * GetTicksPerFrame()));
    }
    if (scene.contains("filePath"))
        ip->SetCurFilePath(MSTR(Wide(scene["filePath"].get<std::string>())));
    if (scene.contains("frame"))
        ip->SetTime(scene["frame"].get<int>() * GetTicksPerFrame(), FALSE);
    return true;
}

bool SetParameter(INode* node, const std::string& name, const Json& value, std::string& error) {
    if (node == nullptr || node->GetObjectRef() == nullptr) {
        error = "no object to set " + name + " on";
        return false;
    }
    return CatchJsonErrors(
        error, [&] { return SetParameterImpl(node->GetObjectRef(), name, value, error); });
}

Json GetParameter(INode* node, const std::string& name, TimeValue t) {
    if (node == nullptr || node->GetObjectRef() == nullptr)
        return nullptr;
    const ParamDef* def = nullptr;
    IParamBlock2* block = FindBlockWithParam(node->GetObjectRef(), Wide(name), &def);
    if (block == nullptr)
        return nullptr;
    PB2Value v;
    ParamType2 type = base_type(def->type);
    if (def->IsTab()) {
        Json list = Json::array();
        for (int e = 0; e < block->Count(def->ID); ++e) {
            ParamEntry entry = *block->GetEntry(def->ID, e);
            entry.keys.clear();
            list.push_back(FromEntry(*def, entry, nullptr));
        }
        return list;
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
        v.r = block->GetReferenceTarget(def->ID, t);
    }
    return FromValue(*def, v, nullptr);
}

static bool BuildNodesUnchecked(const Json& nodes, bool loading, std::string& error);

bool BuildNodes(const Json& nodes, bool loading, std::string& error) {
    return CatchJsonErrors(error, [&] { return BuildNodesUnchecked(nodes, loading, error); });
}

static bool BuildNodesUnchecked(const Json& nodes, bool loading, std::string& error) {
    if (!nodes.is_array()) {
        error = "nodes must be a list";
        return false;
    }
    Interface* ip = GetCOREInterface();
    // First every node and object, so parameters can refer to any node.
    struct Pending {
        const Json* nodeEntry;
        INode* node;
        Object* object;
    };
    std::vector<Pending> pending;
    NodeResolver resolver;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Json& nodeEntry = nodes[i];
        std::string className = nodeEntry.value("class", std::string());
        ClassDesc* desc = ClassDirectory::Get().FindByName(Wide(className));
        if (desc == nullptr) {
            error = "unknown class '" + className + "'";
            for (auto& p : pending)
                ip->DeleteNode(p.node, FALSE);
            return false;
        }
        auto* object = static_cast<Object*>(desc->Create(loading ? TRUE : FALSE));
        std::wstring name = Wide(nodeEntry.value("name", std::string()));
        INode* node = name.empty() ? ip->CreateObjectNode(object)
                                   : ip->CreateObjectNode(object, name.c_str());
        resolver.byId[nodeEntry.value("id", static_cast<int>(i))] = node;
        pending.push_back({&nodeEntry, node, object});
    }
    ResolverScope resolverScope(resolver);
    bool ok = true;
    {
        // Loading is not an edit: nothing goes on the undo list.
        HoldSuspension suspended;
        for (Pending& p : pending) {
            const Json& nodeEntry = *p.nodeEntry;
            Matrix3 tm;
            if (nodeEntry.contains("transform") && !ReadTransform(nodeEntry["transform"], tm)) {
                error = "bad transform of " + Narrow(p.node->GetName());
                ok = false;
                break;
            }
            p.node->SetNodeTM(0, tm);
            if (nodeEntry.contains("objectOffset")) {
                Point3 offset;
                if (ReadPoint(nodeEntry["objectOffset"], offset))
                    p.node->SetObjOffsetPos(offset);
            }
            if (nodeEntry.contains("params")) {
                for (const auto& [name, value] : nodeEntry["params"].items()) {
                    if (!SetParameterImpl(p.object, name, value, error)) {
                        error = Narrow(p.node->GetName()) + ": " + error;
                        ok = false;
                        break;
                    }
                }
            }
            if (!ok)
                break;
            if (nodeEntry.value("hidden", false))
                p.node->Hide(TRUE);
            if (nodeEntry.value("selected", false))
                ip->SelectNode(p.node, 0);
        }
    }
    // Parents after every transform is set, keeping each node where it is.
    for (Pending& p : pending) {
        if (!ok)
            break;
        if (!p.nodeEntry->contains("parent"))
            continue;
        bool found = true;
        INode* parent = resolver.Resolve((*p.nodeEntry)["parent"], found);
        if (found && parent != nullptr)
            parent->AttachChild(p.node, 1);
    }
    for (Pending& p : pending) {
        if (!ok || !p.nodeEntry->contains("transformKeys"))
            continue;
        std::vector<INode::TransformKey> keys;
        for (const Json& key : (*p.nodeEntry)["transformKeys"]) {
            INode::TransformKey k;
            k.time = ReadTime(key);
            if (!key.contains("matrix") || !ReadMatrix(key["matrix"], k.local)) {
                error = "bad transform key of " + Narrow(p.node->GetName());
                ok = false;
                break;
            }
            keys.push_back(k);
        }
        p.node->SetTransformKeys(std::move(keys));
    }
    if (ok && loading) {
        ILoad iload;
        for (Pending& p : pending) {
            std::vector<SaveChunk> chunks;
            if (p.nodeEntry->contains("chunks") &&
                !ReadChunks((*p.nodeEntry)["chunks"], chunks, 0)) {
                error = "bad saved data of " + Narrow(p.node->GetName());
                ok = false;
                break;
            }
            iload.SetChunks(std::move(chunks));
            if (p.object->Load(&iload) != IO_OK) {
                error = "cannot load " + Narrow(p.node->GetName());
                ok = false;
                break;
            }
        }
        if (ok)
            iload.RunPostLoadCallbacks();
    }
    return ok;
}

Json WriteScene() {
    Interface* ip = GetCOREInterface();
    Json scene;
    int unitType = UNITS_INCHES;
    float unitScale = 1.f;
    GetSystemUnitInfo(&unitType, &unitScale);
    Interval range = ip->GetAnimRange();
    scene["scene"] = {
        {"frameRate", GetFrameRate()},
        {"units", {{"type", UnitName(unitType)}, {"scale", unitScale}}},
        {"animationRange", {range.Start() / GetTicksPerFrame(), range.End() / GetTicksPerFrame()}},
        {"frame", ip->GetTime() / GetTicksPerFrame()}};
    scene["format"] = kSceneFormatVersion;
    std::vector<INode*> nodes = ip->AllNodes();
    std::map<INode*, int> ids;
    for (size_t i = 0; i < nodes.size(); ++i)
        ids[nodes[i]] = static_cast<int>(i);
    Json list = Json::array();
    for (size_t i = 0; i < nodes.size(); ++i) {
        INode* node = nodes[i];
        Object* object = node->GetObjectRef();
        if (object == nullptr)
            continue;
        MSTR className;
        object->GetClassName(className, false);
        Json nodeEntry;
        nodeEntry["id"] = static_cast<int>(i);
        nodeEntry["name"] = Narrow(node->GetName());
        nodeEntry["class"] = Narrow(className.str());
        nodeEntry["classId"] = {object->ClassID().PartA(), object->ClassID().PartB()};
        // The world transform at time 0; keys are relative to the parent.
        nodeEntry["transform"] = {{"matrix", MatrixJson(node->GetNodeTM(0))}};
        if (!node->TransformKeys().empty()) {
            Json keys = Json::array();
            for (const auto& k : node->TransformKeys())
                keys.push_back({{"ticks", k.time}, {"matrix", MatrixJson(k.local)}});
            nodeEntry["transformKeys"] = keys;
        }
        if (!(node->GetObjOffsetPos() == Point3(0.f, 0.f, 0.f)))
            nodeEntry["objectOffset"] = PointJson(node->GetObjOffsetPos());
        INode* parent = node->GetParentNode();
        if (parent != nullptr && !parent->IsRootNode())
            nodeEntry["parent"] = {{"nodeId", ids[parent]}};
        if (node->IsHidden())
            nodeEntry["hidden"] = true;
        if (node->Selected())
            nodeEntry["selected"] = true;
        Json params = Json::object();
        for (int b = 0; b < object->NumParamBlocks(); ++b)
            if (IParamBlock2* block = object->GetParamBlock(b))
                params.update(ParamsJson(block, &ids));
        nodeEntry["params"] = params;
        ISave isave;
        object->Save(&isave);
        if (!isave.Chunks().empty())
            nodeEntry["chunks"] = ChunksJson(isave.Chunks());
        list.push_back(nodeEntry);
    }
    scene["nodes"] = list;
    return scene;
}

bool SaveSceneFile(const std::string& path, std::string& error) {
    Interface* ip = GetCOREInterface();
    std::wstring widePath = Wide(path);
    BroadcastNotification(NOTIFY_FILE_PRE_SAVE, const_cast<wchar_t*>(widePath.c_str()));
    Json scene = WriteScene();
    std::ofstream out(path, std::ios::trunc);
    if (out)
        out << scene.dump(2) << '\n';
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    out.close();
    ip->SetCurFilePath(MSTR(widePath));
    BroadcastNotification(NOTIFY_FILE_POST_SAVE, const_cast<wchar_t*>(widePath.c_str()));
    return true;
}

bool LoadSceneFile(const std::string& path, std::string& error) {
    Json scene;
    if (!ReadJsonFile(path, scene, error))
        return false;
    Interface* ip = GetCOREInterface();
    std::wstring widePath = Wide(path);
    BroadcastNotification(NOTIFY_FILE_PRE_OPEN, const_cast<wchar_t*>(widePath.c_str()));
    ip->ResetScene();
    ip->SetCurFilePath(MSTR(widePath));
    bool ok = ApplySceneSettings(scene.value("scene", Json::object()), error) &&
              BuildNodes(scene.value("nodes", Json::array()), true, error);
    ip->SetCurFilePath(MSTR(widePath));
    BroadcastNotification(NOTIFY_FILE_POST_OPEN, const_cast<wchar_t*>(widePath.c_str()));
    return ok;
}

}  // namespace host
