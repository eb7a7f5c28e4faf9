// Windows, message queues and timers of the Windows stand-in.

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/win32/HostControl.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowTable.h"

namespace win32host::detail {

// Keeps windows, message queues for each thread, and timers in one shared state behind one mutex.
// A posted message waits in the queue of the thread that created the window; PeekMessageW or
// GetMessageW takes it, and DispatchMessageW passes it to SendMessageW, which tries the built-in
// control behaviour before the window's own procedure. Timers are not queued: a due one becomes a
// WM_TIMER message when its thread looks for work. Functions with Locked in their name need the
// mutex held by the caller, while window procedures, timer procedures and destroy listeners run
// with it released.
State& GetState() {
    static State* state = new State();  // lives to process end: windows may die in static teardown
    return *state;
}

// Gives null for an unknown or destroyed window. The pointer must not be used after the mutex is
// released, as DestroyWindow may then free the window.
Window* FindLocked(HWND hwnd) {
    auto& windows = GetState().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second.get();
}

// Wakes the waiting threads so that each works out its wait again; a thread asleep until an old
// timer deadline would otherwise miss a nearer one.
void WakeAllLocked(State& state) {
    for (auto& [thread, queue] : state.queues)
        queue.wake.notify_all();
}

}  // namespace win32host::detail

using win32host::detail::FindLocked;
using win32host::detail::GetState;
using win32host::detail::ThreadQueue;
using win32host::detail::Timer;
using win32host::detail::Window;

namespace {

// Starts at 1, so 0 stays free to mean that there is no thread, as in GetWindowThreadProcessId.
std::atomic<DWORD> gNextThreadId{1};

// Two zeros mean no filter at all. Otherwise both ends are included, so passing WM_TIMER as both
// lets only timer messages through.
bool InFilter(UINT message, UINT filterMin, UINT filterMax) {
    if (filterMin == 0 && filterMax == 0)
        return true;
    return message >= filterMin && message <= filterMax;
}

// A null wanted window accepts everything, including thread messages that have no window.
bool MatchesWindow(HWND wanted, HWND actual) {
    return wanted == nullptr || wanted == actual;
}

// Finds the next message for the calling thread: posted messages first, in the
// order they were posted, then WM_TIMER for the earliest due timer.
bool TakeMessageLocked(DWORD thread, MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax,
                       bool remove) {
    auto& state = GetState();
    // Creates the queue on first use, so a thread that has made no window can still look for
    // messages.
    ThreadQueue& queue = state.queues[thread];
    for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
        if (!MatchesWindow(hwnd, it->hwnd) || !InFilter(it->message, filterMin, filterMax))
            continue;
        *msg = *it;
        // Erasing makes the iterator invalid, which does no harm because the function returns at
        // once.
        if (remove)
            queue.posted.erase(it);
        return true;
    }
    // Quit is a flag and not a queued message, so it comes up only when no posted message matches,
    // and only when the caller does not ask for one window.
    if (queue.quit && hwnd == nullptr && InFilter(WM_QUIT, filterMin, filterMax)) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = static_cast<WPARAM>(queue.exitCode);
        // A peek that does not remove leaves the flag set, and the next call finds the quit again.
        if (remove)
            queue.quit = false;
        return true;
    }
    if (!InFilter(WM_TIMER, filterMin, filterMax))
        return false;
    // One clock reading serves both the due test and the rearming. A 50 ms timer due at 100 but
    // taken at 270 is next due at 320; the periods it missed are not made up.
    ULONGLONG now = win32host::ClockMilliseconds();
    Timer* best = nullptr;
    for (Timer& timer : state.timers) {
        if (timer.thread != thread || timer.due > now || !MatchesWindow(hwnd, timer.hwnd))
            continue;
        // The strict comparison lets the timer that stands first in the list win when two are due
        // at the same moment.
        if (best == nullptr || timer.due < best->due)
            best = &timer;
    }
    if (best == nullptr)
        return false;
    *msg = MSG{};
    msg->hwnd = best->hwnd;
    msg->message = WM_TIMER;
    msg->wParam = best->id;
    // The timer's procedure travels in lParam, where DispatchMessageW finds it; 0 there means the
    // message goes to the window.
    msg->lParam = reinterpret_cast<LPARAM>(best->proc);
    msg->time = static_cast<DWORD>(now);
    // A timer that fell behind fires once, then waits a whole period again.
    if (remove)
        best->due = now + std::max<UINT>(best->elapseMs, 1);
    return true;
}

ULONGLONG NextTimerDueLocked(DWORD thread) {
    // The largest value means that the thread has no timer. It sorts after every real deadline, so
    // callers can take a minimum with it.
    ULONGLONG next = ~0ull;
    for (const Timer& timer : GetState().timers)
        if (timer.thread == thread)
            next = std::min(next, timer.due);
    return next;
}

LRESULT CallWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    DLGPROC dialogProc = nullptr;
    {
        std::lock_guard lock(GetState().mutex);
        Window* window = FindLocked(hwnd);
        if (window == nullptr)
            return 0;
        // The procedures are copied under the lock and called after it, because a handler will
        // often call back into functions here that take the same mutex.
        proc = window->proc;
        dialogProc = window->dialogProc;
    }
    // A window procedure takes precedence over a dialog procedure; a window with neither gets the
    // default handling.
    if (proc != nullptr)
        return proc(hwnd, msg, wParam, lParam);
    if (dialogProc != nullptr)
        return dialogProc(hwnd, msg, wParam, lParam);
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Built-in behaviour of buttons and tooltips.
LRESULT ControlMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool& handled) {
    // Assumed handled until the default case says otherwise, so every early return below ends the
    // message here.
    handled = true;
    auto& state = GetState();
    // A unique_lock is used because BM_CLICK has to release the mutex before it notifies the
    // parent.
    std::unique_lock lock(state.mutex);
    Window* window = FindLocked(hwnd);
    // An unknown window also counts as handled, so SendMessageW returns 0 without looking for a
    // procedure.
    if (window == nullptr)
        return 0;
    switch (msg) {
        case BM_GETCHECK:
            return window->check;
        case BM_SETCHECK:
            window->check = static_cast<UINT>(wParam);
            return 0;
        case BM_CLICK: {
            // A disabled button neither changes its check nor tells its parent.
            if (!window->enabled)
                return 0;
            DWORD kind = window->style & BS_TYPEMASK;
            if (kind == BS_AUTOCHECKBOX)
                window->check = window->check ? BST_UNCHECKED : BST_CHECKED;
            if (kind == BS_AUTORADIOBUTTON) {
                // Clears every button with the same parent and the same non-negative group, the
                // clicked one included, which is why its own check is set only after the loop. A
                // button with a negative group clears no others.
                for (auto& [other, sibling] : state.windows)
                    if (sibling->parent == window->parent && sibling->radioGroup >= 0 &&
                        sibling->radioGroup == window->radioGroup)
                        sibling->check = BST_UNCHECKED;
                window->check = BST_CHECKED;
            }
            // Parent and id are read out now, since the window pointer is not to be trusted once
            // the lock is gone.
            HWND parent = window->parent;
            int id = window->controlId;
            // SendMessageW takes the mutex itself and may run the parent's handler, which can even
            // destroy this button.
            lock.unlock();
            if (parent != nullptr)
                SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                             reinterpret_cast<LPARAM>(hwnd));
            return 0;
        }
        case TTM_ADDTOOLW: {
            const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
            if (info == nullptr)
                return FALSE;
            // The text is copied into the record, so the caller's buffer need not outlive the
            // call.
            win32host::ToolRecord tool;
            tool.control =
                (info->uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(info->uId) : info->hwnd;
            tool.flags = info->uFlags;
            if (info->lpszText != nullptr)
                tool.text = info->lpszText;
            window->tools.push_back(std::move(tool));
            return TRUE;
        }
        case TTM_UPDATETIPTEXTW: {
            // The tool is found as it was added: by its control window or its owner.
            const auto* info = reinterpret_cast<const TOOLINFOW*>(lParam);
            if (info == nullptr)
                return 0;
            HWND control =
                (info->uFlags & TTF_IDISHWND) ? reinterpret_cast<HWND>(info->uId) : info->hwnd;
            // Each tool with this control gets the new text, and nothing is added when none
            // matches.
            for (auto& tool : window->tools)
                if (tool.control == control)
                    tool.text = info->lpszText ? info->lpszText : L"";
            return 0;
        }
        case CB_ADDSTRING:
            // The text is copied, and a null pointer adds an empty item. The result is the
            // zero-based index of the new item, so the first one returns 0.
            window->items.emplace_back(lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : L"");
            return static_cast<LRESULT>(window->items.size() - 1);
        case CB_RESETCONTENT:
            window->items.clear();
            window->selection = -1;
            return 0;
        case CB_GETCOUNT:
            return static_cast<LRESULT>(window->items.size());
        case CB_SETCURSEL: {
            // Read as signed so that -1 can clear the selection. With three items, 0 to 2 are
            // accepted, while 3 or -1 leaves nothing selected and returns CB_ERR.
            const auto index = static_cast<std::intptr_t>(wParam);
            window->selection =
                index >= 0 && index < static_cast<std::intptr_t>(window->items.size())
                    ? static_cast<int>(index)
                    : -1;
            return window->selection >= 0 ? window->selection : CB_ERR;
        }
        case CB_GETCURSEL:
            return window->selection >= 0 ? window->selection : CB_ERR;
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(window->tools.size());
        case TTM_SETMAXTIPWIDTH: {
            int previous = window->maxTipWidth;
            window->maxTipWidth = static_cast<int>(lParam);
            return previous;
        }
        case TTM_SETDELAYTIME:
            // Only the auto-pop delay is stored, from the low word of lParam; other delay kinds
            // are accepted and ignored.
            if (wParam == TTDT_AUTOPOP)
                window->autoPopDelay = static_cast<int>(LOWORD(lParam));
            return 0;
        default:
            // Tells SendMessageW to go on to the window's procedure.
            handled = false;
            return 0;
    }
}

// Only collects the handles to destroy and removes nothing; DestroyWindow does the work once the
// lock is released.
void DestroyLocked(HWND hwnd, std::vector<HWND>& order) {
    auto& state = GetState();
    if (FindLocked(hwnd) == nullptr)
        return;
    // Keeps a window from being listed, and so destroyed, twice.
    if (std::find(order.begin(), order.end(), hwnd) != order.end())
        return;
    // A window is listed before its dependents. If A owns B and B owns C, the list is A, B, C, and
    // DestroyWindow walks it backwards as C, B, A.
    order.push_back(hwnd);
    std::vector<HWND> dependents;
    for (auto& [handle, window] : state.windows)
        if (window->parent == hwnd)
            dependents.push_back(handle);
    for (HWND dependent : dependents)
        DestroyLocked(dependent, order);
}

}  // namespace

namespace win32host {

// The listener is called for each destroyed window after its WM_DESTROY, while the window can
// still be looked up. One added during a DestroyWindow call takes effect from the next call.
void AddWindowDestroyListener(std::function<void(HWND)> listener) {
    std::lock_guard lock(GetState().mutex);
    GetState().destroyListeners.push_back(std::move(listener));
}

// Dispatches what is ready without waiting and returns how many messages were dispatched; a quit
// is not counted.
int PumpMessages() {
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // The quit was removed by the peek, so it is put back for the caller's own loop to
            // see. The break must follow, or the next peek would return the same quit for ever.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        DispatchMessageW(&msg);
        ++count;
    }
    return count;
}

// Returns true once done() holds and false when the limit has passed. The condition is tested
// before the limit, so a limit of 0 still succeeds if it already holds.
bool PumpUntil(const std::function<bool()>& done, ULONGLONG limitMs, ULONGLONG stepMs) {
    ULONGLONG start = ClockMilliseconds();
    while (!done()) {
        if (ClockMilliseconds() - start >= limitMs)
            return false;
        // Handled messages may have changed the condition, so it is tested again before any
        // waiting or clock change.
        if (PumpMessages() > 0)
            continue;
        if (done())
            break;
        if (IsManualClock()) {
            // At least 1 ms, because a step of 0 would leave a manual clock standing still and the
            // limit would never be reached.
            AdvanceClock(std::max<ULONGLONG>(stepMs, 1));
        } else {
            // Wait for a posted message or the next timer, but not past the limit.
            DWORD thread = GetCurrentThreadId();
            auto& state = GetState();
            std::unique_lock lock(state.mutex);
            ThreadQueue& queue = state.queues[thread];
            // A message may have arrived between the pump and taking the lock, when nobody was
            // waiting to be notified. Checking under the lock avoids sleeping past it.
            if (!queue.posted.empty())
                continue;
            ULONGLONG now = ClockMilliseconds();
            ULONGLONG until = std::min(NextTimerDueLocked(thread), start + limitMs);
            // The step caps the sleep so that done() is tested regularly even if nothing wakes the
            // queue. At 1000 with a timer due at 1500, the limit at 1200 and a step of 10, the
            // wait ends at 1010.
            until = std::min(until, now + std::max<ULONGLONG>(stepMs, 1));
            // A timer that is already due skips the wait, and the next round pumps it.
            if (until > now)
                queue.wake.wait_for(lock, std::chrono::milliseconds(until - now));
        }
    }
    return true;
}

std::wstring WindowClassName(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, std::wstring(),
                                         [](const Window& w) { return w.className; });
}
std::wstring WindowText(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, std::wstring(),
                                         [](const Window& w) { return w.text; });
}
// Gives the parent as stored, so a message-only window reports HWND_MESSAGE here, whereas
// GetParent reports null.
HWND WindowOwner(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, HWND(nullptr),
                                         [](const Window& w) { return w.parent; });
}
DWORD WindowStyle(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, DWORD(0), [](const Window& w) { return w.style; });
}
DWORD WindowExStyle(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, DWORD(0), [](const Window& w) { return w.exStyle; });
}
HINSTANCE WindowInstance(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, HINSTANCE(nullptr),
                                         [](const Window& w) { return w.instance; });
}
std::vector<HWND> FindWindowsOfClass(const std::wstring& className) {
    std::lock_guard lock(GetState().mutex);
    std::vector<HWND> found;
    for (auto& [handle, window] : GetState().windows)
        if (window->className == className)
            found.push_back(handle);
    return found;
}
std::vector<ToolRecord> TooltipTools(HWND tooltip) {
    return detail::ReadWindow(tooltip, std::vector<ToolRecord>(),
                              [](const Window& w) { return w.tools; });
}
int TooltipMaxWidth(HWND tooltip) {
    return detail::ReadWindow(tooltip, -1, [](const Window& w) { return w.maxTipWidth; });
}
int TooltipAutoPopDelay(HWND tooltip) {
    return detail::ReadWindow(tooltip, -1, [](const Window& w) { return w.autoPopDelay; });
}
// A window counts until its WM_DESTROY handler and the listeners have finished, as it is erased
// only after them.
int CountWindows() {
    std::lock_guard lock(GetState().mutex);
    return static_cast<int>(GetState().windows.size());
}

}  // namespace win32host

DWORD GetCurrentThreadId() {
    // Assigned on a thread's first call and kept for its lifetime. The numbers come from the
    // counter above, not from the system.
    thread_local DWORD id = gNextThreadId++;
    return id;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int, int,
                     int, int, HWND parent, void* menu, HINSTANCE instance, LPVOID) {
    // Classes are known by name only, so a class given as an atom is refused.
    if (className == nullptr || IS_INTRESOURCE(className))
        return nullptr;
    DWORD thread = GetCurrentThreadId();
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    // HWND_MESSAGE is a marker and not a window in the table, so it must be let through without
    // the lookup.
    if (parent != nullptr && parent != HWND_MESSAGE && FindLocked(parent) == nullptr)
        return nullptr;
    auto window = std::make_unique<Window>();
    window->handle = reinterpret_cast<HWND>(state.nextHandle);
    state.nextHandle += 0x10;
    window->className = className;
    if (windowName != nullptr)
        window->text = windowName;
    window->style = style;
    window->exStyle = exStyle;
    window->parent = parent;
    window->instance = instance;
    // For a child window the menu argument carries the control id, which BM_CLICK later reports to
    // the parent.
    window->controlId = static_cast<int>(reinterpret_cast<std::intptr_t>(menu));
    window->enabled = (style & WS_DISABLED) == 0;
    window->thread = thread;
    // The procedure is copied from the class at creation. A class name that was not registered is
    // no error: the window simply has no procedure, and its messages get the default handling.
    if (auto registered = state.classes.find(window->className); registered != state.classes.end())
        window->proc = registered->second;
    // Read before the move below, which leaves the pointer empty.
    HWND handle = window->handle;
    state.windows[handle] = std::move(window);
    // Without this entry, PostThreadMessageW would refuse the thread until it first looked for
    // messages.
    state.queues[thread];  // the creating thread now owns a queue
    return handle;
}

ATOM RegisterClassExW(const WNDCLASSEXW* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        IS_INTRESOURCE(windowClass->lpszClassName) || windowClass->lpszClassName[0] == L'\0')
        return 0;
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    // A name that is already registered keeps its first procedure, and the second attempt returns
    // 0.
    if (!state.classes.emplace(windowClass->lpszClassName, windowClass->lpfnWndProc).second)
        return 0;
    return static_cast<ATOM>(0xC000 + state.classes.size());
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    if (className == nullptr || IS_INTRESOURCE(className))
        return FALSE;
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    // Windows of the class live on, because each holds its own copy of the procedure.
    return state.classes.erase(className) > 0 ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
    auto& state = GetState();
    std::vector<HWND> order;
    std::vector<std::function<void(HWND)>> listeners;
    {
        std::lock_guard lock(state.mutex);
        if (FindLocked(hwnd) == nullptr)
            return FALSE;
        DestroyLocked(hwnd, order);
        // Copied so that the listeners can be called without the lock and may themselves use the
        // functions here.
        listeners = state.destroyListeners;
    }
    // Owned and child windows go first, as on Windows; each gets WM_DESTROY.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // The window is still in the table, so its handler can read its text, user data and parent
        // for the last time.
        CallWindow(*it, WM_DESTROY, 0, 0);
        for (auto& listener : listeners)
            listener(*it);
        // Taken anew for each window and released at the end of the round, before the next handler
        // runs.
        std::lock_guard lock(state.mutex);
        state.windows.erase(*it);
        // A timer left behind would go on producing WM_TIMER messages for a window that no longer
        // exists.
        std::erase_if(state.timers, [&](const Timer& t) { return t.hwnd == *it; });
        // All queues are searched, so no posted message for this handle is delivered after its
        // window is gone.
        for (auto& [thread, queue] : state.queues)
            std::erase_if(queue.posted, [&](const MSG& m) { return m.hwnd == *it; });
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard lock(GetState().mutex);
    return FindLocked(hwnd) != nullptr;
}

// Returns the value it replaced. A 0 can also mean an unknown window or index, so it does not
// prove failure.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
    std::lock_guard lock(GetState().mutex);
    Window* window = FindLocked(hwnd);
    if (window == nullptr)
        return 0;
    LONG_PTR previous = 0;
    switch (index) {
        case GWLP_WNDPROC:
            // The old procedure goes back to the caller, who can forward messages to it. The new
            // one takes effect with the next message, as CallWindow reads the field each time.
            previous = reinterpret_cast<LONG_PTR>(window->proc);
            window->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWLP_USERDATA:
            previous = window->userData;
            window->userData = value;
            break;
        case DWLP_USER:
            previous = window->dialogUser;
            window->dialogUser = value;
            break;
        default:
            break;
    }
    return previous;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
    std::lock_guard lock(GetState().mutex);
    Window* window = FindLocked(hwnd);
    if (window == nullptr)
        return 0;
    switch (index) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(window->proc);
        case GWLP_USERDATA:
            return window->userData;
        case DWLP_USER:
            return window->dialogUser;
        default:
            return 0;
    }
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CLOSE:
            // This is the default, so a procedure that wants to keep its window open must handle
            // WM_CLOSE and not pass it on.
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            return SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lParam));
        case WM_GETTEXT:
            // For this message wParam holds the buffer size and lParam the buffer.
            return GetWindowTextW(hwnd, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
        default:
            return 0;
    }
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    bool handled = false;
    // Built-in messages are recognised by their number alone, whatever the window's class, and so
    // never reach its procedure. Everything else runs at once on the calling thread, even if
    // another thread created the window.
    LRESULT result = ControlMessage(hwnd, msg, wParam, lParam, handled);
    if (handled)
        return result;
    return CallWindow(hwnd, msg, wParam, lParam);
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    Window* window = FindLocked(hwnd);
    if (window == nullptr)
        return FALSE;
    MSG posted;
    posted.hwnd = hwnd;
    posted.message = msg;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = static_cast<DWORD>(win32host::ClockMilliseconds());
    // The queue belongs to the thread that created the window, not to the one that posts.
    ThreadQueue& queue = state.queues[window->thread];
    queue.posted.push_back(posted);
    queue.wake.notify_all();
    return TRUE;
}

BOOL PostThreadMessageW(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    // Looked up with find and not with the index operator, so an unknown thread makes the call
    // fail instead of gaining a queue that nobody reads.
    auto it = state.queues.find(threadId);
    if (it == state.queues.end())
        return FALSE;
    MSG posted;
    // No window is set, so the receiving loop has to act on the message itself; DispatchMessageW
    // ignores messages without one.
    posted.message = msg;
    posted.wParam = wParam;
    posted.lParam = lParam;
    posted.time = static_cast<DWORD>(win32host::ClockMilliseconds());
    it->second.posted.push_back(posted);
    it->second.wake.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    ThreadQueue& queue = state.queues[GetCurrentThreadId()];
    // No wake-up is needed, as the flag is set on the calling thread's own queue. Messages already
    // posted are still delivered first, and a second call replaces the exit code.
    queue.quit = true;
    queue.exitCode = exitCode;
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (msg == nullptr)
        return FALSE;
    std::lock_guard lock(GetState().mutex);
    return TakeMessageLocked(GetCurrentThreadId(), msg, hwnd, filterMin, filterMax,
                             (removeFlags & PM_REMOVE) != 0)
               ? TRUE
               : FALSE;
}

// Returns -1 for a null msg, 0 for WM_QUIT and 1 for anything else, so a loop should test for a
// result above 0.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
    if (msg == nullptr)
        return -1;
    DWORD thread = GetCurrentThreadId();
    auto& state = GetState();
    std::unique_lock lock(state.mutex);
    // Being woken does not mean that a matching message is there, so each wake-up leads back to a
    // full search.
    for (;;) {
        if (TakeMessageLocked(thread, msg, hwnd, filterMin, filterMax, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        ThreadQueue& queue = state.queues[thread];
        ULONGLONG next = NextTimerDueLocked(thread);
        ULONGLONG now = win32host::ClockMilliseconds();
        // Without a timer there is no deadline, and with a manual clock real time says nothing
        // about when one is due, so the thread sleeps until it is notified. Waiting releases the
        // mutex, which lets other threads post.
        if (next == ~0ull || win32host::IsManualClock())
            queue.wake.wait(lock);
        else if (next > now)
            queue.wake.wait_for(lock, std::chrono::milliseconds(next - now));
    }
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (msg == nullptr)
        return 0;
    // A timer with a procedure bypasses the window, which also lets timers without a window work.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (msg->hwnd == nullptr)
        return 0;
    return SendMessageW(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    // Filled in even when the window is unknown; only the returned thread id depends on the
    // window.
    if (processId != nullptr)
        *processId = GetCurrentProcessId();
    return win32host::detail::ReadWindow(hwnd, DWORD(0), [](const Window& w) { return w.thread; });
}

HWND GetParent(HWND hwnd) {
    return win32host::detail::ReadWindow(hwnd, HWND(nullptr), [](const Window& w) {
        return w.parent != HWND_MESSAGE ? w.parent : nullptr;
    });
}

BOOL GetClassNameW(HWND hwnd, LPWSTR buffer, int size) {
    std::wstring name = win32host::WindowClassName(hwnd);
    if (buffer == nullptr || size <= 0 || name.empty())
        return 0;
    // One place is kept for the terminator. With a size of 5, the name Button is cut to Butt and 4
    // is returned, the terminator not counted.
    size_t n = std::min<size_t>(name.size(), static_cast<size_t>(size - 1));
    name.copy(buffer, n);
    buffer[n] = L'\0';
    return static_cast<BOOL>(n);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    DWORD thread = GetCurrentThreadId();
    if (hwnd != nullptr) {
        Window* window = FindLocked(hwnd);
        if (window == nullptr)
            return 0;
        // The timer fires on the thread that created the window, even when another thread sets it.
        thread = window->thread;
    }
    // Windows clamps periods below 10 ms to 10 ms.
    UINT period = std::max<UINT>(elapseMs, 10);
    ULONGLONG due = win32host::ClockMilliseconds() + period;
    if (hwnd != nullptr || id != 0) {
        for (Timer& timer : state.timers) {
            // Setting the same window and id again rearms the existing timer with a new period,
            // procedure and deadline instead of adding a second one.
            if (timer.hwnd == hwnd && timer.id == id) {
                timer.elapseMs = period;
                timer.proc = proc;
                timer.due = due;
                // A thread may be asleep until the old deadline and has to work out its wait
                // again.
                win32host::detail::WakeAllLocked(state);
                return hwnd != nullptr ? id : timer.id;
            }
        }
    }
    Timer timer;
    timer.hwnd = hwnd;
    // A new timer without a window gets its id from the counter whatever id was asked for, so the
    // caller must keep the returned value for KillTimer.
    timer.id = hwnd != nullptr ? id : state.nextThreadTimerId++;
    timer.elapseMs = period;
    timer.proc = proc;
    timer.due = due;
    timer.thread = thread;
    state.timers.push_back(timer);
    state.queues[thread];
    win32host::detail::WakeAllLocked(state);
    return hwnd != nullptr ? (id != 0 ? id : 1) : timer.id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto& state = GetState();
    std::lock_guard lock(state.mutex);
    // Both window and id must match, so a timer set without a window is removed with a null window
    // and the id SetTimer returned.
    size_t removed = std::erase_if(
        state.timers, [&](const Timer& timer) { return timer.hwnd == hwnd && timer.id == id; });
    // A WM_TIMER already taken is not in any queue, so nothing else to remove.
    return removed > 0 ? TRUE : FALSE;
}
