#pragma once

// A failure as the system reported it, and the short text a message quotes
// for it: "read-only file system", "permission denied". The code is the
// calling thread's last error as the failed call left it: errno on POSIX,
// GetLastError on Windows. What differs between the two (strerror_r against
// FormatMessageW) lives in SystemError.cpp alone.

#include <string>

namespace df {

class SystemError {
public:
    // No failure.
    SystemError() = default;
    explicit SystemError(int code) : code_(code) {}

    // The calling thread's last error, read at once after the call that failed.
    static SystemError Last();
    // What a full disk answers a write: a failure that a test's fault stands
    // in for.
    static SystemError DiskFull();

    bool Failed() const { return code_ != 0; }
    int Code() const { return code_; }

    // The system's own words for the failure in UTF-8, lower case as a
    // message quotes them after a colon, without the final full stop or line
    // break Windows adds: "no space left on device". Empty for no failure.
    std::string Text() const;

private:
    int code_ = 0;
};

}  // namespace df
