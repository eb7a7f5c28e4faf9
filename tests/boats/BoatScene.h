#pragma once
// A scene in centimetres at 30 frames per second with oceans and box hulls
// that carry boat modifiers.

#include <gtest/gtest.h>

#include "ocean/BoatModifier.h"
#include "ocean/OceanObject.h"
#include "platform/max/Primitives.h"
#include "resources/Module.h"

class BoatScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int fakeModule;
        AttachPluginModule(reinterpret_cast<HINSTANCE>(&fakeModule));
        ClassDirectory::Get().Add(GetOceanDesc());
        ClassDirectory::Get().Add(GetBoatDesc());
    }
    void SetUp() override {
        GetCOREInterface()->ResetScene();
        GetSystemUnitInfo(&unitType_, &unitScale_);
        SetSystemUnitInfo(UNITS_CENTIMETERS, 1.f);
        SetFrameRate(30);
        SetTicksPerFrame(160);
        GetCOREInterface()->SetAnimRange(Interval(0, 30 * 160));
    }
    void TearDown() override {
        AnimateOff();
        GetCOREInterface()->ResetScene();
        SetSystemUnitInfo(unitType_, unitScale_);
    }

    // A box hull (width along x, length along y, base on the pivot).
    static INode* NewHull(const wchar_t* name, float width, float length, float height) {
        auto* box = static_cast<BoxObject*>(GetBoxObjDesc()->Create(FALSE));
        box->pblock2->SetValue(kBoxWidth, 0, width);
        box->pblock2->SetValue(kBoxLength, 0, length);
        box->pblock2->SetValue(kBoxHeight, 0, height);
        return GetCOREInterface()->CreateObjectNode(box, name);
    }
    static QKBoatMod* AddBoat(INode* node) {
        auto* boat = static_cast<QKBoatMod*>(GetBoatDesc()->Create(FALSE));
        EXPECT_TRUE(GetCOREInterface7()->AddModifier(*node, *boat));
        return boat;
    }
    // A 10 m by 4 m hull, 3 m high, with a boat modifier.
    static INode* NewBoat(const wchar_t* name = L"Boat") {
        INode* node = NewHull(name, 400.f, 1000.f, 300.f);
        AddBoat(node);
        return node;
    }
    // An ocean of a small mesh; flat when its wave height is 0.
    static INode* NewOceanNode(QKOceanObject*& ocean, float waveHeight = -1.f) {
        ocean = static_cast<QKOceanObject*>(GetOceanDesc()->Create(FALSE));
        ocean->pblock2->SetValue(df::kOceanAngularSegs, 0, 16);
        ocean->pblock2->SetValue(df::kOceanRadialRings, 0, 16);
        if (waveHeight >= 0.f)
            ocean->pblock2->SetValue(df::kOceanWaveHeight, 0, waveHeight);
        return GetCOREInterface()->CreateObjectNode(ocean, L"Ocean");
    }

    int unitType_ = UNITS_CENTIMETERS;
    float unitScale_ = 1.f;
};
