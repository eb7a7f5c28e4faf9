/*
 * Drives the application-side services through their public calls and checks what a caller can
 * observe: order of notifications, time callbacks, script answers, chunk nesting, pick results and
 * formatted text. Much of what it touches outlives a single test, such as the core interface, the
 * script responder, the frame rate and the unit settings. Tests that change such state therefore
 * set it back at their end, and tests that count things drain or clear the record first. Handlers,
 * the recorder and the small published interface are local helpers that turn calls into values to
 * compare.
 */
#include <gtest/gtest.h>

#include <cstdarg>

#include "tests/platform/TestObjects.h"

using namespace testobjects;

namespace {

// Pairs of handler number and the code it saw. The handlers are plain functions and can't capture
// a local, so the record is global and has to be cleared before use.
std::vector<std::pair<int, int>> gCalls;
void FirstHandler(void* param, NotifyInfo* info) {
    // The parameter is read unchecked, so this handler must be registered with a pointer to an int
    // that outlives the registration.
    gCalls.push_back({1, info->intcode + *static_cast<int*>(param)});
}
void SecondHandler(void*, NotifyInfo* info) {
    gCalls.push_back({2, info->intcode});
}

TEST(NotifyTest, HandlersRunInRegistrationOrderUntilUnregistered) {
    gCalls.clear();
    int offset = 100;
    // The handler numbered 2 goes in first, so the expected order 2, 1 can only come from
    // registration order.
    RegisterNotification(SecondHandler, nullptr, NOTIFY_FILE_POST_SAVE);
    RegisterNotification(FirstHandler, &offset, NOTIFY_FILE_POST_SAVE);
    // The same handler, parameter and code are refused a second time; a duplicate entry would make
    // three calls below instead of two.
    EXPECT_FALSE(RegisterNotification(FirstHandler, &offset, NOTIFY_FILE_POST_SAVE));
    BroadcastNotification(NOTIFY_FILE_POST_SAVE);
    // Neither handler is registered for this code, so the broadcast must add nothing to the two
    // calls.
    BroadcastNotification(NOTIFY_FILE_PRE_SAVE);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0], std::make_pair(2, NOTIFY_FILE_POST_SAVE));
    EXPECT_EQ(gCalls[1], std::make_pair(1, NOTIFY_FILE_POST_SAVE + 100));
    UnRegisterNotification(SecondHandler, nullptr, NOTIFY_FILE_POST_SAVE);
    // Leaving out the code still removes the handler. This has to happen before the test returns,
    // because the registration points at the local offset.
    UnRegisterNotification(FirstHandler, &offset);
    BroadcastNotification(NOTIFY_FILE_POST_SAVE);
    EXPECT_EQ(gCalls.size(), 2u);
}

class TimeRecorder : public TimeChangeCallback {
public:
    void TimeChanged(TimeValue t) override { times.push_back(t); }
    std::vector<TimeValue> times;
};

TEST(InterfaceTest, TimeCallbacksPromptsLogAndRedraws) {
    Interface* ip = GetCOREInterface();
    TimeRecorder recorder;
    ip->RegisterTimeChangeCallback(&recorder);
    // The redraw count runs on through the session, so only its difference is compared.
    int redraws = ip->RedrawCount();
    ip->SetTime(480);
    // Setting the time it already has must give neither a callback nor a redraw: three SetTime
    // calls end with one recorded time and one more redraw.
    ip->SetTime(480);
    ip->UnRegisterTimeChangeCallback(&recorder);
    // The recorder is already unregistered, so the return to 0 isn't recorded, and FALSE keeps it
    // from adding a redraw.
    ip->SetTime(0, FALSE);
    EXPECT_EQ(recorder.times, std::vector<TimeValue>{480});
    EXPECT_EQ(ip->RedrawCount(), redraws + 1);

    ip->PushPrompt(L"Ondrix: Simulating...");
    ip->ReplacePrompt(L"Ondrix: Frame 1 / 2 (50%)");
    EXPECT_EQ(ip->CurrentPrompt(), L"Ondrix: Frame 1 / 2 (50%)");
    ip->PopPrompt();

    ip->Log()->Clear();
    ip->Log()->LogEntry(SYSLOG_INFO, FALSE, L"Ondrix", L"Ondrix Perf (%d frames): %s %.1f", 3,
                        L"wide", 2.25);
    ASSERT_EQ(ip->Log()->Entries().size(), 1u);
    // 2.25 lies exactly between two one-digit results and is expected to go to the even digit,
    // 2.2.
    EXPECT_EQ(ip->Log()->Entries()[0].text, L"Ondrix Perf (3 frames): wide 2.2");
    EXPECT_EQ(ip->Log()->Entries()[0].type, SYSLOG_INFO);
}

TEST(InterfaceTest, FrameRateAndUnits) {
    SetFrameRate(25);
    // 192 ticks times 25 frames is 4800 ticks a second.
    EXPECT_EQ(GetTicksPerFrame(), 192);
    EXPECT_EQ(GetFrameRate(), 25);
    // Rate and unit are settings outside this test, so 30 and, below, inches are put back for
    // whatever runs next.
    SetFrameRate(30);
    SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
    EXPECT_NEAR(GetSystemUnitScale(UNITS_METERS), 0.01, 1e-9);
    SetSystemUnitInfo(UNITS_INCHES, 1.f);
}

TEST(InterfaceTest, ProgressCancelsAfterScriptedUpdates) {
    Interface* ip = GetCOREInterface();
    ip->ProgressStart(L"Ondrix: Remeshing Cache...", TRUE, nullptr, nullptr);
    // The counter makes cancelling repeatable without a user: after the first update GetCancel is
    // still false, after the second it is true.
    ip->SetCancelAfterUpdates(2);
    ip->ProgressUpdate(10);
    EXPECT_FALSE(ip->GetCancel());
    ip->ProgressUpdate(20);
    EXPECT_TRUE(ip->GetCancel());
    ip->ProgressEnd();
}

// A published interface with one function, id 0, that doubles an integer. Invoke on the base class
// ends up in the dispatch function here.
class PingInterface : public FPStaticInterface {
public:
    PingInterface()
        : FPStaticInterface(Interface_ID(0x1234, 0x5678), L"ping", 0, nullptr, FP_CORE) {
        AppendFunction(0, L"twice", 0, TYPE_INT, 0, {{L"value", TYPE_INT}});
    }

protected:
    int _dispatch_fn(FunctionID id, TimeValue, FPValue& result, FPParams* p) override {
        // Unknown ids are turned away before the parameters are touched; the test asks for id 9 to
        // see this.
        if (id != 0)
            return FPS_NO_SUCH_FUNCTION;
        // Neither the pointer nor the count is checked, so a caller must pass at least one integer
        // parameter.
        result.LoadInt(p->params[0].i * 2);
        return FPS_OK;
    }
};

TEST(FunctionPublishingTest, CoreInterfacesAreFoundAndCalled) {
    // Constructing the object is all it takes to make it findable by name and by id; no separate
    // registration call follows.
    PingInterface ping;
    FPInterfaceDesc* found = FindCoreInterfaceByName(L"ping");
    ASSERT_EQ(found, &ping);
    EXPECT_EQ(GetCOREInterface(Interface_ID(0x1234, 0x5678)), &ping);
    FPParams params;
    FPValue arg;
    arg.LoadInt(21);
    params.params.Append(arg);
    FPValue result;
    EXPECT_EQ(found->Invoke(0, 0, result, &params), FPS_OK);
    EXPECT_EQ(result.i, 42);
    EXPECT_EQ(found->Invoke(9, 0, result, &params), FPS_NO_SUCH_FUNCTION);
}

TEST(FunctionPublishingTest, ScriptsAreLoggedAndAnsweredByTheResponder) {
    // Drops scripts left by earlier tests, so the final count of two covers this test's calls
    // only.
    TakeExecutedScripts();
    FPValue value;
    EXPECT_TRUE(
        ExecuteMAXScriptScript(L"qkToolbarSync()", MAXScript::ScriptSource::Dynamic, TRUE, &value));
    EXPECT_EQ(value.type, TYPE_BOOL);
    EXPECT_TRUE(value.b);
    // A responder that returns false makes the call fail, yet the script is still recorded, which
    // is why two are counted.
    SetMAXScriptResponder([](const std::wstring&, FPValue&) { return false; });
    EXPECT_FALSE(ExecuteMAXScriptScript(L"bad", MAXScript::ScriptSource::Dynamic, TRUE, &value));
    // The responder stays set beyond the test, so it is removed to bring back the default answer
    // of true.
    SetMAXScriptResponder(nullptr);
    EXPECT_EQ(TakeExecutedScripts().size(), 2u);
}

// A session without a log still runs scripts and answers them; nothing is
// logged and nothing reaches for the missing log.
TEST(FunctionPublishingTest, ScriptsRunWithoutALog) {
    Interface* ip = GetCOREInterface();
    // Restores the log in a destructor because a failing ASSERT returns from the test early and
    // would otherwise leave the session without one.
    struct LogMissing {
        Interface* ip;
        ~LogMissing() { ip->SetLogAvailable(true); }
    } logMissing{ip};
    ip->SetLogAvailable(false);
    ASSERT_EQ(ip->Log(), nullptr);
    TakeExecutedScripts();
    FPValue value;
    EXPECT_TRUE(ExecuteMAXScriptScript(L"ok()", MAXScript::ScriptSource::Dynamic, TRUE, &value));
    SetMAXScriptResponder([](const std::wstring&, FPValue&) { return false; });
    EXPECT_FALSE(
        ExecuteMAXScriptScript(L"bad", MAXScript::ScriptSource::Dynamic, TRUE, &value, TRUE));
    SetMAXScriptResponder(nullptr);
    EXPECT_EQ(TakeExecutedScripts().size(), 2u);
}

TEST(SaveLoadTest, ChunksRoundTrip) {
    ISave save;
    save.BeginChunk(0x10);
    int value = 7;
    ULONG n = 0;
    save.Write(&value, sizeof(value), &n);
    // Begun while 0x10 is still open, so 0x11 is nested in it after the integer. The two EndChunk
    // calls close the inner one first.
    save.BeginChunk(0x11);
    save.WriteWString(L"inner");
    save.EndChunk();
    save.EndChunk();
    ILoad load(save.Chunks());
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.CurChunkID(), 0x10);
    int read = 0;
    EXPECT_EQ(load.Read(&read, sizeof(read), &n), IO_OK);
    EXPECT_EQ(read, 7);
    EXPECT_EQ(load.Read(&read, sizeof(read), &n), IO_ERROR);  // past the chunk's end
    // The failed read must not have moved the position, or the nested chunk would not be found
    // here.
    ASSERT_EQ(load.OpenChunk(), IO_OK);
    EXPECT_EQ(load.CurChunkID(), 0x11);
    MCHAR* text = nullptr;
    EXPECT_EQ(load.ReadWStringChunk(&text), IO_OK);
    EXPECT_STREQ(text, L"inner");
    load.CloseChunk();
    // The first IO_END says 0x10 has no further child; the one after the next close says there is
    // no further top-level chunk.
    EXPECT_EQ(load.OpenChunk(), IO_END);
    load.CloseChunk();
    EXPECT_EQ(load.OpenChunk(), IO_END);
}

TEST(GraphicsTest, RecordsLinesAndHitsThemInScreenSpace) {
    GraphicsWindow gw;
    gw.KeepRecords(true);
    gw.setTransform(TransMatrix(Point3(10.f, 0.f, 0.f)));
    gw.setColor(LINE_COLOR, 0.15f, 0.85f, 1.f);
    Point3 line[2] = {Point3(0.f, 0.f, 0.f), Point3(0.f, 20.f, 0.f)};
    gw.polyline(2, line, nullptr, FALSE, nullptr);
    ASSERT_EQ(gw.Records().size(), 1u);
    EXPECT_EQ(gw.Records()[0].worldPoints[1], Point3(10.f, 20.f, 0.f));
    EXPECT_EQ(gw.Records()[0].color, Point3(0.15f, 0.85f, 1.f));

    // World (10, 10) lands on screen (330, 230) with the default view.
    HitRegion region;
    // The line stands at screen x 330. With a radius of 4, a point 3 pixels away hits and one 10
    // pixels away misses.
    IPoint2 near(333, 230), far(340, 230);
    MakeHitRegion(region, POINT_RGN, TRUE, 4, &near);
    gw.setHitRegion(&region);
    // Added to the limits already set, this turns the following polyline calls into hit tests.
    gw.setRndLimits(gw.getRndLimits() | GW_PICK);
    gw.clearHitCode();
    gw.polyline(2, line, nullptr, FALSE, nullptr);
    EXPECT_TRUE(gw.checkHitCode());
    MakeHitRegion(region, POINT_RGN, TRUE, 4, &far);
    gw.setHitRegion(&region);
    // The hit from the first pick would otherwise still be set and hide the miss.
    gw.clearHitCode();
    gw.polyline(2, line, nullptr, FALSE, nullptr);
    EXPECT_FALSE(gw.checkHitCode());
    EXPECT_EQ(gw.Records().size(), 1u);  // hit testing draws nothing
}

// A sheet of 2 x 100 x 100 triangles over (0, 0) to (100, 100), in a node
// of the scene.
INode* SheetNode() {
    constexpr int kSide = 100;
    TriObject* sheet = CreateNewTriObject();
    Mesh& mesh = sheet->mesh;
    // 101 x 101 vertices bound 100 x 100 cells. Vertex (i, j) has index i + 101 * j.
    mesh.setNumVerts((kSide + 1) * (kSide + 1));
    mesh.setNumFaces(2 * kSide * kSide);
    for (int j = 0; j <= kSide; ++j)
        for (int i = 0; i <= kSide; ++i)
            mesh.setVert(i + j * (kSide + 1), float(i), float(j), 0.f);
    int face = 0;
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            // Lower left vertex of the cell; adding 101 goes one row up. Cell (0, 0) gives the
            // triangles (0, 1, 102) and (0, 102, 101), which share the diagonal.
            const DWORD corner = DWORD(i + j * (kSide + 1));
            mesh.faces[face++].setVerts(corner, corner + 1, corner + kSide + 2);
            mesh.faces[face++].setVerts(corner, corner + kSide + 2, corner + kSide + 1);
        }
    return GetCOREInterface()->CreateObjectNode(sheet, L"Sheet");
}

// The application's viewport draws what it is given and keeps nothing of it,
// so that a run showing a surface of many faces holds no memory per face
// drawn; what it draws can still be picked, and a test may still ask for the
// records.
TEST(GraphicsTest, TheViewportKeepsNothingOfWhatItDrawsAndStillPicks) {
    Interface* ip = GetCOREInterface();
    ip->ResetScene();
    INode* node = SheetNode();
    GraphicsWindow* gw = ip->GetActiveViewExp().getGW();
    ip->RedrawViews(0);
    // One closed outline per triangle, with three points each: 20000 lines and 60000 points from a
    // single redraw.
    EXPECT_EQ(gw->Counts().polylines, 20000u);
    EXPECT_EQ(gw->Counts().points, 60000u);
    EXPECT_TRUE(gw->Records().empty());

    // World (50, 50) is screen (370, 190) in the default view; the sheet ends
    // at x = 100, screen x 420.
    IPoint2 onTheSheet(370, 190), beside(440, 190);
    Object* sheet = node->GetObjectRef();
    EXPECT_EQ(sheet->HitTest(0, node, POINT_RGN, TRUE, 0, &onTheSheet, &ip->GetActiveViewExp()), 1);
    EXPECT_EQ(sheet->HitTest(0, node, POINT_RGN, TRUE, 0, &beside, &ip->GetActiveViewExp()), 0);

    gw->KeepRecords(true);
    ip->RedrawViews(0);
    EXPECT_EQ(gw->Records().size(), 20000u);
    // The viewport is shared through the interface, so recording is switched off again.
    gw->KeepRecords(false);
    ip->ResetScene();
}

std::wstring Format(const MCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = FormatWindowsWide(format, args);
    va_end(args);
    return text;
}

TEST(FormatTest, WideConversionsKeepTheirWindowsMeaning) {
    EXPECT_EQ(Format(L"%s|%c", L"wide", L'w'), L"wide|w");
    // In Windows wide formats %s takes wide text, while %hs and %S take narrow text; standard C
    // reads a plain %s as narrow.
    EXPECT_EQ(Format(L"%hs|%S", "narrow", "also"), L"narrow|also");
    EXPECT_EQ(Format(L"%ls|%5.1f|%04d|%%|%hd", L"l", 2.25, 7, static_cast<short>(3)),
              L"l|  2.2|0007|%|3");
    // Long enough to show that the result isn't cut to a small fixed buffer.
    std::wstring longText(5000, L'x');
    EXPECT_EQ(Format(L"%s", longText.c_str()).size(), 5000u);
}

}  // namespace
