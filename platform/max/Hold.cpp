/*
 * Collects restore records into undo steps and replays them backwards or forwards. Put fills the
 * pending list while a hold is open, the outermost Accept turns that list into one step, and Undo
 * and Redo move steps between two stacks. While records are replayed, Holding reports 0, so edits
 * made by the replay record nothing.
 */
#include "platform/max/Hold.h"

Hold& theHold = *new Hold();

void Hold::Begin() {
    ++nesting_;
}

// Takes ownership in every case: a record that arrives while nothing is held is deleted at once.
void Hold::Put(RestoreObj* record) {
    if (record == nullptr)
        return;
    if (!Holding()) {
        delete record;
        return;
    }
    pending_.emplace_back(record);
}

void Hold::Accept(const MCHAR* name) {
    if (nesting_ == 0)
        return;
    // Inner levels only count down; their records join the outermost step.
    if (--nesting_ > 0)
        return;
    if (pending_.empty())
        return;
    Step step;
    step.name = name ? name : L"";
    step.records = std::move(pending_);
    pending_.clear();
    undo_.push_back(std::move(step));
    // A new step makes the undone ones unreachable, as they assume the state before it.
    redo_.clear();
}

void Hold::RestoreRecords(std::vector<std::unique_ptr<RestoreObj>>& records) {
    restoring_ = true;
    // Newest first, so each record finds the state it was made in.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        (*it)->Restore(TRUE);
    restoring_ = false;
}

void Hold::Cancel() {
    if (nesting_ == 0)
        return;
    std::vector<std::unique_ptr<RestoreObj>> records = std::move(pending_);
    pending_.clear();
    // Closes all nesting levels at once, so the outer Accept calls that follow do nothing.
    nesting_ = 0;
    RestoreRecords(records);
}

void Hold::Restore() {
    std::vector<std::unique_ptr<RestoreObj>> records = std::move(pending_);
    pending_.clear();
    RestoreRecords(records);
}

bool Hold::Undo() {
    if (undo_.empty() || nesting_ > 0)
        return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    RestoreRecords(step.records);
    redo_.push_back(std::move(step));
    return true;
}

bool Hold::Redo() {
    if (redo_.empty() || nesting_ > 0)
        return false;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    restoring_ = true;
    for (auto& record : step.records)
        record->Redo();
    restoring_ = false;
    undo_.push_back(std::move(step));
    return true;
}

std::wstring Hold::UndoName(int fromTop) const {
    if (fromTop < 0 || fromTop >= static_cast<int>(undo_.size()))
        return L"";
    // 0 names the newest step: with three steps, fromTop 2 reads index 0.
    return undo_[undo_.size() - 1 - fromTop].name;
}

void Hold::Reset() {
    // Records may unlock targets that then delete themselves; move them out
    // first so that re-entry finds empty lists.
    std::vector<Step> undo = std::move(undo_);
    std::vector<Step> redo = std::move(redo_);
    std::vector<std::unique_ptr<RestoreObj>> pending = std::move(pending_);
    undo_.clear();
    redo_.clear();
    pending_.clear();
}
