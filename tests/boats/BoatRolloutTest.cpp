/*
 * Drives the boat's rollout through window messages, with scenes built by the shared fixture. A
 * test opens the rollout on a modifier, changes the selection, then reads the label text or the
 * recorded message boxes. Selection matters because the panel can be open on a modifier while its
 * node is not selected.
 */
#include <string>

#include "ocean/BuoyancyBake.h"
#include "ocean/OceanBoats.h"
#include "platform/win32/HostControl.h"
#include "resources/ResourceIds.h"
#include "tests/boats/BoatScene.h"

// The boat rollout: the measured size and speed of the selected boat and the
// Reset Buoyancy button.

namespace {

class BoatRolloutTest : public BoatScene {
protected:
    // The panel is closed before the base class resets the scene, so no rollout stays open on a
    // deleted modifier. Taking the message boxes keeps them out of the next test's count.
    void TearDown() override {
        GetCOREInterface()->EndEditObject();
        win32host::TakeMessageBoxes();
        BoatScene::TearDown();
    }
    HWND OpenRollout(QKBoatMod* boat) {
        GetCOREInterface()->BeginEditObject(boat);
        IParamMap2* map = GetBoatDesc()->GetParamMap(GetBoatBlockDesc());
        return map != nullptr ? map->GetHWnd() : nullptr;
    }
    static std::wstring Text(HWND rollout, int id) {
        wchar_t text[256] = {};
        GetWindowTextW(GetDlgItem(rollout, id), text, 256);
        return text;
    }
};

TEST_F(BoatRolloutTest, LabelShowsTheSelectedBoatsMeasures) {
    INode* node = NewHull(L"Yacht", 500.f, 3000.f, 200.f);
    QKBoatMod* boat = AddBoat(node);
    // The second key is at frame 30, one second in: 1000 cm in 1 s is 10 m/s, or 19.4 knots. With
    // the 30 m length, Froude is 10 / sqrt(9.81 x 30) = 0.58.
    node->SetTransformKeys({{0, Matrix3()}, {30 * 160, TransMatrix(Point3(0.f, 1000.f, 0.f))}});
    HWND unselected = OpenRollout(boat);
    ASSERT_NE(unselected, nullptr);
    EXPECT_EQ(Text(unselected, IDC_BOAT_MEASURED),
              L"Select the boat to see its measured size and speed.");
    GetCOREInterface()->EndEditObject();

    GetCOREInterface()->SelectNode(node);
    HWND rollout = OpenRollout(boat);
    ASSERT_NE(rollout, nullptr);
    EXPECT_EQ(Text(rollout, IDC_BOAT_MEASURED),
              L"Length 30 m, 19 kn\nFroude 0.58 (semi-planing)\nEngine wash auto x1.0");
}

TEST_F(BoatRolloutTest, ResetButtonRemovesTheBakedLayers) {
    QKOceanObject* ocean = nullptr;
    INode* oceanNode = NewOceanNode(ocean, 0.f);
    ocean->pblock2->SetValue(df::kOceanEndFrame, 0, 3);
    INode* node = NewBoat(L"Yacht");
    ASSERT_EQ(BakeBoatBuoyancy(oceanNode, node).rfind(L"Baked", 0), 0u);
    HWND rollout = OpenRollout(FindBoatModifier(node));
    ASSERT_NE(rollout, nullptr);
    win32host::TakeMessageBoxes();

    // Nothing is selected for this click, so it yields the refusal in boxes[0]. The second click,
    // after SelectNode, does the removal.
    SendMessageW(GetDlgItem(rollout, IDC_BOAT_RESET_BUOYANCY), BM_CLICK, 0, 0);
    GetCOREInterface()->SelectNode(node);
    SendMessageW(GetDlgItem(rollout, IDC_BOAT_RESET_BUOYANCY), BM_CLICK, 0, 0);
    const auto boxes = win32host::TakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, L"Ondrix Boat");
    EXPECT_EQ(boxes[0].text, L"Select the boat first.");
    EXPECT_EQ(boxes[1].text, L"Removed ocean buoyancy layers (2) from 'Yacht'.");
}

}  // namespace
