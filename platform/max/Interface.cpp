/*
 * Implements the host application's core: log, prompts, time, scene nodes, selection, picking,
 * progress, units and renderers. The scene is a tree under a root node that AllNodes leaves out,
 * and most lookups walk that list afresh rather than keep an index. Selection, queued pick answers
 * and the edited object hold plain node or object pointers, so deletion goes through ForgetNode
 * before the node is destroyed. Changes that other code must hear about are sent with
 * BroadcastNotification. GetObjParam supplies the single instance that the other accessors return
 * too.
 */
#include "platform/max/Interface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <unordered_set>

#include "platform/max/Hold.h"
#include "platform/max/Modifier.h"
#include "platform/win32/HostControl.h"
#include "platform/win32/Text.h"

namespace {

int gTicksPerFrame = 160;  // 30 frames per second
int gUnitType = UNITS_INCHES;
float gUnitScale = 1.f;

// Metres in one unit of the given type; a type not listed counts as factor 1.
double MetresPerUnit(int type) {
    switch (type) {
        case UNITS_INCHES:
            return 0.0254;
        case UNITS_FEET:
            return 0.3048;
        case UNITS_MILES:
            return 1609.344;
        case UNITS_MILLIMETERS:
            return 0.001;
        case UNITS_CENTIMETERS:
            return 0.01;
        case UNITS_KILOMETERS:
            return 1000.0;
        default:
            return 1.0;
    }
}

}  // namespace

// Formats with Windows rules, where a plain %s in a wide format takes a wide string; the standard
// vswprintf reads it as narrow. So %s becomes %ls, while %hs and %S both become %s. Returns an
// empty string for a null format.
std::wstring FormatWindowsWide(const MCHAR* format, va_list args) {
    if (format == nullptr)
        return L"";
    // Rewrite each conversion to the meaning the wide printf has on Windows.
    std::wstring fixed;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        fixed += *p;
        if (*p != L'%')
            continue;
        ++p;
        if (*p == L'%') {
            fixed += *p;
            continue;
        }
        // The test for the terminator is needed because wcschr also finds the null at the end of
        // its own search string, and the scan would run past the format.
        while (*p != L'\0' && std::wcschr(L"-+ #0123456789.*", *p) != nullptr)
            fixed += *p++;
        bool narrow = false, wide = false;
        while (*p != L'\0' && std::wcschr(L"hlLqjzt", *p) != nullptr) {
            if (*p == L'h')
                narrow = true;
            if (*p == L'l')
                wide = true;
            // An h before s or c is dropped, since the plain conversion is already the narrow one;
            // before a number it stays, as in %hd.
            if (*p != L'h' || (p[1] != L's' && p[1] != L'c'))
                fixed += *p;
            ++p;
        }
        // Leaves here for a format that ends inside a conversion, as the loop's own increment
        // would step over the terminator.
        if (*p == L'\0')
            break;
        if ((*p == L's' || *p == L'c') && !narrow && !wide)
            fixed += L'l';
        if (*p == L'S' || *p == L'C') {
            fixed += static_cast<wchar_t>(std::towlower(*p));
            continue;
        }
        fixed += *p;
    }
    // vswprintf reports a short buffer only as a negative result, without the size needed, so the
    // buffer grows fourfold from 256 until the text fits. An encoding error looks the same, and
    // the size limit ends the loop for it by returning the rewritten format itself.
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        // Each try consumes its argument list, so it works on a copy.
        va_copy(copy, args);
        int n = std::vswprintf(buffer.data(), buffer.size(), fixed.c_str(), copy);
        va_end(copy);
        if (n >= 0)
            return std::wstring(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() > (1u << 20))
            return fixed;
        buffer.resize(buffer.size() * 4);
    }
}

// Writes one UTF-8 line to the log file if one is open, echoes it if asked, and keeps the entry in
// memory whatever became of the write.
void LogSys::LogEntry(DWORD type, BOOL, const MCHAR* title, const MCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    Entry entry;
    entry.type = type;
    entry.title = title ? title : L"";
    entry.text = FormatWindowsWide(format, args);
    va_end(args);
    const char* kind = type == SYSLOG_ERROR  ? "error"
                       : type == SYSLOG_WARN ? "warning"
                       : type == SYSLOG_INFO ? "info"
                                             : "debug";
    std::string line = std::string(kind) + " [" + win32host::WideToUtf8(entry.title) + "] " +
                       win32host::WideToUtf8(entry.text);
    if (logFile_ >= 0) {
        line += '\n';
        // write may take only part of the line, so the loop goes on from what is done and retries
        // after a signal.
        for (size_t done = 0; done < line.size();) {
            const ssize_t written = ::write(logFile_, line.data() + done, line.size() - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && errno == EPIPE) {
                // Its reader has gone: the log says nothing more, and the
                // host goes on as it would have.
                ::close(logFile_);
                logFile_ = -1;
                break;
            }
            if (written <= 0)
                break;  // a full pipe or a full disk: the line is lost, the host goes on
            done += size_t(written);
        }
        // The newline was for the file; the echo adds its own.
        line.pop_back();
    }
    if (echo_)
        std::cerr << line << std::endl;
    entries_.push_back(std::move(entry));
}

LogSys::~LogSys() {
    if (logFile_ >= 0)
        ::close(logFile_);
}

// Opens the log for appending and replaces the current one only on success. On failure it returns
// false with the reason in why, and the earlier log stays in use.
bool LogSys::SetLogFile(const std::string& path, std::string& why) {
    // Non-blocking: opening a pipe for writing waits for a reader otherwise.
    constexpr int kAppend = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
    int file = ::open(path.c_str(), kAppend);
    // A new file only where nothing stands, not even a link: through a link
    // that leads nowhere, the log would make the file the link names.
    if (file < 0 && errno == ENOENT)
        file = ::open(path.c_str(), kAppend | O_CREAT | O_EXCL, 0644);
    if (file < 0) {
        const int failure = errno;
        // Opening a socket fails the same way as a pipe without a reader.
        struct stat entry {};
        // ENXIO alone doesn't tell a pipe from a socket, so the entry's type decides which message
        // is given.
        const bool pipe =
            failure == ENXIO && ::stat(path.c_str(), &entry) == 0 && S_ISFIFO(entry.st_mode);
        why = pipe ? "it is a named pipe that nobody reads" : std::strerror(failure);
        return false;
    }
    // What was opened, in case the entry changed since the host looked.
    struct stat opened {};
    // Checks the descriptor rather than the path, so the answer is about the very object that will
    // be written to.
    if (::fstat(file, &opened) != 0 || !(S_ISREG(opened.st_mode) || S_ISFIFO(opened.st_mode))) {
        ::close(file);
        why = "it is neither a file nor a named pipe";
        return false;
    }
    if (logFile_ >= 0)
        ::close(logFile_);
    logFile_ = file;
    return true;
}

Interface::Interface() : animRange_(0, 100 * 160) {
    root_ = new INode(0, true);
    root_->SetName(L"Scene Root");
}

Interface::~Interface() = default;  // lives to process end

// Does nothing if the time is unchanged, which also stops a callback that sets the same time again
// from looping.
void Interface::SetTime(TimeValue t, BOOL redraw) {
    if (t == time_)
        return;
    time_ = t;
    // Iterates over a copy, since a callback may register or unregister callbacks and so change
    // the member list.
    std::vector<TimeChangeCallback*> callbacks = timeCallbacks_;
    for (TimeChangeCallback* callback : callbacks)
        callback->TimeChanged(t);
    if (redraw)
        RedrawViews(t);
}

void Interface::SetAnimRange(Interval range) {
    animRange_ = range;
}

void Interface::PushPrompt(const MCHAR* s) {
    promptStack_.emplace_back(s ? s : L"");
    promptHistory_.push_back(promptStack_.back());
    if (promptEcho_)
        std::cout << win32host::WideToUtf8(promptStack_.back()) << std::endl;
}

void Interface::PopPrompt() {
    if (!promptStack_.empty())
        promptStack_.pop_back();
}

// Changes the top prompt in place; on an empty stack it first makes an entry to write to.
void Interface::ReplacePrompt(const MCHAR* s) {
    if (promptStack_.empty())
        promptStack_.emplace_back();
    promptStack_.back() = s ? s : L"";
    promptHistory_.push_back(promptStack_.back());
    if (promptEcho_)
        std::cout << win32host::WideToUtf8(promptStack_.back()) << std::endl;
}

void Interface::DisplayTempPrompt(const MCHAR* s, int) {
    tempPrompt_ = s ? s : L"";
    promptHistory_.push_back(tempPrompt_);
    if (promptEcho_)
        std::cout << win32host::WideToUtf8(tempPrompt_) << std::endl;
}

void Interface::RemoveTempPrompt() {
    tempPrompt_.clear();
}

// A temporary prompt hides the stack until it is removed; an empty one counts as none.
std::wstring Interface::CurrentPrompt() const {
    if (!tempPrompt_.empty())
        return tempPrompt_;
    return promptStack_.empty() ? std::wstring() : promptStack_.back();
}

// Every request is counted, but the scene is drawn only when drawOnRedraw_ is set.
void Interface::RedrawViews(TimeValue t, DWORD, ReferenceTarget*) {
    ++redrawCount_;
    if (drawOnRedraw_)
        DrawScene(t);
}

void Interface::ForceCompleteRedraw(BOOL) {
    RedrawViews(time_);
}

void Interface::DrawScene(TimeValue t) {
    // A Display call may itself ask for a redraw, which would come back here without end.
    if (drawing_)
        return;
    drawing_ = true;
    GraphicsWindow* gw = viewport_.getGW();
    // Clearing first makes the window's counts describe this one pass.
    gw->ClearRecords();
    std::vector<ViewportDisplayCallback*> callbacks = displayCallbacks_;
    for (INode* node : AllNodes()) {
        Object* object = node->GetObjectRef();
        if (object == nullptr || node->IsHidden())
            continue;
        object->Display(t, node, &viewport_, 0);
    }
    // Callbacks run after the nodes, so what they draw comes last.
    for (ViewportDisplayCallback* callback : callbacks)
        callback->Display(t, &viewport_, 0);
    drawing_ = false;
}

void Interface::RegisterViewportDisplayCallback(BOOL, ViewportDisplayCallback* callback) {
    // A callback is kept once however often it registers, so one removal is enough.
    if (callback && std::find(displayCallbacks_.begin(), displayCallbacks_.end(), callback) ==
                        displayCallbacks_.end())
        displayCallbacks_.push_back(callback);
}

void Interface::UnRegisterViewportDisplayCallback(BOOL, ViewportDisplayCallback* callback) {
    std::erase(displayCallbacks_, callback);
}

void Interface::RegisterTimeChangeCallback(TimeChangeCallback* callback) {
    if (callback &&
        std::find(timeCallbacks_.begin(), timeCallbacks_.end(), callback) == timeCallbacks_.end())
        timeCallbacks_.push_back(callback);
}

void Interface::UnRegisterTimeChangeCallback(TimeChangeCallback* callback) {
    std::erase(timeCallbacks_, callback);
}

// Resets the update count and any earlier cancel, so a new run doesn't start out cancelled.
BOOL Interface::ProgressStart(const MCHAR* title, BOOL, LPTHREAD_START_ROUTINE, LPVOID) {
    progressActive_ = true;
    progressUpdates_ = 0;
    cancel_ = false;
    if (title)
        promptHistory_.emplace_back(title);
    if (promptEcho_ && title)
        std::cout << win32host::WideToUtf8(title) << std::endl;
    return TRUE;
}

void Interface::ProgressUpdate(int pct, BOOL, const MCHAR* title) {
    ++progressUpdates_;
    // Simulates the user cancelling: with cancelAfter_ at 3, the third update raises the flag. A
    // negative value turns this off.
    if (cancelAfter_ >= 0 && progressUpdates_ >= cancelAfter_)
        cancel_ = true;
    if (title) {
        promptHistory_.emplace_back(title);
        if (promptEcho_)
            std::cout << win32host::WideToUtf8(title) << " (" << pct << "%)" << std::endl;
    }
}

void Interface::ProgressEnd() {
    progressActive_ = false;
    // The simulated cancel holds for one run only. cancel_ itself stays set until the next
    // ProgressStart, so it can still be asked for after the end.
    cancelAfter_ = -1;
}

BOOL Interface::GetCancel() {
    // Either a cancel raised by ProgressUpdate or the Escape key counts.
    return cancel_ || win32host::IsEscapeDown() ? TRUE : FALSE;
}

BOOL Interface::GetQuietMode(BOOL) {
    return win32host::IsQuietMode() ? TRUE : FALSE;
}
void Interface::SetQuietMode(BOOL quiet) {
    win32host::SetQuietMode(quiet != FALSE);
}

MSTR Interface::GetCurFileName() const {
    const std::wstring& path = filePath_.str();
    // Accepts both kinds of slash: scenes/house.max gives house.max, and a path without a slash is
    // returned whole.
    size_t slash = path.find_last_of(L"/\\");
    return MSTR(slash == std::wstring::npos ? path : path.substr(slash + 1));
}

// Triangle objects are made directly; other classes go through the class directory, and an unknown
// one gives null.
void* Interface::CreateInstance(SClass_ID superClass, Class_ID classId) {
    if (superClass == GEOMOBJECT_CLASS_ID && classId == triObjectClassID)
        return CreateNewTriObject();
    ClassDesc* desc = ClassDirectory::Get().Find(superClass, classId);
    return desc ? desc->Create(FALSE) : nullptr;
}

// Appends the first free number, padded to at least three digits: with Box001 and Box002 taken,
// Box gives Box003. The number is added to the whole base, so Box001 as a base gives Box001001.
MSTR Interface::MakeNameUnique(const MCHAR* base) {
    std::wstring stem = base ? base : L"Object";
    // The names in use, gathered once: a scene of many same-named nodes costs
    // one pass per new name rather than one pass per number tried.
    std::unordered_set<std::wstring> used;
    for (INode* node : AllNodes())
        if (std::wcsncmp(node->GetName(), stem.c_str(), stem.size()) == 0)
            used.insert(node->GetName());
    for (int n = 1;; ++n) {
        wchar_t suffix[16];
        std::swprintf(suffix, 16, L"%03d", n);
        std::wstring name = stem + suffix;
        if (used.count(name) == 0)
            return MSTR(name);
    }
}

INode* Interface::CreateObjectNode(Object* obj) {
    MSTR base;
    if (obj)
        obj->InitNodeName(base);
    return CreateObjectNode(obj, MakeNameUnique(base.isNull() ? L"Object" : base.data()));
}

// Creates the node under the scene root and announces it last, when its name, parent and object
// are in place for the listeners.
INode* Interface::CreateObjectNode(Object* obj, const MCHAR* name) {
    auto* node = new INode(nextHandle_++);
    node->SetName(name);
    root_->AttachChild(node, 0);
    if (obj)
        node->SetObjectRef(obj);
    BroadcastNotification(NOTIFY_SCENE_ADDED_NODE, node);
    return node;
}

void Interface::CollectNodes(INode* node, std::vector<INode*>& out) {
    // Parents before children, in child order, without recursion: a chain of
    // thousands of linked nodes must not exhaust the stack.
    std::vector<INode*> pending;
    for (int i = node->NumberOfChildren() - 1; i >= 0; --i)
        pending.push_back(node->GetChildNode(i));
    while (!pending.empty()) {
        INode* next = pending.back();
        pending.pop_back();
        out.push_back(next);
        for (int i = next->NumberOfChildren() - 1; i >= 0; --i)
            pending.push_back(next->GetChildNode(i));
    }
}

std::vector<INode*> Interface::AllNodes() {
    std::vector<INode*> nodes;
    CollectNodes(root_, nodes);
    return nodes;
}

INode* Interface::GetINodeByHandle(ULONG handle) {
    // Handle 0 stands for the root, which AllNodes doesn't list.
    if (handle == 0)
        return root_;
    for (INode* node : AllNodes())
        if (node->GetHandle() == handle)
            return node;
    return nullptr;
}

INode* Interface::GetINodeByName(const MCHAR* name) {
    if (name == nullptr)
        return nullptr;
    for (INode* node : AllNodes())
        if (std::wcscmp(node->GetName(), name) == 0)
            return node;
    return nullptr;
}

void Interface::SetPickMode(PickModeCallback* mode) {
    // The old mode gets its ExitMode before the new one gets EnterMode, so two modes are never
    // active together.
    ClearPickMode();
    pickMode_ = mode;
    if (mode)
        mode->EnterMode(GetObjParam());
}

void Interface::ClearPickMode() {
    PickModeCallback* mode = pickMode_;
    // Cleared before ExitMode runs, so a mode that clears the pick mode from there isn't exited
    // twice.
    pickMode_ = nullptr;
    if (mode)
        mode->ExitMode(GetObjParam());
}

// Looks at the next queued answer without taking it; RunPick does the taking. A node the filter
// rejects gives null but stays in the queue.
INode* Interface::PickNode(HWND, IPoint2, PickNodeCallback* filter) {
    if (pickAnswers_.empty())
        return nullptr;
    INode* node = pickAnswers_.front();
    return filter == nullptr || filter->Filter(node) ? node : nullptr;
}

// Plays one user click at the window's centre through the current mode. Returns false without a
// mode or when HitTest finds nothing, and true once Pick has run, whether or not the mode is
// finished.
bool Interface::RunPick() {
    if (pickMode_ == nullptr)
        return false;
    PickModeCallback* mode = pickMode_;
    IPoint2 point(viewport_.getGW()->getWinSizeX() / 2, viewport_.getGW()->getWinSizeY() / 2);
    bool hit = mode->HitTest(GetObjParam(), nullptr, &viewport_, point, 0) != FALSE;
    // Taken after HitTest, which may call PickNode and needs the answer still at the front. A miss
    // uses up the answer too.
    INode* answer = TakePickAnswer();
    if (!hit)
        return false;
    // Pick reads its node through GetClosestHit, so the hit is set only for the length of that
    // call.
    viewport_.SetClosestHit(answer);
    bool done = mode->Pick(GetObjParam(), &viewport_) != FALSE;
    viewport_.ClearHitList();
    // Pick may have switched to another mode by itself; that one must not be cleared.
    if (done && pickMode_ == mode)
        ClearPickMode();
    return true;
}

INode* Interface::TakePickAnswer() {
    if (pickAnswers_.empty())
        return nullptr;
    INode* node = pickAnswers_.front();
    pickAnswers_.erase(pickAnswers_.begin());
    return node;
}

// Drops the plain pointers to a node about to be deleted. It needs the node's object reference
// intact, as it compares it with the edited object to close that edit.
void Interface::ForgetNode(INode* node) {
    std::erase(selection_, node);
    std::erase(pickAnswers_, node);
    if (edited_ != nullptr && node->GetObjectRef() == edited_)
        EndEditObject();
}

bool Interface::AddModifier(INode& node, Modifier& modifier, int modStackIndex) {
    Object* object = node.GetObjectRef();
    if (object == nullptr)
        return false;
    // Modifiers live on a derived object, so a plain object is wrapped in one first and the node
    // is pointed at the wrapper. An object that is already derived is used as it stands.
    IDerivedObject* derived = nullptr;
    if (object->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
        derived = static_cast<IDerivedObject*>(object);
    } else {
        derived = CreateDerivedObject(object);
        node.SetObjectRef(derived);
    }
    // The position is clamped to the stack: with two modifiers, -1 becomes 0 and 10 becomes 2.
    derived->AddModifier(&modifier, nullptr, std::clamp(modStackIndex, 0, derived->NumModifiers()));
    node.NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return true;
}

void Interface::DeleteNode(INode* node, BOOL redraw, BOOL) {
    if (node == nullptr || node == root_)
        return;
    // Sent while the node is still whole, so listeners can read its parent, children and object.
    BroadcastNotification(NOTIFY_SCENE_PRE_DELETED_NODE, node);
    // Children move up to the deleted node's parent, keeping where they are.
    INode* parent = node->GetParentNode() ? node->GetParentNode() : root_;
    // Index 0 each time, because each attached child leaves this node's list and the next moves
    // up.
    while (node->NumberOfChildren() > 0)
        parent->AttachChild(node->GetChildNode(0), 1);
    // Must come before the node is detached and deleted, while its object can still be read.
    ForgetNode(node);
    node->Detach(time_, 0);
    node->DeleteTarget();
    if (redraw)
        RedrawViews(time_);
}

// Clones each node under the scene root. NODE_COPY gives the clone its own object, any other type
// shares the source's. Null entries, the root and nodes whose object can't be cloned are skipped.
// Returns true if at least one clone was made.
bool Interface::CloneNodes(INodeTab& nodes, const Point3& offset, bool, CloneType cloneType,
                           INodeTab* resultSource, INodeTab* resultTarget) {
    INodeTab sources, targets;
    RemapDir remap;
    for (int i = 0; i < nodes.Count(); ++i) {
        INode* source = nodes[i];
        if (source == nullptr || source == root_)
            continue;
        Object* object = source->GetObjectRef();
        Object* cloned = object;
        if (object != nullptr && cloneType == NODE_COPY)
            cloned = static_cast<Object*>(remap.CloneRef(object));
        if (object != nullptr && cloned == nullptr)
            continue;
        INode* target = CreateObjectNode(cloned, MakeNameUnique(source->GetName()).data());
        // The clone takes the source's transform at the current time, moved by the offset; the
        // object offset is a separate part of the node and is copied by itself.
        Matrix3 tm = source->GetNodeTM(time_);
        tm.Translate(offset);
        target->SetNodeTM(time_, tm);
        target->SetObjOffsetPos(source->GetObjOffsetPos());
        target->SetObjOffsetRot(source->GetObjOffsetRot());
        target->SetObjOffsetScale(source->GetObjOffsetScale());
        target->SetMtl(source->GetMtl());
        remap.AddEntry(source, target);
        // Both tables grow together, so entry i of one belongs to entry i of the other even when
        // nodes were skipped.
        sources.Append(source);
        targets.Append(target);
    }
    NodeCloneRecord record;
    // The record points at local tables, so listeners may use them only during the broadcast.
    record.origNodes = &sources;
    record.clonedNodes = &targets;
    record.cloneType = cloneType;
    BroadcastNotification(NOTIFY_POST_NODES_CLONED, &record);
    if (resultSource)
        *resultSource = sources;
    if (resultTarget)
        *resultTarget = targets;
    return targets.Count() > 0;
}

int Interface::GetSelNodeCount() {
    return static_cast<int>(selection_.size());
}
INode* Interface::GetSelNode(int i) {
    return i >= 0 && i < GetSelNodeCount() ? selection_[i] : nullptr;
}

void Interface::SelectNode(INode* node, int clearSel) {
    if (clearSel)
        ClearNodeSelection(FALSE);
    if (node == nullptr || node == root_)
        return;
    // Selecting a node twice keeps one entry, so the selection count stays right.
    if (std::find(selection_.begin(), selection_.end(), node) == selection_.end())
        selection_.push_back(node);
    node->SetSelectedFlag(true);
    BroadcastNotification(NOTIFY_SELECTIONSET_CHANGED);
}

void Interface::DeSelectNode(INode* node) {
    if (node == nullptr)
        return;
    std::erase(selection_, node);
    node->SetSelectedFlag(false);
    BroadcastNotification(NOTIFY_SELECTIONSET_CHANGED);
}

void Interface::ClearNodeSelection(BOOL redraw) {
    for (INode* node : selection_)
        node->SetSelectedFlag(false);
    selection_.clear();
    if (redraw)
        RedrawViews(time_);
}

HWND Interface::GetMAXHWnd() {
    // Created on first use, and again if the window has been destroyed since.
    if (mainWindow_ == nullptr || !IsWindow(mainWindow_))
        mainWindow_ = CreateWindowExW(0, L"3DSMAX", L"Ondrix host", WS_POPUP, 0, 0, 1280, 1024,
                                      nullptr, nullptr, nullptr, nullptr);
    return mainWindow_;
}

HWND Interface::GetCommandPanelHWnd() {
    if (commandPanel_ == nullptr || !IsWindow(commandPanel_))
        commandPanel_ = CreateWindowExW(0, L"CommandPanel", L"", WS_CHILD, 0, 0, 220, 1000,
                                        GetMAXHWnd(), nullptr, nullptr, nullptr);
    return commandPanel_;
}

// Empties the scene. The edit is closed while its object still exists, and the undo records go
// before the nodes they may refer to.
void Interface::ResetScene() {
    BroadcastNotification(NOTIFY_SYSTEM_PRE_RESET);
    EndEditObject();
    theHold.Reset();
    selection_.clear();
    pickAnswers_.clear();
    ClearPickMode();
    // Delete leaves first so that no node is deleted under a deleted parent.
    std::vector<INode*> nodes = AllNodes();
    // AllNodes lists parents before children, so the reverse order deletes children first.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        (*it)->Detach(time_, 0);
        (*it)->DeleteTarget();
    }
    // Drops what the deletions themselves may have recorded if a hold was open.
    theHold.Reset();
    filePath_ = MSTR();
    time_ = 0;
    BroadcastNotification(NOTIFY_SYSTEM_POST_RESET);
}

void Interface::BeginEditObject(BaseObject* object) {
    // Only one object is edited at a time; the previous one is closed first, even if it is the
    // same.
    EndEditObject();
    if (object == nullptr)
        return;
    edited_ = object;
    object->BeginEditParams(GetObjParam(), 0, nullptr);
}

void Interface::EndEditObject() {
    if (edited_ == nullptr)
        return;
    BaseObject* object = edited_;
    // Cleared before the call, so an EndEditParams that leads back here finds nothing to end.
    edited_ = nullptr;
    object->EndEditParams(GetObjParam(), 0, nullptr);
}

IObjParam* GetObjParam() {
    // Made on first use and not deleted, so it remains usable while other statics are torn down.
    static IObjParam* core = new IObjParam();
    return core;
}
Interface* GetCOREInterface() {
    return GetObjParam();
}
Interface7* GetCOREInterface7() {
    return GetObjParam();
}

int GetTicksPerFrame() {
    return gTicksPerFrame;
}
void SetTicksPerFrame(int ticks) {
    if (ticks > 0)
        gTicksPerFrame = ticks;
    BroadcastNotification(NOTIFY_TIMEUNITS_CHANGE);
}
// Stores the value unchecked and without a notification, unlike SetTicksPerFrame. GetFrameRate
// therefore guards against zero before it divides.
void ForceTicksPerFrame(int ticks) {
    gTicksPerFrame = ticks;
}
int GetFrameRate() {
    if (gTicksPerFrame <= 0)
        return 0;
    return TIME_TICKSPERSEC / gTicksPerFrame;
}
void SetFrameRate(int framesPerSecond) {
    // Only rates that divide a second into whole ticks are taken: at 4800 ticks per second, 25
    // gives 192 ticks a frame, while 7 leaves a remainder and changes nothing.
    if (framesPerSecond > 0 && TIME_TICKSPERSEC % framesPerSecond == 0)
        SetTicksPerFrame(TIME_TICKSPERSEC / framesPerSecond);
}

// The size of one system unit in units of the given type: inches at scale 1 asked for in
// centimetres give 0.0254 / 0.01 = 2.54.
double GetSystemUnitScale(int type) {
    return gUnitScale * MetresPerUnit(gUnitType) / MetresPerUnit(type);
}
double GetMasterScale(int type) {
    return GetSystemUnitScale(type);
}
void GetSystemUnitInfo(int* type, float* scale) {
    // Either pointer may be null when the caller wants only the other value.
    if (type)
        *type = gUnitType;
    if (scale)
        *scale = gUnitScale;
}
void SetSystemUnitInfo(int type, float scale) {
    gUnitType = type;
    gUnitScale = scale;
    BroadcastNotification(NOTIFY_UNITS_CHANGE);
}

Renderer* Interface::GetCurrentRenderer(bool create) {
    return GetRenderer(RS_Production, create);
}

// Returns what SetRenderer stored, or null for an empty slot or a setting outside the three slots;
// it creates nothing.
Renderer* Interface::GetRenderer(RenderSetting setting, bool) {
    int i = static_cast<int>(setting);
    return i >= 0 && i < 3 ? renderers_[i] : nullptr;
}

void Interface::SetRenderer(RenderSetting setting, Renderer* renderer) {
    int i = static_cast<int>(setting);
    if (i >= 0 && i < 3)
        renderers_[i] = renderer;
}
