/*
 * Runs the tyFlow scripts and turns their text results into the message for the user. Creation
 * parses the script's result, finds the new node by its handle and passes it to ConnectTyFlow, so
 * a new flow and an existing one are wired by the same script. An empty string means that no text
 * came back.
 */
#include "effects/TyFlowCoupling.h"

#include "effects/TyFlowScripts.h"

namespace {

// Runs a script quietly (errors are logged, never shown); its text result,
// or false.
bool RunScriptForText(const std::wstring& script, std::wstring& text) {
    FPValue result;
    if (!ExecuteMAXScriptScript(script.c_str(), MAXScript::ScriptSource::Dynamic, TRUE, &result,
                                TRUE))
        return false;
    // The type is checked first because the value's members share storage.
    if (result.type != TYPE_STRING || result.s == nullptr)
        return false;
    text = result.s;
    return true;
}

}  // namespace

std::wstring ConnectTyFlow(INode* simulator, INode* tyflow) {
    if (simulator == nullptr || tyflow == nullptr)
        return {};
    std::wstring report;
    if (!RunScriptForText(ConnectTyFlowScript(simulator->GetHandle(), tyflow->GetHandle()), report))
        return {};
    return report;
}

std::wstring CreateTyFlow(INode* simulator) {
    if (simulator == nullptr)
        return {};
    std::wstring result;
    if (!RunScriptForText(CreateTyFlowScript(simulator->GetHandle()), result))
        return {};
    CreatedTyFlow created = ParseCreateTyFlowResult(result);
    if (!created.connect)
        return created.message;
    Interface* ip = GetCOREInterface();
    INode* flow = ip != nullptr ? ip->GetINodeByHandle(created.handle) : nullptr;
    if (flow == nullptr)
        return created.message;
    const std::wstring report = ConnectTyFlow(simulator, flow);
    // The flow already exists in the scene here, so its creation message is kept and the failure
    // is added to it.
    if (report.empty())
        return created.message + L"\nWARNING: could not connect the new tyFlow (MAXScript error).";
    return created.message + L"\n" + report;
}
