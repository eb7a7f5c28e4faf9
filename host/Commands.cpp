/*
 * Runs the host's commands, each given as a JSON object. A table gives every command its name, the
 * shape of its keys and its handler; CheckCommand tests a command against its row, and RunCommand
 * repeats that check, runs the handler and then asks whether a wake run failed. Handlers that call
 * the plug-in go through CallFunction, which finds the published function, converts the arguments
 * and invokes it. The scene, the undo hold and the script rules belong to the whole process, so a
 * command acts on what earlier ones left. A failure is a false return with its reason in `error`.
 */
#include "host/Commands.h"

#include <cmath>
#include <string_view>
#include <vector>

#include "host/MapChannelCommand.h"
#include "host/NameSuggestion.h"
#include "host/ParameterValue.h"
#include "host/PluginLogEcho.h"
#include "host/RenderCommand.h"
#include "host/ScriptStandIn.h"
#include "host/SimulateCommand.h"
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

// Null always comes with a reason in `error`, whether the JSON value was no text or the scene has
// no such node, so callers just pass the failure on.
INode* NodeByName(const Json& j, std::string& error) {
    if (!j.is_string()) {
        error = "a node is named by a text";
        return nullptr;
    }
    INode* node = GetCOREInterface()->GetINodeByName(Wide(j.get<std::string>()).c_str());
    if (node == nullptr)
        error = "no node named " + Quote(j.get_ref<const std::string&>());
    return node;
}

// A message box answer by name or number; 0 when it is neither.
int AnswerOf(const Json& j) {
    int number = 0;
    // A number is taken as the button code itself, so 1 answers like "ok" (IDOK). A number that
    // ToInt refuses becomes 0, which the caller reads as no answer.
    if (j.is_number())
        return ToInt(j, number) ? number : 0;
    if (!j.is_string())
        return 0;
    // The names match exactly and in lower case: "OK" gives 0.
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

// The one conversion of an argument: of the parameter's type, texts no
// longer than a path.
bool ToFPValue(const FPParamDef& def, const Json& j, FPValue& v, std::string& error) {
    // A case that accepts the value loads it and returns true. A break means the value has the
    // wrong kind and leads to the shared message after the switch. The node case can also return
    // false directly, because NodeByName has then already written a more exact reason.
    switch (def.type) {
        case TYPE_INODE: {
            // Null is a legal argument here and passes no node, which is not the same as a name
            // the scene lacks: that one fails.
            if (j.is_null()) {
                v.LoadNode(nullptr);
                return true;
            }
            if (!j.is_string())
                break;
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
            // The kind is tested first because get_ref throws on a value that is not a text.
            if (!j.is_string() || TextLength(j.get_ref<const std::string&>()) > kLongestPath)
                break;
            v.LoadOwnedString(Wide(j.get<std::string>()));
            return true;
        case TYPE_BOOL:
        case TYPE_bool:
            if (!j.is_boolean())
                break;
            v.LoadBool(j.get<bool>());
            return true;
        case TYPE_INT: {
            int number = 0;
            if (!ToInt(j, number))
                break;
            v.LoadInt(number);
            return true;
        }
        case TYPE_FLOAT:
        case TYPE_WORLD: {
            float number = 0.f;
            if (!ToFloat(j, number))
                break;
            v.LoadFloat(number);
            return true;
        }
        default:
            break;
    }
    // The message puts no "a" before the kind of a yes/no argument, and adds the length limit for
    // text arguments only.
    const bool yesNo = def.type == TYPE_BOOL || def.type == TYPE_bool;
    error =
        "argument " + Narrow(def.internal_name) + " takes " + (yesNo ? "" : "a ") +
        ArgumentKindText(def.type) +
        (def.type == TYPE_STRING || def.type == TYPE_FILENAME ? " of " + TextLimitText(kLongestPath)
                                                              : "") +
        ", not " + Show(j);
    return false;
}

// A text argument that names a file or a folder.
bool IsPathParameter(const FPParamDef& def) {
    // A parameter named exactly "path" counts whatever its declared type. CallFunction sends these
    // texts through ResolvePath with both folders, while other texts only have the temporary
    // folder expanded.
    return def.type == TYPE_FILENAME || def.internal_name == L"path";
}

// A null text, a null node and a type without a case all become JSON null, so an `expect` of null
// matches each of them.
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
    // The tolerance is absolute. A 0.1 that went through a float comes back as about 0.1000000015
    // and passes; 1 against 1.001 does not. A whole number and a real one compare too, so 1 equals
    // 1.0.
    if (a.is_number() && b.is_number())
        return std::fabs(a.get<double>() - b.get<double>()) <= 1e-4;
    // Lists must have the same length and match item by item, at any depth. Objects go to the
    // exact comparison at the end, so numbers inside them get no tolerance.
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
    // When set, a matching script fails and `result` is not read.
    bool fails = false;
    Json result;
};
// The rules stay for the life of the process, in the order they were added. Order decides: with a
// rule for "save" before one for "saveAs", a script containing "saveAs" gets the answer of the
// first.
std::vector<ScriptRule>& ScriptRules() {
    static std::vector<ScriptRule> rules;
    return rules;
}

void AddScriptAnswer(const Json& command) {
    ScriptRule rule;
    rule.contains = Wide(command.value("contains", std::string()));
    rule.fails = command.value("fails", false);
    // Without a `result` key the answer is true. An explicit null stays null and reaches the Init
    // branch below.
    rule.result = command.value("result", Json(true));
    ScriptRules().push_back(std::move(rule));
    // The responder captures nothing and reads the shared list whenever a script runs, so
    // installing it again with each rule does no more than the first time, and later rules are
    // seen as well.
    SetMAXScriptResponder([](const std::wstring& script, FPValue& value) {
        for (const ScriptRule& r : ScriptRules()) {
            if (script.find(r.contains) == std::wstring::npos)
                continue;
            if (r.fails)
                return false;
            // Whole numbers are tried before reals, so 2 is loaded as an int and 2.5 as a float.
            // ScriptAnswer has refused the kinds that have no branch here, which leaves only null
            // for Init.
            if (r.result.is_boolean())
                value.LoadBool(r.result.get<bool>());
            else if (int number = 0; r.result.is_number_integer() && ToInt(r.result, number))
                value.LoadInt(number);
            else if (float real = 0.f; r.result.is_number() && ToFloat(r.result, real))
                value.LoadFloat(real);
            else if (r.result.is_string())
                value.LoadOwnedString(Wide(r.result.get<std::string>()));
            else
                value.Init();
            return true;
        }
        return AnswerScript(script, value);
    });
}

}  // namespace

std::string ExpandPath(const std::string& path, const CommandContext& context) {
    return ExpandTemporaryFolder(path, context.tempFolder);
}

ScenePaths PathsOf(const CommandContext& context) {
    return {context.tempFolder, context.sceneFolder};
}

// Looks up the interface first and the function inside it second; each step that fails returns
// null with a hint drawn from the known names. `found` is written only on success, and a caller
// that needs just the function can leave it null.
const FPFunctionDef* FindPublishedFunction(const std::string& interfaceName,
                                           const std::string& functionName, std::string& error,
                                           FPInterfaceDesc** found) {
    FPInterfaceDesc* desc = FindCoreInterfaceByName(Wide(interfaceName));
    if (desc == nullptr) {
        std::vector<std::string> interfaces;
        for (const FPInterfaceDesc* known : CoreInterfaces())
            interfaces.push_back(Narrow(known->internal_name));
        error = "no interface " + Quote(interfaceName) + DidYouMean(interfaceName, interfaces) +
                " (ondrix_host --describe lists the interfaces)";
        return nullptr;
    }
    const FPFunctionDef* function = desc->FindFunction(Wide(functionName));
    if (function == nullptr) {
        // The hint comes from this interface's functions alone, so a function that belongs to
        // another interface is not suggested.
        std::vector<std::string> functions;
        for (const FPFunctionDef& known : desc->functions)
            functions.push_back(Narrow(known.internal_name));
        error = "no function " + Quote(interfaceName + "." + functionName) +
                DidYouMean(functionName, functions) + " (ondrix_host --describe " +
                Narrow(desc->internal_name) + " lists its functions)";
        return nullptr;
    }
    if (found != nullptr)
        *found = desc;
    return function;
}

// Compares the number of arguments only; their kinds are tested by ToFPValue when the call runs.
// That lets CheckCommandList use it before the run starts, when a node named by an argument may
// not exist yet.
bool CheckArgumentCount(const FPFunctionDef& function, const std::string& functionName,
                        const Json& args, std::string& error) {
    // Null stands for no arguments. Any other value that is not a list is refused below, even for
    // a function without parameters.
    const Json list = args.is_null() ? Json::array() : args;
    if (list.is_array() && list.size() == function.params.size())
        return true;
    error = functionName + " takes " + std::to_string(function.params.size()) +
            (function.params.size() == 1 ? " argument" : " arguments");
    // For a function f with the parameters a and b the text so far becomes "f takes 2 arguments
    // (a, b)". Without parameters the loop adds nothing, not even brackets.
    for (size_t i = 0; i < function.params.size(); ++i)
        error += (i == 0 ? " (" : ", ") + Narrow(function.params[i].internal_name) +
                 (i + 1 == function.params.size() ? ")" : "");
    error += ", not " + Show(list);
    return false;
}

// With `paths` null, texts go to the conversion as they stand. `result` is written only when the
// call succeeds.
bool CallFunction(const std::string& interfaceName, const std::string& functionName,
                  const Json& args, Json& result, std::string& error, const ScenePaths* paths) {
    FPInterfaceDesc* desc = nullptr;
    const FPFunctionDef* function =
        FindPublishedFunction(interfaceName, functionName, error, &desc);
    if (function == nullptr || !CheckArgumentCount(*function, functionName, args, error))
        return false;
    const Json list = args.is_null() ? Json::array() : args;
    FPParams params;
    for (size_t i = 0; i < list.size(); ++i) {
        FPValue value;
        // A copy, because the expansion below replaces the text. It happens before ToFPValue, so
        // the length limit there applies to the expanded path and not to what the command wrote.
        Json arg = list[i];
        if (paths != nullptr && arg.is_string())
            arg = IsPathParameter(function->params[i])
                      ? ResolvePath(arg.get<std::string>(), *paths)
                      : ExpandTemporaryFolder(arg.get<std::string>(), paths->temporaryFolder);
        // Conversion stops at the first bad argument, before Invoke, so the plug-in never sees a
        // partly converted call.
        if (!ToFPValue(function->params[i], arg, value, error))
            return false;
        params.params.Append(value);
    }
    FPValue value;
    int status = desc->Invoke(function->ID, GetCOREInterface()->GetTime(), value, &params);
    // Only the status decides here. A function that ran and answered false is a success, and its
    // false reaches the caller in `result`.
    if (status != FPS_OK) {
        error = interfaceName + "." + functionName + " failed";
        return false;
    }
    result = FromFPValue(value);
    return true;
}

namespace {

// ---- The commands: each is declared with the keys it takes, which RunCommand
// checks before the command runs, so a handler reads only keys of the kind
// and range its declaration gives.

using Handler = bool (*)(const Json& command, CommandContext& context, std::string& error);

// One row of the command table. CheckCommand reads `shape` and RunCommand reads `run`. The shape
// leaves out the "command" key itself, which CheckCommand adds.
struct CommandDeclaration {
    // Views a literal in the table, so the text outlives every use of it.
    std::string_view name;
    Shape shape;
    Handler run;
};

// Gives no `longest`, so the default limit of Field applies; LongTextField is for texts that may
// be as long as a path.
Field TextField(std::string_view name, bool required = false) {
    return {.name = name, .kind = Kind::Text, .required = required};
}
// A path, or a text that is no name: as long as a path may be.
Field LongTextField(std::string_view name, bool required = false) {
    return {.name = name, .kind = Kind::Text, .required = required, .longest = kLongestPath};
}
// The shape is static because the waitUntil row keeps a pointer to it, which must stay valid as
// long as the table.
const Shape& CallShape() {
    static const Shape shape{{
        TextField("interface", true),
        TextField("function", true),
        {.name = "args", .kind = Kind::List},
    }};
    return shape;
}

// A missing key reads as an empty text, which optional keys such as the `text` of print rely on. A
// value of another kind would throw, but the shape check before the handler rules that out.
std::string Text(const Json& command, const char* key) {
    return command.value(key, std::string());
}

bool SetTime(const Json& command, CommandContext&, std::string& error) {
    TimeValue t = 0;
    if (!ReadTicks(command, t, error))
        return false;
    GetCOREInterface()->SetTime(t);
    return true;
}

bool Set(const Json& command, CommandContext& context, std::string& error) {
    INode* node = NodeByName(command["node"], error);
    if (node == nullptr)
        return false;
    // Makes the change one undo step. Accept follows even when SetParameter fails, since an early
    // return between the two would leave the hold open for the commands that come after.
    theHold.Begin();
    bool ok = SetParameter(node, Text(command, "param"), command["value"], error, PathsOf(context));
    theHold.Accept(L"Set parameter");
    if (!ok)
        error = "node " + Quote(Text(command, "node")) + ": " + error;
    return ok;
}

bool Call(const Json& command, CommandContext& context, std::string& error) {
    const ScenePaths paths = PathsOf(context);
    Json result;
    // Taken before the call, so that the echo below starts with the first entry the call itself
    // adds to the log.
    const size_t firstEntry = LogEnd();
    if (!CallFunction(Text(command, "interface"), Text(command, "function"),
                      command.value("args", Json::array()), result, error, &paths))
        return false;
    // The plug-in's answer in full: its reports are what a script reads,
    // and a false answer's reason is a warning in the log.
    EchoPluginLog(context, firstEntry, true);
    *context.out << Text(command, "function") << " -> "
                 << result.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    // Tested after the answer is printed, so a mismatch still shows the full result. The presence
    // of the key counts, not its value: an `expect` of null is a real expectation.
    if (command.contains("expect") && !NearlyEqual(command["expect"], result)) {
        error = "expected " + Show(command["expect"]) + ", got " + Show(result);
        return false;
    }
    return true;
}

bool WaitUntil(const Json& command, CommandContext& context, std::string& error) {
    const Json& call = command["call"];
    const ScenePaths paths = PathsOf(context);
    // Without `equals`, the wait is for an answer of true.
    Json expected = command.value("equals", Json(true));
    std::string callError;
    bool matched = false;
    // The condition also returns true when the call fails, which ends the wait at once instead of
    // repeating the failure until the timeout. `callError` then tells this end from a match.
    // Without `timeoutMs` the limit is 600000 ms, ten minutes.
    bool finished = win32host::PumpUntil(
        [&] {
            Json result;
            if (!CallFunction(Text(call, "interface"), Text(call, "function"),
                              call.value("args", Json::array()), result, callError, &paths))
                return true;
            // This comparison is exact, unlike the one in Call: a float answer of 0.1 arrives as
            // about 0.1000000015 and does not equal an `equals` of 0.1.
            matched = result == expected;
            return matched;
        },
        command.value("timeoutMs", 600000ull));
    if (!callError.empty()) {
        error = callError;
        return false;
    }
    if (!finished || !matched) {
        error = "timed out waiting for " + Show(call);
        return false;
    }
    return true;
}

bool Pump(const Json& command, CommandContext&, std::string&) {
    ULONGLONG ms = command.value("milliseconds", 0ull);
    ULONGLONG start = win32host::ClockMilliseconds();
    // The condition ends the wait, and the limit is one millisecond longer so that it does not cut
    // in first: for 500 the condition holds from 500 on and the limit is 501. With 0 the condition
    // holds at once.
    win32host::PumpUntil([&] { return win32host::ClockMilliseconds() - start >= ms; }, ms + 1);
    // Handles messages still waiting, which matters most for a pump of 0 milliseconds.
    win32host::PumpMessages();
    return true;
}

bool Save(const Json& command, CommandContext& context, std::string& error) {
    return SaveSceneFile(ResolvePath(Text(command, "path"), PathsOf(context)), error);
}

bool Load(const Json& command, CommandContext& context, std::string& error) {
    return LoadSceneFile(ResolvePath(Text(command, "path"), PathsOf(context)), error,
                         context.tempFolder);
}

bool Reset(const Json&, CommandContext&, std::string&) {
    GetCOREInterface()->ResetScene();
    return true;
}

bool Undo(const Json&, CommandContext&, std::string& error) {
    if (!theHold.Undo()) {
        error = "nothing to undo";
        return false;
    }
    return true;
}

bool Redo(const Json&, CommandContext&, std::string& error) {
    if (!theHold.Redo()) {
        error = "nothing to redo";
        return false;
    }
    return true;
}

bool MessageBoxAnswer(const Json& command, CommandContext&, std::string& error) {
    const Json& answer = command.value("answer", Json("ok"));
    // Button codes start at 1, so 0 is free to mean that the answer was not understood.
    int code = AnswerOf(answer);
    if (code == 0) {
        error = "no message box answer " + Show(answer);
        return false;
    }
    win32host::PushMessageBoxAnswer(code);
    return true;
}

bool FileDialogAnswer(const Json& command, CommandContext& context, std::string&) {
    win32host::PushFileDialogAnswer(Wide(ResolvePath(Text(command, "path"), PathsOf(context))));
    return true;
}

// Only leaves the node as an answer and runs no pick itself; Pick does both in one command.
bool PickAnswer(const Json& command, CommandContext&, std::string& error) {
    INode* node = NodeByName(command["node"], error);
    if (node == nullptr)
        return false;
    GetCOREInterface()->PushPickAnswer(node);
    return true;
}

bool Pick(const Json& command, CommandContext&, std::string& error) {
    Interface* ip = GetCOREInterface();
    INode* node = NodeByName(command["node"], error);
    if (node == nullptr)
        return false;
    // RunPick takes no argument, so the node has to be pushed before it runs.
    ip->PushPickAnswer(node);
    if (!ip->RunPick()) {
        error = "no pick mode took " + Quote(Text(command, "node"));
        return false;
    }
    return true;
}

// A script's result is what a script can return: true or false, a number an
// int or a float holds, a text, or nothing (null).
bool ScriptAnswer(const Json& command, CommandContext&, std::string& error) {
    if (command.contains("result")) {
        const Json& result = command["result"];
        float real = 0.f;
        int whole = 0;
        // The row declares `result` as Kind::Any, so lists and objects pass the shape check and
        // are refused here, before a rule is stored. A whole number must pass ToInt; it gets no
        // second try as a float.
        bool fits = result.is_null() || result.is_boolean() || result.is_string() ||
                    (result.is_number_integer() && ToInt(result, whole)) ||
                    (result.is_number_float() && ToFloat(result, real));
        if (!fits) {
            error =
                "command 'scriptAnswer': 'result' must be true, false, a number a float "
                "holds, a text or null, not " +
                Show(result);
            return false;
        }
    }
    AddScriptAnswer(command);
    return true;
}

bool Escape(const Json& command, CommandContext&, std::string&) {
    // `down` defaults to true. The state lasts until the next command other than escape, before
    // which RunCommand releases the key.
    win32host::SetEscapeDown(command.value("down", true));
    return true;
}

bool Select(const Json& command, CommandContext&, std::string& error) {
    INode* node = NodeByName(command["node"], error);
    if (node == nullptr)
        return false;
    // The second argument says whether the old selection is cleared first: `add` passes 0 and
    // keeps it, the default passes 1.
    GetCOREInterface()->SelectNode(node, command.value("add", false) ? 0 : 1);
    return true;
}

bool Redraw(const Json&, CommandContext&, std::string&) {
    Interface* ip = GetCOREInterface();
    ip->RedrawViews(ip->GetTime());
    return true;
}

// The replace handler puts a substitute character where a text is not valid UTF-8; the default one
// would throw and lose the report.
bool Report(const Json&, CommandContext& context, std::string&) {
    *context.out << ReportScene().dump(2, ' ', false, Json::error_handler_t::replace) << std::endl;
    return true;
}

// A misspelt parameter fails, whatever value is expected (null included).
bool Expect(const Json& command, CommandContext& context, std::string& error) {
    INode* node = NodeByName(command["node"], error);
    if (node == nullptr)
        return false;
    std::string label = Text(command, "node") + "." + Text(command, "param");
    TimeValue t = 0;
    Json actual;
    // The order matters: ReadTicks sets the time `t` at which ReadParameter then reads.
    if (!ReadTicks(command, t, error) ||
        !ReadParameter(node, Text(command, "param"), t, actual, error))
        return false;
    const Json& expected = command["value"];
    if (!NearlyEqual(actual, expected)) {
        error = label + " is " + Show(actual) + ", expected " + Show(expected);
        return false;
    }
    *context.out << "ok: " << label << " = " << Show(actual) << std::endl;
    return true;
}

bool Print(const Json& command, CommandContext& context, std::string&) {
    *context.out << Text(command, "text") << std::endl;
    return true;
}

// One day, 86400000 ms. It bounds every wait a command can ask for and keeps the `ms + 1` in Pump
// far from overflowing.
constexpr double kLongestWaitMs = 24.0 * 3600 * 1000;

// Built once, at first use. The check, the dispatch and the list in the unknown command message
// all read this table, so a new command needs only a row and a handler. A key of Kind::Any may
// hold any JSON value, and its handler has to cope with that.
const std::vector<CommandDeclaration>& Commands() {
    static const std::vector<CommandDeclaration> commands = {
        {"setTime", {{FrameField(), TicksField()}}, SetTime},
        {"set",
         {{TextField("node", true),
           TextField("param", true),
           {.name = "value", .kind = Kind::Any, .required = true}}},
         Set},
        {"expect",
         {{TextField("node", true),
           TextField("param", true),
           {.name = "value", .kind = Kind::Any, .required = true},
           FrameField(),
           TicksField()}},
         Expect},
        {"call",
         {{TextField("interface", true),
           TextField("function", true),
           {.name = "args", .kind = Kind::List},
           {.name = "expect", .kind = Kind::Any}}},
         Call},
        {"waitUntil",
         {{{.name = "call", .kind = Kind::Object, .required = true, .members = &CallShape()},
           {.name = "equals", .kind = Kind::Any},
           {.name = "timeoutMs", .kind = Kind::Integer, .low = 0, .high = kLongestWaitMs}}},
         WaitUntil},
        {"pump",
         {{{.name = "milliseconds", .kind = Kind::Integer, .low = 0, .high = kLongestWaitMs}}},
         Pump},
        {"save", {{LongTextField("path", true)}}, Save},
        {"load", {{LongTextField("path", true)}}, Load},
        {"reset", {}, Reset},
        {"undo", {}, Undo},
        {"redo", {}, Redo},
        {"messageBoxAnswer", {{{.name = "answer", .kind = Kind::Any}}}, MessageBoxAnswer},
        {"fileDialogAnswer", {{LongTextField("path")}}, FileDialogAnswer},
        {"pick", {{TextField("node", true)}}, Pick},
        {"pickAnswer", {{TextField("node", true)}}, PickAnswer},
        {"scriptAnswer",
         {{LongTextField("contains", true),
           {.name = "result", .kind = Kind::Any},
           {.name = "fails", .kind = Kind::Boolean}}},
         ScriptAnswer},
        {"escape", {{{.name = "down", .kind = Kind::Boolean}}}, Escape},
        {"select", {{TextField("node", true), {.name = "add", .kind = Kind::Boolean}}}, Select},
        {"redraw", {}, Redraw},
        {"report", {}, Report},
        {"print", {{LongTextField("text")}}, Print},
        {"simulate",
         {{TextField("node", true),
           {.name = "timeoutMs", .kind = Kind::Integer, .low = 0, .high = kLongestWaitMs}}},
         RunSimulateCommand},
        {"render",
         {{{.name = "frame",
            .kind = Kind::Integer,
            .required = true,
            .low = -100000,
            .high = 100000},
           LongTextField("file", true),
           {.name = "width", .kind = Kind::Integer, .low = 1, .high = 8192},
           {.name = "height", .kind = Kind::Integer, .low = 1, .high = 8192},
           {.name = "view", .kind = Kind::Text, .choices = {"front", "top", "side"}},
           {.name = "motionBlur", .kind = Kind::Boolean}}},
         RunRenderCommand},
        {"mapChannel",
         {{TextField("node", true),
           {.name = "channel", .kind = Kind::Integer, .required = true, .low = 0, .high = 99},
           FrameField(),
           TicksField(),
           {.name = "expect", .kind = Kind::List, .items = Kind::Point}}},
         RunMapChannelCommand},
    };
    return commands;
}

}  // namespace

bool CheckCommand(const Json& command, std::string& error) {
    // Comes before the other tests, and its message leaves the command out, while the messages
    // below print it through Show.
    if (!WithinNesting(command)) {
        error = "the command nests deeper than " + std::to_string(kMaxNesting) + " levels";
        return false;
    }
    // The tests go from left to right for a reason: a key can be looked up with [] only in an
    // object that is known to contain it.
    if (!command.is_object() || !command.contains("command") || !command["command"].is_string()) {
        error = "a command is an object with a \"command\" text, not " + Show(command);
        // A misspelt "command" is answered as a misspelt key of a command is.
        const std::vector<std::string> commandKey = {"command"};
        if (command.is_object() && !command.contains("command"))
            for (const auto& [key, value] : command.items())
                if (!NearestName(key, commandKey).empty()) {
                    // Only the first key close enough is named, as "comand" would be in {"comand":
                    // "undo"}.
                    error += ": unknown key " + Quote(key) + DidYouMean(key, commandKey);
                    break;
                }
        return false;
    }
    const std::string& name = command["command"].get_ref<const std::string&>();
    for (const CommandDeclaration& declared : Commands()) {
        if (declared.name != name)
            continue;
        // A copy, since the row is shared: adding the field to the table itself would make it grow
        // with each check.
        Shape shape = declared.shape;
        shape.fields.push_back(TextField("command", true));
        return CheckObject(command, shape, "command '" + name + "'", error);
    }
    // The commands are not in the reference `--describe` prints: the
    // message names them.
    std::vector<std::string> names;
    std::string list;
    // Gathers the names twice, as a list for the suggestion and as one text such as "undo, redo"
    // for the message.
    for (const CommandDeclaration& declared : Commands()) {
        names.emplace_back(declared.name);
        list += (list.empty() ? "" : ", ") + std::string(declared.name);
    }
    error = "unknown command " + Quote(name) + DidYouMean(name, names) + " (the commands: " + list +
            ")";
    return false;
}

bool RunCommand(const Json& command, CommandContext& context, std::string& error) {
    // Checked here even if the whole list was checked before the run, so no handler is reached
    // with keys of the wrong kind.
    if (!CheckCommand(command, error))
        return false;
    const std::string& name = command["command"].get_ref<const std::string&>();
    // A command runs with Esc released unless it says otherwise.
    if (name != "escape")
        win32host::SetEscapeDown(false);
    for (const CommandDeclaration& declared : Commands()) {
        if (declared.name != name)
            continue;
        // Reading JSON can throw, hence the wrapper. A failed handler returns at once, before the
        // wake run is looked at, so its own reason stays in `error`.
        if (!CatchJsonErrors(error, [&] { return declared.run(command, context, error); }))
            return false;
        // A wake run that ended during the command without its frames fails
        // the command, as a simulation that cannot write its cache does.
        return !WakeRunFailed(context, error);
    }
    // Not reached after a passed check, because CheckCommand accepts only names from the same
    // table.
    return false;
}

}  // namespace host
