// The ocean's wake cache commands: choosing where the next wake run writes,
// loading an existing wake cache, counting and clearing its frames.

#include <algorithm>
#include <vector>

#include "ocean/OceanObject.h"
#include "ocean/OceanParamIds.h"
#include "ocean/OceanRollout.h"
#include "ocean/OceanWakeCache.h"
#include "ocean/OceanWakeSession.h"
#include "ocean/WakeCachePath.h"
#include "simulator/OldCacheFrames.h"
#include "simulator/PluginFilePath.h"
#include "solver/FileOperations.h"
#include "solver/ShortText.h"

namespace {

// The dialog expects pairs of label and pattern, each ended by a null, and one more null after the
// last pair; the literal's own terminator supplies that one.
constexpr wchar_t kWakeFilter[] = L"Ondrix Ocean Wake cache (*.qkwake)\0*.qkwake\0";
constexpr wchar_t kWakeFilterAll[] =
    L"Ondrix Ocean Wake cache (*.qkwake)\0*.qkwake\0All files (*.*)\0*.*\0";

// Removes a run of either kind of slash, so "D:\wakes\\" becomes "D:\wakes"; an empty folder stays
// empty.
std::wstring WithoutTrailingSeparator(std::wstring folder) {
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// Both values are set inside one hold, so a single undo brings back the old folder and prefix
// together. Setting them separately could leave an undo step with the folder of one cache and the
// prefix of another.
void StoreWakeCacheLocation(IParamBlock2* block, const std::wstring& folder,
                            const std::wstring& prefix, const MCHAR* undoName) {
    theHold.Begin();
    block->SetValue(df::kOceanCacheDir, 0, folder.c_str());
    block->SetValue(df::kOceanCacheName, 0, prefix.c_str());
    theHold.Accept(undoName);
}

// A frame part: at least one character, all decimal digits but a leading "-".
bool IsFramePart(std::wstring_view text) {
    if (text.empty())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= L'0' && text[i] <= L'9';
        if (!digit && !(i == 0 && text[i] == L'-'))
            return false;
    }
    return true;
}

}  // namespace

// Counts the first boat's frames of one prefix, ignoring case as Windows file names do. With
// prefix "wake" the head is "wake_": "wake_0012.qkwake" leaves "0012" and counts, while
// "wake_b2_0012.qkwake" leaves "b2_0012" and does not.
int CountWakeCacheFrames(const std::wstring& folder, const std::wstring& prefix) {
    const std::wstring head = prefix + L"_";
    int count = 0;
    for (const df::FolderEntry& entry : df::ListFolder(FileSystemPath(folder))) {
        if (!entry.regularFile)
            continue;
        const std::wstring name = WideFileName(entry.path);
        const size_t dot = name.find_last_of(L'.');
        if (dot == std::wstring::npos || _wcsicmp(name.substr(dot).c_str(), L".qkwake") != 0)
            continue;
        const std::wstring stem = name.substr(0, dot);
        // The size test comes first so that at least one character is left after the head;
        // "wake_.qkwake" is skipped here.
        if (stem.size() <= head.size() || _wcsnicmp(stem.c_str(), head.c_str(), head.size()) != 0)
            continue;
        // The second and third boat's files carry "_b2_" or "_b3_" here, so
        // their rest is no frame number.
        count += IsFramePart(std::wstring_view(stem).substr(head.size())) ? 1 : 0;
    }
    return count;
}

namespace {

// Shows the open or the save dialog over the wake cache folder and splits the
// chosen file into folder and prefix; false on cancel or an unusable path.
bool AskForWakeCache(HWND owner, bool save, const std::wstring& folder, const std::wstring& name,
                     std::wstring& newFolder, std::wstring& prefix) {
    wchar_t file[MAX_PATH] = {};
    // copy() writes no terminator. The zeroed buffer and the limit of MAX_PATH - 1 characters keep
    // the last one null, so a longer name is cut but still ends properly.
    name.copy(file, MAX_PATH - 1);
    OPENFILENAMEW dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.lpstrInitialDir = folder.c_str();
    if (save) {
        dialog.lpstrFilter = kWakeFilterAll;
        dialog.lpstrTitle = L"Save Ondrix Ocean Wake cache as";
        dialog.lpstrDefExt = L"qkwake";
        // No overwrite prompt is requested: the chosen name stands for a whole sequence of frames,
        // and SaveWakeCacheAsDialog asks about those after counting them.
        dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    } else {
        dialog.lpstrFilter = kWakeFilter;
        dialog.lpstrTitle = L"Load Ondrix Ocean Wake cache (pick any frame)";
        dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    }
    if (!(save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog)))
        return false;
    return df::SplitWakeCachePath(file, newFolder, prefix);
}

}  // namespace

// Any frame of a cache can be picked, because the chosen path is reduced to folder and prefix.
// Cancelling or picking an unusable path leaves the parameter block as it was.
bool LoadWakeCacheDialog(HWND owner, IParamBlock2* block) {
    if (block == nullptr)
        return false;
    const std::wstring folder = WithoutTrailingSeparator(GetWakeCacheFolder(block));
    std::wstring newFolder, prefix;
    if (!AskForWakeCache(owner, false, folder, L"", newFolder, prefix))
        return false;
    StoreWakeCacheLocation(block, newFolder, prefix, L"Ondrix load ocean wake cache");
    return true;
}

bool SaveWakeCacheAsDialog(HWND owner, IParamBlock2* block, INode* node) {
    if (block == nullptr)
        return false;
    const std::wstring folder = WithoutTrailingSeparator(GetWakeCacheFolder(block));
    // The dialog opens in this folder, so it is created beforehand; it remains even when the user
    // cancels.
    df::CreateFolders(FileSystemPath(folder));
    std::wstring newFolder, prefix;
    if (!AskForWakeCache(owner, true, folder, GetWakeCachePrefix(node, block), newFolder, prefix))
        return false;
    // The question is about the newly chosen location, not the current one, and its number covers
    // the first boat's files: 100 frames of three boats are announced as 100.
    const int frames = CountWakeCacheFrames(newFolder, prefix);
    if (frames > 0) {
        const std::wstring text = L"The folder already has " + std::to_wstring(frames) +
                                  L" wake cache frames named \"" + df::ShortText(prefix) +
                                  L"\".\nThe next simulation will overwrite them.\n\n"
                                  L"Use this cache anyway?";
        if (MessageBoxW(owner, text.c_str(), L"Ondrix Ocean Wake cache",
                        MB_YESNO | MB_ICONWARNING) != IDYES)
            return false;
    }
    // Just the location changes here; existing frames stay on disk until a run writes over them.
    StoreWakeCacheLocation(block, newFolder, prefix, L"Ondrix ocean wake cache location");
    return true;
}

// Deletes the wake files of the ocean's frame range and returns a text for the user. The text
// starts with "Error:" when the command is refused and also when some files stayed, even if others
// were cleared.
std::wstring clearOceanWake(INode* node) {
    if (node == nullptr)
        return L"Error: No QK_Ocean node provided.";
    QKOceanObject* ocean = OceanOfNode(node);
    if (ocean == nullptr)
        return L"Error: Selected node is not an QK_Ocean.";
    Interface* ip = GetCOREInterface();
    if (ip == nullptr)
        return L"Error: 3ds Max interface unavailable.";
    // The run's writer owns these files until it ends.
    if (isOceanSimulating())
        return L"Error: Stop the running Ocean Wake simulation first.";
    int start = 0, end = 0;
    GetOceanFrameRange(ocean->pblock2, start, end);
    // The first boat's files are counted as the frames cleared; a file of
    // ours that stays is a cache that was not cleared: the answer and the
    // log name its frames and why.
    std::vector<RangeFile> firstBoat;
    std::vector<RangeFile> otherBoats;
    // Ten frames on either side are included: a range of 0 to 100 tries -10 to 110, which is 121
    // paths per boat. Files further out are left alone.
    for (int f = start - 10; f <= end + 10; ++f) {
        firstBoat.push_back({f, MakeWakeCachePath(node, f, 0)});
        for (int boat = 1; boat < kMaxWakeBoats; ++boat)
            otherBoats.push_back({f, MakeWakeCachePath(node, f, boat)});
    }
    int cleared = 0;
    // Only this call fills the count, so a frame with files of three boats is reported as one
    // cleared frame.
    FramesByReason stayed = RemoveRangeFiles(firstBoat, &cleared);
    // Merges the other boats' leftovers into the first boat's by reason. If frame 12 stayed for
    // two boats for the same reason, it would be listed twice; sorting first puts the equal
    // numbers side by side, which std::unique needs to drop one.
    for (auto& [why, frames] : RemoveRangeFiles(otherBoats)) {
        std::vector<int>& all = stayed[why];
        all.insert(all.end(), frames.begin(), frames.end());
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
    }
    const std::wstring where =
        L"the wake cache \"" + df::ShortText(GetWakeCacheFolder(ocean->pblock2)) + L"\"";
    LogFramesThatStayed(stayed, L"wake frame", where);
    // The store is reset after the files are gone and before dependents are told and the views
    // redrawn; otherwise the mesh could be built again from remembered frames of deleted files.
    ResetOceanWakeCache(ocean->wakes);
    ocean->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    NotifyOceanWhitewater(node);
    ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
    std::wstring message = L"Cleared " + std::to_wstring(cleared) + L" ocean wake cache frame(s).";
    if (stayed.empty())
        return message;
    // The count stays in the text, so a partial clear reads "Error: Cleared 40 ocean wake cache
    // frame(s)." followed by one sentence per reason.
    message = L"Error: " + message;
    for (const auto& [why, frames] : stayed)
        message +=
            L" " + FramesText(L"Wake frame", frames) + L" of " + where + L" stayed: " + why + L".";
    return message;
}
