#pragma once
// The liquid source's helper classes, shared by the files that make up the
// source (object, rollout, colour numbering, creation).

#include <span>

#include "resources/RolloutTooltips.h"
#include "simulator/LiquidSource.h"

// The rollout's tooltip table.
std::span<const RolloutTooltip> SourceTooltipRows();

class qkSourceDlgProc : public ParamMap2UserDlgProc {
public:
    INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                    LPARAM lParam) override;
    void Update(TimeValue t, Interval& valid, IParamMap2* map) override;
};

class QKSrcColorNumberAccessor : public PBAccessor {
public:
    void PostSet(const PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex,
                 TimeValue t) override;
};

// Finds the first scene node among a target's dependents.
class FindNode : public DependentEnumProc {
public:
    int proc(ReferenceMaker* maker) override;
    INode* node = nullptr;
};

class QKLiquidSourceCreateCB : public CreateMouseCallBack {
public:
    int proc(ViewExp* vpt, int msg, int point, int flags, IPoint2 m, Matrix3& mat) override;
    void SetObj(QKLiquidSource* source) { source_ = source; }

private:
    QKLiquidSource* source_ = nullptr;
    Point3 start_;
};

// Numbers the colours of sources saved without one, in load order, one
// sequence per file; deletes itself after running.
class QKSourceColorNumberPostLoadCB : public PostLoadCallback {
public:
    explicit QKSourceColorNumberPostLoadCB(QKLiquidSource* source) : source_(source) {}
    void proc(ILoad* iload) override;

private:
    QKLiquidSource* source_;
};
