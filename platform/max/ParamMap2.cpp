/*
 * Shows a parameter block in a dialog and carries data both ways between values and controls. The
 * constructor registers the map with its block and creates the window, whose messages reach
 * HandleMessage through the pointer kept in DWLP_USER. Values go to the controls through
 * Invalidate and RefreshControls, and control edits go back through ApplyControl, wrapped in the
 * undo hold. In both directions the map does its own work first and then calls the class's
 * procedure, which therefore finds the controls or the block up to date.
 */
#include "platform/max/ParamMap2.h"

#include <algorithm>

#include "platform/max/CustomControls.h"
#include "platform/max/Hold.h"
#include "platform/max/Interface.h"
#include "platform/max/Mtl.h"
#include "platform/max/Node.h"

namespace {
INT_PTR MapDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The map's pointer arrives as the creation parameter with WM_INITDIALOG. Messages sent before
    // that one, such as WM_SETFONT, find no map and return 0, which leaves them to the default
    // handling.
    if (msg == WM_INITDIALOG)
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    auto* map = reinterpret_cast<IParamMap2*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return map ? map->HandleMessage(hwnd, msg, wParam, lParam) : 0;
}

TimeValue UiTime() {
    return GetCOREInterface() ? GetCOREInterface()->GetTime() : 0;
}

// With radio_values {5, 10}, button 1 stands for 10. A button beyond the list, or any button when
// the list is empty, stands for its own index.
int RadioValue(const ParamDef& def, size_t button) {
    return button < def.radio_values.size() ? def.radio_values[button] : static_cast<int>(button);
}
}  // namespace

IParamMap2::IParamMap2(IParamBlock2* block, ParamBlockDesc2* desc, HWND parent, HINSTANCE instance,
                       MapID map)
    : block_(block), desc_(desc), mapId_(map) {
    // The descriptor's own dialog settings are the fallback, and a rollout registered under this
    // map id replaces them.
    userProc_ = desc->dlgProc;
    int dialog = desc->dlg_template;
    title_ = desc->title;
    if (const ParamBlockDesc2::RolloutMap* rollout = desc->FindRolloutMap(map)) {
        userProc_ = rollout->dlgProc;
        dialog = rollout->dlg_template;
        title_ = rollout->title;
        closed_ = (rollout->rollup_flags & APPENDROLL_CLOSED) != 0;
    }
    if (block_ != nullptr)
        block_->AddMap(this);
    // CreateDialogParamW sends WM_INITDIALOG before it returns, so HandleMessage runs inside this
    // constructor. The block, descriptor and user procedure must therefore be set by now.
    hwnd_ = CreateDialogParamW(instance, MAKEINTRESOURCEW(dialog), parent, MapDialogProc,
                               reinterpret_cast<LPARAM>(this));
}

bool IParamMap2::Shows(const ParamDef& def) const {
    return (desc_->flags & P_MULTIMAP) == 0 || def.map_id == mapId_;
}

IParamMap2::~IParamMap2() {
    // Only the registration ends here. block_ keeps its value, so the user procedure can still
    // reach the block while it handles WM_DESTROY.
    if (block_ != nullptr)
        block_->RemoveMap(this);
    if (hwnd_ != nullptr) {
        // The rollout's own procedure hears WM_DESTROY while the map is still
        // whole, as in the application; nothing reaches the map afterwards.
        HWND hwnd = hwnd_;
        DestroyWindow(hwnd);
        SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        hwnd_ = nullptr;
    }
}

// Leaves the old block before joining the new one, so that one block at a time holds this map. A
// null block detaches the map, and Invalidate then returns at once.
void IParamMap2::SetParamBlock(IParamBlock2* block) {
    if (block_ != nullptr)
        block_->RemoveMap(this);
    block_ = block;
    if (block_ != nullptr)
        block_->AddMap(this);
    Invalidate();
}

// Drops the pointer without calling RemoveMap, so the destructor won't touch the dead block. The
// comparison ignores a notice from a block this map no longer shows.
void IParamMap2::BlockDeleted(IParamBlock2* block) {
    if (block_ == block)
        block_ = nullptr;
}

void IParamMap2::Enable(ParamID id, BOOL onOff, int) {
    const ParamDef* def = desc_->FindParam(id);
    if (def == nullptr || hwnd_ == nullptr || !Shows(*def))
        return;
    for (int control : def->ctrl_IDs)
        if (HWND window = GetDlgItem(hwnd_, control))
            EnableWindow(window, onOff);
}

void IParamMap2::RefreshControls(const ParamDef& def) {
    if (block_ == nullptr || hwnd_ == nullptr || def.ctrl_IDs.empty() || !Shows(def))
        return;
    TimeValue t = UiTime();
    switch (def.ctrl_type) {
        case TYPE_SPINNER: {
            // The spinner's id comes last in ctrl_IDs, after its edit field. Limits and scale are
            // set before the value, and FALSE suppresses the change message that would otherwise
            // come back as an edit. SPIN_AUTOSCALE is negative, so it leaves the scale alone.
            if (ISpinnerControl* spinner = GetISpinner(GetDlgItem(hwnd_, def.ctrl_IDs.back()))) {
                if (def.has_range)
                    spinner->SetLimits(def.range_low.f, def.range_high.f, FALSE);
                if (def.spin_scale > 0.f)
                    spinner->SetScale(def.spin_scale);
                spinner->SetValue(block_->GetFloat(def.ID, t), FALSE);
            }
            break;
        }
        case TYPE_RADIO: {
            int value = block_->GetInt(def.ID, t);
            // Every button is set, checked or not, so the previous choice is cleared. A value that
            // no button stands for leaves them all unchecked.
            for (size_t b = 0; b < def.ctrl_IDs.size(); ++b)
                CheckDlgButton(hwnd_, def.ctrl_IDs[b],
                               RadioValue(def, b) == value ? BST_CHECKED : BST_UNCHECKED);
            break;
        }
        case TYPE_SINGLECHEKBOX:
            CheckDlgButton(hwnd_, def.ctrl_IDs[0],
                           block_->GetInt(def.ID, t) ? BST_CHECKED : BST_UNCHECKED);
            break;
        case TYPE_PICKNODEBUTTON:
            if (INode* node = block_->GetINode(def.ID, t))
                SetDlgItemTextW(hwnd_, def.ctrl_IDs[0], node->GetName());
            break;
        case TYPE_MTLBUTTON:
            if (Mtl* mtl = block_->GetMtl(def.ID, t))
                SetDlgItemTextW(hwnd_, def.ctrl_IDs[0], mtl->GetName());
            break;
        default:
            break;
    }
}

// The refreshing_ flag stops recursion when the user's Update calls Invalidate again. Update runs
// even if only one parameter was asked for.
void IParamMap2::Invalidate(ParamID id, int) {
    if (refreshing_ || block_ == nullptr)
        return;
    refreshing_ = true;
    for (int i = 0; i < desc_->Count(); ++i)
        if (id < 0 || desc_->ParamAt(i).ID == id)
            RefreshControls(desc_->ParamAt(i));
    if (userProc_ != nullptr) {
        Interval valid = FOREVER;
        userProc_->Update(UiTime(), valid, this);
    }
    refreshing_ = false;
}

// The first shown parameter that lists the control takes the message, and the search ends there
// whether or not the edit applied. The control's place in ctrl_IDs picks the radio value: with
// radio_values {5, 10}, a click on the second button gives position 1 and stores 10.
bool IParamMap2::ApplyControl(int controlId, UINT msg, LPARAM lParam) {
    if (block_ == nullptr)
        return false;
    TimeValue t = UiTime();
    for (int i = 0; i < desc_->Count(); ++i) {
        const ParamDef& def = desc_->ParamAt(i);
        auto it = std::find(def.ctrl_IDs.begin(), def.ctrl_IDs.end(), controlId);
        if (it == def.ctrl_IDs.end() || !Shows(def))
            continue;
        size_t position = static_cast<size_t>(it - def.ctrl_IDs.begin());
        // Each control edit is one undo step, as in the application.
        theHold.Begin();
        bool applied = true;
        if (def.ctrl_type == TYPE_RADIO && msg == WM_COMMAND) {
            block_->SetValue(def.ID, t, RadioValue(def, position));
        } else if (def.ctrl_type == TYPE_SINGLECHEKBOX && msg == WM_COMMAND) {
            block_->SetValue(def.ID, t,
                             IsDlgButtonChecked(hwnd_, controlId) == BST_CHECKED ? 1 : 0);
        } else if (def.ctrl_type == TYPE_PICKNODEBUTTON && msg == WM_COMMAND) {
            // Only nodes whose object is of the parameter's super class can be picked.
            INode* node = GetCOREInterface()->TakePickAnswer();
            Object* object = node ? node->GetObjectRef() : nullptr;
            // The null test comes first because the object is asked for its super class next. A
            // sclassID of 0 accepts any object.
            applied = object != nullptr &&
                      (def.sclassID == 0 || object->SuperClassID() == def.sclassID) &&
                      block_->SetValue(def.ID, t, node);
        } else if (def.ctrl_type == TYPE_SPINNER && msg == CC_SPINNER_CHANGE) {
            auto* spinner = reinterpret_cast<ISpinnerControl*>(lParam);
            block_->SetValue(def.ID, t, spinner ? spinner->GetFVal() : 0.f);
        } else {
            applied = false;
        }
        theHold.Accept(L"Parameter Change");
        return applied;
    }
    return false;
}

// Edits go into the block before the user procedure runs, so it reads the new value there. Its
// result alone is returned.
INT_PTR IParamMap2::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        // The constructor has not yet received the window handle at this point, and
        // RefreshControls does nothing without it.
        hwnd_ = hwnd;
        for (int i = 0; i < desc_->Count(); ++i)
            RefreshControls(desc_->ParamAt(i));
    } else if (msg == WM_COMMAND || msg == CC_SPINNER_CHANGE) {
        ApplyControl(LOWORD(wParam), msg, lParam);
    }
    INT_PTR result = 0;
    if (userProc_ != nullptr)
        result = userProc_->DlgProc(UiTime(), this, hwnd, msg, wParam, lParam);
    // The user procedure may have set up controls of its own, so they are filled again and Update
    // is called once they exist.
    if (msg == WM_INITDIALOG)
        Invalidate();
    return result;
}
