/*
 * Picks a limit from the in-process value first, then the environment, where decimal text with
 * trailing characters, such as "12MB", gives none.
 */
#include "platform/win32/TestLimit.h"

#include <cstdlib>

ULONGLONG TestLimit(const std::atomic<ULONGLONG>& set, const char* variable) {
    if (const ULONGLONG bytes = set.load(); bytes != 0) {
        return bytes;
    }
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' ? ULONGLONG(bytes) : 0;
}
