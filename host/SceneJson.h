#pragma once
// Scene files of the headless host (JSON): the scene settings, the nodes by
// class name with their transforms and parameter values by internal name,
// and a list of commands. The same format is what saving writes.

#include <string>

#include <nlohmann/json.hpp>

#include "platform/max/Max.h"

namespace host {

using Json = nlohmann::json;

// Runs `body`, turning a JSON value of the wrong type (a text where a number
// belongs, say) into a failure with its reason in `error`.
template <class Body>
bool CatchJsonErrors(std::string& error, Body&& body) {
    try {
        return body();
    } catch (const Json::exception& e) {
        error = e.what();
        return false;
    }
}

// The time of a key or command: its "ticks", else its "frame" (0 when neither).
TimeValue ReadTime(const Json& j);

// Applies the "scene" settings (frame rate, units, animation range, time,
// file path).
bool ApplySceneSettings(const Json& scene, std::string& error);

// Creates the nodes of the "nodes" list in the current scene. `loading`
// creates them as loaded objects: their Load runs and the post-load
// callbacks run after every node exists. Fails without changing what was
// already created when a node names an unknown class.
bool BuildNodes(const Json& nodes, bool loading, std::string& error);

// The whole scene as the host saves it.
Json WriteScene();

// Sets one parameter of a node's object from a JSON value (a number, a point,
// a text, a node name, a list for tables, or {"keys": [...]}).
bool SetParameter(INode* node, const std::string& name, const Json& value, std::string& error);
// The parameter's value at `t` as JSON (for reports and checks).
Json GetParameter(INode* node, const std::string& name, TimeValue t);

// Saving and loading scene files, with the application's notifications.
bool SaveSceneFile(const std::string& path, std::string& error);
bool LoadSceneFile(const std::string& path, std::string& error);
bool ReadJsonFile(const std::string& path, Json& out, std::string& error);

}  // namespace host
