/*
 * Carries a Line's knots and a Path Follow warp's path and block values between scene JSON and
 * live objects, in both directions. When loading, each key goes to a helper that casts the node's
 * object to the class it expects and refuses the key if the cast fails; saving makes the same
 * casts to decide what to write. Both directions walk one table of block indices, so the same
 * values are saved and read back. Loading relies on the schema check having run first, because
 * members such as "points" are used without testing that they exist.
 */
#include "host/SceneShapes.h"

#include "platform/max/PathFollow.h"
#include "platform/max/SplineShape.h"
#include "platform/win32/Text.h"

namespace host {

namespace {

// The block indices a file may set, each with whether it is an integer.
struct PathFollowKey {
    const char* name;
    int index;
    // Picks between the int and the float overload of the block's SetValue and GetValue.
    bool integer;
};
// Loading and saving both loop over this table, so a row added here works both ways, but the node
// schema must declare the key too. Indices 2, 11 and 13 have no row and are neither set nor saved.
constexpr PathFollowKey kPathFollowKeys[] = {
    {"p0", 0, true}, {"p1", 1, false},  {"p3", 3, false},  {"p4", 4, false},
    {"p5", 5, true}, {"p6", 6, false},  {"p7", 7, false},  {"p8", 8, true},
    {"p9", 9, true}, {"p10", 10, true}, {"p12", 12, true}, {"p14", 14, true}};

std::string Named(INode* node) {
    return "node " + Quote(win32host::WideToUtf8(node->GetName()));
}

Json PointJson(const Point3& p) {
    return Json::array({p.x, p.y, p.z});
}

bool ApplySplines(INode* node, const Json& list, std::string& error) {
    auto* line = dynamic_cast<SplineShape*>(node->GetObjectRef());
    if (line == nullptr) {
        error = Named(node) + ": 'splines' belongs to a Line";
        return false;
    }
    // The limit itself is allowed: 1000 splines pass, 1001 are refused.
    if (list.size() > kMostSplines) {
        error = Named(node) + ": a Line holds at most " + std::to_string(kMostSplines) +
                " splines, not " + std::to_string(list.size());
        return false;
    }
    // The whole list is converted before the object is touched, so a refusal at a later spline
    // leaves the Line's old knots in place.
    std::vector<SplineKnots> splines;
    for (const Json& entry : list) {
        const Json& points = entry["points"];
        if (points.size() > kMostKnots) {
            error = Named(node) + ": a spline holds at most " + std::to_string(kMostKnots) +
                    " points, not " + std::to_string(points.size());
            return false;
        }
        SplineKnots spline;
        for (const Json& p : points)
            spline.knots.emplace_back(p[0].get<float>(), p[1].get<float>(), p[2].get<float>());
        spline.closed = entry.value("closed", false);
        spline.smooth = entry.value("smooth", false);
        splines.push_back(std::move(spline));
    }
    line->SetSplines(std::move(splines));
    return true;
}

bool ApplyPathFollow(INode* node, const Json& entry, const NodeLookup& lookup, std::string& error) {
    auto* warp = dynamic_cast<PathFollowObject*>(node->GetObjectRef());
    if (warp == nullptr) {
        error = Named(node) + ": 'pathFollow' belongs to a Path Follow warp";
        return false;
    }
    // Without this key the warp keeps the path it has. The lookup comes before any block value is
    // set, so an unknown node leaves the warp unchanged.
    if (entry.contains("path")) {
        bool found = true;
        INode* path = lookup(entry["path"], found);
        if (!found) {
            error = Named(node) + ": no path node " + Show(entry["path"]);
            return false;
        }
        warp->SetPath(path);
    }
    IParamBlock* block = warp->ParamBlock();
    for (const PathFollowKey& key : kPathFollowKeys) {
        if (!entry.contains(key.name))
            continue;
        const Json& value = entry[key.name];
        if (key.integer)
            block->SetValue(key.index, 0, value.get<int>());
        else
            block->SetValue(key.index, 0, value.get<float>());
    }
    return true;
}

}  // namespace

bool ApplyShapeKeys(INode* node, const Json& nodeEntry, const NodeLookup& lookup,
                    std::string& error) {
    // Splines are applied first and stay applied when the path keys then fail; nothing is rolled
    // back.
    if (nodeEntry.contains("splines") && !ApplySplines(node, nodeEntry["splines"], error))
        return false;
    if (nodeEntry.contains("pathFollow") &&
        !ApplyPathFollow(node, nodeEntry["pathFollow"], lookup, error))
        return false;
    return true;
}

std::string ShapeKeyOf(ClassDesc* desc) {
    if (desc == GetSplineShapeDesc())
        return "splines";
    if (desc == GetPathFollowDesc())
        return "pathFollow";
    return "";
}

void WriteShapeKeys(Object* object, const std::map<INode*, int>& ids, Json& nodeEntry) {
    if (auto* line = dynamic_cast<SplineShape*>(object)) {
        Json list = Json::array();
        for (const SplineKnots& spline : line->Splines()) {
            Json points = Json::array();
            for (const Point3& p : spline.knots)
                points.push_back(PointJson(p));
            list.push_back(
                {{"points", points}, {"closed", spline.closed}, {"smooth", spline.smooth}});
        }
        nodeEntry["splines"] = list;
    }
    if (auto* warp = dynamic_cast<PathFollowObject*>(object)) {
        Json entry = Json::object();
        if (INode* path = warp->Path()) {
            auto it = ids.find(path);
            // A node with id 7 is written as {"nodeId": 7}, one absent from `ids` as its plain
            // name; NodeLookup takes either form.
            entry["path"] = it != ids.end() ? Json{{"nodeId", it->second}}
                                            : Json(win32host::WideToUtf8(path->GetName()));
        }
        IParamBlock* block = warp->ParamBlock();
        Interval valid = FOREVER;
        for (const PathFollowKey& key : kPathFollowKeys) {
            int i = 0;
            float f = 0.f;
            // Values are read at time 0. One the block does not return is left out, not saved as
            // 0.
            if (key.integer && block->GetValue(key.index, 0, i, valid))
                entry[key.name] = i;
            else if (!key.integer && block->GetValue(key.index, 0, f, valid))
                entry[key.name] = f;
        }
        nodeEntry["pathFollow"] = entry;
    }
}

}  // namespace host
