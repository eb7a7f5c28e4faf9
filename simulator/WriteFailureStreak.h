#pragma once
// The files a run's writer threads could not put on disk one after another.
// A run stops once a few failed in a row (a full disk, a folder taken away)
// instead of simulating frames it cannot keep; a file written in between ends
// the streak. The count and the last path are guarded by the writers' queue
// mutex; `failing` is read by the UI thread with each finished frame.

#include <atomic>
#include <string>
#include <string_view>

#include "solver/ShortText.h"

struct WriteFailureStreak {
    static constexpr int kStopAfter = 3;

    int inARow = 0;
    std::wstring lastPath;
    std::wstring lastWhy;  // the system's reason for the last failure, if known
    std::atomic<bool> failing{false};

    // Caller holds the writers' mutex.
    void Note(bool written, const std::wstring& path, const std::wstring& why = std::wstring()) {
        if (written) {
            inARow = 0;
            return;
        }
        lastPath = path;
        lastWhy = why;
        if (++inARow >= kStopAfter)
            failing = true;
    }
    // Caller holds the writers' mutex, or no writer runs.
    void Reset() {
        inARow = 0;
        lastPath.clear();
        lastWhy.clear();
        failing = false;
    }
    // "3 frames in a row could not be written to the cache (the last:
    // "..."): no space left on device".
    std::wstring Reason(std::wstring_view items, std::wstring_view cache) const {
        return std::to_wstring(kStopAfter) + L" " + std::wstring(items) +
               L" in a row could not be written to the " + std::wstring(cache) + L" (the last: \"" +
               df::ShortText(lastPath) + L"\")" + (lastWhy.empty() ? L"" : L": " + lastWhy);
    }
};
