// What the first simulator registers for the rest of the process: the
// notification handler, the time-change and viewport callbacks and the
// timer that watches interactive rendering.

#include "simulator/BoxEdges.h"
#include "simulator/CacheNaming.h"
#include "simulator/LiquidSimulatorParts.h"
#include "simulator/LiquidSource.h"

namespace {

// True from the file pre-open notification until the first of the two post-open ones.
bool gSceneLoading = false;
// Written by SimNotifyProc while a render runs; IsInteractiveRenderActive also raises its epoch.
SimRenderState gRender;
TimeValue gLastReportedTime = 0;
// Tells a reported time of 0 from no report at all.
bool gTimeReported = false;
// The last answer of IsInteractiveRenderActive, replaced whoever asks. The timer keeps its own
// copy in gTimerSawInteractive; otherwise a query made during an evaluation would use up the
// change before the timer could react to it.
bool gLastInteractiveAnswer = false;
bool gTimerSawInteractive = false;
UINT_PTR gPlaybackWatchTimer = 0;
bool gStaticsRegistered = false;

class QKTimeChangeCbClass : public TimeChangeCallback {
public:
    void TimeChanged(TimeValue t) override {
        gLastReportedTime = t;
        gTimeReported = true;
    }
};
QKTimeChangeCbClass QKTimeChangeCb;

// Draws, after the scene, the domain box of every simulator node that does
// not show the simulator directly (it sits under modifiers), whose own
// Display is then not called.
class QKSimBoxViewportCBClass : public ViewportDisplayCallback {
public:
    void Display(TimeValue t, ViewExp* vpt, int) override {
        if (vpt == nullptr || !vpt->IsAlive() || gLiveSimulators.empty())
            return;
        GraphicsWindow* gw = vpt->getGW();
        if (gw == nullptr)
            return;
        // Looping over a copy keeps the iteration valid if the live list changes meanwhile.
        std::vector<QKLiquidSimulator*> sims = gLiveSimulators;
        for (QKLiquidSimulator* sim : sims) {
            IParamBlock2* block = sim->pblock2;
            if (block == nullptr)
                continue;
            for (INode* node : GetSimulatorNodes(sim)) {
                Object* shown = node->GetObjectRef();
                if (shown == nullptr || shown == sim || node->IsHidden())
                    continue;
                // The box is drawn in object space, so the object transform, which includes the
                // pivot offset, places it.
                gw->setTransform(node->GetObjectTM(t));
                const DWORD limits = gw->getRndLimits();
                // With the depth buffer off, the edges also show through geometry in front of
                // them. The saved limits are put back after each node, so later drawing keeps its
                // depth test.
                gw->setRndLimits(limits & ~DWORD(GW_Z_BUFFER));
                SetDomainBoxColor(gw, node);
                // The box takes half extents in X and Y but the full height: a domain of 200 by
                // 100 by 80 is passed as 100, 50 and 80.
                QKLiquidSimulator::DrawDomainBox(gw, block->GetFloat(kSimSizeX, t) * 0.5f,
                                                 block->GetFloat(kSimSizeY, t) * 0.5f,
                                                 block->GetFloat(kSimSizeZ, t));
                gw->setRndLimits(limits);
            }
        }
    }
    // Reports the whole viewport as the drawn area, or a 4096 pixel square when there is no
    // graphics window to ask.
    void GetViewportRect(TimeValue, ViewExp* vpt, RECT* rect) override {
        if (rect == nullptr)
            return;
        GraphicsWindow* gw = vpt != nullptr && vpt->IsAlive() ? vpt->getGW() : nullptr;
        rect->left = rect->top = 0;
        rect->right = gw != nullptr ? gw->getWinSizeX() : 4096;
        rect->bottom = gw != nullptr ? gw->getWinSizeY() : 4096;
    }
    BOOL Foreground() override { return FALSE; }
};
QKSimBoxViewportCBClass QKSimBoxViewportCB;

// A cloned simulator that would write the same cache files as the one it
// was cloned from gets a cache base name of its own, made from its node name.
bool GiveClonedSimulatorItsOwnCache(INode* node, IParamBlock2* block) {
    Interface* core = GetCOREInterface();
    if (core == nullptr)
        return false;
    CacheUseRecord record;
    record.askingBlock = block;
    // The path of a single frame, 0, is enough to compare caches.
    record.path = CacheFramePath(node, block, 0);
    FindSimulatorsUsingCache(core->GetRootNode(), record);
    if (!record.found)
        return false;
    std::wstring base = node->GetName() != nullptr ? SanitizeFileName(node->GetName()) : L"";
    // An unnamed node, or a name that leaves nothing after sanitizing, falls back to a fixed base,
    // which then goes through the same uniqueness step.
    if (base.empty())
        base = L"Sim_01";
    block->SetValue(kSimCacheName, 0, UniqueCacheBaseName(block, base).c_str());
    return true;
}

// Runs when rendering starts, moves to another frame or ends, and when the timer sees interactive
// rendering switch.
void RefreshEverySimulator() {
    std::vector<QKLiquidSimulator*> sims = gLiveSimulators;
    for (QKLiquidSimulator* sim : sims)
        RefreshSimForRenderState(sim);
}

void RestoreEveryColliderList() {
    std::vector<QKLiquidSimulator*> sims = gLiveSimulators;
    for (QKLiquidSimulator* sim : sims) {
        if (sim->pblock2 == nullptr)
            continue;
        RestoreColliderRefs(sim->pblock2);
        sim->InvalidateUI();
    }
}

// Takes the node out of every live simulator's collider list, including repeated entries.
// Simulators that did not list it are left alone and send no change message.
void RemoveDeletedCollider(INode* deleted) {
    std::vector<QKLiquidSimulator*> sims = gLiveSimulators;
    for (QKLiquidSimulator* sim : sims) {
        IParamBlock2* block = sim->pblock2;
        if (block == nullptr)
            continue;
        bool removed = false;
        // Going from the last entry down keeps the remaining indices right, since a deletion
        // shifts only the entries after it.
        for (int i = block->Count(kSimColliders) - 1; i >= 0; --i) {
            if (block->GetINode(kSimColliders, 0, i) == deleted) {
                block->Delete(kSimColliders, i, 1);
                removed = true;
            }
        }
        if (!removed)
            continue;
        // The references are synchronized only after the loop, when the list has its final
        // content.
        SyncColliderRefs(block);
        sim->InvalidateUI();
        sim->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
}

// Goes through the new nodes one at a time, so several clones made at once each get a name that
// takes the earlier ones' new names into account. The display is reset only for a clone whose
// cache name changed.
void HandleClonedNodes(NodeCloneRecord* record) {
    if (record == nullptr || record->clonedNodes == nullptr)
        return;
    INodeTab& nodes = *record->clonedNodes;
    for (int i = 0; i < nodes.Count(); ++i) {
        QKLiquidSimulator* sim = SimulatorOfNode(nodes[i]);
        if (sim == nullptr || sim->pblock2 == nullptr)
            continue;
        if (GiveClonedSimulatorItsOwnCache(nodes[i], sim->pblock2)) {
            InvalidateSimDisplay(sim);
            sim->InvalidateUI();
        }
    }
}

}  // namespace

bool IsSceneLoading() {
    return gSceneLoading;
}

const SimRenderState& GetSimRenderState() {
    return gRender;
}

// The time is written even when the result is false; it is then the initial 0.
bool SimTimeReported(TimeValue& t) {
    t = gLastReportedTime;
    return gTimeReported;
}

// Null until RegisterSimulatorStatics has run.
TimeChangeCallback* GetSimTimeChangeCallback() {
    return gStaticsRegistered ? &QKTimeChangeCb : nullptr;
}

ViewportDisplayCallback* GetSimBoxViewportCallback() {
    return gStaticsRegistered ? &QKSimBoxViewportCB : nullptr;
}

// Keeps gRender in step with the render and repairs simulators after loading, deleting and
// cloning. Codes other than those listed are ignored.
void SimNotifyProc(void*, NotifyInfo* info) {
    if (info == nullptr)
        return;
    const int tpf = GetTicksPerFrame();
    switch (info->intcode) {
        case NOTIFY_FILE_PRE_OPEN:
            gSceneLoading = true;
            break;
        // The loading flag is cleared before the lists are restored, so code reached from there no
        // longer sees a scene load in progress.
        case NOTIFY_FILE_POST_OPEN:
            gSceneLoading = false;
            RestoreEveryColliderList();
            RefreshLiquidMaterials(nullptr);
            break;
        case NOTIFY_FILE_POST_OPEN_PROCESS:
            gSceneLoading = false;
            RestoreEveryColliderList();
            break;
        // Sent before the node goes, so its pointer can still be compared with the list entries.
        case NOTIFY_SCENE_PRE_DELETED_NODE:
            RemoveDeletedCollider(static_cast<INode*>(info->callParam));
            break;
        case NOTIFY_POST_NODES_CLONED:
            HandleClonedNodes(static_cast<NodeCloneRecord*>(info->callParam));
            break;
        case NOTIFY_PRE_RENDER: {
            gRender.rendering = true;
            Interface* ip = GetCOREInterface();
            // Without an interface or a frame length the frame stays unknown, and
            // IsRenderFrameStale then reports nothing stale.
            gRender.renderFrameKnown = ip != nullptr && tpf > 0;
            if (gRender.renderFrameKnown)
                gRender.renderFrame = df::TicksToFrame(ip->GetTime(), tpf);
            // The epoch grows at each change of render state, so a reader can notice a change by
            // comparing it with the value it saw before.
            ++gRender.epoch;
            RefreshEverySimulator();
            break;
        }
        case NOTIFY_PRE_RENDERFRAME: {
            gRender.rendering = true;
            ++gRender.epoch;
            auto* context = static_cast<RenderGlobalContext*>(info->callParam);
            // The context carries the time being rendered, which can differ from the slider. At
            // 160 ticks per frame, time 1600 gives frame 10. Without a context the frame noted
            // earlier stays in force.
            if (context != nullptr && tpf > 0) {
                gRender.renderFrame = df::TicksToFrame(context->time, tpf);
                gRender.renderFrameKnown = true;
            }
            RefreshEverySimulator();
            break;
        }
        case NOTIFY_POST_RENDERFRAME:
            ++gRender.epoch;
            break;
        // The flags are cleared before the refresh, so meshes rebuilt because of it are no longer
        // treated as part of this render.
        case NOTIFY_POST_RENDER:
            gRender.rendering = false;
            gRender.renderFrameKnown = false;
            ++gRender.epoch;
            RefreshEverySimulator();
            break;
        default:
            break;
    }
}

// Emptying the validity makes the next Eval rebuild the mesh. Dependents are told only when
// viewport detail is below 99.5, the limit IsDisplayDetailStale also uses: at 50 the viewport and
// render meshes may differ, at 100 a switch between them needs no message.
void RefreshSimForRenderState(QKLiquidSimulator* sim) {
    if (sim == nullptr)
        return;
    sim->ivalid = NEVER;
    if (sim->pblock2 != nullptr && sim->pblock2->GetFloat(kSimViewportDetail, 0) < 99.5f)
        sim->NotifyDependents(FOREVER, PART_TOPO | PART_GEOM, REFMSG_CHANGE);
}

void InvalidateSimDisplay(QKLiquidSimulator* sim) {
    if (sim == nullptr)
        return;
    // The same value as kNoShownFrame in the display code. It matches no real frame, so the next
    // BuildMesh loads the frame again even if number, smoothing and path are unchanged.
    sim->shownFrame = -999999;
    sim->shownPath.clear();
    sim->ivalid = NEVER;
    sim->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    // Change messages travel to whatever refers to the simulator. The ocean node is something the
    // simulator refers to, so it is told separately.
    if (sim->pblock2 != nullptr)
        if (INode* ocean = sim->pblock2->GetINode(kSimOceanNode, 0))
            ocean->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Asks the current renderer and the ActiveShade one whether they are rendering interactively.
// Passing false keeps the query from creating a renderer.
bool IsInteractiveRenderActive() {
    Interface* ip = GetCOREInterface();
    if (ip == nullptr)
        return false;
    auto rendering = [](Renderer* renderer) {
        IInteractiveRender* interactive = renderer ? renderer->GetIInteractiveRender() : nullptr;
        return interactive != nullptr && interactive->IsRendering() != FALSE;
    };
    bool active =
        rendering(ip->GetCurrentRenderer(false)) || rendering(ip->GetRenderer(RS_IReshade, false));
    // Asking has a side effect: a changed answer raises the epoch, so readers see interactive
    // rendering start and stop as they do a normal render.
    if (active != gLastInteractiveAnswer) {
        gLastInteractiveAnswer = active;
        ++gRender.epoch;
    }
    return active;
}

// True between the pre-render and post-render notifications and during interactive rendering.
// Timeline playback is not tested here.
bool IsPlaybackOrRendering() {
    return gRender.rendering || IsInteractiveRenderActive();
}

// Lets Eval rebuild a mesh whose frame is not the one being rendered, even if its validity
// interval still covers the time. Outside a render the answer is false.
bool IsRenderFrameStale(int frame) {
    return gRender.rendering && gRender.renderFrameKnown && frame != gRender.renderFrame;
}

// Polls for interactive rendering and acts only on a switch: the meshes are invalidated first,
// then the views redrawn, so the redraw picks up the new state.
void PlaybackWatchTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    if (gLiveSimulators.empty())
        return;
    bool active = IsInteractiveRenderActive();
    if (active == gTimerSawInteractive)
        return;
    gTimerSawInteractive = active;
    RefreshEverySimulator();
    if (Interface* ip = GetCOREInterface())
        ip->RedrawViews(ip->GetTime(), REDRAW_NORMAL);
}

// Does its work once per process, however many simulators are created.
void RegisterSimulatorStatics() {
    if (gStaticsRegistered)
        return;
    for (int code : {NOTIFY_SCENE_PRE_DELETED_NODE, NOTIFY_FILE_PRE_OPEN, NOTIFY_FILE_POST_OPEN,
                     NOTIFY_FILE_POST_OPEN_PROCESS, NOTIFY_POST_NODES_CLONED, NOTIFY_PRE_RENDER,
                     NOTIFY_PRE_RENDERFRAME, NOTIFY_POST_RENDERFRAME, NOTIFY_POST_RENDER})
        RegisterNotification(SimNotifyProc, nullptr, code);
    if (Interface* ip = GetCOREInterface()) {
        // Seeds the reported time, so SimTimeReported has an answer before the slider first moves.
        gLastReportedTime = ip->GetTime();
        gTimeReported = true;
        ip->RegisterTimeChangeCallback(&QKTimeChangeCb);
        // FALSE asks for the call after the scene has been drawn.
        ip->RegisterViewportDisplayCallback(FALSE, &QKSimBoxViewportCB);
        // A timer without a window calls its procedure from this thread's message loop, here about
        // every 150 ms. It therefore runs between messages, not in parallel with them.
        if (gPlaybackWatchTimer == 0)
            gPlaybackWatchTimer = SetTimer(nullptr, 0, 150, PlaybackWatchTimerProc);
    }
    gStaticsRegistered = true;
}
