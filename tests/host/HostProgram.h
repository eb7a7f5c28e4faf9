#pragma once
// Runs the built host program on a scene file in a scratch folder of its own
// and gives back its exit status and everything it printed.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace hosttest {

struct HostRun {
    int status = -1;  // the exit status; 128 + n when ended by signal n; 124 on a hang
    std::string output;
    std::string errors;  // the error stream, when it was kept apart (RunApart)
};

class HostScratch {
public:
    explicit HostScratch(const std::string& name) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("ondrix_host_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    ~HostScratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::filesystem::path& Folder() const { return folder_; }
    std::string Write(const std::string& name, const std::string& text) const {
        std::filesystem::path path = folder_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
#ifdef ONDRIX_SAMPLES_DIR
    // A copy of a host sample in this folder, as a user's own copy of it: what
    // the sample writes beside itself lands here, not in the source tree.
    std::string CopySample(const std::string& name) const {
        const std::filesystem::path copy = folder_ / name;
        std::filesystem::copy_file(std::filesystem::path(ONDRIX_SAMPLES_DIR) / name, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        return copy.string();
    }
#endif

    // `arguments` are given to the shell as they stand; `environment` is put
    // before the program ("TMPDIR=..."). A run longer than `timeoutSeconds`
    // is stopped and reported as 124.
    HostRun Run(const std::string& arguments, const std::string& environment = "",
                int timeoutSeconds = 60) const {
        return RunInto(arguments, environment, timeoutSeconds, false);
    }
    // The same with the standard output in `output` and the error stream in
    // `errors`.
    HostRun RunApart(const std::string& arguments, const std::string& environment = "",
                     int timeoutSeconds = 60) const {
        return RunInto(arguments, environment, timeoutSeconds, true);
    }

private:
    HostRun RunInto(const std::string& arguments, const std::string& environment,
                    int timeoutSeconds, bool apart) const {
        const std::filesystem::path log = folder_ / "host_output.txt";
        const std::filesystem::path errorLog = folder_ / "host_errors.txt";
        std::string command = environment + " timeout -s KILL " + std::to_string(timeoutSeconds) +
                              " " + ONDRIX_HOST_PROGRAM + " " + arguments + " > " + log.string() +
                              (apart ? " 2> " + errorLog.string() : std::string(" 2>&1"));
        int raw = std::system(command.c_str());
        HostRun run;
        if (raw != -1 && WIFEXITED(raw))
            run.status = WEXITSTATUS(raw);
        if (run.status == 137)  // killed by the timeout
            run.status = 124;
        std::ifstream in(log, std::ios::binary);
        run.output.assign(std::istreambuf_iterator<char>(in), {});
        if (apart) {
            std::ifstream errorsIn(errorLog, std::ios::binary);
            run.errors.assign(std::istreambuf_iterator<char>(errorsIn), {});
        }
        return run;
    }

    std::filesystem::path folder_;
};

}  // namespace hosttest
