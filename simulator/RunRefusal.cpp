/*
 * Turns a refused start into the session's outcome and a log line, with a message box unless quiet
 * mode or the user's own answer rules it out.
 */
#include "simulator/RunRefusal.h"

#include "platform/max/Max.h"
#include "simulator/ApplicationLog.h"
#include "simulator/SimSession.h"

void WarnUser(const std::wstring& text) {
    LogOndrix(SYSLOG_WARN, L"%s", text.c_str());
    Interface* ip = GetCOREInterface();
    // Without an interface there is no parent window for the box.
    if (ip == nullptr || ip->GetQuietMode(TRUE))
        return;
    MessageBoxW(ip->GetMAXHWnd(), text.c_str(), L"Ondrix", MB_OK | MB_ICONWARNING);
}

void ReportRefusal(const RunStart& start) {
    SimSession().outcome = start.why();
    const std::wstring text = L"Ondrix cannot simulate: " + start.why() + L".";
    if (start.answered())
        LogOndrix(SYSLOG_WARN, L"%s", text.c_str());
    else
        WarnUser(text);
}
