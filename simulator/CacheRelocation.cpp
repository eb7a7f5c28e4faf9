#include "simulator/CacheRelocation.h"

#include <vector>

#include "simulator/ApplicationLog.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/Remesh.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/DurableFile.h"
#include "solver/FileOperations.h"

namespace {

// The names of a path text between its separators, "." and empty ones
// dropped, so "a\b\" and "a/./b" compare equal; a path from the root starts
// with a name of its own, so it never equals a relative one.
std::vector<std::wstring> NormalComponents(const std::wstring& path) {
    std::vector<std::wstring> components;
    if (!path.empty() && (path.front() == L'\\' || path.front() == L'/'))
        components.push_back(L"\\");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = path.size();
        const std::wstring name = path.substr(start, end - start);
        if (!name.empty() && name != L".")
            components.push_back(name);
        start = end + 1;
    }
    return components;
}

bool HasParentStep(const std::wstring& path) {
    for (const std::wstring& name : NormalComponents(path)) {
        if (name == L"..")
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

std::wstring WithSeparator(const std::wstring& folder) {
    return folder.empty() || folder.back() == L'\\' || folder.back() == L'/' ? folder
                                                                             : folder + L'\\';
}

// A rename first; across volumes a copy that reaches the target only whole,
// after which the source goes only when the copy succeeded.
bool MoveOneFile(const df::FilePath& from, const df::FilePath& to) {
    if (df::RenameFile(from, to))
        return true;
    if (!df::CopyFileDurably(from, to))
        return false;
    df::RemoveFile(from);
    return true;
}

// Moves the files of `source` into `target`. False, with nothing moved, when
// a file of the same name (in any case, as Windows sees names) is already in
// `target`.
bool MoveCacheFiles(const std::wstring& source, const std::wstring& target) {
    const df::FilePath from = FileSystemPath(source);
    if (!df::IsFolder(from))
        return true;
    std::vector<df::FolderEntry> files = df::ListFolder(from);
    std::erase_if(files, [](const df::FolderEntry& entry) { return !entry.regularFile; });
    const std::wstring into = WithSeparator(target);
    for (const df::FolderEntry& file : files) {
        if (df::EntryExists(FileSystemPath(into + WideFileName(file.path)))) {
            LogWarning(L"Ondrix: the cache in \"" + source + L"\" was not moved: \"" + target +
                       L"\" already holds a file named \"" + WideFileName(file.path) + L"\".");
            return false;
        }
    }
    for (const df::FolderEntry& file : files) {
        if (!MoveOneFile(file.path, FileSystemPath(into + WideFileName(file.path))))
            LogWarning(L"Ondrix: could not move \"" + WideFileName(file.path) + L"\" out of \"" +
                       source + L"\"; it stays there.");
    }
    // Only an empty folder goes; anything left in it was not ours to move.
    df::RemoveEmptyFolder(from);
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
    df::CreateFolders(FileSystemPath(scene));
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
