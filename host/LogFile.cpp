#include "host/LogFile.h"

#include "host/ScenePaths.h"
#include "platform/max/Max.h"
#include "solver/FileKind.h"

namespace host {

bool OpenLogFile(const std::string& path, std::string& why) {
    const df::FilePath file = HostFilePath(path);
    const df::FileKind kind = df::KindOf(file);
    if (kind != df::FileKind::kPipe && !df::MayHoldAFile(kind)) {
        why = "it " + df::WhyNotAFile(kind);
        return false;
    }
    LogSys* log = GetCOREInterface()->Log();
    if (log == nullptr) {
        why = "the application has no log";
        return false;
    }
    // The path as it stands, not the file a link leads to: a pipe the shell
    // hands over (>(...)) is reached through a link that names no file.
    return log->SetLogFile(file.Native().string(), why);
}

}  // namespace host
