#include "host/Commands.h"

#include <cmath>

#include "host/RenderCommand.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"

namespace host {

namespace {

std::wstring Wide(const std::string& s) {
    return win32host::Utf8ToWide(s);
}
std::string Narrow(const std::wstring& s) {
    return win32host::WideToUtf8(s);
}

INode* NodeByName(const Json& j, std::string& error) {
    if (!j.is_string()) {
        error = "a node is named by a text";
        return nullptr;
    }
    INode* node = GetCOREInterface()->GetINodeByName(Wide(j.get<std::string>()).c_str());
    if (node == nullptr)
        error = "no node named " + j.get<std::string>();
    return node;
}

int AnswerOf(const Json& j) {
    if (j.is_number())
        return j.get<int>();
    std::string s = j.get<std::string>();
    if (s == "ok")
        return IDOK;
    if (s == "cancel")
        return IDCANCEL;
    if (s == "yes")
        return IDYES;
    if (s == "no")
        return IDNO;
    if (s == "retry")
        return IDRETRY;
    if (s == "abort")
        return IDABORT;
    if (s == "ignore")
        return IDIGNORE;
    return 0;
}

bool ToFPValue(const FPParamDef& def, const Json& j, FPValue& v, std::string& error) {
    switch (def.type) {
        case TYPE_INODE: {
            if (j.is_null()) {
                v.LoadNode(nullptr);
                return true;
            }
            INode* node = NodeByName(j, error);
            if (node == nullptr)
                return false;
            v.LoadNode(node);
            return true;
        }
        case TYPE_STRING:
        case TYPE_FILENAME:
            if (j.is_null()) {
                v.LoadString(nullptr);
                return true;
            }
            if (!j.is_string())
                break;
            v.LoadOwnedString(Wide(j.get<std::string>()));
            return true;
        case TYPE_BOOL:
        case TYPE_bool:
            if (!j.is_boolean())
                break;
            v.LoadBool(j.get<bool>());
            return true;
        case TYPE_INT:
            if (!j.is_number())
                break;
            v.LoadInt(static_cast<int>(std::lround(j.get<double>())));
            return true;
        case TYPE_FLOAT:
        case TYPE_WORLD:
            if (!j.is_number())
                break;
            v.LoadFloat(j.get<float>());
            return true;
        default:
            break;
    }
    error = "argument " + j.dump() + " does not fit " + Narrow(def.internal_name);
    return false;
}

Json FromFPValue(const FPValue& v) {
    switch (v.type) {
        case TYPE_BOOL:
        case TYPE_bool:
            return v.b || v.i != 0;
        case TYPE_INT:
            return v.i;
        case TYPE_FLOAT:
            return v.f;
        case TYPE_STRING:
            return v.s ? Json(Narrow(v.s)) : Json(nullptr);
        case TYPE_INODE:
            return v.n ? Json(Narrow(v.n->GetName())) : Json(nullptr);
        default:
            return nullptr;
    }
}

// Equal, numbers within 1e-4 (values pass through 32-bit floats).
bool NearlyEqual(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number())
        return std::fabs(a.get<double>() - b.get<double>()) <= 1e-4;
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!NearlyEqual(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

// Answers for scripts the plug-in runs, which this host cannot evaluate: the
// first rule whose text occurs in the script decides; without one, scripts
// succeed with true.
struct ScriptRule {
    std::wstring contains;
    bool fails = false;
    Json result;
};
std::vector<ScriptRule>& ScriptRules() {
    static std::vector<ScriptRule> rules;
    return rules;
}

void AddScriptAnswer(const Json& command) {
    ScriptRule rule;
    rule.contains = Wide(command.value("contains", std::string()));
    rule.fails = command.value("fails", false);
    rule.result = command.value("result", Json(true));
    ScriptRules().push_back(std::move(rule));
    SetMAXScriptResponder([](const std::wstring& script, FPValue& value) {
        for (const ScriptRule& r : ScriptRules()) {
            if (script.find(r.contains) == std::wstring::npos)
                continue;
            if (r.fails)
                return false;
            if (r.result.is_boolean())
                value.LoadBool(r.result.get<bool>());
            else if (r.result.is_number_integer())
                value.LoadInt(r.result.get<int>());
            else if (r.result.is_number())
                value.LoadFloat(r.result.get<float>());
            else if (r.result.is_string())
                value.LoadOwnedString(Wide(r.result.get<std::string>()));
            else
                value.Init();
            return true;
        }
        value.LoadBool(true);
        return true;
    });
}

}  // namespace

std::string ExpandPath(const std::string& path, const CommandContext& context) {
    std::string out = path;
    const std::string key = "{temp}";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key)) {
        std::string folder = context.tempFolder;
        if (!folder.empty() && folder.back() == '/')
            folder.pop_back();
        out.replace(at, key.size(), folder);
    }
    return out;
}

bool CallFunction(const std::string& interfaceName, const std::string& functionName,
                  const Json& args, Json& result, std::string& error) {
    FPInterfaceDesc* desc = FindCoreInterfaceByName(Wide(interfaceName));
    if (desc == nullptr) {
        error = "no interface " + interfaceName;
        return false;
    }
    const FPFunctionDef* function = desc->FindFunction(Wide(functionName));
    if (function == nullptr) {
        error = "no function " + interfaceName + "." + functionName;
        return false;
    }
    Json list = args.is_null() ? Json::array() : args;
    if (!list.is_array() || list.size() != function->params.size()) {
        error = functionName + " takes " + std::to_string(function->params.size()) + " arguments";
        return false;
    }
    FPParams params;
    for (size_t i = 0; i < list.size(); ++i) {
        FPValue value;
        if (!ToFPValue(function->params[i], list[i], value, error))
            return false;
        params.params.Append(value);
    }
    FPValue value;
    int status = desc->Invoke(function->ID, GetCOREInterface()->GetTime(), value, &params);
    if (status != FPS_OK) {
        error = interfaceName + "." + functionName + " failed";
        return false;
    }
    result = FromFPValue(value);
    return true;
}

static bool RunCommandUnchecked(const Json& command, CommandContext& context, std::string& error);

bool RunCommand(const Json& command, CommandContext& context, std::string& error) {
    return CatchJsonErrors(error, [&] { return RunCommandUnchecked(command, context, error); });
}

static bool RunCommandUnchecked(const Json& command, CommandContext& context, std::string& error) {
    Interface* ip = GetCOREInterface();
    std::ostream& out = *context.out;
    std::string name = command.value("command", std::string());
    // A command runs with Esc released unless it says otherwise.
    if (name != "escape")
        win32host::SetEscapeDown(false);

    if (name == "render")
        return RunRenderCommand(command, context, error);
    if (name == "setTime") {
        ip->SetTime(ReadTime(command));
        return true;
    }
    if (name == "set") {
        INode* node = NodeByName(command.value("node", Json()), error);
        if (node == nullptr)
            return false;
        theHold.Begin();
        bool ok = SetParameter(node, command.value("param", std::string()),
                               command.value("value", Json()), error);
        theHold.Accept(L"Set parameter");
        return ok;
    }
    if (name == "call") {
        Json result;
        if (!CallFunction(command.value("interface", std::string()),
                          command.value("function", std::string()),
                          command.value("args", Json::array()), result, error))
            return false;
        out << command.value("function", std::string()) << " -> " << result.dump() << std::endl;
        if (command.contains("expect") && !NearlyEqual(command["expect"], result)) {
            error = "expected " + command["expect"].dump() + ", got " + result.dump();
            return false;
        }
        return true;
    }
    if (name == "waitUntil") {
        const Json& call = command.value("call", Json::object());
        Json expected = command.value("equals", Json(true));
        std::string callError;
        bool matched = false;
        bool finished = win32host::PumpUntil(
            [&] {
                Json result;
                if (!CallFunction(call.value("interface", std::string()),
                                  call.value("function", std::string()),
                                  call.value("args", Json::array()), result, callError))
                    return true;
                matched = result == expected;
                return matched;
            },
            command.value("timeoutMs", 600000ull));
        if (!callError.empty()) {
            error = callError;
            return false;
        }
        if (!finished || !matched) {
            error = "timed out waiting for " + call.dump();
            return false;
        }
        return true;
    }
    if (name == "pump") {
        ULONGLONG ms = command.value("milliseconds", 0ull);
        ULONGLONG start = win32host::ClockMilliseconds();
        win32host::PumpUntil([&] { return win32host::ClockMilliseconds() - start >= ms; }, ms + 1);
        win32host::PumpMessages();
        return true;
    }
    if (name == "save") {
        return SaveSceneFile(ExpandPath(command.value("path", std::string()), context), error);
    }
    if (name == "load") {
        return LoadSceneFile(ExpandPath(command.value("path", std::string()), context), error);
    }
    if (name == "reset") {
        ip->ResetScene();
        return true;
    }
    if (name == "undo" || name == "redo") {
        bool done = name == "undo" ? theHold.Undo() : theHold.Redo();
        if (!done)
            error = "nothing to " + name;
        return done;
    }
    if (name == "messageBoxAnswer") {
        win32host::PushMessageBoxAnswer(AnswerOf(command.value("answer", Json("ok"))));
        return true;
    }
    if (name == "fileDialogAnswer") {
        win32host::PushFileDialogAnswer(
            Wide(ExpandPath(command.value("path", std::string()), context)));
        return true;
    }
    if (name == "pickAnswer") {
        INode* node = NodeByName(command.value("node", Json()), error);
        if (node == nullptr)
            return false;
        ip->PushPickAnswer(node);
        return true;
    }
    if (name == "pick") {
        INode* node = NodeByName(command.value("node", Json()), error);
        if (node == nullptr)
            return false;
        ip->PushPickAnswer(node);
        if (!ip->RunPick()) {
            error = "no pick mode took " + command.value("node", std::string());
            return false;
        }
        return true;
    }
    if (name == "scriptAnswer") {
        AddScriptAnswer(command);
        return true;
    }
    if (name == "escape") {
        win32host::SetEscapeDown(command.value("down", true));
        return true;
    }
    if (name == "select") {
        INode* node = NodeByName(command.value("node", Json()), error);
        if (node == nullptr)
            return false;
        ip->SelectNode(node, command.value("add", false) ? 0 : 1);
        return true;
    }
    if (name == "redraw") {
        ip->RedrawViews(ip->GetTime());
        return true;
    }
    if (name == "report") {
        out << WriteScene().dump(2) << std::endl;
        return true;
    }
    if (name == "expect") {
        INode* node = NodeByName(command.value("node", Json()), error);
        if (node == nullptr)
            return false;
        Json actual = GetParameter(node, command.value("param", std::string()), ReadTime(command));
        const Json& expected = command.value("value", Json());
        if (!NearlyEqual(actual, expected)) {
            error = command.value("node", std::string()) + "." +
                    command.value("param", std::string()) + " is " + actual.dump() + ", expected " +
                    expected.dump();
            return false;
        }
        out << "ok: " << command.value("node", std::string()) << "."
            << command.value("param", std::string()) << " = " << actual.dump() << std::endl;
        return true;
    }
    if (name == "print") {
        out << command.value("text", std::string()) << std::endl;
        return true;
    }
    error = "unknown command '" + name + "'";
    return false;
}

}  // namespace host
