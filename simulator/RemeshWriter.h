#pragma once
// The remesh command's writer: one thread that writes queued frames in the
// order they came, while the UI thread meshes the next one. At most two
// frames wait, so memory stays bounded however long the cache is.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "simulator/WriteFailureStreak.h"
#include "surface/FrameData.h"

class RemeshWriter {
public:
    using WriteFunction = std::function<bool(const std::wstring& path, const df::FrameData& frame,
                                             std::wstring& why)>;

    // Starts the thread; throws std::system_error when it cannot be started.
    explicit RemeshWriter(WriteFunction write);
    // Finishes (see Finish).
    ~RemeshWriter();
    RemeshWriter(const RemeshWriter&) = delete;
    RemeshWriter& operator=(const RemeshWriter&) = delete;

    // Queues a frame, waiting while two frames wait already; false once the
    // writer is finishing (the frame is then not written).
    bool Push(std::wstring path, df::FrameData&& frame);
    // Lets the thread write every queued frame, then joins it. Any thread but
    // the writer's may call it, more than once.
    void Finish();

    // Frames whose write failed, and frames written (both final after Finish).
    int Failures();
    int Written();
    // Whether the last few writes all failed (a full disk, a folder taken
    // away): the remesh then stops instead of meshing frames it cannot keep.
    bool WritesFailing() const { return streak_.failing; }
    // Why, for the log; empty while writes succeed.
    std::wstring FailingReason();

    static constexpr std::size_t kMaxWaiting = 2;

private:
    struct Entry {
        std::wstring path;
        df::FrameData frame;
    };
    void Run();

    WriteFunction write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;
    bool stop_ = false;
    int failures_ = 0;
    int written_ = 0;
    WriteFailureStreak streak_;
    std::mutex joinMutex_;
    std::thread thread_;
};
