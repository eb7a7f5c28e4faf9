#pragma once
// The host's stand-in for the application's script engine. It never runs
// script text: it knows the plug-in's few fixed scripts by their exact text,
// with holes that may hold numbers only, and does what such a script does
// through the same scene calls. Any other script is logged and succeeds
// without effect, as before.

#include <string>
#include <vector>

#include "platform/max/FunctionPublishing.h"

namespace host {

// The values of the template's @NAME@ holes in text, in order; false unless
// text is the template with each hole replaced by a run of the characters
// `allowed`.
bool MatchScriptTemplate(const std::wstring& templateText, const std::wstring& text,
                         const std::wstring& allowed, std::vector<std::wstring>& holes);

// Answers a script as the application would, for the scripts the host knows.
bool AnswerScript(const std::wstring& script, FPValue& result);

// Makes AnswerScript the script engine's responder.
void InstallScriptStandIn();

}  // namespace host
