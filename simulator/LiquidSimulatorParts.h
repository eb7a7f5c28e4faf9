#pragma once
// The liquid simulator's helper classes, shared by the files that make up
// the simulator (object, parameter block, notifications, collider lists).

#include <cmath>

#include "simulator/BoxEdges.h"
#include "simulator/LiquidSimulator.h"
#include "surface/LiquidMeshSmoothing.h"

// The dialog procedure of five of the rollouts (simulator rollouts file):
// buttons, labels and tooltips beside the automatic controls.
class QKSimDlgProcClass : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
    void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
};

// Keeps `collider_refs` in step with `colliders`, and adds the boat of a
// linked ocean to the colliders.
class QKSimColliderAccessorClass : public PBAccessor {
public:
    void PostSet(const PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex,
                 TimeValue t) override;
    void TabChanged(int changeCode, IParamBlock2* block, ParamID id, int tabIndex,
                    int count) override;
};

class QKLiquidSimCreateCBClass : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
    void SetObj(QKLiquidSimulator* sim) { sim_ = sim; }

private:
    QKLiquidSimulator* sim_ = nullptr;
    Point3 first_;
};

// Converts a raw substep count saved before `substeps_scaled` existed into a
// level; deletes itself after running.
class QKSimSubstepsPostLoadCB : public PostLoadCallback {
public:
    explicit QKSimSubstepsPostLoadCB(QKLiquidSimulator* sim) : sim_(sim) {}
    void proc(ILoad* iload) override;
    int Priority() override { return 5; }

private:
    QKLiquidSimulator* sim_;
};

extern QKLiquidSimCreateCBClass QKLiquidSimCreateCB;

// Registers the notification handler, callbacks and timer once per process.
void RegisterSimulatorStatics();

// The last time the time-change callback reported; false before any report.
bool SimTimeReported(TimeValue& t);

// The domain box's line colour for a node: white when selected.
void SetDomainBoxColor(GraphicsWindow* gw, INode* node);

// The simulation domain at t in object space: its base is centred on the
// pivot. A missing block gives the default 100 x 100 x 100 domain.
BoxCorners DomainBox(IParamBlock2* block, TimeValue t, Interval* valid = nullptr);
