#include "simulator/CacheRelocation.h"

#include <string>
#include <utility>
#include <vector>

#include "simulator/ApplicationLog.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/Remesh.h"
#include "simulator/SimSession.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/DurableFile.h"
#include "solver/FileKind.h"
#include "solver/FileOperations.h"
#include "solver/ShortText.h"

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

std::wstring WithSeparator(const std::wstring& folder) {
    return folder.empty() || folder.back() == L'\\' || folder.back() == L'/' ? folder
                                                                             : folder + L'\\';
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + df::ShortText(text) + L"\"";
}

// Why `folder` cannot be made: the first of the path's folders that is
// something other than a folder (a file holding the name "Ondrix_Cache").
std::wstring WhyNoFolder(const std::wstring& folder) {
    for (size_t end = folder.find_first_of(L"\\/", 1);;
         end = folder.find_first_of(L"\\/", end + 1)) {
        const std::wstring step = folder.substr(0, end);
        const df::FileKind kind = df::KindOf(FileSystemPath(step));
        if (kind != df::FileKind::kNothing && kind != df::FileKind::kFolder) {
            const std::string what = df::NameOfKind(kind);  // plain ASCII
            return L"the folder " + Quoted(folder) + L" cannot be made: " + Quoted(step) + L" is " +
                   std::wstring(what.begin(), what.end()) + L", not a folder";
        }
        if (end == std::wstring::npos)
            break;
    }
    return L"the folder " + Quoted(folder) + L" cannot be made";
}

// One file of a cache on its way to the scene cache folder.
struct FileMove {
    df::FilePath from;
    df::FilePath to;
    df::Placed placed = df::Placed::kNot;
};

// Takes back the moves made so far, newest first: a renamed file is renamed
// back, a copy is removed (its source was kept). What cannot be put back is
// named in the result, empty when everything is back where it was.
std::wstring PutBack(const std::vector<FileMove>& moves) {
    std::wstring stranded;
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        bool back = true;
        if (move->placed == df::Placed::kRenamed) {
            const df::Placed returned = df::PlaceFile(move->to, move->from);
            back = returned != df::Placed::kNot;
            if (returned == df::Placed::kCopied)
                df::RemoveFile(move->to);
        } else if (move->placed == df::Placed::kCopied) {
            df::RemoveFile(move->to);
        }
        if (!back)
            stranded += (stranded.empty() ? L"" : L", ") + Quoted(WindowsPathText(move->to));
    }
    return stranded;
}

// The outcome of moving a cache: whole, or not at all, with the reason.
struct [[nodiscard]] CacheMove {
    bool complete = false;
    std::wstring reason;
};

// Moves every file of `source` into `target`, all or nothing: either each
// one is in `target` and gone from `source`, or none moved (those moved
// before a failure are put back) and `source` still holds the whole cache.
// A file of the same name (in any case, as Windows sees names) already in
// `target` moves nothing.
CacheMove MoveCacheFiles(const std::wstring& source, const std::wstring& target) {
    const df::FilePath from = FileSystemPath(source);
    if (!df::IsFolder(from))
        return {true, L""};
    std::vector<df::FolderEntry> files = df::ListFolder(from);
    std::erase_if(files, [](const df::FolderEntry& entry) { return !entry.regularFile; });
    if (files.empty()) {
        df::RemoveEmptyFolder(from);
        return {true, L""};
    }
    if (!df::CreateFolders(FileSystemPath(target)))
        return {false, WhyNoFolder(target)};
    const std::wstring into = WithSeparator(target);
    std::vector<FileMove> moves;
    for (const df::FolderEntry& file : files) {
        const std::wstring name = WideFileName(file.path);
        moves.push_back({file.path, FileSystemPath(into + name)});
        if (df::EntryExists(moves.back().to))
            return {false, Quoted(target) + L" already holds a file named " + Quoted(name)};
    }
    for (FileMove& move : moves) {
        move.placed = df::PlaceFile(move.from, move.to);
        if (move.placed == df::Placed::kNot) {
            std::wstring reason =
                Quoted(WideFileName(move.from)) + L" could not be moved into " + Quoted(target);
            const std::wstring stranded = PutBack(moves);
            if (!stranded.empty())
                reason += L", and " + stranded + L" could not be put back";
            return {false, reason};
        }
    }
    // Every file arrived: only now do the sources of copies go.
    for (const FileMove& move : moves) {
        if (move.placed == df::Placed::kCopied)
            df::RemoveFile(move.from);
    }
    // Only an empty folder goes; anything left in it was not ours to move.
    df::RemoveEmptyFolder(from);
    return {true, L""};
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

// What a pass over the simulators does. A save moves the temporary caches
// before its file is written, so that the file names where each one went,
// and gives a simulator without a folder the scene's once the file is
// written, so that the file keeps following the scene wherever it is copied.
enum class Relocation { kMoveCaches, kFillEmptyFolders, kBoth };

// Points the simulator at the scene cache folder once its cache is there.
// A cache that cannot move whole stays where it is and the simulator keeps
// pointing at it; the result then says why, for the user (empty otherwise).

std::wstring RelocateSimulator(INode* node, IParamBlock2* block, const std::wstring& temp,
                               const std::wstring& scene, Relocation what) {
    const MCHAR* stored = block->GetStr(kSimOutput, 0);
    const std::wstring out = stored ? stored : L"";
    if (out.empty()) {
        if (what != Relocation::kMoveCaches) {
            block->SetValue(kSimOutput, 0, scene.c_str());
            RefreshSimulator(block, false);
        }
        return L"";
    }
    if (what == Relocation::kFillEmptyFolders || !IsStrictlyBelow(out, temp))
        return L"";
    const CacheMove move = MoveCacheFiles(out, scene);
    if (!move.complete) {
        const MCHAR* name = node != nullptr ? node->GetName() : nullptr;
        const std::wstring text = L"The cache of " + Quoted(name != nullptr ? name : L"") +
                                  L" was not moved into the scene's cache folder: " + move.reason +
                                  L". It stays in " + Quoted(out) +
                                  L", where the simulator still finds it.";
        LogOndrix(SYSLOG_WARN, L"Ondrix: %s", text.c_str());
        return text;
    }
    block->SetValue(kSimOutput, 0, scene.c_str());
    RefreshSimulator(block, true);
    return L"";
}

// Tells the user, unless the application runs without its interface, which
// caches a save left where they were; the log has each of them already.
void ReportCachesLeftBehind(const std::wstring& reasons) {
    Interface* ip = GetCOREInterface();
    if (reasons.empty() || ip == nullptr || ip->GetQuietMode())
        return;
    const std::wstring text = L"The scene was saved.\n\n" + reasons;
    MessageBoxW(ip->GetMAXHWnd(), text.c_str(), L"Ondrix cache", MB_OK | MB_ICONWARNING);
}

// A save found a simulator busy writing its cache.
bool gRelocationDeferred = false;
// The save under way moved the caches before its file was written; what
// stayed behind is told once the file is saved.
bool gMovedBeforeSave = false;
std::wstring gReasonsOfSave;

bool IsWritingCache(INode* node) {
    int frame = 0;
    return node == RemeshingNode() || GetSimulatedFrame(node, frame);
}

// Moves the caches below `temp` into `scene`; why those that stayed did
// stay, for the user (empty when none did).
std::wstring MoveTempCaches(INode* node, const std::wstring& temp, const std::wstring& scene,
                            Relocation what) {
    std::wstring reasons;
    auto relocate = [&](INode* simulator, IParamBlock2* block) {
        if (IsWritingCache(simulator)) {
            gRelocationDeferred = true;
            return false;
        }
        const std::wstring reason = RelocateSimulator(simulator, block, temp, scene, what);
        if (!reason.empty())
            reasons += (reasons.empty() ? L"" : L"\n\n") + reason;
        return false;
    };
    VisitSimulatorNodes(node, relocate);
    return reasons;
}

// Relocates every simulator of the scene into `scene` and redraws; the
// reasons of the caches that stayed.
std::wstring MoveCachesInto(const std::wstring& scene, Relocation what) {
    Interface* ip = GetCOREInterface();
    if (scene.empty() || ip == nullptr || ip->GetRootNode() == nullptr)
        return L"";
    const std::wstring reasons = MoveTempCaches(ip->GetRootNode(), TempCacheFolder(), scene, what);
    ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
    return reasons;
}

// The application's own copies of the scene, which it saves as it saves the
// scene but which do not become the scene's file: its automatic backups (in
// its "autoback" folder) and its hold file (".mx").
bool IsApplicationBackup(const std::wstring& path) {
    const std::vector<std::wstring> names = NormalComponents(path);
    if (names.empty())
        return false;
    const std::wstring& file = names.back();
    const bool hold = file.size() > 3 && _wcsicmp(file.c_str() + file.size() - 3, L".mx") == 0;
    return hold ||
           (names.size() >= 2 && _wcsicmp(names[names.size() - 2].c_str(), L"autoback") == 0);
}

// The pre-save handler: the caches move before the scene is written, so the
// saved file names the folder each one is in. The notification's parameter
// is the path the scene is saved to.
void OnSceneAboutToBeSaved(void*, NotifyInfo* info) {
    // A save that failed after its pre-save left these set.
    gMovedBeforeSave = false;
    gReasonsOfSave.clear();
    const auto* path = info != nullptr ? static_cast<const MCHAR*>(info->callParam) : nullptr;
    if (path == nullptr || *path == 0 || IsApplicationBackup(path))
        return;  // the post-save handler moves them, from the scene's own path
    gMovedBeforeSave = true;
    gReasonsOfSave = MoveCachesInto(SceneCacheFolderOf(path), Relocation::kMoveCaches);
}

// "...\Ondrix_Cache\Unsaved_<process>_<ticks>_<n>", the temporary folder of
// an unsaved scene's cache, on any machine.
bool IsUnsavedSceneCacheFolder(const std::wstring& folder) {
    const std::vector<std::wstring> names = NormalComponents(folder);
    return names.size() >= 2 &&
           _wcsicmp(names[names.size() - 2].c_str(), kCacheRootFolderName) == 0 &&
           IsUnsavedSceneFolderName(names.back());
}

// The post-open handler. A scene saved before its file named the folder its
// caches moved to still names the unsaved scene's temporary folder, which
// that save emptied into the scene's cache folder: a simulator whose folder
// is gone finds its frames there, and from now on reads them there.
void FindCachesMovedBySave(void*, NotifyInfo*) {
    const std::wstring scene = SceneCacheFolder();
    Interface* ip = GetCOREInterface();
    if (scene.empty() || ip == nullptr || ip->GetRootNode() == nullptr)
        return;
    auto repoint = [&](INode* node, IParamBlock2* block) {
        const MCHAR* stored = block->GetStr(kSimOutput, 0);
        const std::wstring out = stored ? stored : L"";
        if (!IsUnsavedSceneCacheFolder(out) || df::EntryExists(FileSystemPath(out)) ||
            CountCacheFrames(scene, CacheBaseName(node, block)) == 0)
            return false;
        block->SetValue(kSimOutput, 0, scene.c_str());
        RefreshSimulator(block, true);
        const MCHAR* name = node->GetName();
        LogOndrix(SYSLOG_INFO,
                  L"Ondrix: the cache of \"%s\" is read from \"%s\": the scene named the "
                  L"temporary folder \"%s\", which is gone.",
                  df::ShortText(name != nullptr ? name : L"").c_str(), df::ShortText(scene).c_str(),
                  df::ShortText(out).c_str());
        return false;
    };
    VisitSimulatorNodes(ip->GetRootNode(), repoint);
}

}  // namespace

void RegisterLibNotifications() {
    RegisterNotification(OnSceneAboutToBeSaved, nullptr, NOTIFY_FILE_PRE_SAVE);
    RegisterNotification(OnSceneSaved, nullptr, NOTIFY_FILE_POST_SAVE);
    RegisterNotification(FindCachesMovedBySave, nullptr, NOTIFY_FILE_POST_OPEN);
    RegisterSimulationRunNotifications();
}

void UnregisterLibNotifications() {
    UnregisterSimulationRunNotifications();
    UnRegisterNotification(FindCachesMovedBySave, nullptr, NOTIFY_FILE_POST_OPEN);
    UnRegisterNotification(OnSceneSaved, nullptr, NOTIFY_FILE_POST_SAVE);
    UnRegisterNotification(OnSceneAboutToBeSaved, nullptr, NOTIFY_FILE_PRE_SAVE);
}

void OnSceneSaved(void*, NotifyInfo*) {
    if (gMovedBeforeSave) {
        gMovedBeforeSave = false;
        MoveCachesInto(SceneCacheFolder(), Relocation::kFillEmptyFolders);
        ReportCachesLeftBehind(std::exchange(gReasonsOfSave, std::wstring()));
        return;
    }
    ReportCachesLeftBehind(MoveCachesInto(SceneCacheFolder(), Relocation::kBoth));
}

void RelocateTempCaches(INode* node, const std::wstring& temp, const std::wstring& scene) {
    ReportCachesLeftBehind(MoveTempCaches(node, temp, scene, Relocation::kBoth));
}

void RelocateDeferredCaches() {
    if (!gRelocationDeferred || IsRemeshRunning() || isSimulating())
        return;
    gRelocationDeferred = false;
    ReportCachesLeftBehind(MoveCachesInto(SceneCacheFolder(), Relocation::kBoth));
}
