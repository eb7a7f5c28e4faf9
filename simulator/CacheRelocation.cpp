#include "simulator/CacheRelocation.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/win32/FilePath.h"
#include "simulator/ApplicationLog.h"
#include "simulator/CacheNaming.h"
#include "simulator/Remesh.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"

namespace fs = std::filesystem;

namespace {

// The named components of a lexically normalised path ("." and empty ones
// dropped), so "a\b\" and "a/./b" compare equal.
std::vector<std::wstring> NormalComponents(const std::wstring& path) {
    std::vector<std::wstring> components;
    for (const fs::path& part : FileSystemPath(path).lexically_normal()) {
        std::wstring name = WideFileName(part);
        if (!name.empty() && name != L".")
            components.push_back(name);
    }
    return components;
}

bool HasParentStep(const std::wstring& path) {
    for (const fs::path& part : FileSystemPath(path)) {
        if (part == "..")
            return true;
    }
    return false;
}

// Only a folder strictly below the temporary cache root is ours to empty: a
// path that climbs out with "..", or the root itself, is left alone.
bool IsStrictlyBelow(const std::wstring& folder, const std::wstring& root) {
    if (HasParentStep(folder) || HasParentStep(root))
        return false;
    const std::vector<std::wstring> inside = NormalComponents(folder);
    const std::vector<std::wstring> above = NormalComponents(root);
    if (inside.size() <= above.size())
        return false;
    for (size_t i = 0; i < above.size(); ++i) {
        if (_wcsicmp(inside[i].c_str(), above[i].c_str()) != 0)
            return false;
    }
    return true;
}

void LogWarning(const std::wstring& text) {
    LogOndrix(SYSLOG_WARN, L"%s", text.c_str());
}

std::vector<fs::path> FilesDirectlyIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    // A listing error ends the listing; files not listed stay where they are.
    fs::directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            files.push_back(it->path());
    }
    return files;
}

// A rename first; across volumes a copy, after which the source goes only
// when the copy succeeded.
bool MoveOneFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error)
        return true;
    error.clear();
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) || error)
        return false;
    fs::remove(from, error);
    return true;
}

// Moves the files of `source` into `target`. False, with nothing moved, when
// a file of the same name is already in `target`.
bool MoveCacheFiles(const std::wstring& source, const std::wstring& target) {
    const fs::path from = FileSystemPath(source);
    const fs::path to = FileSystemPath(target);
    std::error_code error;
    if (!fs::is_directory(from, error))
        return true;
    const std::vector<fs::path> files = FilesDirectlyIn(from);
    for (const fs::path& file : files) {
        std::error_code existsError;
        if (fs::exists(fs::symlink_status(to / file.filename(), existsError))) {
            LogWarning(L"Ondrix: the cache in \"" + source + L"\" was not moved: \"" + target +
                       L"\" already holds a file named \"" + WideFileName(file.filename()) +
                       L"\".");
            return false;
        }
    }
    for (const fs::path& file : files) {
        if (!MoveOneFile(file, to / file.filename()))
            LogWarning(L"Ondrix: could not move \"" + WideFileName(file.filename()) +
                       L"\" out of \"" + source + L"\"; it stays there.");
    }
    // Only an empty folder goes; anything left in it was not ours to move.
    if (!fs::is_symlink(fs::symlink_status(from, error)))
        fs::remove(from, error);
    return true;
}

void RefreshSimulator(IParamBlock2* block, bool display) {
    auto* owner = dynamic_cast<ReferenceTarget*>(block->GetOwner());
    if (owner == nullptr)
        return;
    if (display)
        owner->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    if (auto* object = dynamic_cast<SimpleObjectBase*>(owner))
        object->InvalidateUI();
}

void RelocateSimulator(IParamBlock2* block, const std::wstring& temp, const std::wstring& scene) {
    const MCHAR* stored = block->GetStr(kSimOutput, 0);
    const std::wstring out = stored ? stored : L"";
    if (out.empty()) {
        block->SetValue(kSimOutput, 0, scene.c_str());
        RefreshSimulator(block, false);
        return;
    }
    if (!IsStrictlyBelow(out, temp))
        return;
    std::error_code ignored;
    fs::create_directories(FileSystemPath(scene), ignored);
    if (!MoveCacheFiles(out, scene))
        return;
    block->SetValue(kSimOutput, 0, scene.c_str());
    RefreshSimulator(block, true);
}

// A save found a simulator busy writing its cache.
bool gRelocationDeferred = false;

bool IsWritingCache(INode* node) {
    int frame = 0;
    return node == RemeshingNode() || GetSimulatedFrame(node, frame);
}

}  // namespace

void RegisterLibNotifications() {
    RegisterNotification(OnSceneSaved, nullptr, NOTIFY_FILE_POST_SAVE);
    RegisterSimulationRunNotifications();
}

void UnregisterLibNotifications() {
    UnregisterSimulationRunNotifications();
    UnRegisterNotification(OnSceneSaved, nullptr, NOTIFY_FILE_POST_SAVE);
}

void OnSceneSaved(void*, NotifyInfo*) {
    const std::wstring scene = SceneCacheFolder();
    if (scene.empty())
        return;
    const std::wstring temp = TempCacheFolder();
    Interface* ip = GetCOREInterface();
    if (ip == nullptr || ip->GetRootNode() == nullptr)
        return;
    RelocateTempCaches(ip->GetRootNode(), temp, scene);
    ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

void RelocateTempCaches(INode* node, const std::wstring& temp, const std::wstring& scene) {
    auto relocate = [&](INode* simulator, IParamBlock2* block) {
        if (IsWritingCache(simulator))
            gRelocationDeferred = true;
        else
            RelocateSimulator(block, temp, scene);
        return false;
    };
    VisitSimulatorNodes(node, relocate);
}

void RelocateDeferredCaches() {
    if (!gRelocationDeferred || IsRemeshRunning() || isSimulating())
        return;
    gRelocationDeferred = false;
    OnSceneSaved(nullptr, nullptr);
}
