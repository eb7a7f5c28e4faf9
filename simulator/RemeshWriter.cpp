/*
 * Hands finished frames from the meshing thread to one writing thread through a short queue. Push
 * blocks while the queue is full, Run takes entries from the front and calls the write function
 * without holding the lock, and the outcome goes into the counts and the failure streak. One mutex
 * guards the queue, the stop flag and the results, and one condition variable serves both the
 * waiting pusher and the waiting writer. Finish raises the stop flag, lets the queue drain and
 * joins.
 */
#include "simulator/RemeshWriter.h"

#include <utility>

RemeshWriter::RemeshWriter(WriteFunction write) : write_(std::move(write)) {
    // Started in the body, once the other members exist, because Run uses the mutex, the queue and
    // write_ straight away.
    thread_ = std::thread([this] { Run(); });
}

RemeshWriter::~RemeshWriter() {
    Finish();
}

bool RemeshWriter::Push(std::wstring path, df::FrameData&& frame) {
    std::unique_lock lock(mutex_);
    // Stopping also ends this wait, so a pusher blocked on a full queue is released by Finish. A
    // refused frame has not been moved from and still belongs to the caller.
    changed_.wait(lock, [this] { return stop_ || queue_.size() < kMaxWaiting; });
    if (stop_)
        return false;
    queue_.push_back(Entry{std::move(path), std::move(frame)});
    lock.unlock();
    changed_.notify_all();
    return true;
}

void RemeshWriter::Finish() {
    {
        // The lock ends with this block: Run needs mutex_ to drain the queue, so joining while
        // holding it would deadlock.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    // A second caller waits here until the first has joined, then finds the thread no longer
    // joinable and returns.
    std::lock_guard join(joinMutex_);
    if (thread_.joinable())
        thread_.join();
}

// Before Finish this is a progress figure: a frame still queued or being written is in neither
// count.
int RemeshWriter::Failures() {
    std::lock_guard lock(mutex_);
    return failures_;
}

int RemeshWriter::Written() {
    std::lock_guard lock(mutex_);
    return written_;
}

std::wstring RemeshWriter::FailingReason() {
    std::lock_guard lock(mutex_);
    return streak_.failing ? streak_.Reason(L"frames", L"cache") : std::wstring();
}

void RemeshWriter::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // An empty queue after the wait means stop_ is set. With frames left the loop goes on
        // despite stop_, which is how Finish gets them written.
        if (queue_.empty())
            return;
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // The slot is free before the write starts, so up to three frames are held here: two
        // waiting and one being written.
        changed_.notify_all();
        bool ok = false;
        std::wstring why;
        try {
            ok = write_(entry.path, entry.frame, why);
        } catch (...) {
            // No exception leaves the thread: a throwing write is a failed one.
            ok = false;
        }
        std::wstring path = std::move(entry.path);
        // Releases the frame's memory before the lock is taken again; left to the end of the loop
        // body, it would be freed while Push and the getters wait.
        entry = Entry{};
        lock.lock();
        ++(ok ? written_ : failures_);
        streak_.Note(ok, path, why);
    }
}
