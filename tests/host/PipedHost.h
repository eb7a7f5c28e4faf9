#pragma once
// Runs the built host program with standard streams the test chooses: a
// pipe the test writes or reads while the host runs, or one whose reader
// has already gone. The host starts with SIGPIPE at its default, as a shell
// starts it, whatever the test process does with the signal.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace hosttest {

// Both ends of a pipe, closed on exec: a child gets only the end it is given.
class Pipe {
public:
    Pipe() {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0)
            read_ = ends[0], write_ = ends[1];
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool Open() const { return read_ >= 0 && write_ >= 0; }
    int ReadEnd() const { return read_; }
    int WriteEnd() const { return write_; }
    void CloseRead() { Close(read_); }
    void CloseWrite() { Close(write_); }

    // What the pipe holds until `ending` has been read or every writer has
    // closed its end.
    std::string ReadUntil(const std::string& ending) {
        std::string text;
        char buffer[4096];
        while (text.find(ending) == std::string::npos) {
            const ssize_t got = ::read(read_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            text.append(buffer, size_t(got));
        }
        return text;
    }

private:
    static void Close(int& end) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
    int read_ = -1, write_ = -1;
};

// A host child started with `arguments` in `folder`, with `in`, `out` and
// `errors` (descriptors of the test's) as its standard streams and
// `environment` ("TMPDIR=...") added to the test's. A run longer than
// `timeoutSeconds` is stopped.
class PipedHost {
public:
    PipedHost(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
              int in, int out, int errors, const std::vector<std::string>& environment = {},
              int timeoutSeconds = 60) {
        std::vector<std::string> words = {"timeout", "-s", "KILL", std::to_string(timeoutSeconds),
                                          ONDRIX_HOST_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            variables.emplace_back(*variable);
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors, STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        if (posix_spawnp(&child_, "timeout", &actions, &attributes, argv.data(), envp.data()) != 0)
            child_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PipedHost() { Wait(); }
    PipedHost(const PipedHost&) = delete;
    PipedHost& operator=(const PipedHost&) = delete;

    bool Started() const { return child_ > 0; }

    // The exit status: 128 + n when signal n ended the host, 124 when it was
    // stopped for taking too long, -1 when it never started.
    int Wait() {
        if (child_ > 0) {
            int raw = 0;
            while (::waitpid(child_, &raw, 0) < 0 && errno == EINTR) {
            }
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            if (status_ == 128 + SIGKILL)
                status_ = 124;
            child_ = -1;
        }
        return status_;
    }

private:
    pid_t child_ = -1;
    int status_ = -1;
};

}  // namespace hosttest
