#pragma once
// Loads a plug-in module the way the application does: checks its version,
// registers every class it serves and initialises it; unloading reverses it.

#include <string>
#include <vector>

#include "platform/max/Max.h"

namespace host {

class PluginLoader {
public:
    PluginLoader() = default;
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    // False with a reason in error() when the module cannot be used.
    bool Load(const std::string& path);
    void Unload();
    bool IsLoaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }
    std::wstring Description() const { return description_; }
    ULONG Version() const { return version_; }
    const std::vector<ClassDesc*>& Classes() const { return classes_; }
    // An exported function of the module; null when it has none.
    void* Export(const char* name) const;

private:
    void* handle_ = nullptr;
    std::string error_;
    std::wstring description_;
    ULONG version_ = 0;
    std::vector<ClassDesc*> classes_;
    int (*shutdown_)() = nullptr;
};

// Where the build put the plug-in module.
std::string DefaultPluginPath();

}  // namespace host
