#pragma once
// Function publishing: interfaces with a descriptor (id, internal name,
// function table) whose functions are called by id with typed values; core
// interfaces register themselves by id so scripts (here: the host) find them.
// Also the stand-in for running MAXScript text, which this host cannot run:
// it logs the text and answers with what a responder chooses.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/max/ParamTypes.h"
#include "platform/max/Tab.h"

class INode;
class ClassDesc;

constexpr ULONG FP_CORE = 0x0004;
constexpr int FPS_OK = 1;
constexpr int FPS_NO_SUCH_FUNCTION = -1;
constexpr int FPS_FAIL = 0;

class FPValue {
public:
    ParamType2 type = TYPE_VOID;
    int i = 0;
    float f = 0.f;
    bool b = false;
    INode* n = nullptr;
    ReferenceTarget* r = nullptr;
    const MCHAR* s = nullptr;

    FPValue() = default;
    FPValue(const FPValue& o) { *this = o; }
    FPValue& operator=(const FPValue& o);
    void Init() { *this = FPValue(); }
    void LoadBool(bool v) { Init(), type = TYPE_BOOL, i = v, b = v; }
    void LoadInt(int v) { Init(), type = TYPE_INT, i = v; }
    void LoadFloat(float v) { Init(), type = TYPE_FLOAT, f = v; }
    void LoadNode(INode* v) { Init(), type = TYPE_INODE, n = v; }
    // Points at a text the caller keeps alive.
    void LoadString(const MCHAR* v) { Init(), type = TYPE_STRING, s = v; }
    // Keeps its own copy of the text.
    void LoadOwnedString(const std::wstring& v);

private:
    std::wstring owned_;
    bool ownsText_ = false;
};

class FPParams {
public:
    FPParams() = default;
    Tab<FPValue> params;
    int Count() const { return params.Count(); }
};

// Descriptions say what an argument is and what a function does and answers,
// for the reference of the published functions that a host prints.
struct FPParamDef {
    FPParamDef() = default;
    FPParamDef(std::wstring name, ParamType2 paramType, std::wstring what = {})
        : internal_name(std::move(name)), type(paramType), description(std::move(what)) {}
    std::wstring internal_name;
    ParamType2 type = TYPE_VOID;
    std::wstring description;
};

struct FPFunctionDef {
    FunctionID ID = -1;
    std::wstring internal_name;
    ParamType2 result_type = TYPE_VOID;
    ULONG flags = 0;
    std::vector<FPParamDef> params;
    std::wstring description;
};

class FPInterfaceDesc;
class BaseInterface {
public:
    virtual ~BaseInterface() = default;
};

class FPInterface : public BaseInterface {
public:
    virtual FPInterfaceDesc* GetDesc() = 0;
    virtual Interface_ID GetID();
    // Calls the function through the interface's dispatch.
    int Invoke(FunctionID id, TimeValue t, FPValue& result, FPParams* params = nullptr);

protected:
    virtual int _dispatch_fn(FunctionID id, TimeValue t, FPValue& result, FPParams* params);
};

class FPInterfaceDesc : public FPInterface {
public:
    // Core interfaces (flag FP_CORE) are registered by id until destroyed.
    FPInterfaceDesc(Interface_ID id, const MCHAR* internalName, StringResID description,
                    ClassDesc* cd, ULONG flags);
    ~FPInterfaceDesc() override;
    FPInterfaceDesc(const FPInterfaceDesc&) = delete;
    FPInterfaceDesc& operator=(const FPInterfaceDesc&) = delete;

    FPInterfaceDesc& AppendFunction(FunctionID id, const MCHAR* internalName, StringResID,
                                    ParamType2 resultType, ULONG flags,
                                    std::vector<FPParamDef> params,
                                    const MCHAR* description = nullptr);
    FPInterfaceDesc* GetDesc() override { return this; }
    Interface_ID GetID() override { return id; }
    const FPFunctionDef* FindFunction(const std::wstring& name) const;
    const FPFunctionDef* FindFunction(FunctionID fid) const;

    Interface_ID id;
    std::wstring internal_name;
    ULONG flags;
    ClassDesc* cd;
    std::vector<FPFunctionDef> functions;
};

class FPStaticInterface : public FPInterfaceDesc {
public:
    using FPInterfaceDesc::FPInterfaceDesc;
};

// The registered core interface with this id or internal name, or null.
FPInterface* GetCOREInterface(Interface_ID id);
FPInterfaceDesc* FindCoreInterfaceByName(const std::wstring& internalName);
std::vector<FPInterfaceDesc*> CoreInterfaces();

namespace MAXScript {
enum class ScriptSource : int { NotSpecified = 0, Embedded = 1, NonEmbedded = 2, Dynamic = 3 };
}

// Logs the script text and answers through the responder: TRUE with a result
// value, or FALSE as for a script error. Without a responder every script
// succeeds with the boolean true.
BOOL ExecuteMAXScriptScript(const MCHAR* script, MAXScript::ScriptSource source,
                            BOOL quietErrors = FALSE, FPValue* result = nullptr,
                            BOOL logQuietErrors = TRUE);
using MAXScriptResponder = std::function<bool(const std::wstring& script, FPValue& result)>;
void SetMAXScriptResponder(MAXScriptResponder responder);
std::vector<std::wstring> TakeExecutedScripts();
