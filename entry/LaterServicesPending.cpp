// Answers of the ocean while it is absent.
#include "entry/LaterServices.h"

namespace {
constexpr wchar_t kNoOcean[] = L"Ondrix: the ocean is not available in this build.";
}

std::wstring SimulateOceanWake(INode*) {
    return kNoOcean;
}
std::wstring ClearOceanWake(INode*) {
    return kNoOcean;
}
bool isOceanSimulating() {
    return false;
}
bool stopOceanWake() {
    return false;
}
bool pauseOceanWake() {
    return false;
}
bool isOceanPaused() {
    return false;
}
