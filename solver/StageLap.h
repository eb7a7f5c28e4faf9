#pragma once

// Splits a stage's wall-clock time into its parts: each AddTo adds the
// milliseconds since the previous one (or since construction) to a total.

#include <chrono>

namespace df {

class StageLap {
public:
    StageLap() : last_(std::chrono::steady_clock::now()) {}

    void AddTo(double& totalMs) {
        const auto now = std::chrono::steady_clock::now();
        totalMs += std::chrono::duration<double, std::milli>(now - last_).count();
        last_ = now;
    }

private:
    std::chrono::steady_clock::time_point last_;
};

}  // namespace df
