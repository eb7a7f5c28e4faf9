// The system's reason for a failure, as a message quotes it after a colon:
// its own words, starting small, without a full stop.

#include <gtest/gtest.h>

#include <cerrno>

#include "solver/SystemError.h"

namespace df {
namespace {

TEST(SystemErrorTest, SaysTheSystemsWordsAsAPartOfAMessage) {
    const struct {
        int code;
        const char* text;
    } kCases[] = {
        {EROFS, "read-only file system"},    {EACCES, "permission denied"},
        {ENOSPC, "no space left on device"}, {ENAMETOOLONG, "file name too long"},
        {EFBIG, "file too large"},           {0, ""},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(SystemError(c.code).Text(), c.text) << c.code;
    EXPECT_EQ(SystemError::DiskFull().Text(), "no space left on device");
}

TEST(SystemErrorTest, TheLastErrorIsWhatTheFailedCallLeft) {
    errno = EROFS;
    const SystemError last = SystemError::Last();
    EXPECT_TRUE(last.Failed());
    EXPECT_EQ(last.Code(), EROFS);
    EXPECT_FALSE(SystemError().Failed());
}

}  // namespace
}  // namespace df
