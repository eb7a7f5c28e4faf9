/*
 * Evaluates a named node at the command's time and gathers one map channel's vertices as JSON
 * triples, which are compared with `expect` if given and then printed. Each failed step sets
 * `error` and returns false before the print, so a mismatch shows up only in the error text.
 */
#include "host/MapChannelCommand.h"

#include <cmath>

#include "platform/max/Max.h"
#include "platform/win32/Text.h"

namespace host {

namespace {

// Recurses through nested arrays of equal size down to number pairs: 0.5 matches 0.50005 but not
// 0.5002. Other kinds never match, not even two equal texts.
bool Near(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number())
        return std::fabs(a.get<double>() - b.get<double>()) <= 1e-4;
    if (!a.is_array() || !b.is_array() || a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!Near(a[i], b[i]))
            return false;
    return true;
}

}  // namespace

bool RunMapChannelCommand(const Json& command, CommandContext& context, std::string& error) {
    // `at` throws on an absent key, so the command must have been checked beforehand.
    const std::string name = command.at("node").get<std::string>();
    INode* node = GetCOREInterface()->GetINodeByName(win32host::Utf8ToWide(name).c_str());
    if (node == nullptr) {
        error = "no node named " + Quote(name);
        return false;
    }
    const int channel = command.at("channel").get<int>();
    TimeValue t = 0;
    if (!ReadTicks(command, t, error))
        return false;
    const ObjectState& state = node->EvalWorldState(t);
    // The cast also gives null for a null object, so both cases end in this refusal.
    auto* tri = dynamic_cast<TriObject*>(state.obj);
    if (tri == nullptr) {
        error = "node " + Quote(name) + " evaluates to no mesh";
        return false;
    }
    Mesh& mesh = tri->GetMesh();
    if (!mesh.mapSupport(channel)) {
        error = "node " + Quote(name) + " has no map channel " + std::to_string(channel);
        return false;
    }
    // Made an array at once, so that a channel without vertices compares and prints as [] and not
    // as null.
    Json vertices = Json::array();
    const UVVert* verts = mesh.mapVerts(channel);
    for (int v = 0; v < mesh.getNumMapVerts(channel); ++v)
        vertices.push_back({verts[v].x, verts[v].y, verts[v].z});
    if (command.contains("expect") && !Near(vertices, command["expect"])) {
        error = "map channel " + std::to_string(channel) + " of " + Quote(name) + " is " +
                Show(vertices) + ", expected " + Show(command["expect"]);
        return false;
    }
    *context.out << Json{{"node", name}, {"channel", channel}, {"vertices", vertices}}.dump()
                 << std::endl;
    return true;
}

}  // namespace host
