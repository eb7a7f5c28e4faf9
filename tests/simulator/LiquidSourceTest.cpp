/*
 * Drives the liquid source plug-in through the host application's interfaces and checks what comes
 * back. Sources are made by the class descriptor, usually placed in scene nodes, changed through
 * their parameter block pblock2, and then read back as block values, mesh, glyph lines or dialog
 * controls. The scene and the count of live sources are shared by the whole process, so the
 * fixture resets the scene before and after each test. The rollout tests add an open edit session,
 * which needs a node first and is closed before the scene is reset.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/win32/HostControl.h"
#include "resources/Module.h"
#include "resources/ResourceIds.h"
#include "simulator/LiquidSource.h"

namespace {

class LiquidSourceTest : public ::testing::Test {
protected:
    // GoogleTest calls this once per suite. SourceRolloutTest inherits it, so a run of both suites
    // comes through here twice, with the same static address each time.
    static void SetUpTestSuite() {
        // Only the address is used. Being static, it gives a non-null module handle that stays
        // valid after this function returns.
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetLiquidSourceDesc());
    }
    // Expected live counts and colour numbers assume an empty scene, so sources left by an earlier
    // test would shift them.
    void SetUp() override { GetCOREInterface()->ResetScene(); }
    void TearDown() override { GetCOREInterface()->ResetScene(); }

    // With loading set, the source starts with colour number -1 and waits for the load to assign
    // one; otherwise it is numbered at creation. A source that is never given to a node has to be
    // deleted by the test with DeleteMe.
    static QKLiquidSource* NewSource(bool loading = false) {
        return static_cast<QKLiquidSource*>(GetLiquidSourceDesc()->Create(loading ? TRUE : FALSE));
    }
    static INode* NewSourceNode(bool loading = false) {
        return GetCOREInterface()->CreateObjectNode(NewSource(loading));
    }
    // The cast is unchecked, so pass only nodes whose object came from NewSource.
    static QKLiquidSource* SourceOf(INode* node) {
        return static_cast<QKLiquidSource*>(node->GetObjectRef());
    }
};

TEST_F(LiquidSourceTest, DescriptorNamesTheClass) {
    ClassDesc2* desc = GetLiquidSourceDesc();
    EXPECT_TRUE(desc->IsPublic());
    EXPECT_STREQ(desc->ClassName(), L"QK_LiquidSource");
    EXPECT_STREQ(desc->NonLocalizedClassName(), L"QK_LiquidSource");
    EXPECT_STREQ(desc->InternalName(), L"QK_LiquidSource");
    EXPECT_STREQ(desc->Category(), L"Ondrix");
    EXPECT_EQ(desc->SuperClassID(), GEOMOBJECT_CLASS_ID);
    // Scene files identify a plug-in object by its superclass and class IDs, so changing either
    // would stop saved scenes from finding this class.
    EXPECT_EQ(desc->ClassID(), Class_ID(0x6d110001, 0x4a220001));
    EXPECT_EQ(desc->HInstance(), hInstance);
    ParamBlockDesc2* block = GetLiquidSourceBlockDesc();
    EXPECT_EQ(block->int_name, L"Parameters");
    EXPECT_EQ(block->Count(), 14);
    // Parameter IDs equal their positions, 0 to 13, so a new parameter must keep the numbering
    // free of gaps.
    for (int i = 0; i < block->Count(); ++i)
        EXPECT_EQ(block->IndextoID(i), i);
}

TEST_F(LiquidSourceTest, DefaultsOfTheParameterBlock) {
    INode* node = NewSourceNode();
    IParamBlock2* b = SourceOf(node)->pblock2;
    EXPECT_EQ(b->GetInt(kSrcShape), 0);
    EXPECT_FLOAT_EQ(b->GetFloat(kSrcSize), 3.5f);
    EXPECT_EQ(b->GetInt(kSrcEnabled), 1);
    EXPECT_FLOAT_EQ(b->GetFloat(kSrcFlow), 1.f);
    EXPECT_FLOAT_EQ(b->GetFloat(kSrcNormalSpeed), 30.f);
    EXPECT_FLOAT_EQ(b->GetFloat(kSrcFillPercent), 50.f);
    EXPECT_EQ(b->GetColor(kSrcLiquidColor), Color(1.f, 1.f, 1.f));
    EXPECT_EQ(b->GetINode(kSrcMeshNode), nullptr);
    EXPECT_EQ(b->GetMtl(kSrcLiquidMaterial), nullptr);
    EXPECT_EQ(b->GetInt(kSrcSurfaceMode), 0);
}

TEST_F(LiquidSourceTest, NewSourcesTakeColoursInTurn) {
    std::vector<int> numbers;
    for (int i = 0; i < 5; ++i)
        numbers.push_back(SourceOf(NewSourceNode())->pblock2->GetInt(kSrcColorNumber));
    // There are four colours, so the fifth source wraps round to 0.
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(QKLiquidSource::LiveCount(), 5);
}

TEST_F(LiquidSourceTest, DeletingSourcesLowersTheCounter) {
    INode* a = NewSourceNode();
    NewSourceNode();
    GetCOREInterface()->DeleteNode(a);
    EXPECT_EQ(QKLiquidSource::LiveCount(), 1);
    // One source is live when this one is created, so it gets 1. Counting all sources ever made
    // would give 2. The surviving source also has 1: numbers can repeat after a deletion.
    EXPECT_EQ(SourceOf(NewSourceNode())->pblock2->GetInt(kSrcColorNumber), 1);
}

TEST_F(LiquidSourceTest, LoadingNumbersUnassignedSourcesPerFile) {
    // Plays the loading of one file: create each source in loading mode, call its Load, then run
    // the post-load callbacks. Checks inside are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    auto loadFile = [](int count) {
        std::vector<QKLiquidSource*> sources;
        ILoad iload;
        for (int i = 0; i < count; ++i) {
            INode* node = NewSourceNode(true);
            EXPECT_EQ(SourceOf(node)->pblock2->GetInt(kSrcColorNumber), -1);
            SourceOf(node)->Load(&iload);
            sources.push_back(SourceOf(node));
        }
        // The numbers are read only after this step; before Load each source still held -1.
        iload.RunPostLoadCallbacks();
        std::vector<int> numbers;
        for (QKLiquidSource* s : sources)
            numbers.push_back(s->pblock2->GetInt(kSrcColorNumber));
        return numbers;
    };
    BroadcastNotification(NOTIFY_FILE_PRE_OPEN);
    EXPECT_EQ(loadFile(5), (std::vector<int>{0, 1, 2, 3, 0}));
    GetCOREInterface()->ResetScene();
    // The second file's loader may sit where the first one did; the opening
    // of a file still starts a new sequence.
    BroadcastNotification(NOTIFY_FILE_PRE_OPEN);
    // Carrying on from the first file's five sources would give 1 and 2 here.
    EXPECT_EQ(loadFile(2), (std::vector<int>{0, 1}));
}

TEST_F(LiquidSourceTest, LoadingKeepsAssignedNumbers) {
    ILoad iload;
    INode* node = NewSourceNode(true);
    SourceOf(node)->pblock2->SetValue(kSrcColorNumber, 0, 2);
    SourceOf(node)->Load(&iload);
    INode* unassigned = NewSourceNode(true);
    SourceOf(unassigned)->Load(&iload);
    iload.RunPostLoadCallbacks();
    EXPECT_EQ(SourceOf(node)->pblock2->GetInt(kSrcColorNumber), 2);
    // The source loaded earlier already had a number and uses up no place in the sequence, so the
    // first unassigned one still gets 0.
    EXPECT_EQ(SourceOf(unassigned)->pblock2->GetInt(kSrcColorNumber), 0);
}

TEST_F(LiquidSourceTest, ColourNumberReadsClampToTheFourColours) {
    INode* node = NewSourceNode();
    IParamBlock2* b = SourceOf(node)->pblock2;
    struct Case {
        int stored;
        int read;
    } cases[] = {{-1, 0}, {0, 0}, {2, 2}, {3, 3}, {7, 3}};
    for (const Case& c : cases) {
        b->SetValue(kSrcColorNumber, 0, c.stored);
        EXPECT_EQ(GetSourceColorNumber(b, 0), c.read) << c.stored;
    }
    // A missing block reads as the first colour.
    EXPECT_EQ(GetSourceColorNumber(nullptr, 0), 0);
}

TEST_F(LiquidSourceTest, ChangingTheColourOfASourceInASceneRefreshesMaterials) {
    // This source has no node, so changing its colour must not ask for a material refresh.
    QKLiquidSource* loose = NewSource();
    int before = LiquidMaterialRefreshRequests();
    loose->pblock2->SetValue(kSrcColorNumber, 0, 2);
    EXPECT_EQ(LiquidMaterialRefreshRequests(), before);
    loose->DeleteMe();
    INode* node = NewSourceNode();
    // The baseline is taken again because creating the node may itself have requested refreshes.
    before = LiquidMaterialRefreshRequests();
    SourceOf(node)->pblock2->SetValue(kSrcColorNumber, 0, 3);
    EXPECT_EQ(LiquidMaterialRefreshRequests(), before + 1);
    // Size has no bearing on materials, so the count stays at the one request made by the colour
    // change.
    SourceOf(node)->pblock2->SetValue(kSrcSize, 0, 9.f);
    EXPECT_EQ(LiquidMaterialRefreshRequests(), before + 1);
}

TEST_F(LiquidSourceTest, CloneKeepsTheColourAndCounts) {
    INode* node = NewSourceNode();
    NewSourceNode();
    SourceOf(node)->pblock2->SetValue(kSrcSize, 0, 7.f);
    INodeTab nodes;
    nodes.Append(node);
    INodeTab copies;
    // ASSERT stops the test here on failure, before copies[0] is read from an empty table.
    ASSERT_TRUE(GetCOREInterface()->CloneNodes(nodes, Point3(5.f, 0.f, 0.f), true, NODE_COPY,
                                               nullptr, &copies));
    QKLiquidSource* copy = SourceOf(copies[0]);
    EXPECT_NE(copy, SourceOf(node));
    // The copy needs its own block, or editing one source would change the other.
    EXPECT_NE(copy->pblock2, SourceOf(node)->pblock2);
    // A freshly numbered third source would have taken 2, so 0 shows that the number was copied
    // from the original.
    EXPECT_EQ(copy->pblock2->GetInt(kSrcColorNumber), 0);
    EXPECT_FLOAT_EQ(copy->pblock2->GetFloat(kSrcSize), 7.f);
    EXPECT_EQ(QKLiquidSource::LiveCount(), 3);
}

TEST_F(LiquidSourceTest, MeshBoxAndGlyphFollowTheShape) {
    INode* node = NewSourceNode();
    QKLiquidSource* source = SourceOf(node);
    struct Case {
        int shape;
        float size;
        float meshHalf;
        // Size is a half extent: a sphere of 20 reaches 20 each way, and a box of 0.05 is raised
        // to 0.1. For the mesh and container shapes the box differs from the mesh: size 20 gives
        // 3.5 and 2.5 for a mesh source, size 1 gives 1 and 0.25 for a container.
        float boxHalf;
    } cases[] = {{kShapeSphere, 20.f, 20.f, 20.f},
                 {kShapeBox, 0.05f, 0.1f, 0.1f},
                 {kShapeMesh, 20.f, 3.5f, 2.5f},
                 {kShapeContainer, 1.f, 1.f, 0.25f}};
    for (const Case& c : cases) {
        source->pblock2->SetValue(kSrcShape, 0, c.shape);
        source->pblock2->SetValue(kSrcSize, 0, c.size);
        // Evaluating the node brings the source's mesh up to date with the values just set.
        node->EvalWorldState(0);
        ASSERT_EQ(source->mesh.getNumVerts(), 8);
        // The mesh is eight corner points without faces, so it gives extents but has no surface to
        // render.
        EXPECT_EQ(source->mesh.getNumFaces(), 0);
        EXPECT_FLOAT_EQ(source->mesh.getVert(6).x, c.meshHalf) << c.shape;
        EXPECT_FLOAT_EQ(source->mesh.getVert(0).z, -c.meshHalf) << c.shape;
        Box3 box;
        source->GetLocalBoundBox(0, node, nullptr, box);
        EXPECT_FLOAT_EQ(box.pmax.x, c.boxHalf) << c.shape;
    }
    // The object is valid only for the instant asked about, so another time calls for a new
    // evaluation.
    EXPECT_EQ(source->ObjectValidity(0), Interval(0, 0));
}

TEST_F(LiquidSourceTest, GlyphLinesOfEachShape) {
    GraphicsWindow gw;
    gw.KeepRecords(true);
    DrawSourceGlyph(&gw, kShapeSphere, 20.f);
    ASSERT_EQ(gw.Records().size(), 3u);
    EXPECT_EQ(gw.Records()[0].points[0], Point3(20.f, 0.f, 0.f));
    EXPECT_EQ(gw.Records()[2].points[0], Point3(0.f, 20.f, 0.f));
    for (const DrawRecord& r : gw.Records()) {
        // Each of the three circles has 24 segments; the 25th point returns to the first, within
        // rounding of the trigonometry.
        ASSERT_EQ(r.points.size(), 25u);
        EXPECT_NEAR((r.points.back() - r.points.front()).Length(), 0.f, 1e-4f);
        for (const Point3& p : r.points)
            EXPECT_NEAR(p.Length(), 20.f, 1e-3f);
    }
    gw.ClearRecords();
    DrawSourceGlyph(&gw, kShapeBox, 2.f);
    ASSERT_EQ(gw.Records().size(), 12u);
    for (const DrawRecord& r : gw.Records())
        EXPECT_NEAR((r.points[1] - r.points[0]).Length(), 4.f, 1e-5f);
    gw.ClearRecords();
    DrawSourceGlyph(&gw, kShapeContainer, 20.f);
    ASSERT_EQ(gw.Records().size(), 4u);
    // The container's glyph does not reach out to its size: 20 gives a line ending at 2.5.
    EXPECT_EQ(gw.Records()[0].points[1], Point3(2.5f, 0.f, 0.f));
    EXPECT_EQ(gw.Records()[3].points.size(), 5u);
}

TEST_F(LiquidSourceTest, DisplayDrawsAtTheNodeWithSelectionColour) {
    INode* node = NewSourceNode();
    node->SetNodeTM(0, TransMatrix(Point3(100.f, 0.f, 0.f)));
    ViewExp viewport;
    GraphicsWindow* gw = viewport.getGW();
    gw->KeepRecords(true);
    DWORD limits = gw->getRndLimits();
    SourceOf(node)->Display(0, node, &viewport, 0);
    ASSERT_EQ(gw->Records().size(), 3u);
    EXPECT_EQ(gw->Records()[0].color, Point3(0.15f, 0.85f, 1.f));
    // The glyph is drawn without depth testing, so geometry in front does not hide it. The
    // caller's render limits must be back in place afterwards.
    EXPECT_EQ(gw->Records()[0].rndLimits & GW_Z_BUFFER, 0u);
    // The node stands at x = 100 and the default size is 3.5, so the circle starts at 103.5.
    EXPECT_EQ(gw->Records()[0].worldPoints[0], Point3(103.5f, 0.f, 0.f));
    EXPECT_EQ(gw->getRndLimits(), limits);
    gw->ClearRecords();
    GetCOREInterface()->SelectNode(node);
    SourceOf(node)->Display(0, node, &viewport, 0);
    EXPECT_EQ(gw->Records()[0].color, Point3(1.f, 1.f, 1.f));
    gw->ClearRecords();
    // A viewport that is no longer alive must be left undrawn.
    viewport.SetAlive(false);
    SourceOf(node)->Display(0, node, &viewport, 0);
    EXPECT_TRUE(gw->Records().empty());
}

TEST_F(LiquidSourceTest, HitTestFollowsTheGlyph) {
    INode* node = NewSourceNode();
    ViewExp viewport;  // world (x, y) is screen (320 + x, 240 - y)
    viewport.getGW()->KeepRecords(true);
    // In world units these are (4, 0), half a unit off the circle of radius 3.5, then (10, 10) and
    // (80, 0), both well clear of the lines.
    IPoint2 onCircle(324, 240), inside(330, 230), far(400, 240);
    QKLiquidSource* source = SourceOf(node);
    EXPECT_EQ(source->HitTest(0, node, POINT_RGN, TRUE, 0, &onCircle, &viewport), 1);
    EXPECT_EQ(source->HitTest(0, node, POINT_RGN, TRUE, 0, &far, &viewport), 0);
    EXPECT_EQ(source->HitTest(0, node, POINT_RGN, TRUE, 0, &inside, &viewport), 0);
    GetCOREInterface()->SelectNode(node);
    // The point that hit before now misses, because the flag excludes selected nodes.
    EXPECT_EQ(source->HitTest(0, node, POINT_RGN, TRUE, HIT_UNSELONLY, &onCircle, &viewport), 0);
    // Hit testing runs through the same graphics window but must leave no drawn lines behind.
    EXPECT_TRUE(viewport.getGW()->Records().empty());
}

TEST_F(LiquidSourceTest, CreationByMouseSetsPlaceAndSize) {
    struct Case {
        int dragPixels;
        float size;
    } cases[] = {{0, 3.5f}, {5, 5.f}};
    for (const Case& c : cases) {
        QKLiquidSource* source = NewSource();
        CreateMouseCallBack* cb = source->GetCreateMouseCallBack();
        ViewExp viewport;
        Matrix3 mat;
        EXPECT_EQ(cb->proc(&viewport, MOUSE_POINT, 0, 0, IPoint2(330, 230), mat), CREATE_CONTINUE);
        // The first press places the node: screen (330, 230) is world (10, 10) on the ground
        // plane.
        EXPECT_EQ(mat.GetTrans(), Point3(10.f, 10.f, 0.f));
        EXPECT_EQ(cb->proc(&viewport, MOUSE_MOVE, 1, 0, IPoint2(330 + c.dragPixels, 230), mat),
                  CREATE_CONTINUE);
        EXPECT_EQ(cb->proc(&viewport, MOUSE_POINT, 1, 0, IPoint2(330 + c.dragPixels, 230), mat),
                  CREATE_STOP);
        EXPECT_FLOAT_EQ(source->pblock2->GetFloat(kSrcSize), c.size);
        viewport.SetAlive(false);
        EXPECT_EQ(cb->proc(&viewport, MOUSE_POINT, 0, 0, IPoint2(0, 0), mat), CREATE_ABORT);
        source->DeleteMe();
    }
}

// Opens the rollout on a new source and works its real dialog controls, so tests see both
// directions: controls changing the block and the block changing controls.
class SourceRolloutTest : public LiquidSourceTest {
protected:
    void SetUp() override {
        LiquidSourceTest::SetUp();
        node = NewSourceNode();
        GetCOREInterface()->BeginEditObject(SourceOf(node));
        map = GetLiquidSourceDesc()->GetParamMap(GetLiquidSourceBlockDesc());
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, which
        // closes the edit session.
        ASSERT_NE(map, nullptr);
        hwnd = map->GetHWnd();
        ASSERT_NE(hwnd, nullptr);
    }
    void TearDown() override {
        // Editing ends while the source still exists. The tooltip test has already ended it, so
        // there this call comes a second time.
        GetCOREInterface()->EndEditObject();
        LiquidSourceTest::TearDown();
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(hwnd, id)) != FALSE; }
    // SendMessage returns after the click has been handled, so results can be checked at once.
    void Click(int id) { SendMessageW(GetDlgItem(hwnd, id), BM_CLICK, 0, 0); }
    INode* node = nullptr;
    IParamMap2* map = nullptr;
    HWND hwnd = nullptr;
};

TEST_F(SourceRolloutTest, ShapeButtonsEnableTheControlsTheShapeUses) {
    EXPECT_EQ(IsDlgButtonChecked(hwnd, IDC_SRC_SPHERE), BST_CHECKED);
    EXPECT_TRUE(Enabled(IDC_SRC_SIZE_EDIT));
    EXPECT_FALSE(Enabled(IDC_SRC_PICK_MESH));
    EXPECT_FALSE(Enabled(IDC_SRC_FILL_SPIN));

    Click(IDC_SRC_CONTAINER);
    EXPECT_EQ(SourceOf(node)->pblock2->GetInt(kSrcShape), kShapeContainer);
    // A container starts out filled instead of emitting, so size, flow, velocity and surface
    // controls are off while mesh picking and fill are on.
    for (int id : {IDC_SRC_SIZE_EDIT, IDC_SRC_SIZE_SPIN, IDC_SRC_FLOW_EDIT, IDC_SRC_VELX_EDIT,
                   IDC_SRC_VELY_SPIN, IDC_SRC_VELZ_EDIT, IDC_SRC_SURFACE})
        EXPECT_FALSE(Enabled(id)) << id;
    for (int id : {IDC_SRC_PICK_MESH, IDC_SRC_FILL_EDIT, IDC_SRC_FILL_SPIN, IDC_SRC_ENABLED,
                   IDC_SRC_COLOR_1, IDC_SRC_MATERIAL})
        EXPECT_TRUE(Enabled(id)) << id;

    // A mesh source emits from the picked node's surface: picking, surface and flow are on, size
    // and fill are off.
    Click(IDC_SRC_MESH);
    EXPECT_TRUE(Enabled(IDC_SRC_PICK_MESH));
    EXPECT_TRUE(Enabled(IDC_SRC_SURFACE));
    EXPECT_TRUE(Enabled(IDC_SRC_FLOW_EDIT));
    EXPECT_FALSE(Enabled(IDC_SRC_SIZE_EDIT));
    EXPECT_FALSE(Enabled(IDC_SRC_FILL_EDIT));

    // Each click is one undo step; undoing puts the controls back too.
    theHold.Undo();
    EXPECT_EQ(SourceOf(node)->pblock2->GetInt(kSrcShape), kShapeContainer);
    EXPECT_EQ(IsDlgButtonChecked(hwnd, IDC_SRC_CONTAINER), BST_CHECKED);
    EXPECT_FALSE(Enabled(IDC_SRC_SURFACE));
}

TEST_F(SourceRolloutTest, PickButtonTakesGeometricNodesOnly) {
    // The pick button is disabled for the default sphere, and a disabled button ignores clicks.
    Click(IDC_SRC_CONTAINER);
    INode* cup = NewSourceNode();
    // The answer is queued before the click because the pick happens while the click is being
    // handled.
    GetCOREInterface()->PushPickAnswer(cup);
    SendMessageW(GetDlgItem(hwnd, IDC_SRC_PICK_MESH), BM_CLICK, 0, 0);
    EXPECT_EQ(SourceOf(node)->pblock2->GetINode(kSrcMeshNode), cup);
    EXPECT_EQ(win32host::WindowText(GetDlgItem(hwnd, IDC_SRC_PICK_MESH)), cup->GetName());
    // A pick of a node without an object, or a cancelled pick, changes nothing.
    GetCOREInterface()->PushPickAnswer(GetCOREInterface()->CreateObjectNode(nullptr, L"Empty"));
    SendMessageW(GetDlgItem(hwnd, IDC_SRC_PICK_MESH), BM_CLICK, 0, 0);
    // The one queued answer went to the click before, so this pick ends as cancelled.
    SendMessageW(GetDlgItem(hwnd, IDC_SRC_PICK_MESH), BM_CLICK, 0, 0);
    EXPECT_EQ(SourceOf(node)->pblock2->GetINode(kSrcMeshNode), cup);
}

TEST_F(SourceRolloutTest, ColourButtonsAndSpinnersEditTheBlock) {
    EXPECT_EQ(IsDlgButtonChecked(hwnd, IDC_SRC_COLOR_1), BST_CHECKED);
    Click(IDC_SRC_COLOR_3);
    // Buttons count from 1 and the block from 0, so the third button stores 2.
    EXPECT_EQ(SourceOf(node)->pblock2->GetInt(kSrcColorNumber), 2);
    EXPECT_EQ(IsDlgButtonChecked(hwnd, IDC_SRC_COLOR_1), BST_UNCHECKED);
    // TRUE makes the spinner notify the dialog, which is how the value reaches the block.
    GetISpinner(GetDlgItem(hwnd, IDC_SRC_FLOW_SPIN))->SetValue(2.5f, TRUE);
    EXPECT_FLOAT_EQ(SourceOf(node)->pblock2->GetFloat(kSrcFlow), 2.5f);
    // Scripted edits show in the rollout.
    SourceOf(node)->pblock2->SetValue(kSrcVelZ, 0, -4.f);
    EXPECT_FLOAT_EQ(GetISpinner(GetDlgItem(hwnd, IDC_SRC_VELZ_SPIN))->GetFVal(), -4.f);
}

TEST_F(SourceRolloutTest, TooltipsCoverEveryControlOfTheTable) {
    std::vector<HWND> tips;
    // The search can find tooltip windows of other dialogs, so only those owned by this rollout
    // are kept.
    for (HWND tip : win32host::FindWindowsOfClass(L"tooltips_class32"))
        if (win32host::WindowOwner(tip) == hwnd)
            tips.push_back(tip);
    ASSERT_EQ(tips.size(), 1u);
    HWND tip = tips[0];
    EXPECT_EQ(win32host::TooltipMaxWidth(tip), 280);
    // The delay is in milliseconds, so a tip stays up for 15 seconds.
    EXPECT_EQ(win32host::TooltipAutoPopDelay(tip), 15000);
    EXPECT_EQ(win32host::WindowInstance(tip), hInstance);
    EXPECT_NE(win32host::WindowExStyle(tip) & WS_EX_TOPMOST, 0u);
    auto tools = win32host::TooltipTools(tip);
    // One tool is expected per control that has a tip, so adding or removing a tip changes this
    // number.
    EXPECT_EQ(tools.size(), 24u);
    for (const auto& tool : tools)
        EXPECT_EQ(GetParent(tool.control), hwnd);
    // Closing the rollout takes its tooltip window with it.
    GetCOREInterface()->EndEditObject();
    EXPECT_FALSE(IsWindow(tip));
}

}  // namespace
