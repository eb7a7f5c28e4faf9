/*
 * Lets the user pick a cache file and stores its folder and base name in the simulator's parameter
 * block. Both dialogs start in the simulator's current cache folder, go through AskForCache to
 * show the system dialog and split the path, and end in StoreCacheLocation. No cache data is read
 * or written here; only the location changes.
 */
#include "simulator/CacheDialogs.h"

#include <string>

#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/FileOperations.h"
#include "solver/ShortText.h"

namespace {

// CacheFolderOf returns folders with a separator at the end, and this takes it off: "D:\sim\"
// becomes "D:\sim". For "C:\" the loop leaves "C:", and the separator is then put back from the
// original text.
std::wstring WithoutTrailingSeparator(std::wstring folder) {
    const std::wstring original = folder;
    while (folder.size() > 1 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    // A drive root keeps its separator: "C:" alone names another folder.
    if (!folder.empty() && folder.back() == L':' && original.size() > folder.size())
        folder += original[folder.size()];
    return folder;
}

void StoreCacheLocation(IParamBlock2* block, const std::wstring& folder, const std::wstring& base,
                        const MCHAR* undoName) {
    // Begin and Accept bracket both changes, so one undo restores folder and base together and
    // never leaves a mixed pair.
    theHold.Begin();
    block->SetValue(kSimOutput, 0, folder.c_str());
    block->SetValue(kSimCacheName, 0, base.c_str());
    theHold.Accept(undoName);
}

// Shows the save or the open dialog over the cache folder and splits the
// chosen file into folder and base; false on cancel or an unusable path.
bool AskForCache(HWND owner, const std::wstring& folder, const std::wstring& name, bool save,
                 std::wstring& newFolder, std::wstring& newBase) {
    wchar_t file[MAX_PATH] = {};
    // wstring::copy adds no terminator. The zeroed buffer and the limit of MAX_PATH - 1 keep the
    // text terminated even when a long name is cut.
    name.copy(file, MAX_PATH - 1);
    OPENFILENAMEW ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = file;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrInitialDir = folder.c_str();
    if (save) {
        // The filter is a list of null-separated pairs that must end in two nulls; the literal's
        // own terminator supplies the second.
        ofn.lpstrFilter = L"Ondrix cache (*.qkc)\0*.qkc\0All files (*.*)\0*.*\0";
        ofn.lpstrTitle = L"Save Ondrix cache as";
        ofn.lpstrDefExt = L"qkc";
        // OFN_NOCHANGEDIR keeps browsing from changing the process's current directory. No
        // overwrite prompt is requested; SaveCacheAsDialog asks its own question about all frames
        // of the base.
        ofn.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    } else {
        ofn.lpstrFilter = L"Ondrix cache (*.qkc)\0*.qkc\0";
        ofn.lpstrTitle = L"Load Ondrix cache (pick any frame)";
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    }
    if (!(save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn)))
        return false;
    return SplitCacheFramePath(file, newFolder, newBase);
}

}  // namespace

bool SaveCacheAsDialog(HWND owner, IParamBlock2* block, INode* node) {
    if (block == nullptr)
        return false;
    const std::wstring folder = WithoutTrailingSeparator(CacheFolderOf(block));
    // Creates the current folder first so that the dialog can open in it. It stays even if the
    // user cancels.
    df::CreateFolders(FileSystemPath(folder));
    std::wstring newFolder, newBase;
    if (!AskForCache(owner, folder, CacheBaseName(node, block), true, newFolder, newBase))
        return false;
    // Checked with the base after its frame number is removed: choosing "pool_0012.qkc" looks for
    // frames of "pool".
    const int frames = CountCacheFrames(newFolder, newBase);
    if (frames > 0) {
        const std::wstring text = L"The folder already has " + std::to_wstring(frames) +
                                  L" cache frames named \"" + df::ShortText(newBase) +
                                  L"\".\nThe next simulation will overwrite them.\n\n"
                                  L"Use this cache anyway?";
        if (MessageBoxW(owner, text.c_str(), L"Ondrix cache", MB_YESNO | MB_ICONWARNING) != IDYES)
            return false;
    }
    StoreCacheLocation(block, newFolder, newBase, L"Ondrix cache location");
    return true;
}

bool LoadCacheDialog(HWND owner, IParamBlock2* block) {
    if (block == nullptr)
        return false;
    const std::wstring folder = WithoutTrailingSeparator(CacheFolderOf(block));
    std::wstring newFolder, newBase;
    // No name is suggested, and no node is needed, because the base comes from the frame file
    // picked.
    if (!AskForCache(owner, folder, L"", false, newFolder, newBase))
        return false;
    StoreCacheLocation(block, newFolder, newBase, L"Ondrix load cache");
    return true;
}
