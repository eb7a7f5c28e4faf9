/*
 * Gives each test its own scene, cache folder and ocean, and takes them down again. The run under
 * test lives in process-wide state, so TearDown must end it before the hooks, scene and files it
 * uses go away. A test sets the range and boats, installs hooks, starts the run and pumps messages
 * until it ends. It then judges the result by the files on disk, the summary and the log.
 */
#pragma once
// An ocean with a small wake grid in a scene, boats made of box hulls, a
// scratch wake cache folder, and the helpers the wake run tests drive the
// run with.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "ocean/OceanObject.h"
#include "ocean/OceanParamIds.h"
#include "ocean/OceanWakeCache.h"
#include "ocean/OceanWakeRun.h"
#include "ocean/OceanWakeSession.h"
#include "platform/max/Primitives.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "resources/Module.h"
#include "simulator/PluginFilePath.h"

class WakeRunTest : public ::testing::Test {
protected:
    // GoogleTest calls this once per suite, so it runs again for each derived fixture in the same
    // process. The module handle is just the address of a static, which stays valid for the whole
    // process.
    static void SetUpTestSuite() {
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetOceanDesc());
        ClassDirectory::Get().Add(GetBoxObjDesc());
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        GetCOREInterface()->Log()->Clear();
        // The units are saved before they are overwritten, for TearDown to put back.
        GetSystemUnitInfo(&unitType_, &unitScale_);
        SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
        SetFrameRate(30);
        // 30 frames of 160 ticks make the 4800 ticks of a second; tests that turn frames into
        // times rely on the 160.
        SetTicksPerFrame(160);
        GetCOREInterface()->SetAnimRange(Interval(0, 100 * 160));
        win32host::SetQuietMode(true);
        win32host::SetEscapeDown(false);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test programs running side by side apart, the test name keeps tests
        // apart. Parameterized names hold a slash, as in "FinishesTheRun/Boat", which would nest
        // folders, so it becomes an underscore.
        std::string name = "ondrix_wake_" + std::to_string(::getpid()) + "_" + info->name();
        for (char& c : name)
            c = c == '/' ? '_' : c;
        folder_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        ocean_ = static_cast<QKOceanObject*>(GetOceanDesc()->Create(FALSE));
        block_ = ocean_->pblock2;
        block_->SetValue(df::kOceanAngularSegs, 0, 16);
        block_->SetValue(df::kOceanRadialRings, 0, 16);
        block_->SetValue(df::kOceanWakeRes, 0, 0);  // 256 cells: quick
        block_->SetValue(df::kOceanCacheDir, 0, Folder().c_str());
        block_->SetValue(df::kOceanCacheName, 0, L"Harbor");
        SetRange(0, 2);
        oceanNode_ = GetCOREInterface()->CreateObjectNode(ocean_, L"Sea");
    }
    void TearDown() override {
        // Comes first because a running job may still call the hooks and read the scene's nodes.
        // It is called whether or not a run is active.
        FinishOceanWake(false);
        WakeRunTestHooks() = WakeRunHooks{};
        win32host::SetEscapeDown(false);
        GetCOREInterface()->ResetScene();
        SetSystemUnitInfo(unitType_, unitScale_);
        // With an error code remove_all does not throw, so a failed cleanup does not fail the
        // test.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Ends in a slash, so callers append a file or folder name directly.
    std::wstring Folder() const { return win32host::Utf8ToWide(folder_.string()) + L"/"; }
    // Both ends belong to the range: 0 to 2 is three frames, 5 to 5 is one.
    void SetRange(int start, int end) {
        block_->SetValue(df::kOceanStartFrame, 0, start);
        block_->SetValue(df::kOceanEndFrame, 0, end);
        block_->SetValue(df::kOceanRangeSet, 0, 1);
    }

    // A 600 x 200 x 150 cm box hull (a 6 m boat) sitting in the water at
    // (x, y), moving along +x by `speed` cm per frame; picked as boat slot
    // `slot` (0..2) of the ocean.
    INode* AddBoat(int slot, float x, float y, float speed = 10.0f) {
        auto* box = static_cast<SimpleObject2*>(GetBoxObjDesc()->Create(FALSE));
        box->GetParamBlock(0)->SetValue(kBoxLength, 0, 200.0f);
        box->GetParamBlock(0)->SetValue(kBoxWidth, 0, 600.0f);
        box->GetParamBlock(0)->SetValue(kBoxHeight, 0, 150.0f);
        INode* node = GetCOREInterface()->CreateObjectNode(box, L"Boat");
        std::vector<INode::TransformKey> keys;
        // Two keys are enough for a steady course: at x = 0 and speed 10 they put the boat at 0 in
        // frame 0 and at 1000 in frame 100.
        for (int f : {0, 100}) {
            Matrix3 tm(1);
            tm.SetTrans(Point3(x + speed * float(f), y, -100.0f));
            keys.push_back({f * 160, tm});
        }
        node->SetTransformKeys(std::move(keys));
        const ParamID ids[] = {df::kOceanBoatNode, df::kOceanBoat2Node, df::kOceanBoat3Node};
        theHold.Suspend();  // the first pick would move the ocean under the boat
        block_->SetValue(ids[slot], 0, node);
        theHold.Resume();
        return node;
    }

    // Builds the path from the ocean's current cache settings, so changing the folder or name
    // changes which file is looked for. Boats count from 0.
    bool OnDisk(int frame, int boat) const {
        return std::filesystem::exists(
            FileSystemPath(MakeWakeCachePath(oceanNode_, frame, boat)).Native());
    }

    // Waits up to two minutes. A failed ASSERT leaves just this helper, so the calling test goes
    // on after it.
    static void PumpToEnd() {
        win32host::PumpUntil([] { return !isOceanSimulating(); }, 120000);
        ASSERT_FALSE(isOceanSimulating());
    }
    static std::string Summary() { return win32host::WideToUtf8(LastOceanWakeSummary()); }
    // Text and type must match in the same entry; SetUp cleared the log, so older tests do not
    // count.
    static bool LogHas(const std::wstring& text, DWORD type) {
        for (const auto& e : GetCOREInterface()->Log()->Entries())
            if (e.text.find(text) != std::wstring::npos && e.type == type)
                return true;
        return false;
    }

    std::filesystem::path folder_;
    QKOceanObject* ocean_ = nullptr;
    IParamBlock2* block_ = nullptr;
    INode* oceanNode_ = nullptr;
    int unitType_ = UNITS_CENTIMETERS;
    float unitScale_ = 1.f;
};
