#include "simulator/CacheRelocation.h"

#include <string>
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

// Points the simulator at the scene cache folder once its cache is there.
// A cache that cannot move whole stays where it is and the simulator keeps
// pointing at it; the result then says why, for the user (empty otherwise).
std::wstring RelocateSimulator(INode* node, IParamBlock2* block, const std::wstring& temp,
                               const std::wstring& scene) {
    const MCHAR* stored = block->GetStr(kSimOutput, 0);
    const std::wstring out = stored ? stored : L"";
    if (out.empty()) {
        block->SetValue(kSimOutput, 0, scene.c_str());
        RefreshSimulator(block, false);
        return L"";
    }
    if (!IsStrictlyBelow(out, temp))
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
    std::wstring reasons;
    auto relocate = [&](INode* simulator, IParamBlock2* block) {
        if (IsWritingCache(simulator)) {
            gRelocationDeferred = true;
            return false;
        }
        const std::wstring reason = RelocateSimulator(simulator, block, temp, scene);
        if (!reason.empty())
            reasons += (reasons.empty() ? L"" : L"\n\n") + reason;
        return false;
    };
    VisitSimulatorNodes(node, relocate);
    ReportCachesLeftBehind(reasons);
}

void RelocateDeferredCaches() {
    if (!gRelocationDeferred || IsRemeshRunning() || isSimulating())
        return;
    gRelocationDeferred = false;
    OnSceneSaved(nullptr, nullptr);
}
