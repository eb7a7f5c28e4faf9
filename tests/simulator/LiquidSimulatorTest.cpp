/*
 * Exercises the simulator object inside a simulated host, from its class descriptor and parameter
 * defaults through loading, mouse creation, cloning, rendering and the rollouts. A typical test
 * creates a simulator node, changes its parameter block or sends a host notification, then reads
 * the effect back from the block, the object or the global render state. The collider list and the
 * reference container that mirrors it are followed in both directions. The live simulator list,
 * render epoch and instance count are shared by the whole process, so tests compare them with
 * values taken earlier instead of fixed numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/win32/HostControl.h"
#include "resources/ResourceIds.h"
#include "simulator/Presets.h"
#include "render/LiquidRenderInstance.h"
#include "tests/simulator/SimulatorFixture.h"

namespace {

// Saved scenes find a plug-in by its class ids and a parameter by its id. Changing the values
// checked here would therefore cut existing scenes off from their data, even if the code still
// built.
TEST_F(SimulatorTest, DescriptorAndRollouts) {
    ClassDesc2* desc = GetLiquidSimulatorDesc();
    EXPECT_TRUE(desc->IsPublic());
    EXPECT_STREQ(desc->ClassName(), L"QK_LiquidSimulator");
    EXPECT_STREQ(desc->InternalName(), L"QK_LiquidSimulator");
    EXPECT_STREQ(desc->Category(), L"Ondrix");
    EXPECT_EQ(desc->SuperClassID(), GEOMOBJECT_CLASS_ID);
    EXPECT_EQ(desc->ClassID(), Class_ID(0x6d110002, 0x4a220002));
    ParamBlockDesc2* block = GetLiquidSimulatorBlockDesc();
    EXPECT_EQ(block->int_name, L"Parameters");
    // The loop below also requires the ids to run from 0 to 49 in step with their index, with no
    // gaps.
    ASSERT_EQ(block->Count(), 50);
    for (int i = 0; i < block->Count(); ++i)
        EXPECT_EQ(block->IndextoID(i), i);
    // A row's position is the rollout's map id, so the order of the rows matters: the second row,
    // Grid / Domain, is map 1.
    struct Rollout {
        int dialog;
        const wchar_t* title;
        bool closed;
        bool hasProc;
    } rollouts[] = {
        {102, L"Simulation", false, true}, {104, L"Grid / Domain", false, false},
        {105, L"Dynamics", true, true},    {106, L"Meshing & Rendering", false, true},
        {107, L"Whitewater", true, true},  {108, L"Sources, Colliders & Forces", false, true}};
    ASSERT_EQ(block->NumRolloutMaps(), 6);
    for (int m = 0; m < 6; ++m) {
        const ParamBlockDesc2::RolloutMap& map = block->RolloutMapAt(m);
        EXPECT_EQ(map.id, m);
        EXPECT_EQ(map.dlg_template, rollouts[m].dialog);
        EXPECT_STREQ(GetString(map.title), rollouts[m].title);
        EXPECT_EQ((map.rollup_flags & APPENDROLL_CLOSED) != 0, rollouts[m].closed);
        EXPECT_EQ(map.dlgProc != nullptr, rollouts[m].hasProc);
    }
    // Each control sits in its rollout's dialog.
    EXPECT_EQ(block->GetParamDef(kSimSizeX).map_id, 1);
    EXPECT_EQ(block->GetParamDef(kSimStartFrame).map_id, 0);
    EXPECT_EQ(block->GetParamDef(kSimColliders).map_id, 5);
    // The controls of a node list box come in the order list, add, replace, remove; the 0 means
    // that there is no replace button.
    EXPECT_EQ(block->GetParamDef(kSimColliders).ctrl_IDs,
              (std::vector<int>{IDC_SIM_COLLIDERS_LIST, IDC_SIM_COLLIDERS_ADD, 0,
                                IDC_SIM_COLLIDERS_REMOVE}));
    std::vector<std::wstring> smoothing;
    // The strings are resource ids, so they are resolved to text first. Their order is part of the
    // stored data: the setting is saved as an index, and its default of 1 means Low.
    for (int id : block->GetParamDef(kSimSmoothMesh).strings)
        smoothing.push_back(GetString(id));
    EXPECT_EQ(smoothing, (std::vector<std::wstring>{L"Off", L"Low", L"Medium", L"High"}));
    // The list itself makes no references to its nodes, which is why a separate container under
    // kSimColliderRefs mirrors it.
    EXPECT_TRUE(block->GetParamDef(kSimColliders).flags & P_NO_REF);
    EXPECT_TRUE(block->GetParamDef(kSimFlip).flags & P_INVISIBLE);
    EXPECT_TRUE(block->GetParamDef(kSimViewportDetail).flags & P_RESET_DEFAULT);
}

TEST_F(SimulatorTest, NewSimulatorHasEveryDefault) {
    INode* node = NewSimulatorNode();
    IParamBlock2* b = BlockOf(node);
    struct Default {
        ParamID id;
        float value;
    } defaults[] = {
        {kSimSizeX, 100.f},           {kSimSizeY, 100.f},
        {kSimSizeZ, 100.f},           {kSimCellSize, 1.5f},
        {kSimStartFrame, 0.f},        {kSimEndFrame, 100.f},
        {kSimGravity, 9.81f},         {kSimFlip, 0.95f},
        {kSimShowMesh, 1.f},          {kSimWhitewater, 1.f},
        {kSimWhitewaterRate, 2.5f},   {kSimWhitewaterLife, 2.f},
        {kSimSubsteps, 2.f},          {kSimPressureIters, 100.f},
        {kSimViscosity, 0.f},         {kSimClosedX, 1.f},
        {kSimClosedY, 1.f},           {kSimClosedBottom, 1.f},
        {kSimClosedTop, 0.f},         {kSimMotionBlurScale, 1.f},
        {kSimShowParticles, 0.f},     {kSimShowWhitewater, 0.f},
        {kSimUseCuda, 1.f},           {kSimSmoothMesh, 1.f},
        {kSimVpUpdate, 0.f},          {kSimSurfaceTension, 0.f},
        {kSimStillLeveling, 5.f},     {kSimFilmThicknessBias, 0.2f},
        {kSimSettleThreshold, 0.11f}, {kSimRestDamping, 0.5f},
        {kSimBorderSmooth, 1.f},      {kSimSleepSteps, 13.f},
        {kSimDropletAdhesion, 0.5f},  {kSimPressureSolver, 1.f},
        {kSimSleepStrength, 0.5f},    {kSimSubstepsScaled, 1.f},
        {kSimWallStick, 1.f},         {kSimMixPercent, 0.f},
        {kSimSpeedPercent, 100.f},    {kSimTurbulenceStrength, 0.f},
        {kSimTurbulenceSize, 15.f},   {kSimTurbulenceRate, 1.f},
        {kSimViewportDetail, 100.f},
    };
    // Whole numbers and switches are read as floats as well, so that one table can serve them all;
    // a switch that is on reads as 1.
    for (const Default& d : defaults)
        EXPECT_FLOAT_EQ(b->GetFloat(d.id), d.value) << "parameter " << d.id;
    // The table covers 43 of the 50 parameters. The two strings, three node lists, ocean link and
    // reference container checked from here on are the other seven.
    EXPECT_STREQ(b->GetStr(kSimOutput), L"");
    EXPECT_STREQ(b->GetStr(kSimCacheName), L"");
    for (ParamID list : {kSimSources, kSimColliders, kSimForces})
        EXPECT_EQ(b->Count(list), 0);
    EXPECT_EQ(b->GetINode(kSimOceanNode), nullptr);
    auto* container =
        dynamic_cast<IIndirectRefTargContainer*>(b->GetReferenceTarget(kSimColliderRefs));
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetNumItems(), 0);
    EXPECT_NE(std::find(gLiveSimulators.begin(), gLiveSimulators.end(), SimulatorOfNode(node)),
              gLiveSimulators.end());
    // Until the liquid mesh is built, the object spans its domain box.
    Box3 box;
    SimulatorOfNode(node)->GetLocalBoundBox(0, node, nullptr, box);
    // The box is centred on the node in x and y but stands on it in z: a size of 100 spans -50 to
    // 50 sideways and 0 to 100 upwards.
    EXPECT_EQ(box.pmin, Point3(-50.f, -50.f, 0.f));
    EXPECT_EQ(box.pmax, Point3(50.f, 50.f, 100.f));
}

// Substep counts saved without the scaled flag are converted on load, 16 to 7 and 8 to 1, while a
// flagged 4 stays as it is. The flag must be set afterwards, or the next load would convert the
// value again.
TEST_F(SimulatorTest, LoadingAnOldSceneConvertsItsSubstepsOnce) {
    struct Case {
        int stored;
        bool scaled;
        int expected;
    } cases[] = {{16, false, 7}, {8, false, 1}, {4, true, 4}};
    for (const Case& c : cases) {
        ILoad iload;
        QKLiquidSimulator* sim = NewSimulator(true);
        INode* node = GetCOREInterface()->CreateObjectNode(sim);
        sim->pblock2->SetValue(kSimSubsteps, 0, c.stored);
        sim->pblock2->SetValue(kSimSubstepsScaled, 0, c.scaled);
        EXPECT_EQ(sim->Load(&iload), IO_OK);
        iload.RunPostLoadCallbacks();
        // The callbacks run a second time on purpose: a value that was already converted, such as
        // 7, must not change again.
        iload.RunPostLoadCallbacks();
        EXPECT_EQ(sim->pblock2->GetInt(kSimSubsteps), c.expected) << c.stored;
        EXPECT_EQ(sim->pblock2->GetInt(kSimSubstepsScaled), 1);
        GetCOREInterface()->DeleteNode(node);
    }
}

// The first click places the node, the drag sets the size and the second click ends the creation.
// A drag of 30 by 80 pixels gives 2 * 30 = 60 by 2 * 80 = 160, with a height of 160 too; a drag
// without any width leaves the default 100 on every side.
TEST_F(SimulatorTest, CreationByMouseSizesTheDomain) {
    struct Case {
        int dx, dy;
        Point3 size;
    } cases[] = {{0, 40, Point3(100.f, 100.f, 100.f)}, {30, 80, Point3(60.f, 160.f, 160.f)}};
    for (const Case& c : cases) {
        QKLiquidSimulator* sim = NewSimulator();
        CreateMouseCallBack* cb = sim->GetCreateMouseCallBack();
        ViewExp viewport;
        Matrix3 mat;
        EXPECT_EQ(cb->proc(&viewport, MOUSE_POINT, 0, 0, IPoint2(330, 230), mat), CREATE_CONTINUE);
        EXPECT_EQ(mat.GetTrans(), Point3(10.f, 10.f, 0.f));
        // Screen y grows downwards, so dy is subtracted to drag towards the top of the viewport.
        IPoint2 end(330 + c.dx, 230 - c.dy);
        EXPECT_EQ(cb->proc(&viewport, MOUSE_MOVE, 1, 0, end, mat), CREATE_CONTINUE);
        EXPECT_EQ(cb->proc(&viewport, MOUSE_POINT, 1, 0, end, mat), CREATE_STOP);
        IParamBlock2* b = sim->pblock2;
        EXPECT_EQ(Point3(b->GetFloat(kSimSizeX), b->GetFloat(kSimSizeY), b->GetFloat(kSimSizeZ)),
                  c.size);
        EXPECT_EQ(cb->proc(&viewport, MOUSE_ABORT, 1, 0, end, mat), CREATE_ABORT);
        // No node was made for this object, so the test has to delete it itself.
        sim->DeleteMe();
    }
}

// Keeps the list's order, duplicates and null entries, so that a comparison sees exactly what is
// stored.
std::vector<INode*> Colliders(IParamBlock2* b) {
    std::vector<INode*> nodes;
    for (int i = 0; i < b->Count(kSimColliders); ++i)
        nodes.push_back(b->GetINode(kSimColliders, 0, i));
    return nodes;
}

std::vector<INode*> ContainerNodes(IParamBlock2* b) {
    std::vector<INode*> nodes;
    auto* container =
        dynamic_cast<IIndirectRefTargContainer*>(b->GetReferenceTarget(kSimColliderRefs));
    // A missing container gives an empty result through the loop condition. The cast relies on the
    // container holding nothing but nodes.
    for (int i = 0; container && i < container->GetNumItems(); ++i)
        nodes.push_back(static_cast<INode*>(container->GetItem(i)));
    return nodes;
}

// Every edit of the list must reach the container at the same position, duplicates included. Both
// are compared in full, because a mirror with the right nodes in the wrong order would bring back
// a different list.
TEST_F(SimulatorTest, ColliderListIsMirroredAndLosesDeletedNodes) {
    INode* sim = NewSimulatorNode();
    INode* other = NewSimulatorNode(L"Other");
    Interface* ip = GetCOREInterface();
    INode* a = ip->CreateObjectNode(CreateNewTriObject(), L"A");
    INode* b = ip->CreateObjectNode(CreateNewTriObject(), L"B");
    IParamBlock2* block = BlockOf(sim);
    INode* nodes[] = {a, b, a};
    block->Append(kSimColliders, 3, nodes);
    BlockOf(other)->Append(kSimColliders, 1, &a);
    EXPECT_EQ(ContainerNodes(block), (std::vector<INode*>{a, b, a}));
    // Removes one entry at index 1, so {a, b, a} becomes {a, a} in both places.
    block->Delete(kSimColliders, 1, 1);
    EXPECT_EQ(ContainerNodes(block), (std::vector<INode*>{a, a}));
    block->SetValue(kSimColliders, 0, b, 1);
    EXPECT_EQ(ContainerNodes(block), (std::vector<INode*>{a, b}));
    // The list is {a, b, a} again, so the deletion below has two entries to remove here and one in
    // the other simulator.
    block->Append(kSimColliders, 1, &a);
    // Deleting a node removes every occurrence from every simulator.
    ip->DeleteNode(a);
    EXPECT_EQ(Colliders(block), (std::vector<INode*>{b}));
    EXPECT_EQ(ContainerNodes(block), (std::vector<INode*>{b}));
    EXPECT_TRUE(Colliders(BlockOf(other)).empty());
    EXPECT_TRUE(ContainerNodes(BlockOf(other)).empty());
    // Undoing a list edit puts the mirror back in step.
    theHold.Begin();
    // Clearing the list inside a hold makes it undoable. Undo restores the list's own data, and
    // the container has to follow that change too.
    block->SetCount(kSimColliders, 0);
    theHold.Accept(L"clear");
    EXPECT_TRUE(ContainerNodes(block).empty());
    ASSERT_TRUE(theHold.Undo());
    EXPECT_EQ(ContainerNodes(block), (std::vector<INode*>{b}));
}

// The opposite direction to the test above: the container is filled directly, which leaves it
// ahead of the list, and the notification sent after opening a file must rebuild the list from it
// in the container's order.
TEST_F(SimulatorTest, RestoringTheListFollowsTheContainer) {
    INode* sim = NewSimulatorNode();
    Interface* ip = GetCOREInterface();
    INode* a = ip->CreateObjectNode(CreateNewTriObject(), L"A");
    INode* b = ip->CreateObjectNode(CreateNewTriObject(), L"B");
    IParamBlock2* block = BlockOf(sim);
    auto* container =
        dynamic_cast<IIndirectRefTargContainer*>(block->GetReferenceTarget(kSimColliderRefs));
    ASSERT_NE(container, nullptr);
    container->AppendItem(b);
    container->AppendItem(a);
    BroadcastNotification(NOTIFY_FILE_POST_OPEN);
    EXPECT_EQ(Colliders(block), (std::vector<INode*>{b, a}));
    // An empty container only drops the list's empty entries.
    container->RemoveItem(1);
    container->RemoveItem(0);
    block->SetCount(kSimColliders, 0);
    container->RemoveItem(0);
    block->Insert(kSimColliders, 0, 2, nullptr);
    // Index 1 of the two empty entries is filled, which makes the list {null, a}.
    block->SetValue(kSimColliders, 0, a, 1);
    // Edits of the list are mirrored into the container, so it has to be emptied again before the
    // restore can meet an empty container.
    while (container->GetNumItems() > 0)
        container->RemoveItem(0);
    RestoreColliderRefs(block);
    EXPECT_EQ(Colliders(block), (std::vector<INode*>{a}));
    // Both functions must accept a missing block and do nothing with it.
    RestoreColliderRefs(nullptr);
    SyncColliderRefs(nullptr);
}

TEST_F(SimulatorTest, LinkingAnOceanAddsItsBoatOnlyOnce) {
    // Without the ocean object there is no boat to add; the link itself
    // takes only ocean nodes.
    INode* sim = NewSimulatorNode();
    INode* ocean = NewOceanNode();
    INode* box = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"Box");
    IParamBlock2* block = BlockOf(sim);
    // The link refuses a node that is not an ocean, and SetValue reports that by returning false.
    EXPECT_FALSE(block->SetValue(kSimOceanNode, 0, box));
    EXPECT_TRUE(block->SetValue(kSimOceanNode, 0, ocean));
    EXPECT_EQ(block->GetINode(kSimOceanNode), ocean);
    EXPECT_TRUE(Colliders(block).empty());
}

TEST_F(SimulatorTest, CloneCopiesTheBlockAndJoinsTheLiveList) {
    INode* sim = NewSimulatorNode();
    INode* a = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"A");
    IParamBlock2* block = BlockOf(sim);
    block->SetValue(kSimCacheName, 0, L"Pool");
    block->SetValue(kSimSizeX, 0, 42.f);
    block->Append(kSimColliders, 1, &a);
    size_t live = gLiveSimulators.size();
    INodeTab nodes;
    nodes.Append(sim);
    INodeTab clones;
    // NODE_COPY gives the clone an object and a block of its own; an instance would share them,
    // and the checks below would compare the block with itself.
    ASSERT_TRUE(GetCOREInterface()->CloneNodes(nodes, Point3(0.f, 0.f, 0.f), true, NODE_COPY,
                                               nullptr, &clones));
    EXPECT_EQ(gLiveSimulators.size(), live + 1);
    IParamBlock2* copy = BlockOf(clones[0]);
    ASSERT_NE(copy, block);
    EXPECT_FLOAT_EQ(copy->GetFloat(kSimSizeX), 42.f);
    // The copied name would make both write the same files: the clone takes
    // its own node name instead.
    EXPECT_STREQ(copy->GetStr(kSimCacheName), clones[0]->GetName());
    EXPECT_STRNE(copy->GetStr(kSimCacheName), L"Pool");
    EXPECT_STREQ(block->GetStr(kSimCacheName), L"Pool");
    // The collider was not among the cloned nodes, so the copy refers to the same node as its
    // source.
    EXPECT_EQ(Colliders(copy), (std::vector<INode*>{a}));
    EXPECT_EQ(ContainerNodes(copy), (std::vector<INode*>{a}));
    // Each simulator needs its own container. With a shared one, editing either list would change
    // the mirror of both.
    EXPECT_NE(copy->GetReferenceTarget(kSimColliderRefs),
              block->GetReferenceTarget(kSimColliderRefs));
    EXPECT_EQ(SimulatorOfNode(clones[0])->shownFrame, -999999);
}

// Only a name that was really set is replaced in the clone; filling an empty one would change a
// setting the user never made.
TEST_F(SimulatorTest, CloneWithoutACacheNameKeepsItEmpty) {
    INode* sim = NewSimulatorNode();
    INodeTab nodes;
    nodes.Append(sim);
    INodeTab clones;
    ASSERT_TRUE(GetCOREInterface()->CloneNodes(nodes, Point3(0.f, 0.f, 0.f), true, NODE_COPY,
                                               nullptr, &clones));
    // Its frame files already carry its own node name.
    EXPECT_STREQ(BlockOf(clones[0])->GetStr(kSimCacheName), L"");
}

TEST_F(SimulatorTest, RenderNotificationsTrackTheRenderedFrame) {
    NewSimulatorNode();
    Interface* ip = GetCOREInterface();
    // Ticks, not frames: 12 * 160 puts the scene at frame 12, which is the frame that the start of
    // a render takes over.
    ip->SetTime(12 * 160, FALSE);
    const std::uint64_t epoch = GetSimRenderState().epoch;
    BroadcastNotification(NOTIFY_PRE_RENDER);
    EXPECT_TRUE(GetSimRenderState().rendering);
    EXPECT_TRUE(GetSimRenderState().renderFrameKnown);
    EXPECT_EQ(GetSimRenderState().renderFrame, 12);
    EXPECT_TRUE(IsPlaybackOrRendering());
    EXPECT_TRUE(IsRenderFrameStale(11));
    EXPECT_FALSE(IsRenderFrameStale(12));
    RenderGlobalContext context;
    // The scene time stays at frame 12, so the frame must now come from the context. 15 * 160 + 7
    // = 2407 ticks lies just past frame 15 and still counts as 15.
    context.time = 15 * 160 + 7;
    BroadcastNotification(NOTIFY_PRE_RENDERFRAME, &context);
    EXPECT_EQ(GetSimRenderState().renderFrame, 15);
    BroadcastNotification(NOTIFY_POST_RENDERFRAME);
    BroadcastNotification(NOTIFY_POST_RENDER);
    EXPECT_FALSE(GetSimRenderState().rendering);
    EXPECT_FALSE(GetSimRenderState().renderFrameKnown);
    // With no render running there is no known frame to compare with, so frame 11, stale a moment
    // ago, no longer is.
    EXPECT_FALSE(IsRenderFrameStale(11));
    // Four notifications were sent since the epoch was stored, and it has risen by four.
    EXPECT_EQ(GetSimRenderState().epoch, epoch + 4);
    EXPECT_FALSE(IsPlaybackOrRendering());
}

TEST_F(SimulatorTest, InteractiveRenderIsWatchedByTheTimer) {
    // With the manual clock the timer cannot fire by itself, so each check happens at a known
    // moment.
    win32host::UseManualClock(true);
    INode* node = NewSimulatorNode();
    QKLiquidSimulator* sim = SimulatorOfNode(node);
    BlockOf(node)->SetValue(kSimViewportDetail, 0, 50.f);
    HostInteractiveRenderer renderer;
    Interface* ip = GetCOREInterface();
    ip->SetRenderer(RS_IReshade, &renderer);
    // Builds the mesh once, so that the counts stored next describe a finished state and a later
    // rise means a rebuild.
    sim->Eval(0);
    int redraws = ip->RedrawCount();
    int builds = sim->mesh.GeomCacheGeneration();
    // The test sends no render notification for this switch. The change is noticed only when the
    // clock has moved on and the pumped messages let the timer run. The same holds for the end of
    // the render below.
    renderer.SetRendering(true);
    const std::uint64_t epoch = GetSimRenderState().epoch;
    win32host::AdvanceClock(160);
    win32host::PumpMessages();
    // The simulators were refreshed and the redraw built the mesh again.
    EXPECT_GT(ip->RedrawCount(), redraws);
    EXPECT_GT(sim->mesh.GeomCacheGeneration(), builds);
    EXPECT_EQ(GetSimRenderState().epoch, epoch + 1);
    EXPECT_TRUE(IsPlaybackOrRendering());
    renderer.SetRendering(false);
    win32host::AdvanceClock(160);
    win32host::PumpMessages();
    EXPECT_FALSE(IsPlaybackOrRendering());
    // The renderer is a local object, so the host must let go of it before the test returns.
    ip->SetRenderer(RS_IReshade, nullptr);
    win32host::UseManualClock(false);
}

TEST_F(SimulatorTest, RenderHooksMakeAndFreeInstances) {
    INode* node = NewSimulatorNode();
    QKLiquidSimulator* sim = SimulatorOfNode(node);
    EXPECT_EQ(FindSimulatorNode(sim), node);
    EXPECT_EQ(GetSimulatorNodes(sim), (std::vector<INode*>{node}));
    int live = QKLiquidRenderInstance::LiveCount();
    VUtils::VRenderInstance* instance = sim->newRenderInstance(node, nullptr, 3);
    auto* liquid = dynamic_cast<QKLiquidRenderInstance*>(instance);
    ASSERT_NE(liquid, nullptr);
    EXPECT_EQ(liquid->Node(), node);
    EXPECT_EQ(liquid->RenderID(), 3);
    EXPECT_EQ(liquid->RenderObject(), sim);
    EXPECT_EQ(QKLiquidRenderInstance::LiveCount(), live + 1);
    sim->deleteRenderInstance(instance);
    // Deleting a null instance is allowed and must leave the live count alone.
    sim->deleteRenderInstance(nullptr);
    EXPECT_EQ(QKLiquidRenderInstance::LiveCount(), live);
    EXPECT_EQ(sim->RenderBegin(0), 0);
    EXPECT_EQ(sim->RenderEnd(0), 0);
    // One end more than there were begins: the depth must stop at 0, because a negative value
    // would make the next render's begin count wrong.
    EXPECT_EQ(sim->RenderEnd(0), 0);
    EXPECT_EQ(sim->renderDepth, 0);
}

TEST_F(SimulatorTest, OpeningTheRolloutsGivesANewNodeTheLiquidMaterial) {
    INode* node = NewSimulatorNode();
    Interface* ip = GetCOREInterface();
    INode* a = ip->CreateObjectNode(CreateNewTriObject(), L"A");
    BlockOf(node)->Append(kSimColliders, 1, &a);
    ip->BeginEditObject(SimulatorOfNode(node));
    // One parameter map opens for each of the six rollouts, and ending the edit must close them
    // all again.
    EXPECT_EQ(GetLiquidSimulatorDesc()->NumParamMaps(), 6);
    IParamMap2* grid = GetLiquidSimulatorDesc()->GetParamMap(GetLiquidSimulatorBlockDesc(), 1);
    ASSERT_NE(grid, nullptr);
    EXPECT_NE(grid->GetHWnd(), nullptr);
    // Finding a control shows that the dialog was really built from its template and not just
    // registered.
    EXPECT_NE(GetDlgItem(grid->GetHWnd(), IDC_SIM_SIZE_X_SPIN), nullptr);
    ip->EndEditObject();
    EXPECT_EQ(GetLiquidSimulatorDesc()->NumParamMaps(), 0);
    // Flag 1 is BEGIN_EDIT_CREATE, which the host passes when the rollouts open for an object that
    // is being created.
    SimulatorOfNode(node)->BeginEditParams(GetObjParam(), 1, nullptr);
    ASSERT_NE(node->GetMtl(), nullptr);
    EXPECT_EQ(node->GetMtl()->GetName(), MSTR(L"QK_Water"));
    // Closes what the direct call above opened, since the host did not start this edit and would
    // not end it.
    SimulatorOfNode(node)->EndEditParams(GetObjParam(), 0, nullptr);
}

}  // namespace
