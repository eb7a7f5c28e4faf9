#pragma once
// The one rule for paths in a scene file and in its commands: "{temp}" is
// put in first (once, left to right), and a path that is still relative then
// leads from the scene file's folder, whoever started the host from where.
// Paths are the application's texts: backslashes separate as slashes do, and
// a path that starts with a separator or a drive ("C:") is absolute.

#include <filesystem>
#include <string>

#include "solver/FilePath.h"

namespace host {

struct ScenePaths {
    std::string temporaryFolder;  // what "{temp}" stands for
    std::string sceneFolder;      // where relative paths lead ("": the current folder)
};

// "{temp}" put in once, left to right: a folder that itself holds the
// placeholder is put in as it is, not expanded again.
std::string ExpandTemporaryFolder(const std::string& path, const std::string& temporaryFolder);

// The path a scene file or a command means by `path`. An empty path stays
// empty (it means "none" or "the default" wherever a path is optional); an
// absolute one stays as it is written.
std::string ResolvePath(const std::string& path, const ScenePaths& paths);

// The file-system path of a path text, for the host's own files: the same
// conversion the plug-in's files go through.
df::FilePath HostFilePath(const std::string& path);

// The process's working folder, where the host was started from ("" when it
// cannot be told).
std::string WorkingFolder();

// The folder of a scene file (a path text, whose backslashes separate
// folders as slashes do), as an absolute path.
std::string FolderOfSceneFile(const std::string& sceneFile);

}  // namespace host
