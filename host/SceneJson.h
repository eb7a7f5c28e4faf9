#pragma once
// Scene files of the headless host (JSON): the scene settings, the nodes by
// class name with their transforms and parameter values by internal name,
// and a list of commands. The same format is what saving writes.

#include <string>

#include <nlohmann/json.hpp>

#include "host/ScenePaths.h"
#include "host/SceneSchema.h"
#include "platform/max/Max.h"

namespace host {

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

// Applies the "scene" settings (frame rate, units, animation range, time,
// file path); all are checked before any is applied.
bool ApplySceneSettings(const Json& scene, std::string& error);

// Creates the nodes of the "nodes" list in the current scene. `loading`
// creates them as loaded objects: their Load runs and the post-load
// callbacks run after every node exists. Every node is checked against the
// scene-file schema before any is created; a failure after that (a value a
// parameter refuses, a missing parent) deletes what the build created, so
// the scene is as it was. A text parameter that holds a file or a folder
// follows the path rule of `paths`.
bool BuildNodes(const Json& nodes, bool loading, std::string& error, const ScenePaths& paths = {});

// The scene-file name of a system unit type ("inches" for an unknown one).
const char* UnitName(int type);

// The whole scene as the host saves it; saved to the file `savedAs` (a path
// text), the scene records that file as its own, by its name alone, so that
// it reopens with it wherever the file and its cache folder move.
Json WriteScene(const std::string& savedAs = "");
// The scene as `report` prints it: as saved, and each node's world transform
// at the current time under "transformAt" ({"frame", "matrix"}).
Json ReportScene();

// Sets one parameter of a node's object from a JSON value (a number, a point,
// a text, a node name, a list for tables, or {"keys": [...]}); a file or a
// folder follows the path rule of `paths`.
bool SetParameter(INode* node, const std::string& name, const Json& value, std::string& error,
                  const ScenePaths& paths = {});
// The parameter's value at `t` as JSON (for reports and checks); false with a
// reason when the node has no such parameter.
bool ReadParameter(INode* node, const std::string& name, TimeValue t, Json& value,
                   std::string& error);
// The same, null when there is no such parameter.
Json GetParameter(INode* node, const std::string& name, TimeValue t);

// Saving and loading scene files, with the application's notifications.
// Saving refuses a scene holding a number JSON cannot hold and replaces the
// file only once the new one is complete; loading checks the whole file
// before the current scene is reset. Relative paths in a loaded file lead
// from its own folder. A saved scene's file is the file it was saved to; a
// loaded one's is the file its settings record (its "filePath"), else the
// file loaded.
bool SaveSceneFile(const std::string& path, std::string& error);
bool LoadSceneFile(const std::string& path, std::string& error,
                   const std::string& temporaryFolder = "");
// A JSON file whole; `path` is a path text, converted as the host's other paths are.
bool ReadJsonFile(const std::string& path, Json& out, std::string& error);

}  // namespace host
