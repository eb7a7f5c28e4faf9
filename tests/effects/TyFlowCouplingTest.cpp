/*
 * Checks how a create script's reply is split into a node handle and a message, and how creating
 * and connecting a flow run their scripts and join the replies. The parser is tested alone on
 * literal strings. The other tests go through a fixture whose responder supplies the script
 * results, while the log of executed scripts shows what was sent and in which order. Taking the
 * log also empties it, so each take covers just the scripts run since the one before.
 */
#include <gtest/gtest.h>
#include <ostream>

#include <string>

#include "effects/TyFlowCoupling.h"
#include "effects/TyFlowScripts.h"
#include "platform/max/Max.h"

namespace {

struct ParseCase {
    const char* name;
    std::wstring result;
    std::wstring message;
    bool connect;
    // Compared only when `connect` is true; the 0 in the rejected cases is a filler.
    ULONG handle;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}
class CreateTyFlowResult : public testing::TestWithParam<ParseCase> {};

TEST_P(CreateTyFlowResult, IsTakenApartSafely) {
    const ParseCase& c = GetParam();
    const CreatedTyFlow created = ParseCreateTyFlowResult(c.result);
    EXPECT_EQ(created.message, c.message);
    EXPECT_EQ(created.connect, c.connect);
    if (c.connect) {
        EXPECT_EQ(created.handle, c.handle);
    }
}

// The text before the first newline counts as a handle only if it is all digits and fits 32 bits:
// 4294967295 is 2^32 - 1 and passes, one more is refused. Eighteen digits are refused too,
// although their value is 42, so the length matters as well as the value. A refused handle still
// leaves the text after the newline as the message. Without a newline the whole reply is the
// message, less a leading `!`.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateTyFlowResult,
    testing::Values(ParseCase{"Error", L"!tyFlow is not installed for this version of 3ds Max.",
                              L"tyFlow is not installed for this version of 3ds Max.", false, 0},
                    ParseCase{"NoNewline", L"QK_tyFlow001 made", L"QK_tyFlow001 made", false, 0},
                    ParseCase{"HandleAndMessage", L"42\nQK_tyFlow: created\n",
                              L"QK_tyFlow: created\n", true, 42},
                    ParseCase{"LargestHandle", L"4294967295\nm", L"m", true, 4294967295u},
                    ParseCase{"HandleTooLarge", L"4294967296\nm", L"m", false, 0},
                    ParseCase{"ManyDigits", L"000000000000000042\nm", L"m", false, 0},
                    ParseCase{"Signed", L"-1\nm", L"m", false, 0},
                    ParseCase{"Spaces", L" 42\nm", L"m", false, 0},
                    ParseCase{"Empty", L"\nm", L"m", false, 0},
                    ParseCase{"NotANumber", L"4x\nm", L"m", false, 0}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

class TyFlowCouplingTest : public ::testing::Test {
protected:
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        // Empties the log, so that the script counts in a test start from zero.
        TakeExecutedScripts();
        simulator_ = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"Sim");
    }
    void TearDown() override {
        // The responder outlives the test that set it, so it is cleared here before it can answer
        // scripts of a later test.
        SetMAXScriptResponder(nullptr);
        TakeExecutedScripts();
        GetCOREInterface()->ResetScene();
    }
    // Answers the create script with `created` and the connect script with
    // `report` (failing when it is null).
    void Answer(std::wstring created, const wchar_t* report) {
        // Captures by copy, because the lambda runs after Answer has returned. For `report` only
        // the pointer is copied, so the text must outlive the responder; the callers pass
        // literals.
        SetMAXScriptResponder([=](const std::wstring& script, FPValue& result) {
            // Both scripts come through this one responder; the fragment that looks up the second
            // node marks the connect script.
            const bool connect =
                script.find(L"; local tf = maxOps.getNodeByHandle") != std::wstring::npos;
            if (connect && report == nullptr)
                return false;
            result.LoadOwnedString(connect ? std::wstring(report) : created);
            return true;
        });
    }

    INode* simulator_ = nullptr;
};

TEST_F(TyFlowCouplingTest, CreateConnectsTheNewFlowAndAppendsItsReport) {
    INode* flow = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"QK_tyFlow");
    const std::wstring handle = std::to_wstring(flow->GetHandle());
    // The message already ends in a newline and one more is put before the report, hence the blank
    // line in the expected text.
    Answer(handle + L"\nQK_tyFlow: created from 2 selected object(s).\n", L"Connected.");
    EXPECT_EQ(CreateTyFlow(simulator_),
              L"QK_tyFlow: created from 2 selected object(s).\n\nConnected.");
    const auto scripts = TakeExecutedScripts();
    ASSERT_EQ(scripts.size(), 2u);
    // `rfind` with position 0 tests for a prefix: it gives 0 only if the script starts with this
    // text. Both nodes must appear by handle, simulator first.
    EXPECT_EQ(scripts[1].rfind(L"(local sim = maxOps.getNodeByHandle " +
                                   std::to_wstring(simulator_->GetHandle()) +
                                   L"; local tf = maxOps.getNodeByHandle " + handle + L"\n",
                               0),
              0u);
}

// The flow exists by the time the connect fails, so the creation message must survive with the
// warning on a line of its own.
TEST_F(TyFlowCouplingTest, CreateReportsAFailedConnect) {
    INode* flow = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"QK_tyFlow");
    Answer(std::to_wstring(flow->GetHandle()) + L"\nmade", nullptr);
    EXPECT_EQ(CreateTyFlow(simulator_),
              L"made\nWARNING: could not connect the new tyFlow (MAXScript error).");
}

TEST_F(TyFlowCouplingTest, CreateWithoutANodeOfThatHandleReturnsTheMessage) {
    // The handle parses but belongs to no node in the scene, so no connect script may run and the
    // text "never" must not show up.
    Answer(L"99999\nmade", L"never");
    EXPECT_EQ(CreateTyFlow(simulator_), L"made");
    EXPECT_EQ(TakeExecutedScripts().size(), 1u);
}

TEST_F(TyFlowCouplingTest, FailedOrNonTextScriptsGiveEmptyResults) {
    SetMAXScriptResponder([](const std::wstring&, FPValue&) { return false; });
    INode* flow = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"Flow");
    EXPECT_EQ(CreateTyFlow(simulator_), L"");
    EXPECT_EQ(ConnectTyFlow(simulator_, flow), L"");
    // Here the script succeeds but yields an integer, which must be treated like a failure: no
    // text, no exception.
    SetMAXScriptResponder([](const std::wstring&, FPValue& result) {
        result.LoadInt(3);
        return true;
    });
    EXPECT_EQ(CreateTyFlow(simulator_), L"");
    EXPECT_EQ(ConnectTyFlow(simulator_, flow), L"");
    // Drops the scripts logged so far, so the last check proves that null nodes are turned away
    // before any script runs.
    TakeExecutedScripts();
    EXPECT_EQ(ConnectTyFlow(nullptr, flow), L"");
    EXPECT_EQ(ConnectTyFlow(simulator_, nullptr), L"");
    EXPECT_EQ(CreateTyFlow(nullptr), L"");
    EXPECT_TRUE(TakeExecutedScripts().empty());
}

TEST_F(TyFlowCouplingTest, NodeNamesNeverReachTheScripts) {
    INode* flow = GetCOREInterface()->CreateObjectNode(CreateNewTriObject(), L"Flow");
    ConnectTyFlow(simulator_, flow);
    CreateTyFlow(simulator_);
    const auto plain = TakeExecutedScripts();
    // The quotes would end a MAXScript string literal and let the rest run as code. Both rounds
    // make the same calls in the same order, so identical logs show that the scripts do not depend
    // on the names.
    simulator_->SetName(L"a\" + (delete $*) + \"");
    flow->SetName(L"b\" + (delete $*) + \"");
    ConnectTyFlow(simulator_, flow);
    CreateTyFlow(simulator_);
    const auto hostile = TakeExecutedScripts();
    // Keeps the comparison below from passing on two empty logs.
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(hostile, plain);
}

}  // namespace
