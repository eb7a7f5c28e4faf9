/*
 * Builds the folder, base name and frame file names of a simulator's cache from its parameters,
 * and reads such names back. A frame's path is the folder, the base and a suffix such as
 * "_0012.qkc"; an unset folder falls back to the scene's place or the temp folder, and an unset
 * base to the node's name. CacheFramePath only computes these, while DefaultCacheLocation also
 * stores them in the parameter block. Counting, listing and splitting rely on the suffix made by
 * CacheFrameSuffix, so they must change with it. Two simulators share a cache when their frame-0
 * paths match.
 */
#include "simulator/CacheNaming.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "simulator/PluginFilePath.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/FileOperations.h"
#include "solver/ShortText.h"

namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// A null block and a null string both come back as an empty string, so callers have a single case
// to test for "not set".
std::wstring StringParam(IParamBlock2* block, ParamID id) {
    if (block == nullptr)
        return {};
    const MCHAR* value = block->GetStr(id, 0);
    return value ? std::wstring(value) : std::wstring();
}

// Meant for a folder that is not empty: an empty one would become "\", the root of the current
// drive. Both callers pass text.
std::wstring WithSeparator(std::wstring folder) {
    if (folder.empty() || !IsSeparator(folder.back()))
        folder += L'\\';
    return folder;
}

// The process-wide number of unsaved-scene folders handed out; the first is 1.
std::atomic<unsigned> gUnsavedFolderCounter{1};

// The three numbers keep names apart: the process id between running sessions, the tick count when
// an id is used again, and the counter between calls in the same tick. The mask keeps 24 bits of
// milliseconds, which wrap after about 4.7 hours. IsUnsavedSceneFolderName recognises this exact
// pattern, so the two must change together.
std::wstring UnsavedSceneFolderName() {
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"Unsaved_%lu_%llu_%u",
                  static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long long>(GetTickCount64() & 0xFFFFFF),
                  gUnsavedFolderCounter.fetch_add(1));
    return name;
}

// The record carries the question in (askingBlock, path) and the answer out (firstNode, found).
// Since paths are built for frame 0, record.path must be a frame-0 path too. Nothing here resets
// found, so the caller must pass it in as false. Nodes that share the asking block are skipped, so
// a simulator does not report itself.
void WalkForCacheUse(INode* root, CacheUseRecord& record) {
    auto visit = [&](INode* node, IParamBlock2* block) {
        if (block == record.askingBlock ||
            !SameCachePath(CacheFramePath(node, block, 0), record.path))
            return false;
        record.firstNode = node;
        record.found = true;
        return true;
    };
    VisitSimulatorNodes(root, visit);
}

bool EndsWithIgnoringCase(const std::wstring& text, const wchar_t* ending) {
    const size_t n = std::wcslen(ending);
    // The length test comes first, because the subtraction would wrap for a text shorter than the
    // ending.
    return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, ending) == 0;
}

// "_0012", "_-003": a frame number after the base name's last underscore.
bool IsFrameSuffix(const std::wstring& tail) {
    if (tail.empty())
        return false;
    // A minus sign is allowed only in first place and does not count as a digit, so "-003" passes
    // while "-" and "12a" fail.
    bool digits = false;
    for (size_t i = 0; i < tail.size(); ++i) {
        if (tail[i] >= L'0' && tail[i] <= L'9')
            digits = true;
        else if (!(i == 0 && tail[i] == L'-'))
            return false;
    }
    return digits;
}

}  // namespace

// Pads to at least four characters, minus sign included: 7 gives "_0007.qkc", -3 gives "_-003.qkc"
// and 12345 gives "_12345.qkc". The longest int makes 16 characters, well within the buffer.
std::wstring CacheFrameSuffix(int frame) {
    wchar_t suffix[32];
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L"_%04d.qkc", frame);
    return suffix;
}

// Tests a whole frame range before anything is written. The message in why is set only when the
// result is false. For frames -5 to 12000 the ends are "_-005.qkc" (9 characters) and "_12000.qkc"
// (10), so the second decides.
bool CacheNameFits(const std::wstring& base, int first, int last, std::wstring& why) {
    // The frame names of the range are longest at its ends (the most digits,
    // or a minus sign). The names a frame is written under first fit beside
    // any name that fits (the writers leave the frame's name out of one that
    // would not), so the frame names alone decide, as the system would.
    const std::wstring endSuffix = CacheFrameSuffix(first).size() >= CacheFrameSuffix(last).size()
                                       ? CacheFrameSuffix(first)
                                       : CacheFrameSuffix(last);
    const size_t longest = FileNameUnits(base + endSuffix);
    if (longest <= kLongestFileName)
        return true;
    // The min keeps this unsigned subtraction from wrapping. The result is what the limit leaves
    // for the base once the longest suffix is taken off.
    const size_t room = kLongestFileName - std::min(kLongestFileName, FileNameUnits(endSuffix));
    why = L"the cache name \"" + df::ShortText(base) + L"\" makes frame files of " +
          std::to_wstring(longest) + L" characters, and a file name holds at most " +
          std::to_wstring(kLongestFileName) +
          L": shorten cache_name (or the node's name) to at most " + std::to_wstring(room) +
          L" characters";
    return false;
}

std::wstring CacheFramePath(INode* node, IParamBlock2* block, int frame) {
    if (block == nullptr)
        return {};
    return CacheFramePathIn(CacheFolderOf(block), CacheBaseName(node, block), frame);
}

// Joins the parts as they are, so the folder must already end in a separator. CacheFolderOf gives
// one; the folder from SplitCacheFramePath has none unless it is a root.
std::wstring CacheFramePathIn(const std::wstring& folder, const std::wstring& base, int frame) {
    return folder + base + CacheFrameSuffix(frame);
}

// Tries the stored folder, then the scene's, then "Default" under the temp cache folder. Nothing
// is stored, so while the parameter is empty the answer follows the scene's path. The result
// always ends in a separator.
std::wstring CacheFolderOf(IParamBlock2* block) {
    std::wstring folder = StringParam(block, kSimOutput);
    if (folder.empty())
        folder = SceneCacheFolder();
    if (folder.empty())
        folder = TempCacheFolder() + L"Default";
    return WithSeparator(folder);
}

// Each source counts only if something is left after cleaning, so a stored name made of blanks
// falls through to the node's name, and that in turn to the default. The result is never empty as
// long as the default is not.
std::wstring CacheBaseName(INode* node, IParamBlock2* block) {
    std::wstring name;
    if (block != nullptr)
        name = SanitizeFileName(StringParam(block, kSimCacheName));
    if (name.empty() && node != nullptr && node->GetName() != nullptr)
        name = SanitizeFileName(node->GetName());
    return name.empty() ? std::wstring(kDefaultCacheBaseName) : name;
}

std::wstring SanitizeFileName(const std::wstring& name) {
    std::wstring clean = name;
    for (wchar_t& c : clean) {
        // wcschr also finds the terminator of the search text, so a null character needs its own
        // test here; the last loop turns it into an underscore along with the other control
        // characters.
        if (std::wcschr(L"\\/:*?\"<>|", c) != nullptr && c != L'\0')
            c = L'_';
    }
    const size_t first = clean.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    // Trimming comes before control characters are replaced, so a tab at either end is dropped
    // instead of becoming an underscore. Blanks inside the name stay: " a:b c " gives "a_b c".
    clean = clean.substr(first, clean.find_last_not_of(L" \t") - first + 1);
    // A control character (a tab inside the name included) makes no valid
    // file name, and every later write of the cache would fail.
    for (wchar_t& c : clean) {
        if (static_cast<unsigned>(c) < 0x20)
            c = L'_';
    }
    return clean;
}

std::wstring SceneCacheFolder() {
    Interface* ip = GetCOREInterface();
    if (ip == nullptr)
        return {};
    return SceneCacheFolderOf(ip->GetCurFilePath().str());
}

// Places the cache beside the scene file: "D:\shots\pool.v2.max" gives the cache root folder
// inside "D:\shots", and in it "pool.v2". An empty result means that no folder can be derived, and
// callers then use the temp folder. The result has no separator at the end.
std::wstring SceneCacheFolderOf(const std::wstring& path) {
    if (path.empty())
        return {};
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos || separator == 0)
        return {};
    const std::wstring folder = path.substr(0, separator + 1);
    std::wstring name = path.substr(separator + 1);
    const size_t dot = name.find_last_of(L'.');
    // Only the last extension goes, and a dot in first place is not taken for one, so ".max" stays
    // whole instead of becoming empty.
    if (dot != std::wstring::npos && dot != 0)
        name.resize(dot);
    if (name.empty())
        name = L"Scene";
    return folder + kCacheRootFolderName + L"\\" + name;
}

std::wstring TempCacheFolder() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; both
    // cases take the fixed folder. Otherwise the length leaves out the terminator, so it can be
    // used directly.
    std::wstring folder = length == 0 || length >= MAX_PATH ? std::wstring(L"C:\\Temp\\")
                                                            : std::wstring(buffer, length);
    return WithSeparator(folder) + kCacheRootFolderName + L"\\";
}

// Tries the base itself, then "_2", "_3" and so on up to "_999": if "pool" is taken in this
// folder, the answer is "pool_2". The same base in another folder is no clash, because whole paths
// are compared. Without an application interface, or with all candidates taken, the base comes
// back unchanged.
std::wstring UniqueCacheBaseName(IParamBlock2* block, const std::wstring& base) {
    Interface* ip = GetCOREInterface();
    if (ip == nullptr)
        return base;
    // The other simulators' frame-0 paths do not change while a name is
    // chosen, so one walk serves every candidate.
    std::vector<std::wstring> taken;
    auto collect = [&](INode* node, IParamBlock2* other) {
        if (other != block)
            taken.push_back(CacheFramePath(node, other, 0));
        // Returns false for each node, since all the paths are wanted and not just the first
        // match.
        return false;
    };
    VisitSimulatorNodes(ip->GetRootNode(), collect);
    // Read from the block, so a new folder must be stored before this function is called, as
    // DefaultCacheLocation does.
    const std::wstring folder = CacheFolderOf(block);
    for (int i = 1; i <= 999; ++i) {
        const std::wstring candidate = i == 1 ? base : base + L"_" + std::to_wstring(i);
        const std::wstring path = folder + candidate + CacheFrameSuffix(0);
        bool used = false;
        for (const std::wstring& other : taken)
            used = used || SameCachePath(other, path);
        if (!used)
            return candidate;
    }
    return base;
}

// Fills in only what is empty, so a folder or name the user has set is left alone. Once stored,
// the folder no longer follows the scene: CacheFolderOf prefers it even after the scene is saved
// elsewhere. The returned folder may lack a separator at the end.
std::wstring DefaultCacheLocation(IParamBlock2* block, INode* node) {
    if (block == nullptr)
        return {};
    std::wstring folder = StringParam(block, kSimOutput);
    if (folder.empty()) {
        folder = SceneCacheFolder();
        // Unlike CacheFolderOf, which falls back to the common "Default" folder, this gives each
        // simulator of an unsaved scene its own folder.
        if (folder.empty())
            folder = TempCacheFolder() + UnsavedSceneFolderName();
        block->SetValue(kSimOutput, 0, folder.c_str());
    }
    // The cleaned name serves only as a test. A usable stored name stays in the block as it was
    // typed, and CacheBaseName cleans it on each read.
    const std::wstring name = SanitizeFileName(StringParam(block, kSimCacheName));
    if (name.empty() && node != nullptr) {
        std::wstring base = SanitizeFileName(node->GetName() ? node->GetName() : L"");
        if (base.empty())
            base = kDefaultCacheBaseName;
        block->SetValue(kSimCacheName, 0, UniqueCacheBaseName(block, base).c_str());
    }
    return folder;
}

// Takes a single folder name, not a path. "Unsaved_1234_56789_1" passes; "Unsaved_1_2" has too few
// numbers, and "Unsaved__1_2" has an empty one.
bool IsUnsavedSceneFolderName(const std::wstring& name) {
    constexpr wchar_t kStart[] = L"Unsaved_";
    const size_t start = std::wcslen(kStart);
    if (name.size() <= start || _wcsnicmp(name.c_str(), kStart, start) != 0)
        return false;
    int numbers = 0;
    bool digits = false;
    // Runs one step past the last character so that the end of the name closes the last number
    // just as an underscore would.
    for (size_t i = start; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == L'_') {
            if (!digits)
                return false;
            ++numbers;
            digits = false;
        } else if (name[i] >= L'0' && name[i] <= L'9') {
            digits = true;
        } else {
            return false;
        }
    }
    return numbers == 3;
}

int CountCacheFrames(const std::wstring& folder, const std::wstring& base) {
    const std::wstring prefix = base + L"_";
    int count = 0;
    // A listing error ends the count with what was seen so far.
    for (const df::FolderEntry& entry : df::ListFolder(FileSystemPath(folder))) {
        if (!entry.regularFile)
            continue;
        const std::wstring name = WideFileName(entry.path);
        // The 4 is the length of ".qkc". At least one character must stand between the prefix and
        // the ending, so "pool_.qkc" is not counted.
        if (name.size() > prefix.size() + 4 &&
            _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) == 0 &&
            EndsWithIgnoringCase(name, L".qkc"))
            ++count;
    }
    return count;
}

// Returns the frames in ascending order, negative ones first. Unlike the count above, it reads
// each number: for the base "pool", the file "pool_2_0000.qkc" leaves "2_0000", which is no frame
// number, and is passed over.
std::vector<int> CacheFrameNumbers(const std::wstring& folder, const std::wstring& base) {
    const std::wstring prefix = base + L"_";
    std::vector<int> frames;
    for (const df::FolderEntry& entry : df::ListFolder(FileSystemPath(folder))) {
        const std::wstring name = WideFileName(entry.path);
        if (!entry.regularFile || name.size() <= prefix.size() ||
            _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
            !EndsWithIgnoringCase(name, L".qkc"))
            continue;
        // The prefix ends in an underscore and ".qkc" contains none, so the two cannot overlap and
        // this length cannot wrap. At worst it is 0, which IsFrameSuffix rejects.
        const std::wstring number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        // Eleven characters hold the longest int, "-2147483648", and any number that short also
        // fits the long long below.
        if (!IsFrameSuffix(number) || number.size() > 11)
            continue;
        const long long frame = std::wcstoll(number.c_str(), nullptr, 10);
        // Only the spelling the naming rule gives a frame: _0031, not _31.
        if (frame < INT_MIN || frame > INT_MAX ||
            _wcsicmp((L"_" + number + L".qkc").c_str(), CacheFrameSuffix(int(frame)).c_str()) != 0)
            continue;
        frames.push_back(int(frame));
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

// Takes a frame path apart: "D:\sim\pool_0012.qkc" gives "D:\sim" and "pool". Only the last number
// goes, so "tank_2_0000.qkc" gives "tank_2". A path without a separator fails. The outputs are to
// be used only on true, since the folder may already be set when the base turns out empty.
bool SplitCacheFramePath(const std::wstring& path, std::wstring& folder, std::wstring& base) {
    folder.clear();
    base.clear();
    const size_t separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return false;
    size_t end = separator;
    // Steps back over repeated separators, so "D:\sim\\pool.qkc" still gives "D:\sim".
    while (end > 0 && IsSeparator(path[end - 1]))
        --end;
    folder = path.substr(0, end);
    // A root ("C:\", "/") keeps its separator.
    if (folder.empty() || folder.back() == L':')
        folder = path.substr(0, end + 1);
    std::wstring name = path.substr(separator + 1);
    if (EndsWithIgnoringCase(name, L".qkc"))
        name.resize(name.size() - 4);
    const size_t underscore = name.find_last_of(L'_');
    if (underscore != std::wstring::npos && IsFrameSuffix(name.substr(underscore + 1)))
        name.resize(underscore);
    // Cleaned by the same function CacheBaseName uses, so the stored base reads back unchanged.
    base = SanitizeFileName(name);
    return !folder.empty() && !base.empty();
}

// Compares text only: slash direction and letter case are ignored, but relative parts, doubled
// separators and links are not resolved. Both paths should therefore be built by the same
// functions.
bool SameCachePath(const std::wstring& a, const std::wstring& b) {
    std::wstring x = a, y = b;
    for (std::wstring* text : {&x, &y}) {
        for (wchar_t& c : *text) {
            if (c == L'/')
                c = L'\\';
        }
    }
    return _wcsicmp(x.c_str(), y.c_str()) == 0;
}

IParamBlock2* SimulatorBlockOf(INode* node) {
    if (node == nullptr || node->GetObjectRef() == nullptr)
        return nullptr;
    // Looks beneath any modifiers on the node, so a simulator with a modifier stack is still
    // recognised.
    Object* base = node->GetObjectRef()->FindBaseObject();
    if (base == nullptr || base->ClassID() != QK_LIQUID_SIMULATOR_CLASS_ID)
        return nullptr;
    return base->GetParamBlockByID(0);
}

void FindSimulatorsUsingCache(INode* root, CacheUseRecord& record) {
    WalkForCacheUse(root, record);
}

// Runs the same walk as FindSimulatorsUsingCache, so firstNode is filled in here as well as found.
void AnySimulatorUsesCache(INode* root, CacheUseRecord& record) {
    WalkForCacheUse(root, record);
}
