#pragma once
// Runs the headless host in a child process and gives back its exit status,
// its peak resident memory (wait4) and what it printed: the figures the
// memory benchmarks compare with what the host estimates or promises.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchhost {

struct ChildRun {
    int status = -1;
    double peakBytes = 0.0;
    std::string output;
};

// The host with `arguments`, started in `folder`, its output in `log`.
inline ChildRun RunHostChild(const std::string& host, const std::filesystem::path& folder,
                             std::vector<std::string> arguments, const std::filesystem::path& log) {
    ChildRun run;
    arguments.insert(arguments.begin(), host);
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    const int spawned = posix_spawn(&child, host.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.peakBytes = double(usage.ru_maxrss) * 1024.0;
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

}  // namespace benchhost
