// The whitewater object in the viewport: the cache of kept world-space
// points (rebuilt when the time or the settings change, and on every
// evaluation while a simulation runs), their drawing as small crosses, and
// the bounding boxes.

#include <algorithm>
#include <cmath>

#include "effects/WhitewaterObject.h"
#include "effects/WhitewaterSource.h"
#include "ocean/OceanBoats.h"
#include "ocean/OceanWakeRun.h"
#include "render/LiquidRenderInstance.h"
#include "simulator/SimulationRun.h"

namespace {

// While a run writes frames, an update looks at about this many records.
constexpr std::size_t kLiveRecordsLooked = 20000;

constexpr float kIconHalf = 8.0f;
// Wider than kIconHalf, so the box around an unscaled node encloses its icon.
constexpr float kNodeMargin = 10.0f;

const Point3 kTypeColours[df::kWhitewaterTypeCount] = {
    {0.92f, 0.97f, 1.0f}, {1.0f, 1.0f, 1.0f}, {0.45f, 0.82f, 1.0f}};

// Draws one segment along each axis through p, each 2 * h long.
void DrawCross(GraphicsWindow* gw, const Point3& p, float h) {
    for (int axis = 0; axis < 3; ++axis) {
        Point3 ends[2] = {p, p};
        ends[0][axis] -= h;
        ends[1][axis] += h;
        gw->segment(ends, 1);
    }
}

}  // namespace

void QKLiquidWhitewater::UpdateParticles(TimeValue t, INode*) {
    // Marked as up to date before anything can return early, so an object without a block or
    // source counts as evaluated, with no particles.
    tvalid = t;
    valid = TRUE;
    // The base class's own particle array is kept empty; the particles live in the parallel arrays
    // below.
    parts.SetCount(0, PARTICLE_VELS | PARTICLE_AGES);
    fields.clear();
    // The four arrays share one index per kept particle and the box encloses exactly those
    // positions, so they are emptied together.
    auto clear = [this] {
        positions.clear();
        lifeTicks.clear();
        types.clear();
        variation.clear();
        particleBox.Init();
    };
    if (block == nullptr) {
        clear();
        return;
    }
    INode* sourceNode = block->GetINode(kWWSimulator, t);
    // A running simulation or wake run changes the frame under the same
    // time and key: update on every evaluation then.
    const bool live = isSimulating() || isOceanSimulating();
    const uint64_t key = WhitewaterSourceKey(block, t, sourceNode);
    if (!live && t == lastUpdateTime && key == lastUpdateKey)
        return;
    clear();
    // Stored before the read, so a frame that yields nothing stays cached as empty until the time
    // or key changes, or a run is active.
    lastUpdateTime = t;
    lastUpdateKey = key;

    const float viewport = std::clamp(block->GetFloat(kWWViewportPct, t), 0.0f, 1.0f);
    WhitewaterSource source;
    // Written as a negated comparison so that a value that is not a number also stops here.
    if (!(viewport > 0.0f) || !FindWhitewaterSource(block, t, source))
        return;
    const int frame = RenderCacheFrame(t, GetTicksPerFrame());
    WhitewaterRecords read;
    if (!ReadWhitewaterRecords(source, frame, true, read))
        return;
    const df::WhitewaterDisplaySettings settings = GetWhitewaterDisplaySettings(block, t);
    // Has to come before the loop, which reads the same list through records(). Records shared
    // with a live frame are not passed to it.
    if (read.fromCache)
        FitWhitewaterBubbles(source.node, source.block, frame, t, read.owned, settings);
    const Matrix3 tm = WhitewaterSourceTM(source, t);
    const std::vector<df::WhitewaterParticle>& records = read.records();
    // The division truncates: 50,000 records give a stride of 2 and 25,000 looked at, while 39,999
    // give 1 and are all looked at. The count therefore stays below about twice the constant.
    const std::size_t stride =
        live && records.size() > kLiveRecordsLooked ? records.size() / kLiveRecordsLooked : 1;
    const int frameRate = GetFrameRate(), ticksPerFrame = GetTicksPerFrame();
    for (std::size_t i = 0; i < records.size(); i += stride) {
        const df::WhitewaterParticle& record = records[i];
        // The keep test comes first because it rejects unusable positions, which would otherwise
        // spoil particleBox.
        if (!df::KeepWhitewaterParticle(record, settings) ||
            !df::PassesWhitewaterViewport(record, viewport))
            continue;
        const Point3 p = Point3(record.position.x, record.position.y, record.position.z) * tm;
        positions.push_back(p);
        lifeTicks.push_back(df::WhitewaterLifeTicks(record.life, frameRate, ticksPerFrame));
        types.push_back(static_cast<uint8_t>(df::EffectiveWhitewaterType(record.type)));
        variation.push_back(df::WhitewaterVariation(record));
        particleBox += p;
    }
}

ObjectState QKLiquidWhitewater::Eval(TimeValue t) {
    // Refreshes the particle arrays and box before the base class evaluates the object.
    UpdateParticles(t, FindNodeOfObject(this));
    return SimpleParticle::Eval(t);
}

int QKLiquidWhitewater::Display(TimeValue t, INode* inode, ViewExp* vpt, int) {
    GraphicsWindow* gw = vpt != nullptr && vpt->IsAlive() ? vpt->getGW() : nullptr;
    if (gw == nullptr)
        return 0;
    UpdateParticles(t, inode);
    const bool selected = inode != nullptr && inode->Selected();
    const bool frozen = inode != nullptr && inode->IsFrozen();
    // Saved here and put back at the end, as the window's limits are shared with whatever is drawn
    // next.
    const DWORD limits = gw->getRndLimits();
    gw->setRndLimits(GW_WIREFRAME | GW_Z_BUFFER);
    if (inode != nullptr) {
        gw->setTransform(inode->GetNodeTM(t));
        gw->setColor(LINE_COLOR, selected ? Point3(1.0f, 1.0f, 1.0f) : Point3(0.45f, 0.85f, 1.0f));
        DrawCross(gw, Point3(0.0f, 0.0f, 0.0f), kIconHalf);
    }
    // Without a block the arrays have been cleared, so the settings are read only when there is
    // one.
    if (!positions.empty()) {
        const df::WhitewaterDisplaySettings settings = GetWhitewaterDisplaySettings(block, t);
        // The cached positions are already in world space, so the node's transform used for the
        // icon must be replaced or it would be applied twice.
        gw->setTransform(Matrix3(true));
        // One pass per type sets each colour once, at the cost of walking the whole list for every
        // enabled type.
        for (int type = 0; type < df::kWhitewaterTypeCount; ++type) {
            if (!settings.enable[type])
                continue;
            gw->setColor(LINE_COLOR, frozen     ? Point3(0.55f, 0.55f, 0.55f)
                                     : selected ? Point3(1.0f, 1.0f, 1.0f)
                                                : kTypeColours[type]);
            for (std::size_t i = 0; i < positions.size(); ++i) {
                const int shown = i < types.size() ? types[i] : 0;
                if (shown != type)
                    continue;
                const float v = i < variation.size() ? variation[i] : 0.0f;
                // The arm length is the radius the render shapes use, so a cross spans the same
                // width as the rendered particle.
                DrawCross(gw, positions[i], df::WhitewaterRadius(settings, type, v));
            }
        }
    }
    gw->setRndLimits(limits);
    return 0;
}

void QKLiquidWhitewater::GetWorldBoundBox(TimeValue t, INode* inode, ViewExp*, Box3& box) {
    // Uses the box from the last UpdateParticles call and does not refresh it.
    box = particleBox;
    if (inode != nullptr) {
        const Point3 p = inode->GetNodeTM(t).GetTrans();
        const Point3 margin(kNodeMargin, kNodeMargin, kNodeMargin);
        box += p - margin;
        box += p + margin;
    }
    WhitewaterSource source;
    INode* sourceNode = block != nullptr ? block->GetINode(kWWSimulator, t) : nullptr;
    if (sourceNode != nullptr) {
        // The result is not needed: on failure `source` keeps its defaults and the smaller extent
        // applies.
        FindWhitewaterSource(block, t, source);
        const float c = source.ocean ? 50000.0f : 5000.0f;
        const Point3 p = sourceNode->GetNodeTM(t).GetTrans();
        // Two opposite corners are enough to grow the box. A simulator at (100, 0, 0) adds (-4900,
        // -5000, -5000) to (5100, 5000, 5000); an ocean reaches ten times as far in x and y but no
        // further in z.
        box += p - Point3(c, c, 5000.0f);
        box += p + Point3(c, c, 5000.0f);
    }
}

void QKLiquidWhitewater::GetLocalBoundBox(TimeValue t, INode* inode, ViewExp* vpt, Box3& box) {
    GetWorldBoundBox(t, inode, vpt, box);
    // Transforming a box gives the axis-aligned box around its moved corners, so under a rotated
    // node the result can be larger than the contents.
    if (inode != nullptr && !box.IsEmpty())
        box = box * Inverse(inode->GetNodeTM(t));
}

// Returns a diameter, unlike the radius used for drawing. An index outside the cached arrays is
// treated as spray with no variation.
float QKLiquidWhitewater::ParticleSize(TimeValue t, int i) {
    const df::WhitewaterDisplaySettings settings = GetWhitewaterDisplaySettings(block, t);
    const bool cached = i >= 0 && static_cast<std::size_t>(i) < types.size();
    const int type = cached ? types[i] : 0;
    const float v = cached && static_cast<std::size_t>(i) < variation.size() ? variation[i] : 0.0f;
    return df::WhitewaterParticleSize(settings, type, v);
}

TimeValue QKLiquidWhitewater::ParticleLife(TimeValue, int i) {
    if (i >= 0 && static_cast<std::size_t>(i) < lifeTicks.size())
        return lifeTicks[i];
    // An index with no cached life gets 60 frames, expressed in ticks: at 160 ticks per frame that
    // is 9600.
    return 60 * GetTicksPerFrame();
}
