#pragma once
// Where a liquid simulator's frames live on disk: the one rule from a
// simulator and a frame number to its cache file (CacheFramePath), the
// default folders and base names behind it, unique base names, and the scene
// walk that finds another simulator using the same files.
//
// Paths are Windows texts as the user sees and stores them ("D:\shots\...");
// file-system calls convert them through FileSystemPath.

#include <string>
#include <vector>

#include "platform/max/Max.h"

// The folder every default cache folder sits in.
inline constexpr wchar_t kCacheRootFolderName[] = L"Ondrix_Cache";
// The base name when neither the cache name nor the node name gives one.
inline constexpr wchar_t kDefaultCacheBaseName[] = L"Sim_01";

// cache folder + base name + "_%04d.qkc"; empty without a parameter block.
std::wstring CacheFramePath(INode* node, IParamBlock2* block, int frame);
// The same rule for a folder (with its separator) and a base name kept
// apart, as a run keeps those it started with.
std::wstring CacheFramePathIn(const std::wstring& folder, const std::wstring& base, int frame);
// `output`, else the scene cache folder, else the temporary cache root +
// "Default"; always ends with a separator.
std::wstring CacheFolderOf(IParamBlock2* block);
// The sanitised `cache_name`, else the sanitised node name, else "Sim_01".
std::wstring CacheBaseName(INode* node, IParamBlock2* block);
// "_%04d.qkc" for a frame: _0007.qkc, _12345.qkc, _-003.qkc.
std::wstring CacheFrameSuffix(int frame);

// Whether the frame files of `base` for frames first to last can be named
// where a cache goes: a file name holds at most kLongestFileName characters
// (as its file system counts them). The temporary names each frame is
// written under first always fit beside a name that does. False with `why`
// saying how long the names would be, the limit, and how long the base name
// may be.
bool CacheNameFits(const std::wstring& base, int first, int last, std::wstring& why);

// A copy of `name` fit for a file name: \ / : * ? " < > | and control
// characters become "_", leading and trailing blanks and tabs are removed.
std::wstring SanitizeFileName(const std::wstring& name);

// The scene file's folder + "Ondrix_Cache\" + its name without the last
// extension ("Scene" when that is empty); no trailing separator; empty while
// the scene has no file.
std::wstring SceneCacheFolder();
// The same folder for a scene file at `scenePath` (empty for an empty path).
std::wstring SceneCacheFolderOf(const std::wstring& scenePath);
// The temporary folder ("C:\Temp\" when the system gives none that fits) +
// "Ondrix_Cache\".
std::wstring TempCacheFolder();

// `base`, or base_2 ... base_999: the first whose frame-0 path in the asking
// simulator's cache folder no other simulator in the scene uses; `base` when
// all are taken.
std::wstring UniqueCacheBaseName(IParamBlock2* block, const std::wstring& base);

// Whether a folder name is one an unsaved scene's cache gets below the
// temporary cache root: "Unsaved_" and three numbers joined by "_" (the
// process, the tick count, the counter), in any case.
bool IsUnsavedSceneFolderName(const std::wstring& name);

// Fills an empty `output` (scene cache folder, or a new unsaved-scene folder
// under the temporary cache root) and an empty `cache_name` (a unique name
// from the node) and returns `output`; empty without a block.
std::wstring DefaultCacheLocation(IParamBlock2* block, INode* node);

// How many frame files of `base` lie in `folder` (not in its sub-folders).
int CountCacheFrames(const std::wstring& folder, const std::wstring& base);
// The frame numbers of the frame files of `base` in `folder` (regular files
// named exactly as CacheFramePathIn names a frame, in any case), in
// increasing order.
std::vector<int> CacheFrameNumbers(const std::wstring& folder, const std::wstring& base);

// Splits a picked frame file into its folder and base name (without ".qkc"
// and without a frame suffix such as _0012 or _-003); true when both are
// non-empty.
bool SplitCacheFramePath(const std::wstring& path, std::wstring& folder, std::wstring& base);

// The same-cache test: equal frame-0 paths, ignoring case and the kind of
// separator.
bool SameCachePath(const std::wstring& a, const std::wstring& b);

// The parameter block of the liquid simulator a node holds (its base object
// is a simulator); null for any other node.
IParamBlock2* SimulatorBlockOf(INode* node);

// Calls visit(node, block) for every simulator node at or below `root`, depth
// first with children in order, until visit answers true (then true). The walk
// keeps its own stack: hierarchies may be thousands of levels deep.
template <class Visit>
bool VisitSimulatorNodes(INode* root, Visit& visit) {
    std::vector<INode*> pending;
    if (root != nullptr)
        pending.push_back(root);
    while (!pending.empty()) {
        INode* node = pending.back();
        pending.pop_back();
        if (IParamBlock2* block = SimulatorBlockOf(node)) {
            if (visit(node, block))
                return true;
        }
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i) {
            if (INode* child = node->GetChildNode(i))
                pending.push_back(child);
        }
    }
    return false;
}

// A question to the scene: which simulator other than the asking one writes
// `path` as its frame 0.
struct CacheUseRecord {
    IParamBlock2* askingBlock = nullptr;  // never matches
    std::wstring path;                    // a frame-0 path
    INode* firstNode = nullptr;           // set by FindSimulatorsUsingCache
    bool found = false;                   // set by both walks
};
// Walk the root and every node below it, depth first, and record the first
// simulator node whose frame-0 path is the record's path.
void FindSimulatorsUsingCache(INode* root, CacheUseRecord& record);
void AnySimulatorUsesCache(INode* root, CacheUseRecord& record);
