// ondrix_host: runs the plug-in without the application, like its quiet batch
// mode. Loads the plug-in module, builds the scene of a scene file, runs the
// file's commands (unless told not to) and those given with --run, pumping
// the message loop; or prints the reference of what a scene file can hold.

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/BrokenPipes.h"
#include "host/CommandChecks.h"
#include "host/Commands.h"
#include "host/CountedJsonBuild.h"
#include "host/LogFile.h"
#include "host/ParameterReference.h"
#include "host/PluginLoader.h"
#include "host/SceneJson.h"
#include "host/ScriptStandIn.h"
#include "host/SimulateCommand.h"
#include "platform/vray/Materials.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"
#include "solver/ShortText.h"

namespace {

// The usage: on standard output when asked for, on the error stream after a
// refused option.
void Usage(std::ostream& out) {
    out << "usage: ondrix_host [options] [scene.json]\n"
           "  --plugin PATH    plug-in module (default: the built Ondrix2027.dlo)\n"
           "  --interactive    show message boxes on the terminal (default: quiet mode)\n"
           "  --log PATH       append the application log to PATH\n"
           "  --verbose        print the prompt line and log entries\n"
           "  --run JSON       run one more command after the scene file's\n"
           "  --no-commands    leave out the scene file's own commands (run only --run's)\n"
           "  --describe [CLASS]\n"
           "                   print the reference of the scene settings and of every\n"
           "                   class's parameters (or of CLASS's) and exit\n"
           "  --emulated-cuda-devices[=N]\n"
           "                   run the GPU paths on N emulated CUDA devices (default 1)\n"
           "  --help, -h       print this usage and exit\n";
}

// "--emulated-cuda-devices" or "--emulated-cuda-devices=N" with N a whole
// number from 0 to 16; false for anything else that starts with the flag.
bool IsDeviceFlag(const std::string& arg, bool& valid) {
    const std::string flag = "--emulated-cuda-devices";
    if (arg.compare(0, flag.size(), flag) != 0)
        return false;
    valid = arg.size() == flag.size();
    if (arg.size() > flag.size() + 1 && arg[flag.size()] == '=') {
        const std::string count = arg.substr(flag.size() + 1);
        valid = count.size() <= 2 && count.find_first_not_of("0123456789") == std::string::npos &&
                std::stoi(count) <= 16;
    }
    return true;
}

// The emulated device runtime is linked into the plug-in module, so the flag
// goes to the module's copy of it; a module built for real CUDA keeps the
// machine's devices.
void ApplyDeviceFlag(const host::PluginLoader& plugin, const std::string& flag) {
    using Apply = int (*)(int*, char**);
    auto apply = reinterpret_cast<Apply>(plugin.Export("OndrixHostApplyDeviceFlag"));
    std::string program = "ondrix_host", argument = flag;
    char* arguments[] = {program.data(), argument.data(), nullptr};
    int count = 2;
    if (apply == nullptr || apply(&count, arguments) == 0)
        std::cerr << "ondrix_host: " << flag
                  << " has no effect: the plug-in has no emulated CUDA device" << std::endl;
}

extern "C" void OnInterrupt(int) {
    // Ctrl-C is the host's Esc key: long operations stop at their next check.
    win32host::SetEscapeDown(true);
}

int AskOnTerminal(const win32host::MessageBoxRecord& box) {
    std::cout << "[" << win32host::WideToUtf8(box.caption) << "] "
              << win32host::WideToUtf8(box.text) << "\n";
    int fallback = win32host::DefaultMessageBoxAnswer(box.type);
    std::cout << "answer (ok/cancel/yes/no/retry, empty for the default): " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line) || line.empty())
        return fallback;
    if (line == "ok")
        return IDOK;
    if (line == "cancel")
        return IDCANCEL;
    if (line == "yes")
        return IDYES;
    if (line == "no")
        return IDNO;
    if (line == "retry")
        return IDRETRY;
    return fallback;
}

// The temporary folder, however long its path.
std::string TemporaryFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    if (length == 0 || length >= buffer.size())
        return "/tmp/";
    return win32host::WideToUtf8(std::wstring(buffer.data(), length));
}

struct Options {
    std::string pluginPath = host::DefaultPluginPath();
    std::string scenePath;
    std::vector<std::string> extraCommands;
    std::string deviceFlag;
    bool interactive = false, verbose = false;
    bool sceneCommands = true;  // run the scene file's own commands
    bool describe = false;      // print the parameter reference (of scenePath, a class name)
};

// Why an argument is refused: the option it names, its missing value, or a
// second scene file.
std::string RefusedArgument(const std::string& arg, bool lacksValue, const Options& options) {
    if (bool valid = false; IsDeviceFlag(arg, valid))
        return "--emulated-cuda-devices takes a count from 0 to 16, not " +
               host::Quote(arg.substr(std::min(arg.size(), arg.find('=') + 1)));
    if (lacksValue)
        return arg + " needs a value";
    if (!arg.empty() && arg[0] == '-')
        return "unknown option " + host::Quote(arg);
    return "one scene file at a time, not " + host::Quote(arg) + " after " +
           host::Quote(options.scenePath);
}

// 0 when the options are good, else the exit status: 2 for a bad option, 0
// after --help (with `done` set).
int ReadOptions(int argc, char** argv, Options& options, bool& done) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool valid = false;
        if (arg == "--plugin" && hasValue) {
            options.pluginPath = argv[++i];
        } else if (arg == "--interactive") {
            options.interactive = true;
        } else if (arg == "--log" && hasValue) {
            // Opened at once or refused, before anything runs.
            const std::string path = argv[++i];
            if (std::string why; !host::OpenLogFile(path, why)) {
                std::cerr << "ondrix_host: --log " << host::Quote(path)
                          << " cannot be opened for writing: " << why << std::endl;
                return 2;
            }
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--run" && hasValue) {
            options.extraCommands.push_back(argv[++i]);
        } else if (arg == "--no-commands") {
            options.sceneCommands = false;
        } else if (arg == "--describe") {
            options.describe = true;
        } else if (IsDeviceFlag(arg, valid) && valid) {
            options.deviceFlag = arg;
        } else if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            done = true;
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && options.scenePath.empty()) {
            options.scenePath = arg;
        } else {
            const bool takesValue = arg == "--plugin" || arg == "--log" || arg == "--run";
            std::cerr << "ondrix_host: " << RefusedArgument(arg, takesValue && !hasValue, options)
                      << std::endl;
            Usage(std::cerr);
            return 2;
        }
    }
    return 0;
}

// The scene file, checked whole before anything changes; its relative
// filePath made absolute by the path rule.
bool ReadSceneFile(const std::string& scenePath, const host::ScenePaths& paths, host::Json& scene) {
    std::string error;
    if (!host::ReadJsonFile(scenePath, scene, error)) {
        std::cerr << "ondrix_host: " << error << std::endl;
        return false;
    }
    if (!host::CheckSceneFile(scene, error)) {
        std::cerr << "ondrix_host: " << df::ShortText(scenePath) << ": " << error << std::endl;
        return false;
    }
    // So the caches of a sample land next to it.
    if (scene.contains("scene") && scene["scene"].contains("filePath"))
        scene["scene"]["filePath"] =
            host::ResolvePath(scene["scene"]["filePath"].get<std::string>(), paths);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the first write: the log, the prompt line and the results may
    // go to pipes whose readers leave early.
    host::KeepRunningWhenReadersLeave();
    Options options;
    bool done = false;
    if (const int status = ReadOptions(argc, argv, options, done); status != 0 || done)
        return status;

    win32host::SetQuietMode(!options.interactive);
    // The renderer is present: its material classes exist, and the plug-in's
    // material scripts take effect through the script stand-in.
    VUtils::RegisterRendererMaterialClasses();
    host::InstallScriptStandIn();
    if (options.interactive)
        win32host::SetMessageBoxAnswerer(AskOnTerminal);
    Interface* ip = GetCOREInterface();
    ip->SetPromptEcho(options.verbose);
    ip->Log()->SetEcho(options.verbose);
    std::signal(SIGINT, OnInterrupt);

    host::PluginLoader plugin;
    if (!plugin.Load(options.pluginPath)) {
        std::cerr << "ondrix_host: " << plugin.error() << std::endl;
        return 1;
    }
    std::string error;
    if (options.describe) {
        // The reference alone, so that it can be kept in a file as it is.
        const bool described = host::WriteParameterReference(std::cout, options.scenePath, error);
        if (!described)
            std::cerr << "ondrix_host: " << error << std::endl;
        plugin.Unload();
        return described ? 0 : 1;
    }
    host::CommandContext context;
    context.out = &std::cout;
    context.tempFolder = TemporaryFolder();
    context.sceneFolder = options.scenePath.empty() ? host::WorkingFolder()
                                                    : host::FolderOfSceneFile(options.scenePath);
    context.verbose = options.verbose;
    context.pluginSymbol = [&plugin](const char* name) { return plugin.Export(name); };

    // The whole file and every command are checked before the scene changes.
    host::Json scene = host::Json::object();
    const host::ReleasedJson releaseScene(scene);
    if (!options.scenePath.empty() && !ReadSceneFile(options.scenePath, PathsOf(context), scene))
        return 1;
    std::vector<host::Json> commands;
    if (options.sceneCommands && scene.contains("commands"))
        for (const host::Json& c : scene["commands"])
            commands.push_back(c);
    for (const std::string& text : options.extraCommands) {
        host::Json c;
        if (!host::ParseJsonText(text, c, error)) {
            std::cerr << "ondrix_host: --run takes a JSON command; " << host::Quote(text) << " "
                      << error << std::endl;
            return 2;
        }
        commands.push_back(c);
    }
    if (size_t refused = 0; !host::CheckCommandList(
            commands, scene.contains("nodes") ? scene["nodes"] : host::Json(), refused, error)) {
        std::cerr << "ondrix_host: command " << refused << ": " << error << std::endl;
        return 1;
    }
    // The banner once the command line, the scene file and every command
    // have passed their checks: a refusal comes alone.
    std::cout << win32host::WideToUtf8(plugin.Description()) << " (" << plugin.Classes().size()
              << " classes)" << std::endl;
    if (!options.deviceFlag.empty())
        ApplyDeviceFlag(plugin, options.deviceFlag);
    if ((scene.contains("scene") && !host::ApplySceneSettings(scene["scene"], error)) ||
        (scene.contains("nodes") &&
         !host::BuildNodes(scene["nodes"], false, error, PathsOf(context)))) {
        std::cerr << "ondrix_host: " << error << std::endl;
        return 1;
    }

    int status = 0;
    for (const host::Json& command : commands) {
        if (!host::RunCommand(command, context, error)) {
            std::cerr << "ondrix_host: " << host::Show(command) << ": " << error << std::endl;
            status = 1;
            break;
        }
        win32host::PumpMessages();
    }
    if (status == 0 && !host::NoWakeRunLeft(context, error)) {
        std::cerr << "ondrix_host: " << error << std::endl;
        status = 1;
    }
    plugin.Unload();
    return status;
}
