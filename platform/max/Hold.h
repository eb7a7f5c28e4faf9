#pragma once
// Undo: `theHold` collects restore records between Begin and Accept into one
// named undo step; Cancel puts everything back; Suspend and Resume bracket
// edits that must not be recorded. Undo and Redo are what the host's Edit menu
// (here: its commands) does with the recorded steps.

#include <memory>
#include <string>
#include <vector>

#include "platform/max/MaxTypes.h"

class RestoreObj {
public:
    virtual ~RestoreObj() = default;
    virtual void Restore(int isUndo) = 0;
    virtual void Redo() = 0;
    virtual int Size() { return 1; }
    virtual MSTR Description() { return MSTR(L"---"); }
};

class Hold {
public:
    void Begin();
    void Accept(const MCHAR* name);
    void Accept(int) { Accept(L""); }
    void Cancel();
    // Puts back what was recorded since Begin and keeps holding.
    void Restore();
    void Put(RestoreObj* record);
    void Suspend() { ++suspendCount_; }
    void Resume() {
        if (suspendCount_ > 0)
            --suspendCount_;
    }
    int Holding() const { return nesting_ > 0 && suspendCount_ == 0 && !restoring_ ? 1 : 0; }
    int IsSuspended() const { return suspendCount_ > 0 ? 1 : 0; }
    // True while a restore or redo runs (records are not made then).
    int RestoreOrRedoing() const { return restoring_ ? 1 : 0; }

    // Host side.
    bool Undo();
    bool Redo();
    int UndoCount() const { return static_cast<int>(undo_.size()); }
    int RedoCount() const { return static_cast<int>(redo_.size()); }
    std::wstring UndoName(int fromTop = 0) const;
    // Drops every recorded step (scene reset, or a held target deleted outright).
    void Reset();

private:
    struct Step {
        std::wstring name;
        std::vector<std::unique_ptr<RestoreObj>> records;
    };
    void RestoreRecords(std::vector<std::unique_ptr<RestoreObj>>& records);
    int nesting_ = 0;
    int suspendCount_ = 0;
    bool restoring_ = false;
    std::vector<std::unique_ptr<RestoreObj>> pending_;
    std::vector<Step> undo_;
    std::vector<Step> redo_;
};

// Never destroyed: records may outlive static teardown order.
extern Hold& theHold;
