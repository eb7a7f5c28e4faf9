/*
 * Loads one plug-in library at a time, checks its entry points and version, and lists its classes
 * in the shared ClassDirectory until it is unloaded. Load first unloads what was there before. The
 * handle marks the state: while it is null, Export returns null and Unload does nothing.
 */
#include "host/PluginLoader.h"

#include <dlfcn.h>

#include "solver/ShortText.h"

namespace host {

namespace {
template <typename T>
T Symbol(void* handle, const char* name) {
    return reinterpret_cast<T>(dlsym(handle, name));
}
constexpr ULONG kExpectedVersion = 0x71484600;
}  // namespace

PluginLoader::~PluginLoader() {
    Unload();
}

bool PluginLoader::Load(const std::string& path) {
    Unload();
    error_.clear();
    // RTLD_NOW makes an unresolved function fail here, not at its first call later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error_ = "cannot load " + df::ShortText(path) + ": " +
                 df::ShortText(reason ? reason : "unknown error");
        return false;
    }
    auto version = Symbol<ULONG (*)()>(handle, "LibVersion");
    auto description = Symbol<const MCHAR* (*)()>(handle, "LibDescription");
    auto count = Symbol<int (*)()>(handle, "LibNumberClasses");
    auto classDesc = Symbol<ClassDesc* (*)(int)>(handle, "LibClassDesc");
    auto initialize = Symbol<int (*)()>(handle, "LibInitialize");
    auto shutdown = Symbol<int (*)()>(handle, "LibShutdown");
    if (!version || !description || !count || !classDesc || !initialize || !shutdown) {
        error_ = df::ShortText(path) + " lacks a plug-in entry point";
        dlclose(handle);
        return false;
    }
    if (version() != kExpectedVersion) {
        error_ = df::ShortText(path) + " was built for another release of the application";
        dlclose(handle);
        return false;
    }
    // Until here a failure needs just dlclose; from here on Unload undoes the work.
    handle_ = handle;
    version_ = version();
    description_ = description() ? description() : L"";
    int n = count();
    for (int i = 0; i < n; ++i) {
        ClassDesc* desc = classDesc(i);
        if (desc == nullptr)
            continue;
        classes_.push_back(desc);
        ClassDirectory::Get().Add(desc);
    }
    // Set before initialize runs, so a failed start still gets the plug-in's shutdown through
    // Unload, which leaves `error_` in place.
    shutdown_ = shutdown;
    if (!initialize()) {
        error_ = df::ShortText(path) + " failed to initialise";
        Unload();
        return false;
    }
    return true;
}

void* PluginLoader::Export(const char* name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

void PluginLoader::Unload() {
    if (handle_ == nullptr)
        return;
    // Nothing of the module may outlive it: objects, rollouts, undo records.
    GetCOREInterface()->ResetScene();
    if (shutdown_)
        shutdown_();
    // The descriptors came from the library and HInstance is called on them, so this must precede
    // dlclose.
    for (ClassDesc* desc : classes_)
        for (int i = ClassDirectory::Get().Count() - 1; i >= 0; --i)
            if (ClassDirectory::Get().At(i) == desc)
                ClassDirectory::Get().RemoveModule(desc->HInstance());
    classes_.clear();
    dlclose(handle_);
    handle_ = nullptr;
    shutdown_ = nullptr;
}

std::string DefaultPluginPath() {
#ifdef ONDRIX_PLUGIN_PATH
    return ONDRIX_PLUGIN_PATH;
#else
    return "Ondrix2027.dlo";
#endif
}

}  // namespace host
