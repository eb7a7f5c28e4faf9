#include "host/CommandChecks.h"

#include <map>
#include <set>

#include "host/Commands.h"
#include "host/NameSuggestion.h"
#include "platform/max/Max.h"
#include "platform/win32/Text.h"

namespace host {

namespace {

// The parameters of a class's objects: those of the blocks its descriptor
// builds with every object.
struct ClassParameters {
    std::string className;
    std::vector<std::string> names;
};

// False for a class whose objects' parameters its descriptor does not give.
bool ParametersOf(ClassDesc* desc, ClassParameters& out) {
    auto* described = dynamic_cast<ClassDesc2*>(desc);
    if (described == nullptr)
        return false;
    out.className = win32host::WideToUtf8(desc->ClassName());
    for (int b = 0; b < described->NumParamBlockDescs(); ++b) {
        const ParamBlockDesc2* block = described->GetParamBlockDesc(b);
        if (block == nullptr || (block->flags & P_AUTO_CONSTRUCT) == 0)
            continue;
        for (int i = 0; i < block->Count(); ++i)
            out.names.push_back(win32host::WideToUtf8(block->ParamAt(i).int_name));
    }
    return true;
}

// The parameters of each node the scene file names once, by the node's
// name; a name two nodes share may mean either, and is left to the run.
std::map<std::string, ClassParameters> NodeParameters(const Json& nodes) {
    std::map<std::string, ClassParameters> byName;
    std::set<std::string> shared;
    if (!nodes.is_array())
        return byName;
    for (const Json& entry : nodes) {
        const std::string name = entry.value("name", std::string());
        if (name.empty())
            continue;
        ClassParameters parameters;
        ClassDesc* desc =
            ClassDirectory::Get().FindByName(win32host::Utf8ToWide(entry.value("class", "")));
        const bool known = desc != nullptr && ParametersOf(desc, parameters);
        if (!byName.emplace(name, std::move(parameters)).second || !known)
            shared.insert(name);
    }
    for (const std::string& name : shared)
        byName.erase(name);
    return byName;
}

// The function a call names, and its arguments.
bool CheckCall(const Json& call, std::string& error) {
    const std::string functionName = call.value("function", std::string());
    const FPFunctionDef* function =
        FindPublishedFunction(call.value("interface", std::string()), functionName, error);
    return function != nullptr &&
           CheckArgumentCount(*function, functionName, call.value("args", Json()), error);
}

// The parameter a set or an expect names, as the command words it when it
// runs.
bool CheckParameter(const Json& command, const std::map<std::string, ClassParameters>& nodes,
                    std::string& error) {
    const std::string node = command.value("node", std::string());
    const auto found = nodes.find(node);
    if (found == nodes.end())
        return true;
    const std::string param = command.value("param", std::string());
    const ClassParameters& parameters = found->second;
    for (const std::string& name : parameters.names)
        if (name == param)
            return true;
    const std::string hint = MissingParameterHint(param, parameters.names, parameters.className);
    if (command["command"] == "set")
        error = "node " + Quote(node) + ": no parameter " + Quote(param) + hint;
    else
        error = "no parameter " + Quote(param) + " on " + Quote(node) + hint;
    return false;
}

}  // namespace

bool CheckCommandList(const std::vector<Json>& commands, const Json& nodes, std::size_t& refused,
                      std::string& error) {
    std::map<std::string, ClassParameters> sceneNodes = NodeParameters(nodes);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        refused = i;
        const Json& command = commands[i];
        if (!CheckCommand(command, error))
            return false;
        const std::string& name = command["command"].get_ref<const std::string&>();
        const bool checked = name == "call"        ? CheckCall(command, error)
                             : name == "waitUntil" ? CheckCall(command["call"], error)
                             : name == "set" || name == "expect"
                                 ? CheckParameter(command, sceneNodes, error)
                                 : true;
        if (!checked)
            return false;
        // What follows may name the nodes of another scene.
        if (name == "load" || name == "reset")
            sceneNodes.clear();
    }
    return true;
}

}  // namespace host
