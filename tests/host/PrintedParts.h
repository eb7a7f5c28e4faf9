#pragma once
// What a host run must have printed, given as parts in any order separated
// by '|', so a table of cases can hold several parts in one text.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/host/HostProgram.h"

namespace hosttest {

inline void ExpectPrintedParts(const HostRun& run, const std::string& parts) {
    for (size_t begin = 0; begin <= parts.size();) {
        const size_t end = std::min(parts.find('|', begin), parts.size());
        const std::string part = parts.substr(begin, end - begin);
        EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
        begin = end + 1;
    }
}

}  // namespace hosttest
