/*
 * Saves and restores a simulator's settings as key=value text. One table drives both directions:
 * saving prints the block's value for every row, while loading parses the text into a map, turns
 * the rows that read into a clamped pending list and checks the resulting grid. The block is
 * changed only after those checks pass, so a refused preset leaves the simulator as it was. Older
 * files are recognised by the keys they lack: substeps without substeps_scale are raw counts, and
 * a missing sleep_strength may be derived from two legacy keys.
 */
#include "simulator/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "simulator/ApplicationLog.h"
#include "simulator/FileReplacing.h"
#include "simulator/LiquidSimulator.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SubstepLevels.h"
#include "solver/DurableFile.h"
#include "solver/FileKind.h"
#include "solver/FileOperations.h"
#include "solver/LiquidSolver.h"
#include "solver/ShortText.h"

namespace {

enum PresetValueType : std::uint32_t { kPresetFloat = 0, kPresetInt = 1, kPresetBool = 2 };

// Ties a key in the file to a block parameter; the type decides how the value is read, clamped and
// set.
struct PresetKey {
    const char* key;
    std::uint16_t param;
    PresetValueType type;
};

// Both the writer and the reader walk the table in this order.
constexpr PresetKey PresetKeyTable[] = {
    {"size_x", kSimSizeX, kPresetFloat},
    {"size_y", kSimSizeY, kPresetFloat},
    {"size_z", kSimSizeZ, kPresetFloat},
    {"cell_size", kSimCellSize, kPresetFloat},
    {"start_frame", kSimStartFrame, kPresetInt},
    {"end_frame", kSimEndFrame, kPresetInt},
    {"gravity", kSimGravity, kPresetFloat},
    {"viscosity", kSimViscosity, kPresetFloat},
    {"surface_tension", kSimSurfaceTension, kPresetFloat},
    {"sleep_strength", kSimSleepStrength, kPresetFloat},
    {"droplet_adhesion", kSimDropletAdhesion, kPresetFloat},
    {"wall_stick", kSimWallStick, kPresetFloat},
    {"substeps", kSimSubsteps, kPresetInt},
    {"pressure_iters", kSimPressureIters, kPresetInt},
    {"closed_x", kSimClosedX, kPresetBool},
    {"closed_y", kSimClosedY, kPresetBool},
    {"closed_bottom", kSimClosedBottom, kPresetBool},
    {"closed_top", kSimClosedTop, kPresetBool},
    {"show_mesh", kSimShowMesh, kPresetBool},
    {"show_particles", kSimShowParticles, kPresetBool},
    {"show_whitewater", kSimShowWhitewater, kPresetBool},
    {"use_cuda", kSimUseCuda, kPresetBool},
    {"smooth_mesh", kSimSmoothMesh, kPresetInt},
    {"motion_blur_scale", kSimMotionBlurScale, kPresetFloat},
    {"vp_update", kSimVpUpdate, kPresetInt},
    {"still_leveling", kSimStillLeveling, kPresetFloat},
    {"film_thickness_bias", kSimFilmThicknessBias, kPresetFloat},
    {"border_smooth", kSimBorderSmooth, kPresetFloat},
    {"whitewater", kSimWhitewater, kPresetBool},
    {"whitewater_rate", kSimWhitewaterRate, kPresetFloat},
    {"whitewater_life", kSimWhitewaterLife, kPresetFloat},
    {"turbulence_strength", kSimTurbulenceStrength, kPresetFloat},
    {"turbulence_size", kSimTurbulenceSize, kPresetFloat},
    {"turbulence_rate", kSimTurbulenceRate, kPresetFloat},
};
// A row added or removed must be matched here, which is a reminder to update the count stated in
// the header.
static_assert(std::size(PresetKeyTable) == 34);

using PresetValues = std::map<std::string, std::string>;

// The simulator of a node, or null for anything else.
QKLiquidSimulator* PresetSimulator(INode* node, const std::wstring& path) {
    if (node == nullptr || path.empty())
        return nullptr;
    QKLiquidSimulator* sim = SimulatorOfNode(node);
    // A simulator without a parameter block is refused too, so callers may use pblock2 unchecked.
    return sim != nullptr && sim->pblock2 != nullptr ? sim : nullptr;
}

// Reads a number from the beginning of the text with the classic locale:
// leading blanks skipped, reading stops at the first character that does not
// fit.
template <class Number>
bool ReadLeadingNumber(const std::string& text, Number& out) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    Number value{};
    in >> value;
    // An int too large for its type fails here like plain text does, and `out` keeps its old
    // value.
    if (in.fail())
        return false;
    out = value;
    return true;
}

// A preset is a few dozen short lines; a file far beyond that is not one,
// and is refused instead of being read into memory.
constexpr uint64_t kMaxPresetBytes = 1 << 20;

// Splits at the first equals sign, so "a=b=c" stores "b=c" under "a", and a repeated key keeps its
// last value. Blanks are not trimmed from keys: "size_x =5" is stored under a name that matches no
// table row.
PresetValues ReadPresetLines(const std::string& text) {
    PresetValues values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the line feed, so the carriage return of a CR LF ending would
        // otherwise stay in the value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// A parameter without a declared range passes through as it is. The two overloads differ in which
// member of the range bounds they read, so the argument's type must match the parameter's.
float ClampToRange(IParamBlock2* block, ParamID id, float v) {
    const ParamDef* def = block->GetDesc()->FindParam(id);
    if (def == nullptr || !def->has_range)
        return v;
    return std::clamp(v, def->range_low.f, def->range_high.f);
}

int ClampToRange(IParamBlock2* block, ParamID id, int v) {
    const ParamDef* def = block->GetDesc()->FindParam(id);
    if (def == nullptr || !def->has_range)
        return v;
    return std::clamp(v, def->range_low.i, def->range_high.i);
}

// One value of the preset as it will be set: a float or an int.
struct PendingValue {
    ParamID param;
    // Tells which of f and i holds the value, and so which SetValue overload loadPreset calls; the
    // other is zero.
    bool isFloat;
    float f;
    int i;
};

// The values of the table rows that read, clamped to the block's ranges.
std::vector<PendingValue> PresetValuesFor(const PresetValues& values, IParamBlock2* block) {
    std::vector<PendingValue> pending;
    // The presence of the key counts, not its value: it marks substeps as already being a level.
    const bool scaled = values.count("substeps_scale") != 0;
    for (const PresetKey& row : PresetKeyTable) {
        auto it = values.find(row.key);
        if (it == values.end())
            continue;
        const auto param = static_cast<ParamID>(row.param);
        if (row.type == kPresetFloat) {
            float f = 0.f;
            if (ParsePresetFloat(values, row.key, f))
                pending.push_back({param, true, ClampToRange(block, param, f), 0});
            continue;
        }
        int i = 0;
        // An unreadable value skips its row, so the block keeps its current setting and the rest
        // of the preset still loads.
        if (!ReadLeadingNumber(it->second, i))
            continue;
        if (row.type == kPresetBool) {
            i = i != 0 ? 1 : 0;
        } else {
            // Converted before clamping, because the range is meant for the level and would cut a
            // raw count short.
            if (param == kSimSubsteps && !scaled)
                i = SubstepsToLevel(i);
            i = ClampToRange(block, param, i);
        }
        pending.push_back({param, false, 0.f, i});
    }
    return pending;
}

// The sleep strength that legacy presets imply through their settle
// threshold and rest damping; false when neither reads.
bool LegacySleepStrength(const PresetValues& values, float& strength) {
    // Each legacy value maps linearly onto 0 to 1: a threshold of 0.11 gives 0.09 / 0.18 = 0.5,
    // and a damping of 0.5 gives 0.4 / 0.8 = 0.5. With both present the two are averaged, except
    // that a threshold of practically zero gives 0 whatever the damping. The final clamp catches
    // values below the offsets, such as a threshold of 0.01.
    float s = 0.f, r = 0.f;
    const bool hasS = ParsePresetFloat(values, "settle_threshold", s);
    const bool hasR = ParsePresetFloat(values, "rest_damping", r);
    if (!hasS && !hasR)
        return false;
    float e;
    if (hasS && !hasR)
        e = s <= 0.0001f ? 0.f : (s - 0.02f) / 0.18f;
    else if (!hasS)
        e = r <= 0.0001f ? 0.f : (r - 0.1f) / 0.8f;
    else
        e = s <= 0.0001f ? 0.f : ((s - 0.02f) / 0.18f + (r - 0.1f) / 0.8f) * 0.5f;
    strength = std::max(std::min(e, 1.f), 0.f);
    return true;
}

// The domain the block would have with the preset's values.
bool PresetGridFits(const std::vector<PendingValue>& pending, IParamBlock2* block, TimeValue t,
                    float size[4]) {
    // Starts from the block's current sizes and overrides those the preset names, so a preset with
    // just a cell size is tested against the present domain. `size` is filled even when the grid
    // does not fit, for the refusal message.
    const ParamID ids[4] = {kSimSizeX, kSimSizeY, kSimSizeZ, kSimCellSize};
    for (int k = 0; k < 4; ++k) {
        size[k] = block->GetFloat(ids[k], t);
        for (const PendingValue& v : pending)
            if (v.param == ids[k])
                size[k] = v.f;
    }
    return df::SolverGridFits(size[0], size[1], size[2], size[3]);
}

void ReportRefusedGrid(const float size[4]) {
    wchar_t text[400];
    std::swprintf(text, std::size(text),
                  L"The preset's domain of %g x %g x %g with a cell size of %g needs more grid "
                  L"cells than the solver can index. The preset was not loaded.",
                  size[0], size[1], size[2], size[3]);
    LogOndrix(SYSLOG_WARN, L"%s", text);
    Interface* ip = GetCOREInterface();
    // Quiet mode suppresses the dialog, which would block an unattended session; the log entry
    // above is made either way.
    if (ip == nullptr || !ip->GetQuietMode())
        MessageBoxW(ip ? ip->GetMAXHWnd() : nullptr, text, L"Ondrix: Load Preset",
                    MB_OK | MB_ICONWARNING);
}

}  // namespace

// Scans the table for the nearest count and accepts any int, zero and negative ones included.
int SubstepsToLevel(int substeps) {
    int best = 0;
    for (int k = 1; k < static_cast<int>(kSubstepCountOfLevel.size()); ++k) {
        // On a tie the larger count wins. The distances are taken in 64
        // bits: an old scene or preset may hold any int, its extremes too.
        const int64_t distance = std::abs(int64_t(substeps) - kSubstepCountOfLevel[k]);
        const int64_t bestDistance = std::abs(int64_t(substeps) - kSubstepCountOfLevel[best]);
        if (distance <= bestDistance)
            best = k;
    }
    // The table is indexed from 0 while levels count from 1.
    return best + 1;
}

bool ParsePresetFloat(const PresetValues& values, const std::string& key, float& out) {
    auto it = values.find(key);
    float f = 0.f;
    // The finite test matters because std::clamp hands a NaN on unchanged.
    if (it == values.end() || !ReadLeadingNumber(it->second, f) || !std::isfinite(f))
        return false;
    out = f;
    return true;
}

bool savePreset(INode* node, const std::wstring& path) {
    QKLiquidSimulator* sim = PresetSimulator(node, path);
    if (sim == nullptr)
        return false;
    // Lines end with CR LF on every platform, as text mode writes them on
    // Windows, so a preset reads the same wherever it was saved.
    std::ostringstream out;
    // The classic locale writes a decimal point and no digit grouping, which is what the reader
    // expects.
    out.imbue(std::locale::classic());
    IParamBlock2* block = sim->pblock2;
    const TimeValue t = GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
    out << "# Ondrix Simulator Preset v1\r\n";
    // Without this line loadPreset would take the saved level for a raw count and convert it
    // again.
    out << "substeps_scale=2\r\n";
    for (const PresetKey& row : PresetKeyTable) {
        out << row.key << '=';
        if (row.type == kPresetFloat)
            out << block->GetFloat(row.param, t);
        else
            out << block->GetInt(row.param, t);
        out << "\r\n";
    }
    // The preset a user saves over stays whole until the new one is on disk.
    const std::string text = out.str();
    std::wstring why;
    if (WriteFileReplacing(
            path,
            [&](const df::FilePath& staging, std::string& stagedWhy) {
                return df::WriteFileDurably(staging, text, &stagedWhy);
            },
            &why))
        return true;
    // Looked up after the failure, to tell a path that names something other than a file from a
    // write that went wrong.
    const std::string notAFile = df::WhyNotAFile(df::KindOf(FileSystemPath(path)));
    if (!notAFile.empty())
        LogOndrix(SYSLOG_WARN, L"Ondrix: the preset was not saved: \"%s\" %hs.",
                  df::ShortText(path).c_str(), notAFile.c_str());
    else
        LogOndrix(SYSLOG_WARN,
                  L"Ondrix: the preset could not be saved to \"%s\": %s; a preset already there "
                  L"is unchanged.",
                  df::ShortText(path).c_str(), why.c_str());
    return false;
}

bool loadPreset(INode* node, const std::wstring& path) {
    QKLiquidSimulator* sim = PresetSimulator(node, path);
    if (sim == nullptr)
        return false;
    std::string text;
    if (!df::ReadWholeFile(FileSystemPath(path), kMaxPresetBytes, text)) {
        const std::string notAFile = df::WhyNotAFile(df::KindOf(FileSystemPath(path)));
        if (!notAFile.empty())
            LogOndrix(SYSLOG_WARN, L"Ondrix: the preset was not loaded: \"%s\" %hs.",
                      df::ShortText(path).c_str(), notAFile.c_str());
        return false;
    }
    const PresetValues values = ReadPresetLines(text);
    // Only a text without any key=value line stops here; one holding just unknown keys goes on,
    // changes no setting and returns true.
    if (values.empty())
        return false;
    IParamBlock2* block = sim->pblock2;
    Interface* ip = GetCOREInterface();
    const TimeValue t = ip ? ip->GetTime() : 0;
    const std::vector<PendingValue> pending = PresetValuesFor(values, block);
    float size[4];
    // Tested before the hold begins, so a refusal leaves no undo entry.
    if (!PresetGridFits(pending, block, t, size)) {
        ReportRefusedGrid(size);
        return false;
    }
    theHold.Begin();
    for (const PendingValue& v : pending) {
        if (v.isFloat)
            block->SetValue(v.param, t, v.f);
        else
            block->SetValue(v.param, t, v.i);
    }
    float strength = 0.f;
    // A sleep_strength key rules out the legacy values even if its own text did not read. This
    // SetValue must stay ahead of Accept to belong to the same undo step.
    if (values.count("sleep_strength") == 0 && LegacySleepStrength(values, strength))
        block->SetValue(kSimSleepStrength, t, strength);
    theHold.Accept(L"Load Ondrix Preset");
    InvalidateSimDisplay(sim);
    sim->InvalidateUI();
    sim->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    if (ip != nullptr)
        ip->RedrawViews(t);
    return true;
}
