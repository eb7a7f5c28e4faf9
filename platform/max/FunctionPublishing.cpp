/*
 * Holds typed values, function descriptors and a registry through which core interfaces are found
 * by id or name. A descriptor flagged as core enters the registry when constructed and leaves it
 * when destroyed; its functions are appended afterwards. Calls go through Invoke to a virtual
 * dispatch that derived interfaces override. Script text takes a separate path: it is recorded,
 * logged and passed to a replaceable responder, whose answer becomes the result.
 */
#include "platform/max/FunctionPublishing.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/max/Interface.h"

namespace {
// Allocated on first use and never freed, so descriptors with static lifetime can register in any
// initialization order and still deregister at exit.
std::vector<FPInterfaceDesc*>& Registry() {
    static std::vector<FPInterfaceDesc*>* registry = new std::vector<FPInterfaceDesc*>();
    return *registry;
}
struct ScriptState {
    MAXScriptResponder responder;
    std::vector<std::wstring> executed;
};
ScriptState& Scripts() {
    static ScriptState* state = new ScriptState();
    return *state;
}
}  // namespace

FPValue& FPValue::operator=(const FPValue& o) {
    if (this == &o)
        return *this;
    type = o.type, i = o.i, f = o.f, b = o.b, n = o.n, r = o.r;
    ownsText_ = o.ownsText_;
    owned_ = o.owned_;
    // An owned text must be read from this object's own copy, since the source's buffer may go
    // away first. A borrowed pointer is copied as it is, and its text stays the caller's to keep
    // alive.
    s = ownsText_ ? owned_.c_str() : o.s;
    return *this;
}

void FPValue::LoadOwnedString(const std::wstring& v) {
    // Init resets every field, so no number or pointer from an earlier value remains beside the
    // new text.
    Init();
    type = TYPE_STRING;
    owned_ = v;
    ownsText_ = true;
    s = owned_.c_str();
}

Interface_ID FPInterface::GetID() {
    return GetDesc() ? GetDesc()->id : Interface_ID();
}

int FPInterface::Invoke(FunctionID id, TimeValue t, FPValue& result, FPParams* params) {
    return _dispatch_fn(id, t, result, params);
}

// Fallback for interfaces without a dispatch of their own: each id is answered as unknown and the
// result is left untouched.
int FPInterface::_dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) {
    return FPS_NO_SUCH_FUNCTION;
}

FPInterfaceDesc::FPInterfaceDesc(Interface_ID interfaceId, const MCHAR* internalName, StringResID,
                                 ClassDesc* classDesc, ULONG descFlags)
    : id(interfaceId),
      internal_name(internalName ? internalName : L""),
      flags(descFlags),
      cd(classDesc) {
    if (flags & FP_CORE)
        Registry().push_back(this);
}

FPInterfaceDesc::~FPInterfaceDesc() {
    // Removes nothing for a descriptor that was not registered as core.
    std::erase(Registry(), this);
}

// Returns the descriptor so that calls can be chained. Appending may reallocate the table, which
// invalidates pointers obtained earlier from FindFunction.
FPInterfaceDesc& FPInterfaceDesc::AppendFunction(FunctionID fid, const MCHAR* internalName,
                                                 StringResID, ParamType2 resultType,
                                                 ULONG functionFlags,
                                                 std::vector<FPParamDef> params,
                                                 const MCHAR* description) {
    FPFunctionDef def;
    def.ID = fid;
    def.internal_name = internalName ? internalName : L"";
    def.result_type = resultType;
    def.flags = functionFlags;
    def.params = std::move(params);
    def.description = description ? description : L"";
    functions.push_back(std::move(def));
    return *this;
}

const FPFunctionDef* FPInterfaceDesc::FindFunction(const std::wstring& name) const {
    for (const FPFunctionDef& f : functions)
        if (f.internal_name == name)
            return &f;
    return nullptr;
}

const FPFunctionDef* FPInterfaceDesc::FindFunction(FunctionID fid) const {
    for (const FPFunctionDef& f : functions)
        if (f.ID == fid)
            return &f;
    return nullptr;
}

// If ids repeat, the descriptor registered first wins.
FPInterface* GetCOREInterface(Interface_ID id) {
    for (FPInterfaceDesc* desc : Registry())
        if (desc->id == id)
            return desc;
    return nullptr;
}

FPInterfaceDesc* FindCoreInterfaceByName(const std::wstring& internalName) {
    for (FPInterfaceDesc* desc : Registry())
        if (desc->internal_name == internalName)
            return desc;
    return nullptr;
}

// Returns a copy of the list, so later registrations don't disturb a caller's loop; the
// descriptors themselves are still shared.
std::vector<FPInterfaceDesc*> CoreInterfaces() {
    return Registry();
}

BOOL ExecuteMAXScriptScript(const MCHAR* script, MAXScript::ScriptSource, BOOL quietErrors,
                            FPValue* result, BOOL logQuietErrors) {
    std::wstring text = script ? script : L"";
    // Recorded before the responder runs, so failed scripts are listed too.
    Scripts().executed.push_back(text);
    // A session may have no log: the script still runs, unlogged.
    LogSys* log = GetCOREInterface()->Log();
    if (log != nullptr)
        log->LogEntry(SYSLOG_DEBUG, FALSE, L"MAXScript", L"%s", text.c_str());
    FPValue value;
    // The default answer, which a responder may overwrite or leave in place.
    value.LoadBool(true);
    bool ok = true;
    if (Scripts().responder)
        ok = Scripts().responder(text, value);
    if (!ok && quietErrors && logQuietErrors && log != nullptr)
        log->LogEntry(SYSLOG_ERROR, FALSE, L"MAXScript", L"MAXScript error (quiet)");
    // On failure the caller gets an empty value of type void, even if the responder had filled one
    // in.
    if (result != nullptr)
        *result = ok ? value : FPValue();
    return ok ? TRUE : FALSE;
}

void SetMAXScriptResponder(MAXScriptResponder responder) {
    Scripts().responder = std::move(responder);
}

// Hands over the recorded scripts in execution order and empties the record, so each script is
// returned once.
std::vector<std::wstring> TakeExecutedScripts() {
    return std::exchange(Scripts().executed, {});
}
