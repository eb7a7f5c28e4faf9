// The update check's thread, its HTTP request and the reading of the answer.

#include "simulator/UpdateCheck.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/win32/WinHttp.h"

namespace {

// Within one record the state only moves forward: StartUpdateCheck takes it to kRunning, and the
// thread, or StartUpdateCheck when no thread could start, takes it to kFinished. A test reset
// installs a new record instead of turning this one back.
enum CheckState : int { kNotStarted = 0, kRunning = 1, kFinished = 2 };

// What the thread writes. The thread holds its own reference, so the record
// stays valid however the process-wide owner goes away.
struct CheckRecord {
    // Set to kFinished only after both texts are written, so a reader that sees kFinished finds
    // them complete.
    std::atomic<int> state{kNotStarted};
    std::mutex mutex;
    // Stays empty unless a newer version was found; the two texts are filled together under the
    // mutex.
    std::wstring newerVersion;
    std::wstring downloadAddress;
};

// The mutex here guards the record pointer, the thread and the test flag; the texts inside the
// record have their own mutex.
struct UpdateCheckProcess {
    std::mutex mutex;
    std::shared_ptr<CheckRecord> record = std::make_shared<CheckRecord>();
    std::thread thread;
    bool failThreadStart = false;

    // Destroying a std::thread that is still joinable ends the program, so the wait comes first.
    ~UpdateCheckProcess() { Join(); }
    void Join() {
        std::thread running;
        {
            // The thread is moved out under the lock but waited for outside it, so pollers going
            // through CurrentRecord are not held up by a slow request. A second call finds nothing
            // joinable and returns at once.
            std::lock_guard lock(mutex);
            running = std::move(thread);
        }
        if (running.joinable())
            running.join();
    }
};

UpdateCheckProcess& Process() {
    static UpdateCheckProcess process;
    return process;
}

// The returned copy keeps the record alive for the caller after the lock is gone, even if a reset
// replaces it meanwhile.
std::shared_ptr<CheckRecord> CurrentRecord() {
    std::lock_guard lock(Process().mutex);
    return Process().record;
}

void UpdateCheckThread(const std::shared_ptr<CheckRecord>& record) {
    std::string body;
    const bool answered = HttpGetVersion(UpdateRequestPath(), body);
    // A failed request or an answer without the quoted word ok skips to the last line, which
    // leaves the texts empty but still ends the check.
    if (answered && body.size() > 3 && body.find("\"ok\"") != std::string::npos) {
        const std::wstring latest = WidenBytes(JsonStringField(body, "latest"));
        std::wstring address = WidenBytes(JsonStringField(body, "download_url"));
        // A missing or refused address does not hide the new version: the account page takes its
        // place.
        if (!IsAcceptedDownloadAddress(address))
            address = UpdateAccountPage();
        // A version text longer than 31 characters counts as no newer version.
        const bool newer = !latest.empty() && latest.size() <= 31 &&
                           CompareVersions(latest, GetInstalledVersion());
        if (newer) {
            std::lock_guard lock(record->mutex);
            record->newerVersion = latest;
            record->downloadAddress = address;
        }
    }
    record->state.exchange(kFinished);
}

// Closes the handles it was given, last opened first.
struct HttpHandles {
    // A handle stays null when its step was not reached or failed, so HttpGetVersion can return at
    // any point and only the opened ones are closed.
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    ~HttpHandles() {
        for (HINTERNET handle : {request, connection, session})
            if (handle != nullptr)
                WinHttpCloseHandle(handle);
    }
};

}  // namespace

std::wstring GetInstalledVersion() {
    return kInstalledVersion;
}

std::wstring UpdateRequestPath() {
    // With the present constants the query is ?max=2027&current=1.3.0; the values need no escaping
    // as long as they hold only digits and dots.
    return std::wstring(kUpdatePath) + L"?max=" + kHostVersion + L"&current=" + kInstalledVersion;
}

std::wstring UpdateAccountPage() {
    return std::wstring(L"https://") + kUpdateHost + L"/Ondrix/account/";
}

void StartUpdateCheck() {
    UpdateCheckProcess& process = Process();
    // Held until the thread is stored, so Join cannot slip in between the state change and the
    // assignment. The new thread takes only the record's mutex and never waits for this one.
    std::lock_guard lock(process.mutex);
    int expected = kNotStarted;
    // Fails when the state is already kRunning or kFinished, so a check that failed is not tried
    // again.
    if (!process.record->state.compare_exchange_strong(expected, kRunning))
        return;
    std::shared_ptr<CheckRecord> record = process.record;
    try {
        // Throws the type std::thread itself throws when it cannot start, so a test takes the same
        // path through the catch.
        if (process.failThreadStart)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        // Kept joinable rather than detached: the plug-in waits for it when it
        // shuts down, so its code is never unloaded under a running thread.
        process.thread = std::thread([record] { UpdateCheckThread(record); });
    } catch (...) {
        // No thread will ever finish the check: finish it here, so pollers stop.
        record->state.exchange(kFinished);
    }
}

bool IsUpdateCheckDone() {
    return CurrentRecord()->state.load() == kFinished;
}

bool GetLatestVersion(std::wstring* out) {
    std::shared_ptr<CheckRecord> record = CurrentRecord();
    // On every false return `out` is left untouched.
    if (record->state.load() != kFinished)
        return false;
    std::lock_guard lock(record->mutex);
    if (record->newerVersion.empty())
        return false;
    if (out != nullptr)
        *out = record->newerVersion;
    return true;
}

void OpenUpdateDownloadPage(HWND owner) {
    std::wstring address;
    {
        // The address is copied in this scope so that the lock is released before the shell call.
        // Before the check has finished the copy may be empty, and the account page is opened.
        std::shared_ptr<CheckRecord> record = CurrentRecord();
        std::lock_guard lock(record->mutex);
        address = record->downloadAddress;
    }
    if (address.empty())
        address = UpdateAccountPage();
    ShellExecuteW(owner, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void FinishUpdateCheck() {
    Process().Join();
}

void ResetUpdateCheckForTesting() {
    // The old thread must be joined before a new check can start, because assigning to a joinable
    // std::thread ends the program.
    Process().Join();
    std::lock_guard lock(Process().mutex);
    Process().record = std::make_shared<CheckRecord>();
}

void SetUpdateThreadStartFailsForTesting(bool fails) {
    std::lock_guard lock(Process().mutex);
    Process().failThreadStart = fails;
}

// The body is read whatever the status, so it may hold text even when the result is false.
bool HttpGetVersion(const std::wstring& pathWithQuery, std::string& body) {
    body.clear();
    HttpHandles h;
    h.session = WinHttpOpen(kUpdateUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    // A system that does not know the automatic proxy type refuses the first open; the default
    // proxy type is the second try.
    if (h.session == nullptr)
        h.session = WinHttpOpen(kUpdateUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (h.session == nullptr)
        return false;
    // Milliseconds for resolving, connecting, sending and receiving. They limit single operations,
    // not the whole transfer, which FinishUpdateCheck waits for.
    WinHttpSetTimeouts(h.session, 5000, 5000, 8000, 8000);
    // Certificate checks and the redirect policy stay as the system sets them.
    h.connection = WinHttpConnect(h.session, kUpdateHost, INTERNET_DEFAULT_HTTPS_PORT, 0);
    if (h.connection == nullptr)
        return false;
    h.request =
        WinHttpOpenRequest(h.connection, L"GET", pathWithQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    if (h.request == nullptr)
        return false;
    DWORD status = 0;
    if (WinHttpSendRequest(h.request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                           0, 0) &&
        WinHttpReceiveResponse(h.request, nullptr)) {
        DWORD size = sizeof(status);
        // The number flag delivers the status as a DWORD instead of text; if the query fails, 0
        // makes the result false.
        if (!WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                 WINHTTP_NO_HEADER_INDEX))
            status = 0;
        while (body.size() < kUpdateAnswerLimit) {
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(h.request, &available) || available == 0)
                break;
            // Never ask for more than the body has room for under the limit.
            const std::size_t room = kUpdateAnswerLimit - body.size();
            // With 65000 bytes held, 536 remain under the limit, so 8192 available bytes lead to a
            // read of 536.
            const std::size_t wanted = std::min<std::size_t>(available, room);
            const std::size_t start = body.size();
            body.resize(start + wanted);
            DWORD read = 0;
            const bool ok = WinHttpReadData(h.request, body.data() + start,
                                            static_cast<DWORD>(wanted), &read) != FALSE;
            // The body was grown before the read to give it room; now it shrinks to the bytes that
            // arrived, or to its former size after a failure.
            body.resize(start + (ok ? std::min<std::size_t>(read, wanted) : 0));
            if (!ok || read == 0)
                break;
        }
    }
    return status == 200;
}

// In {"latest":"1.10.0"} the key is found at 1, the colon at 9 and the quotes at 10 and 17, which
// gives the six characters between them.
std::string JsonStringField(const std::string& body, const std::string& key) {
    const std::size_t keyAt = body.find("\"" + key + "\"");
    if (keyAt == std::string::npos)
        return std::string();
    const std::size_t colon = body.find(':', keyAt + key.size() + 2);
    if (colon == std::string::npos)
        return std::string();
    const std::size_t open = body.find('"', colon + 1);
    if (open == std::string::npos)
        return std::string();
    const std::size_t close = body.find('"', open + 1);
    if (close == std::string::npos)
        return std::string();
    const std::string raw = body.substr(open + 1, close - open - 1);
    std::string value;
    value.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size())
            ++i;
        value += raw[i];
    }
    return value;
}

// Reading stops at the first character that is neither digit nor dot: "2.1b" gives {2, 1} and "v2"
// gives nothing. An empty component before a dot counts as 0, so "1..2" gives {1, 0, 2}, while a
// trailing dot adds none.
std::vector<std::uint32_t> ParseVersion(const std::wstring& text) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> components;
    bool haveNumber = false;
    std::uint32_t number = 0;
    for (wchar_t c : text) {
        if (c >= L'0' && c <= L'9') {
            const std::uint32_t digit = static_cast<std::uint32_t>(c - L'0');
            // Tested before multiplying: 429496729 followed by 5 just fits, followed by 6 it
            // saturates. Once at the maximum, the number stays there.
            number = number > (kMax - digit) / 10 ? kMax : number * 10 + digit;
            haveNumber = true;
        } else if (c == L'.') {
            components.push_back(haveNumber ? number : 0);
            haveNumber = false;
            number = 0;
        } else {
            break;
        }
    }
    if (haveNumber)
        components.push_back(number);
    return components;
}

bool CompareVersions(const std::wstring& a, const std::wstring& b) {
    std::vector<std::uint32_t> pa = ParseVersion(a);
    std::vector<std::uint32_t> pb = ParseVersion(b);
    if (pa.empty())
        return false;
    const std::size_t length = std::max(pa.size(), pb.size());
    // Without equal lengths the vector comparison would rank 1.3.0 above 1.3. It then goes
    // component by component, so 1.10.0 is newer than 1.3.0 because 10 > 3.
    pa.resize(length, 0);
    pb.resize(length, 0);
    return pa > pb;
}

std::wstring WidenBytes(const std::string& bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    // Where char is signed, a byte such as 0xE9 would widen to 0xFFE9 without the unsigned step.
    for (char byte : bytes)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(byte));
    return wide;
}

bool IsAcceptedDownloadAddress(const std::wstring& address) {
    // The closing slash makes the host name match as a whole, not just as the start of a longer
    // one.
    const std::wstring siteRoot = std::wstring(L"https://") + kUpdateHost + L"/";
    if (address.compare(0, siteRoot.size(), siteRoot) != 0)
        return false;
    // Printable ASCII only; of that, nothing that ends or escapes a quoted
    // address or a command line.
    return std::none_of(address.begin(), address.end(), [](wchar_t c) {
        // The lower bound 0x21 also shuts out the space.
        return c < 0x21 || c > 0x7E || c == L'"' || c == L'<' || c == L'>' || c == L'\\';
    });
}
