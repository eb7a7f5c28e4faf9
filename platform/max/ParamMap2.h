#pragma once
// Automatic rollouts: a parameter map shows a parameter block in a dialog
// built from the class's template, keeps the bound controls in step with the
// values, turns control edits into undoable parameter edits and hands every
// dialog message to the class's own dialog procedure.

#include "platform/max/ParamBlock2.h"

class IParamMap2;

class ParamMap2UserDlgProc {
public:
    virtual ~ParamMap2UserDlgProc() = default;
    virtual INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                            LPARAM lParam) = 0;
    virtual void Update(TimeValue, Interval&, IParamMap2*) {}
    virtual void DeleteThis() {}
};

class IParamMap2 {
public:
    // Creates the rollout dialog under `parent` from the template of the
    // descriptor's rollout `map` (0 for a block with one rollout).
    IParamMap2(IParamBlock2* block, ParamBlockDesc2* desc, HWND parent, HINSTANCE instance,
               MapID map = 0);
    ~IParamMap2();
    IParamMap2(const IParamMap2&) = delete;
    IParamMap2& operator=(const IParamMap2&) = delete;

    HWND GetHWnd() const { return hwnd_; }
    IParamBlock2* GetParamBlock() const { return block_; }
    ParamBlockDesc2* GetDesc() const { return desc_; }
    MapID GetMapID() const { return mapId_; }
    // Whether the rollout starts closed, and its title's string id.
    bool StartsClosed() const { return closed_; }
    StringResID GetTitle() const { return title_; }
    void SetUserDlgProc(ParamMap2UserDlgProc* proc) { userProc_ = proc; }
    ParamMap2UserDlgProc* GetUserDlgProc() const { return userProc_; }
    // Enables or disables every control bound to the parameter.
    void Enable(ParamID id, BOOL onOff, int tabIndex = -1);
    // Sets the controls from the values (-1: every parameter), then calls Update.
    void Invalidate(ParamID id = -1, int tabIndex = -1);
    void SetParamBlock(IParamBlock2* block);
    void BlockDeleted(IParamBlock2* block);

    // Internal: the dialog procedure of the rollout window.
    INT_PTR HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

private:
    void RefreshControls(const ParamDef& def);
    bool ApplyControl(int controlId, UINT msg, LPARAM lParam);
    bool Shows(const ParamDef& def) const;

    IParamBlock2* block_;
    ParamBlockDesc2* desc_;
    HWND hwnd_ = nullptr;
    ParamMap2UserDlgProc* userProc_ = nullptr;
    bool refreshing_ = false;
    MapID mapId_ = 0;
    bool closed_ = false;
    StringResID title_ = 0;
};
