// Answers of the ocean while it is absent.
#include "entry/LaterServices.h"

namespace {
constexpr wchar_t kNoOcean[] = L"Ondrix: the ocean is not available in this build.";
}

std::wstring BakeBuoyancy(INode*, INode*) {
    return kNoOcean;
}
std::wstring ResetBuoyancy(INode*) {
    return kNoOcean;
}
