#pragma once
// A write to a pipe whose reader has gone (a log read by `head -c 10`, the
// standard output under `| head -1`) fails, as it does on Windows, instead of
// ending the process: POSIX ends a process with SIGPIPE at such a write
// unless the process has said otherwise, and the host says so here, once,
// for every thread and every writer in it, the plug-in's included.

namespace host {

// Call before anything writes. A write to a pipe nobody reads then loses
// what it wrote, and the writer goes on as after any failed write.
void KeepRunningWhenReadersLeave();

}  // namespace host
