#include "host/BrokenPipes.h"

#include <csignal>

namespace host {

void KeepRunningWhenReadersLeave() {
#if !defined(_WIN32)
    // Ignored, the signal becomes the write's EPIPE. The setting would pass
    // on to a program the host started, but the host starts none.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace host
