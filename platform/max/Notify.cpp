/*
 * Keeps one process-wide list of handlers and calls those whose code matches a broadcast.
 * Unregistering only marks an entry; marked entries are erased when no broadcast is running, so
 * the index a running broadcast walks by stays right even if a handler unregisters or broadcasts
 * again.
 */
#include "platform/max/Notify.h"

#include <algorithm>
#include <vector>

namespace {
struct Handler {
    NOTIFYPROC proc;
    void* param;
    int code;
    bool removed = false;
};
// Allocated once and not deleted, so the list can still be used during static destruction at exit.
std::vector<Handler>& Handlers() {
    static std::vector<Handler>* handlers = new std::vector<Handler>();
    return *handlers;
}
int gBroadcastDepth = 0;

void Compact() {
    if (gBroadcastDepth == 0)
        std::erase_if(Handlers(), [](const Handler& h) { return h.removed; });
}
}  // namespace

int RegisterNotification(NOTIFYPROC proc, void* param, int code) {
    if (proc == nullptr)
        return FALSE;
    // Marked entries don't count as duplicates, so a handler can unregister and register again
    // within one broadcast.
    for (const Handler& h : Handlers())
        if (!h.removed && h.proc == proc && h.param == param && h.code == code)
            return FALSE;
    Handlers().push_back({proc, param, code});
    return TRUE;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param, int code) {
    int found = FALSE;
    for (Handler& h : Handlers())
        if (!h.removed && h.proc == proc && h.param == param && h.code == code)
            h.removed = true, found = TRUE;
    Compact();
    return found;
}

int UnRegisterNotification(NOTIFYPROC proc, void* param) {
    int found = FALSE;
    for (Handler& h : Handlers())
        if (!h.removed && h.proc == proc && h.param == param)
            h.removed = true, found = TRUE;
    Compact();
    return found;
}

void BroadcastNotification(int code, void* callParam) {
    NotifyInfo info;
    info.intcode = code;
    info.callParam = callParam;
    // Handlers added during a broadcast hear the next one; removed ones are skipped.
    ++gBroadcastDepth;
    size_t count = Handlers().size();
    for (size_t i = 0; i < count; ++i) {
        // A copy, because proc may register a handler and the push_back may move the vector's
        // storage.
        Handler h = Handlers()[i];
        if (h.removed || h.code != code)
            continue;
        h.proc(h.param, &info);
    }
    --gBroadcastDepth;
    Compact();
}
