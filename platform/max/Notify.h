#pragma once
// Broadcast notifications: handlers register for a code with a parameter of
// their own and are called in the order they registered.

#include "platform/max/MaxTypes.h"
#include "platform/max/Tab.h"

constexpr int NOTIFY_UNITS_CHANGE = 0x01;
constexpr int NOTIFY_TIMEUNITS_CHANGE = 0x02;
constexpr int NOTIFY_SYSTEM_PRE_RESET = 0x05;
constexpr int NOTIFY_SYSTEM_POST_RESET = 0x06;
constexpr int NOTIFY_SYSTEM_PRE_NEW = 0x07;
constexpr int NOTIFY_SYSTEM_POST_NEW = 0x08;
constexpr int NOTIFY_FILE_PRE_OPEN = 0x09;
constexpr int NOTIFY_FILE_POST_OPEN = 0x0A;
constexpr int NOTIFY_FILE_PRE_SAVE = 0x0D;
constexpr int NOTIFY_FILE_POST_SAVE = 0x0E;
constexpr int NOTIFY_SELECTIONSET_CHANGED = 0x0F;
constexpr int NOTIFY_PRE_RENDER = 0x14;
constexpr int NOTIFY_POST_RENDER = 0x15;
constexpr int NOTIFY_PRE_RENDERFRAME = 0x16;
constexpr int NOTIFY_POST_RENDERFRAME = 0x17;
constexpr int NOTIFY_SYSTEM_SHUTDOWN = 0x1D;
constexpr int NOTIFY_SCENE_ADDED_NODE = 0x3B;
constexpr int NOTIFY_SCENE_PRE_DELETED_NODE = 0x44;
constexpr int NOTIFY_POST_NODES_CLONED = 0x87;
constexpr int NOTIFY_FILE_POST_OPEN_PROCESS = 0x10B;

struct NotifyInfo {
    int intcode = 0;
    void* callParam = nullptr;
};
using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);

// The record of NOTIFY_POST_NODES_CLONED.
enum CloneType { NODE_COPY = 0, NODE_INSTANCE, NODE_REFERENCE, NODE_NONE };
struct NodeCloneRecord {
    INodeTab* origNodes = nullptr;
    INodeTab* clonedNodes = nullptr;
    CloneType cloneType = NODE_COPY;
};

// A handler registers at most once per (proc, param, code); returns TRUE when added.
int RegisterNotification(NOTIFYPROC proc, void* param, int code);
int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
// Removes the handler from every code it was registered for.
int UnRegisterNotification(NOTIFYPROC proc, void* param);
void BroadcastNotification(int code, void* callParam = nullptr);
