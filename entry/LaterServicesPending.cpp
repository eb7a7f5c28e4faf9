// Answers of the effect objects and the ocean while they are absent.
#include "entry/LaterServices.h"

namespace {
constexpr wchar_t kNoOcean[] = L"Ondrix: the ocean is not available in this build.";
}

std::string LiquidForceStatsText() {
    return "Ondrix: liquid forces are not available in this build.";
}
void ResetLiquidForceStats() {}
std::wstring ConnectTyFlow(INode*, INode*) {
    return std::wstring();
}
std::wstring CreateTyFlow(INode*) {
    return std::wstring();
}
std::wstring BakeBuoyancy(INode*, INode*) {
    return kNoOcean;
}
std::wstring ResetBuoyancy(INode*) {
    return kNoOcean;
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
