/*
 * Checks the Win32 layer: message queues, timers, message boxes, file dialogs, dialog templates,
 * thread priority and shell calls. The fixture switches to a manual clock and empties the recorded
 * messages and ticks, so timing depends on explicit advances and not on how fast the machine runs.
 * Callbacks write into globals while the test pumps, and the test then compares them. Scripted
 * answers and recorded calls are held by the host side, so tests take the old records before they
 * count new ones.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/win32/HostControl.h"
#include "platform/win32/Win32.h"

namespace {

std::vector<std::pair<UINT, WPARAM>> gReceived;
// Shows which thread ran the window procedure, as opposed to which one posted.
DWORD gReceivingThread = 0;

LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only application messages are recorded; whatever the system sends to the window takes the
    // default path and can't disturb the counts.
    if (msg >= WM_APP) {
        gReceived.push_back({msg, wParam});
        gReceivingThread = GetCurrentThreadId();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

std::vector<UINT_PTR> gTicks;
void TickProc(HWND, UINT, UINT_PTR id, DWORD) {
    gTicks.push_back(id);
}

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // From here timers see time pass only through the host calls that advance the clock.
        win32host::UseManualClock(true);
        gReceived.clear();
        gTicks.clear();
        // Handles what an earlier test may have left in the queue before the test body starts.
        win32host::PumpMessages();
    }
    void TearDown() override { win32host::UseManualClock(false); }
};

HWND MakeMessageWindow() {
    // A parent of HWND_MESSAGE makes a message-only window, which is never shown but still has a
    // queue and a procedure.
    HWND hwnd = CreateWindowExW(0, L"Static", L"TestMsgWnd", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    // The procedure is swapped in after creation, so creation messages still went to the class's
    // own procedure.
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingProc));
    return hwnd;
}

TEST_F(WindowsTest, PostedMessagesArriveInOrderOnTheOwningThread) {
    HWND hwnd = MakeMessageWindow();
    std::thread worker([hwnd] {
        for (WPARAM i = 0; i < 50; ++i)
            PostMessageW(hwnd, WM_APP + 101, i, 0);
    });
    // With the worker finished, all 50 messages have been posted, so an empty record proves that
    // posting alone runs nothing.
    worker.join();
    EXPECT_TRUE(gReceived.empty());  // nothing runs until the owner pumps
    win32host::PumpMessages();
    ASSERT_EQ(gReceived.size(), 50u);
    for (WPARAM i = 0; i < 50; ++i)
        EXPECT_EQ(gReceived[i].second, i);
    EXPECT_EQ(gReceivingThread, GetCurrentThreadId());
    DestroyWindow(hwnd);
    // A destroyed window takes no more messages, and the caller learns it from the result.
    EXPECT_FALSE(PostMessageW(hwnd, WM_APP, 0, 0));
}

TEST_F(WindowsTest, GetMessageWaitsForAnotherThreadsPost) {
    HWND hwnd = MakeMessageWindow();
    std::thread worker([hwnd] { PostMessageW(hwnd, WM_APP + 7, 42, 0); });
    MSG msg;
    // The worker may post before or after this call begins; it has to return the message either
    // way.
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    // GetMessage only takes the message off the queue. The window procedure runs here.
    DispatchMessageW(&msg);
    worker.join();
    ASSERT_EQ(gReceived.size(), 1u);
    EXPECT_EQ(gReceived[0].second, 42u);
    DestroyWindow(hwnd);
}

TEST_F(WindowsTest, ThreadTimersFireOnTheHostClockWhilePumping) {
    // Without a window the requested id is ignored and a new one is returned, which is the only
    // handle for killing the timer.
    UINT_PTR id = SetTimer(nullptr, 0, 250, TickProc);
    ASSERT_NE(id, 0u);
    win32host::AdvanceClock(249);
    win32host::PumpMessages();
    EXPECT_TRUE(gTicks.empty());
    // 249 + 1 reaches the period of 250 exactly, so the timer is due at its period and not one
    // step later.
    win32host::AdvanceClock(1);
    win32host::PumpMessages();
    ASSERT_EQ(gTicks.size(), 1u);
    EXPECT_EQ(gTicks[0], id);
    // A timer that fell far behind fires once, not once per missed period.
    win32host::AdvanceClock(1000);
    win32host::PumpMessages();
    // 1000 ms cover four periods of 250, but the count goes from 1 to 2.
    EXPECT_EQ(gTicks.size(), 2u);
    EXPECT_TRUE(KillTimer(nullptr, id));
    win32host::AdvanceClock(1000);
    win32host::PumpMessages();
    EXPECT_EQ(gTicks.size(), 2u);
}

TEST_F(WindowsTest, WindowTimersDieWithTheirWindow) {
    HWND hwnd = MakeMessageWindow();
    // A window timer keeps the id its caller chose, and the callback receives that id.
    SetTimer(hwnd, 20051, 1000, TickProc);
    win32host::AdvanceClock(1000);
    win32host::PumpMessages();
    EXPECT_EQ(gTicks, std::vector<UINT_PTR>{20051});
    // No KillTimer is called; destroying the window has to be enough to stop the ticks.
    DestroyWindow(hwnd);
    win32host::AdvanceClock(1000);
    win32host::PumpMessages();
    EXPECT_EQ(gTicks.size(), 1u);
}

TEST_F(WindowsTest, PumpUntilAdvancesTheManualClock) {
    SetTimer(nullptr, 0, 100, TickProc);
    // The third tick is due at 300 ms of manual time, well inside the limit of 10000. The pump has
    // to move the clock itself, or the condition would never come true.
    EXPECT_TRUE(win32host::PumpUntil([] { return gTicks.size() >= 3; }, 10000));
    EXPECT_EQ(gTicks.size(), 3u);
    // The list holds the same id three times: the first pass kills the timer and the other two
    // find nothing to kill.
    for (UINT_PTR id : gTicks)
        KillTimer(nullptr, id);
}

TEST_F(WindowsTest, QuietMessageBoxesTakeTheDefaultButton) {
    win32host::SetQuietMode(true);
    win32host::TakeMessageBoxes();
    // The default is the first button unless a flag names another: the second of Yes/No is No, the
    // third of Yes/No/Cancel is Cancel.
    struct Case {
        UINT type;
        int expected;
    } cases[] = {{MB_OK, IDOK},
                 {MB_YESNOCANCEL | MB_ICONWARNING, IDYES},
                 {MB_YESNO | MB_DEFBUTTON2, IDNO},
                 {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                 {MB_OKCANCEL, IDOK}};
    for (const Case& c : cases)
        EXPECT_EQ(MessageBoxW(nullptr, L"text", L"Ondrix", c.type), c.expected);
    auto shown = win32host::TakeMessageBoxes();
    // Boxes answered in quiet mode are still recorded, one per case and in order.
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[1].caption, L"Ondrix");
}

TEST_F(WindowsTest, ScriptedAnswersAreUsedOutsideQuietMode) {
    win32host::SetQuietMode(false);
    // Answers are used first in, first out. The unusable second one is spent on the second box,
    // which then returns its default, Yes.
    win32host::PushMessageBoxAnswer(IDNO);
    win32host::PushMessageBoxAnswer(IDRETRY);  // not a button of the box: default
    EXPECT_EQ(MessageBoxW(nullptr, L"a", L"c", MB_YESNOCANCEL), IDNO);
    EXPECT_EQ(MessageBoxW(nullptr, L"b", L"c", MB_YESNO), IDYES);
    win32host::SetQuietMode(true);
    win32host::TakeMessageBoxes();
}

TEST_F(WindowsTest, FileDialogsTakeScriptedPathsOrCancel) {
    wchar_t buffer[MAX_PATH] = L"";
    OPENFILENAMEW ofn;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = MAX_PATH;
    // Windows filters are pairs of strings split by null characters, with an extra null at the
    // end. The record shows the separators as bars, so the whole filter can be compared as one
    // string.
    ofn.lpstrFilter = L"Preset (*.qkpreset)\0*.qkpreset\0\0";
    win32host::PushFileDialogAnswer(L"/tmp/a.qkpreset");
    EXPECT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_STREQ(buffer, L"/tmp/a.qkpreset");
    // The single scripted path was used up by the save dialog, so this one counts as cancelled,
    // though it is recorded too.
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    auto dialogs = win32host::TakeFileDialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].filter, L"Preset (*.qkpreset)|*.qkpreset");
    EXPECT_TRUE(dialogs[0].save);
}

TEST_F(WindowsTest, EscapeKeyState) {
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    win32host::SetEscapeDown(true);
    // The top bit of the 16-bit result means the key is down, which makes the value negative.
    EXPECT_LT(GetAsyncKeyState(VK_ESCAPE), 0);
    win32host::SetEscapeDown(false);
}

TEST_F(WindowsTest, TempPathAndFileAttributes) {
    wchar_t temp[MAX_PATH];
    // The returned length leaves out the terminator, so the character at n - 1 is the closing
    // separator.
    DWORD n = GetTempPathW(MAX_PATH, temp);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(temp[n - 1], L'/');
    EXPECT_NE(GetFileAttributesW(temp) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(GetFileAttributesW(L"/no/such/file"), INVALID_FILE_ATTRIBUTES);
    WIN32_FILE_ATTRIBUTE_DATA data;
    EXPECT_TRUE(GetFileAttributesExW(temp, GetFileExInfoStandard, &data));
    // File times count 100 ns steps from 1601, so the high half is nonzero for any present-day
    // file.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
}

INT_PTR TestDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_INITDIALOG) {
        // The dialog is passed as parent of a popup, which makes it the owner: the tooltip isn't a
        // child control but still goes when the dialog does.
        HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, hwnd,
                                   nullptr, nullptr, nullptr);
        SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 280);
        SendMessageW(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 15000);
        TOOLINFOW info;
        // With this flag the tool id below is read as a window handle, here that of control 11,
        // and not as a number.
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = hwnd;
        info.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(hwnd, 11));
        info.lpszText = const_cast<wchar_t*>(L"first");
        SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    if (msg == WM_COMMAND)
        gReceived.push_back({msg, wParam});
    return 0;
}

TEST_F(WindowsTest, DialogsFromTemplatesKeepControlState) {
    int windowsBefore = win32host::CountWindows();
    // An invented handle that serves only as the key under which the template is registered and
    // looked up.
    auto module = reinterpret_cast<HINSTANCE>(0x5000);
    win32host::DialogTemplate dialog;
    dialog.controls = {{11, L"Button", L"A", BS_AUTORADIOBUTTON, {}},
                       {12, L"Button", L"B", BS_AUTORADIOBUTTON, {}},
                       {13, L"Button", L"Check", BS_AUTOCHECKBOX, {}}};
    win32host::RegisterDialogTemplate(module, 300, dialog);
    HWND hwnd = CreateDialogParamW(module, MAKEINTRESOURCEW(300), nullptr, TestDialogProc, 0);
    ASSERT_NE(hwnd, nullptr);
    SendMessageW(GetDlgItem(hwnd, 11), BM_CLICK, 0, 0);
    SendMessageW(GetDlgItem(hwnd, 12), BM_CLICK, 0, 0);
    // Automatic radio buttons exclude each other: clicking 12 clears 11 without any code in the
    // dialog procedure.
    EXPECT_EQ(IsDlgButtonChecked(hwnd, 11), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(hwnd, 12), BST_CHECKED);
    SendMessageW(GetDlgItem(hwnd, 13), BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(hwnd, 13), BST_CHECKED);
    ASSERT_EQ(gReceived.size(), 3u);
    // The low word of a command's wParam is the control id. The third click was on the check box.
    EXPECT_EQ(LOWORD(gReceived[2].second), 13);
    EnableWindow(GetDlgItem(hwnd, 13), FALSE);
    SendMessageW(GetDlgItem(hwnd, 13), BM_CLICK, 0, 0);  // disabled controls ignore clicks
    EXPECT_EQ(gReceived.size(), 3u);
    EXPECT_EQ(IsDlgButtonChecked(hwnd, 13), BST_CHECKED);

    auto tips = win32host::FindWindowsOfClass(L"tooltips_class32");
    ASSERT_FALSE(tips.empty());
    // Tooltips of other windows may be in the list too; the owner check that follows confirms that
    // the right one was picked.
    HWND tip = tips.back();
    EXPECT_EQ(win32host::WindowOwner(tip), hwnd);
    EXPECT_EQ(win32host::TooltipMaxWidth(tip), 280);
    EXPECT_EQ(win32host::TooltipAutoPopDelay(tip), 15000);
    auto tools = win32host::TooltipTools(tip);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].control, GetDlgItem(hwnd, 11));
    DestroyWindow(hwnd);
    EXPECT_FALSE(IsWindow(tip));                          // owned windows go with their owner
    EXPECT_EQ(win32host::CountWindows(), windowsBefore);  // and so do the controls
    win32host::UnregisterDialogTemplates(module);
}

TEST_F(WindowsTest, ThreadPriorityBelongsToTheCallingThread) {
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(win32host::CurrentThreadPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    // Starts at the wrong answer, so the check passes only if the new thread really reported its
    // own priority.
    int otherThreads = THREAD_PRIORITY_BELOW_NORMAL;
    std::thread([&] { otherThreads = win32host::CurrentThreadPriority(); }).join();
    EXPECT_EQ(otherThreads, THREAD_PRIORITY_NORMAL);
    // Only the pseudo handle of the calling thread is understood.
    EXPECT_FALSE(SetThreadPriority(reinterpret_cast<void*>(1), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(win32host::CurrentThreadPriority(), THREAD_PRIORITY_BELOW_NORMAL);
    // The tests share this thread, so a lowered priority would carry over.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST_F(WindowsTest, ShellOpensAreRecordedInOrder) {
    win32host::TakeShellOpens();
    HINSTANCE first = ShellExecuteW(nullptr, L"open", L"https://example.com/help", nullptr, nullptr,
                                    SW_SHOWNORMAL);
    ShellExecuteW(nullptr, L"open", L"/tmp/folder", nullptr, nullptr, SW_SHOWNORMAL);
    EXPECT_GT(reinterpret_cast<std::intptr_t>(first), 32);  // success, as Windows reports it
    EXPECT_EQ(win32host::TakeShellOpens(),
              (std::vector<std::wstring>{L"https://example.com/help", L"/tmp/folder"}));
    // Taking the list also empties it.
    EXPECT_TRUE(win32host::TakeShellOpens().empty());
}

}  // namespace
