/*
 * Registers the modifier with its parameter block and evaluates it on a mesh. An evaluation walks
 * back from the current frame, gives each frame a key made of the settings, mesh samples, cache
 * file stamp and both node transforms, and reruns the contact pass where the key differs from the
 * stored one. Stored and new results are then merged and written as a grey map channel. Two locks
 * are involved: one guards the table of node states, the other guards one node's frames and is
 * held from the first lookup to the final trim.
 */
#include "effects/WetmapModifier.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "effects/EffectClassIds.h"
#include "effects/WetmapFrames.h"
#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "resources/RolloutTooltips.h"
#include "simulator/CacheNaming.h"
#include "simulator/PluginFilePath.h"
#include "simulator/SimulationRun.h"
#include "simulator/SimulatorParamIds.h"
#include "solver/FileOperations.h"

namespace {

constexpr uint64_t kWetBaseKeyStart = 0x14650fb0739d0383ull;

class QKWetmapDesc : public ClassDesc2 {
public:
    int IsPublic() override { return TRUE; }
    void* Create(BOOL) override { return new QKWetmapMod(); }
    const MCHAR* ClassName() override { return L"QK_Wetmap"; }
    const MCHAR* NonLocalizedClassName() override { return L"QK_Wetmap"; }
    const MCHAR* InternalName() override { return L"QK_Wetmap"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return QK_WETMAP_CLASS_ID; }
    const MCHAR* Category() override { return L"Ondrix"; }
    HINSTANCE HInstance() override { return hInstance; }
};

// Only a liquid simulator can wet the mesh; clearing the pick is allowed.
class QKWetSimValidator : public PBValidator {
public:
    // Going through the base object lets a simulator pass even when modifiers sit on top of it.
    BOOL Validate(PB2Value& v) override {
        auto* node = static_cast<INode*>(v.r);
        if (node == nullptr)
            return TRUE;
        Object* object = node->GetObjectRef();
        if (object == nullptr)
            return FALSE;
        Object* base = object->FindBaseObject();
        return base != nullptr && base->ClassID() == QK_LIQUID_SIMULATOR_CLASS_ID;
    }
};

}  // namespace

ParamMap2UserDlgProc* GetWetDlgProc();
std::span<const RolloutTooltip> WetmapTooltipRows();

// The class descriptor is built before the parameter-block descriptor that
// registers with it.
static QKWetmapDesc gWetmapDesc;
static QKWetSimValidator gWetSimValidator;
static ParamBlockDesc2 gWetmapBlockDesc(0, L"Parameters", 0, &gWetmapDesc,
                                        P_AUTO_CONSTRUCT | P_AUTO_UI);

// Runs during static initialisation, after the descriptors above, since statics of one source file
// are built in the order they are written. The tooltips are filled in last because they apply to
// parameters already added.
static const bool gWetmapBlockBuilt = [] {
    ParamBlockDesc2& d = gWetmapBlockDesc;
    // The number is the reference index of the block and must agree with GetReference and
    // SetReference, which keep pblock at 0.
    d.AutoConstruct(0);
    d.AutoUI(IDD_WETMAP, IDS_WETMAP_TITLE, 0, 0, GetWetDlgProc());
    d.AddParam(kWetSimulator, L"simulator", TYPE_INODE, 0, 0)
        .Validator(&gWetSimValidator)
        .PickNodeButton(IDC_WET_PICK_SIM)
        .Note(
            L"reads the simulator's cache files only: while any simulation runs the channel "
            L"holds zeros");
    d.AddParam(kWetContactDist, L"contact_dist", TYPE_WORLD, 0, 0)
        .Default(1.f)
        .Range(0.f, 1000000.f)
        .Spinner(EDITTYPE_UNIVERSE, IDC_WET_CONTACT_EDIT, IDC_WET_CONTACT_SPIN, 0.05f);
    d.AddParam(kWetEdgeSoft, L"edge_soft", TYPE_WORLD, 0, 0)
        .Default(0.5f)
        .Range(0.f, 1000000.f)
        .Spinner(EDITTYPE_UNIVERSE, IDC_WET_SOFT_EDIT, IDC_WET_SOFT_SPIN, 0.05f);
    d.AddParam(kWetHoldTime, L"hold_time", TYPE_FLOAT, 0, 0)
        .Default(0.f)
        .Range(0.f, 600.f)
        .Spinner(EDITTYPE_FLOAT, IDC_WET_HOLD_EDIT, IDC_WET_HOLD_SPIN, 0.05f)
        .Unit(L"s");
    // The lower limit equals the floor used in ModifyObject and in the weight functions, so the
    // division by the drying time stays defined.
    d.AddParam(kWetDryTime, L"dry_time", TYPE_FLOAT, 0, 0)
        .Default(3.f)
        .Range(0.01f, 600.f)
        .Spinner(EDITTYPE_FLOAT, IDC_WET_DRY_EDIT, IDC_WET_DRY_SPIN, 0.1f)
        .Unit(L"s");
    d.AddParam(kWetDryCurve, L"dry_curve", TYPE_FLOAT, 0, 0)
        .Default(1.f)
        .Range(0.05f, 20.f)
        .Spinner(EDITTYPE_FLOAT, IDC_WET_CURVE_EDIT, IDC_WET_CURVE_SPIN, 0.05f);
    d.AddParam(kWetUseWhitewater, L"use_whitewater", TYPE_BOOL, 0, 0)
        .Default(false)
        .CheckBox(IDC_WET_WHITEWATER)
        .Note(L"acts only on a cache simulated with the simulator's `whitewater` on");
    // Channel 0 is marked as a different object channel from 1 to 99 when ModifyObject updates the
    // validity.
    d.AddParam(kWetMapChannel, L"map_channel", TYPE_INT, 0, 0)
        .Default(0)
        .Range(0, 99)
        .Spinner(EDITTYPE_INT, IDC_WET_CHANNEL_EDIT, IDC_WET_CHANNEL_SPIN, 1.f)
        .Values({{0, L"the vertex colour channel"}});
    d.AddParam(kWetStrength, L"strength", TYPE_FLOAT, 0, 0)
        .Default(1.f)
        .Range(0.f, 1.f)
        .Spinner(EDITTYPE_FLOAT, IDC_WET_STRENGTH_EDIT, IDC_WET_STRENGTH_SPIN, 0.01f);
    // Every parameter says what its control's tooltip says.
    TooltipsFromRollout(d, WetmapTooltipRows());
    return true;
}();

ClassDesc2* GetWetmapDesc() {
    return &gWetmapDesc;
}

// Creates the block and hands it over as reference 0, which is how pblock gets its value.
QKWetmapMod::QKWetmapMod() {
    gWetmapDesc.MakeAutoParamBlocks(this);
}

// Clearing releases only the table's share of each state. An evaluation that still holds its
// shared pointer keeps that state alive until it is done.
QKWetmapMod::~QKWetmapMod() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    states_.clear();
}

void QKWetmapMod::GetClassName(MSTR& s, bool) const {
    s = L"QK_Wetmap";
}

Class_ID QKWetmapMod::ClassID() {
    return QK_WETMAP_CLASS_ID;
}

const MCHAR* QKWetmapMod::GetObjectName(bool) const {
    return L"QK Wetmap";
}

MSTR QKWetmapMod::SubAnimName(int i, bool) {
    return i == 0 ? MSTR(L"Parameters") : MSTR();
}

IParamBlock2* QKWetmapMod::GetParamBlockByID(short id) {
    return pblock != nullptr && pblock->ID() == id ? pblock : nullptr;
}

void QKWetmapMod::BeginEditParams(IObjParam* ip, ULONG flags, Animatable* prev) {
    gWetmapDesc.BeginEditParams(ip, this, flags, prev);
}

void QKWetmapMod::EndEditParams(IObjParam* ip, ULONG flags, Animatable* next) {
    gWetmapDesc.EndEditParams(ip, this, flags, next);
}

// The constructor has already made a default block, which the copied one replaces here. The frame
// caches are not copied, so the clone starts with none and fills its own.
RefTargetHandle QKWetmapMod::Clone(RemapDir& remap) {
    auto* clone = new QKWetmapMod();
    clone->ReplaceReference(0, remap.CloneRef(pblock));
    BaseClone(this, clone, remap);
    return clone;
}

// The lock covers just the lookup. The caller then locks the returned state's own mutex, so that
// long evaluations of different nodes do not wait for each other.
std::shared_ptr<QKWetmapState> QKWetmapMod::GetWetmapState(INode* node) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::shared_ptr<QKWetmapState>& state = states_[node ? node->GetHandle() : 0];
    if (!state)
        state = std::make_shared<QKWetmapState>();
    return state;
}

namespace {

// The node whose modifier stack holds this mod context.
INode* GetNodeFromModContext(Modifier* modifier, ModContext* mc) {
    // Goes up from the modifier to the derived objects that hold it, then to a node on top. The
    // mod context tells the stacks apart when one modifier is instanced in several of them. If
    // several nodes share the matching derived object, the first one found is returned.
    for (ReferenceMaker* maker : modifier->Dependents()) {
        auto* derived = dynamic_cast<IDerivedObject*>(maker);
        if (derived == nullptr)
            continue;
        for (int i = 0; i < derived->NumModifiers(); ++i) {
            if (derived->GetModContext(i) != mc)
                continue;
            for (ReferenceMaker* holder : derived->Dependents())
                if (auto* node = dynamic_cast<INode*>(holder))
                    return node;
        }
    }
    return nullptr;
}

// The components go in one by one, so only the twelve floats count. They are hashed by their exact
// bits: the slightest move of a node changes the key.
void HashMatrixRows(df::Fnv1a64& hash, const Matrix3& m) {
    for (int row = 0; row < 4; ++row) {
        const Point3 p = m.GetRow(row);
        hash.Value(p.x);
        hash.Value(p.y);
        hash.Value(p.z);
    }
}

df::WetTransform ToWetTransform(const Matrix3& m) {
    df::WetTransform transform;
    for (int row = 0; row < 4; ++row) {
        const Point3 p = m.GetRow(row);
        transform.row[row] = {p.x, p.y, p.z};
    }
    return transform;
}

// The time of frame i, kept within the times the scene can hold.
TimeValue FrameTime(int frame, int ticksPerFrame) {
    // The product needs 64 bits, since a large frame number times the ticks can exceed a 32-bit
    // time. The clamp also stays clear of the two infinity values, which have a special meaning as
    // times.
    const int64_t ticks = int64_t(frame) * ticksPerFrame;
    return static_cast<TimeValue>(
        std::clamp<int64_t>(ticks, TIME_NegInfinity + 1, TIME_PosInfinity - 1));
}

// The frame of t: t itself when it falls on a frame, else the frame before.
int CurrentFrame(TimeValue t, int ticksPerFrame) {
    // Exact frames are handled in integers, free of rounding.
    if (t % ticksPerFrame == 0)
        return t / ticksPerFrame;
    // Integer division would round towards zero, which is wrong before time 0. At 160 ticks per
    // frame, t = -80 gives floor(-0.5) = -1, where the division would give 0; t = 250 gives 1. The
    // small addend absorbs rounding error just below a whole frame.
    return static_cast<int>(std::floor(double(t) / ticksPerFrame + 1e-6));
}

// What every frame key of a node starts from: the contact settings, the
// mesh (its vertex count and eight sample vertices) and the cache location.
uint64_t WetBaseKey(float contact, float soft, int useWhitewater, const Mesh& mesh,
                    const std::wstring& framePathZero) {
    df::Fnv1a64 hash(kWetBaseKeyStart);
    hash.Value(contact);
    hash.Value(soft);
    hash.Value(useWhitewater);
    const int32_t nV = mesh.getNumVerts();
    hash.Value(nV);
    for (int k = 0; k < 8; ++k) {
        // Spreads the samples from the first vertex to the last: 100 vertices give 0, 14, 28, 42,
        // 56, 70, 84 and 99. Fewer than eight vertices repeat some. At least one vertex is
        // required, which ModifyObject checks before calling.
        const Point3& v = mesh.getVert(static_cast<int>(int64_t(k) * (nV - 1) / 7));
        hash.Value(v.x);
        hash.Value(v.y);
        hash.Value(v.z);
    }
    // Each character goes in as 16 bits, whatever the width of wchar_t. One path is enough for the
    // location, and the frame number need not be in the key because entries are stored by frame.
    for (wchar_t c : framePathZero) {
        const uint16_t unit = static_cast<uint16_t>(c);
        hash.Value(unit);
    }
    return hash.Hash();
}

// Writes `wet` as grey map vertices of `channel`, one per mesh vertex, with
// the mesh's faces.
void WriteWetChannel(Mesh& mesh, int channel, const std::vector<float>& wet) {
    const int nV = mesh.getNumVerts(), nF = mesh.getNumFaces();
    // Support for the channel has to be switched on before it is sized, and the face and vertex
    // pointers are fetched after sizing because that can reallocate the arrays.
    mesh.setMapSupport(channel, TRUE);
    mesh.setNumMapVerts(channel, nV);
    mesh.setNumMapFaces(channel, nF);
    TVFace* faces = mesh.mapFaces(channel);
    for (int f = 0; f < nF; ++f)
        faces[f].setTVerts(mesh.faces[f].v[0], mesh.faces[f].v[1], mesh.faces[f].v[2]);
    // Map vertex v belongs to mesh vertex v, which is why the map faces above can reuse the mesh's
    // own indices. `wet` must hold at least nV values.
    UVVert* verts = mesh.mapVerts(channel);
    for (int v = 0; v < nV; ++v)
        verts[v] = UVVert(wet[v], wet[v], wet[v]);
}

}  // namespace

// Writes the channel on every path that gets past the first check. Without a usable simulator,
// node or vertex, or during a simulation, the zeros go out unchanged, so no old wetness remains in
// the channel.
void QKWetmapMod::ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) {
    auto* tri = os ? dynamic_cast<TriObject*>(os->obj) : nullptr;
    if (tri == nullptr || pblock == nullptr)
        return;
    Mesh& mesh = tri->GetMesh();
    const int nV = mesh.getNumVerts();
    const int channel = std::clamp(pblock->GetInt(kWetMapChannel, t), 0, 99);
    // The node can be null when the stack is evaluated without one, yet its transform and cache
    // are needed below.
    if (node == nullptr)
        node = GetNodeFromModContext(this, &mc);
    std::vector<float> wet(static_cast<std::size_t>(nV), 0.f);

    INode* simNode = pblock->GetINode(kWetSimulator, t);
    IParamBlock2* simBlock = SimulatorBlockOf(simNode);
    const int ticksPerFrame = GetTicksPerFrame();
    // The vertex count and ticks are checked here because WetBaseKey samples at least one vertex
    // and CurrentFrame divides by the ticks.
    if (simBlock != nullptr && node != nullptr && nV > 0 && ticksPerFrame > 0 && !isSimulating()) {
        const int current = CurrentFrame(t, ticksPerFrame);
        df::WetDrying drying;
        drying.fps = std::max(GetFrameRate(), 1);
        drying.hold = std::max(pblock->GetFloat(kWetHoldTime, t), 0.f);
        drying.dry = std::max(pblock->GetFloat(kWetDryTime, t), 0.01f);
        drying.curve = std::max(pblock->GetFloat(kWetDryCurve, t), 0.05f);
        const float strength = std::clamp(pblock->GetFloat(kWetStrength, t), 0.f, 1.f);
        const int window = df::WetWindowFrames(drying);

        // These three shape the contact result itself, so they are part of the key and are read at
        // time 0: the key then does not depend on the time shown. Hold, dry, curve and strength
        // act only when results are combined, so changing them leaves stored frames usable.
        const float contactSetting = pblock->GetFloat(kWetContactDist, 0);
        const float softSetting = pblock->GetFloat(kWetEdgeSoft, 0);
        const int useWhitewater = pblock->GetInt(kWetUseWhitewater, 0);
        const uint64_t baseKey = WetBaseKey(contactSetting, softSetting, useWhitewater, mesh,
                                            CacheFramePath(simNode, simBlock, 0));

        // The job input points into this copy, so it has to live until RunWetFrameJobs returns.
        std::vector<df::Vec3> vertices(static_cast<std::size_t>(nV));
        for (int v = 0; v < nV; ++v)
            vertices[v] = {mesh.verts[v].x, mesh.verts[v].y, mesh.verts[v].z};
        df::WetMeshInput input;
        input.vertices = vertices.data();
        input.vertexCount = vertices.size();
        input.box = df::BoxOfFinitePoints(vertices.data(), vertices.size());
        input.contact = std::max(contactSetting, 0.f);
        input.soft = std::max(softSetting, 0.f);

        // The state is declared before the lock so that the mutex is released before this share of
        // the state goes away.
        std::shared_ptr<QKWetmapState> state = GetWetmapState(node);
        std::lock_guard<std::mutex> lock(state->mutex);
        std::vector<df::WetContribution> contributions;
        std::vector<df::WetFrameJob> jobs;
        for (int j = 0; j <= window; ++j) {
            const float weight = df::WetFrameWeight(j, drying);
            if (weight < 0.f)
                break;
            const int frame = current - j;
            // Creates the entry if the frame is new. A std::map does not move its elements on
            // insertion, so the pointers kept in the contributions and jobs stay valid while the
            // loop adds more.
            df::WetFrameEntry& entry = state->frames[frame];
            // Added before the key is compared, because a frame that needs no new pass still
            // counts in the result.
            contributions.push_back({&entry, weight});

            df::WetFrameJob job;
            job.entry = &entry;
            const std::wstring text = CacheFramePath(simNode, simBlock, frame);
            const df::FilePath path = text.empty() ? df::FilePath() : FileSystemPath(text);
            const std::optional<df::FileStamp> stamp = df::FileStampOf(path);
            const bool exists = stamp.has_value();
            df::Fnv1a64 key(baseKey);
            // Presence is hashed as well, so a cache file that appears or disappears changes the
            // key.
            const uint8_t existsByte = exists ? 1 : 0;
            key.Value(existsByte);
            if (exists) {
                key.Value(stamp->size);
                key.Value(stamp->writeTime);
                // Both nodes are taken at the time of the past frame, not at t, so a moving mesh
                // is wetted where it was at the moment of contact.
                const TimeValue frameTime = FrameTime(frame, ticksPerFrame);
                const Matrix3 nodeTM = node->GetObjectTM(frameTime);
                const Matrix3 simTM = simNode->GetObjectTM(frameTime);
                HashMatrixRows(key, nodeTM);
                HashMatrixRows(key, simTM);
                // Leads from the simulator node's space through the world into this node's space,
                // where the mesh vertices are given.
                job.transform = ToWetTransform(simTM * Inverse(nodeTM));
            }
            job.key = key.Hash();
            if (job.key == entry.key)
                continue;
            // The pass reads the file the key was taken from.
            if (exists)
                job.path = path;
            // The old size is taken off before the pass replaces the result, and the new size is
            // added once all jobs are done. Frames with an unchanged key skip both steps.
            state->heldBytes -= std::min(state->heldBytes, df::HeldBytes(entry));
            jobs.push_back(std::move(job));
        }
        df::RunWetFrameJobs(jobs, input, useWhitewater != 0);
        for (const df::WetFrameJob& job : jobs)
            state->heldBytes += df::HeldBytes(*job.entry);
        df::CombineWetness(contributions, strength, wet);
        // Trimming comes after the new sizes are counted, since it decides by the total held.
        df::TrimWetFrames(state->frames, state->heldBytes, current, window);
    }

    WriteWetChannel(mesh, channel, wet);
    const int channelNumber = channel > 0 ? TEXMAP_CHAN_NUM : VERT_COLOR_CHAN_NUM;
    // The result holds for time t alone, because wetness changes from frame to frame. Intersecting
    // with the input's geometry, topology and channel validity makes it expire with them too.
    Interval valid(t, t);
    valid &= tri->ChannelValidity(t, GEOM_CHAN_NUM);
    valid &= tri->ChannelValidity(t, TOPO_CHAN_NUM);
    valid &= tri->ChannelValidity(t, channelNumber);
    tri->UpdateValidity(channelNumber, valid);
}
