// Unit migration, the wake and buoyancy frame range, and the notice to
// whitewater objects that follow an ocean.

#include "ocean/OceanUnits.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "ocean/OceanObject.h"
#include "ocean/OceanParamBlock.h"

namespace {

constexpr Class_ID kWhitewaterClassId(0x6d110003, 0x4a220003);

// Ticks per frame as a divisor: below 2 counts as 1.
int FrameTicks() {
    const int tpf = GetTicksPerFrame();
    return tpf < 2 ? 1 : tpf;
}

}  // namespace

// The floor lets callers divide by the result: MigrateOceanUnits takes its reciprocal, which stays
// finite and at most about 1e6.
float MetresPerUnitAtLeast() {
    return std::max(float(GetSystemUnitScale(UNITS_METERS)), 1e-6f);
}

// Runs once per block: the migrated flag turns later calls into no-ops. With a system unit of one
// centimetre the factor is 100, so a legacy wavelength of 30 m is stored as 3000 units.
void MigrateOceanUnits(IParamBlock2* block) {
    if (block == nullptr || block->GetInt(df::kOceanUnitsMigrated, 0) != 0) {
        return;
    }
    const float unitsPerMetre = 1.0f / MetresPerUnitAtLeast();
    // Read before units_migrated is set, so these are still the legacy values.
    const df::OceanSpectrumParams p = GetOceanSpectrumParams(block, 0);
    const float rms = df::GetCachedOceanRmsHeight(p);
    const float legacyLength = block->GetFloat(df::kOceanWaveLengthMetresLegacy, 0);
    // The writes stay out of the undo record. The early returns lie above this line, so each
    // Suspend meets its Resume.
    theHold.Suspend();
    // Significant wave height is four times the RMS surface height: an RMS of 0.25 m at amplitude
    // 1 gives 1 m.
    block->SetValue(df::kOceanWaveHeight, 0, unitsPerMetre * rms * 4.0f * p.amplitude);
    // Legacy lengths of 0.5 m or less are stored as 0 instead of being converted.
    block->SetValue(df::kOceanWaveLength, 0,
                    legacyLength > 0.5f ? unitsPerMetre * legacyLength : 0.0f);
    block->SetValue(df::kOceanWakeSize, 0,
                    unitsPerMetre * block->GetFloat(df::kOceanWakeSizeMetresLegacy, 0));
    block->SetValue(df::kOceanSprayHeight, 0,
                    unitsPerMetre * block->GetFloat(df::kOceanSprayHeightMetresLegacy, 0));
    block->SetValue(df::kOceanUnitsMigrated, 0, true);
    theHold.Resume();
}

// Copies the animation range once. The flag then makes GetOceanFrameRange read the stored frames,
// so later changes of the animation range no longer move them.
void InitOceanFrameRange(IParamBlock2* block) {
    Interface* ip = GetCOREInterface();
    if (block == nullptr || ip == nullptr || block->GetInt(df::kOceanRangeSet, 0) != 0) {
        return;
    }
    const Interval range = ip->GetAnimRange();
    theHold.Suspend();
    block->SetValue(df::kOceanStartFrame, 0, int(range.Start() / FrameTicks()));
    block->SetValue(df::kOceanEndFrame, 0, int(range.End() / FrameTicks()));
    block->SetValue(df::kOceanRangeSet, 0, true);
    theHold.Resume();
}

// Takes the stored range if it was set, else the current animation range, else 0 to 100 without an
// interface.
void GetOceanFrameRange(IParamBlock2* block, int& start, int& end) {
    if (block != nullptr && block->GetInt(df::kOceanRangeSet, 0) != 0) {
        start = block->GetInt(df::kOceanStartFrame, 0);
        end = block->GetInt(df::kOceanEndFrame, 0);
    } else if (Interface* ip = GetCOREInterface()) {
        const Interval range = ip->GetAnimRange();
        start = int(range.Start() / FrameTicks());
        end = int(range.End() / FrameTicks());
    } else {
        start = 0;
        end = 100;
    }
    // Callers get start <= end: stored frames 50 and 10 come back as 10 and 50, while the block
    // keeps its values.
    if (end < start) {
        std::swap(start, end);
    }
}

void NotifyOceanWhitewater(INode* oceanNode) {
    Interface* ip = GetCOREInterface();
    if (oceanNode == nullptr || ip == nullptr || ip->GetRootNode() == nullptr) {
        return;
    }
    // An explicit stack: a deep hierarchy must not overflow the call stack.
    std::vector<INode*> stack{ip->GetRootNode()};
    while (!stack.empty()) {
        INode* node = stack.back();
        stack.pop_back();
        // Pushed last to first, so child 0 is popped first and the walk runs in scene order.
        for (int i = node->NumberOfChildren() - 1; i >= 0; --i) {
            stack.push_back(node->GetChildNode(i));
        }
        Object* object = node->GetObjectRef();
        // The class is compared on the base object, so a whitewater object under modifiers is
        // still found.
        object = object ? object->FindBaseObject() : nullptr;
        if (object == nullptr || object->ClassID() != kWhitewaterClassId) {
            continue;
        }
        IParamBlock2* block = object->GetParamBlock(0);
        if (block != nullptr && block->GetINode(0, 0) == oceanNode) {
            object->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
        }
    }
}
