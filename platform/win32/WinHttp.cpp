// The HTTP client stand-in: handles, requests answered by the installed
// server, and the body handed out chunk by chunk.

#include "platform/win32/WinHttp.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/win32/HttpHostControl.h"

namespace {

// Imitates an HTTP client with a table of handles, where sessions, connections and requests are
// entries of one type told apart by a kind. Settings flow down by copy: a connection copies its
// session's record and a request its connection's, so a request carries all that the installed
// server sees. A request must be sent, then received, before its status or body can be read, and
// each call fails if the step before it is missing. One mutex guards the table, the server, the
// request log and the counters, and is released while the server answers.
enum class HandleKind { Session, Connection, Request };

// One type serves all three kinds; the fields from sent onward are used only by requests.
struct Handle {
    HandleKind kind = HandleKind::Session;
    HINTERNET parent = nullptr;
    // Session settings, then connection and request details, gathered as the
    // caller supplies them.
    win32host::HttpRequestRecord record;
    bool sent = false;
    bool received = false;
    win32host::HttpReply reply;
    // Offset in the reply's body of the next byte to hand out; it only moves forward.
    std::size_t position = 0;
};

struct HttpState {
    std::mutex mutex;
    std::map<HINTERNET, std::unique_ptr<Handle>> handles;
    std::uintptr_t nextHandle = 0x100;
    std::function<win32host::HttpReply(const win32host::HttpRequestRecord&)> server;
    bool automaticProxy = true;
    std::vector<win32host::HttpRequestRecord> requests;
    // Largest size a caller asked for in one read, which may be more than the read returned.
    std::size_t largestRead = 0;
};

HttpState& Http() {
    static HttpState* state = new HttpState();  // lives to process end, like the system's
    return *state;
}

// The caller must hold the mutex, and the pointer is good only while it does, since another thread
// may then close the handle. A handle of the wrong kind gives null just as an unknown one does, so
// a connection passed as a request is refused.
Handle* FindLocked(HINTERNET handle, HandleKind kind) {
    auto it = Http().handles.find(handle);
    return it != Http().handles.end() && it->second->kind == kind ? it->second.get() : nullptr;
}

HINTERNET AddLocked(std::unique_ptr<Handle> handle) {
    auto key = reinterpret_cast<HINTERNET>(Http().nextHandle);
    // Values step from 0x100 to 0x110 and onward and are not reused, so a closed handle is not
    // mistaken for a newer one, and null never matches.
    Http().nextHandle += 0x10;
    Http().handles[key] = std::move(handle);
    return key;
}

std::size_t Remaining(const Handle& request) {
    // Capping the position at the body size keeps the unsigned subtraction from wrapping round.
    return request.reply.body.size() - std::min(request.position, request.reply.body.size());
}

}  // namespace

namespace win32host {

void SetHttpServer(std::function<HttpReply(const HttpRequestRecord&)> server) {
    std::lock_guard lock(Http().mutex);
    Http().server = std::move(server);
}

void SetHttpAutomaticProxySupported(bool supported) {
    std::lock_guard lock(Http().mutex);
    Http().automaticProxy = supported;
}

std::vector<HttpRequestRecord> TakeHttpRequests() {
    std::lock_guard lock(Http().mutex);
    // Hands the log over and leaves an empty one, so each request is reported to one caller only.
    return std::exchange(Http().requests, {});
}

std::size_t TakeLargestHttpRead() {
    std::lock_guard lock(Http().mutex);
    return std::exchange(Http().largestRead, 0);
}

int OpenHttpHandles() {
    std::lock_guard lock(Http().mutex);
    return static_cast<int>(Http().handles.size());
}

}  // namespace win32host

HINTERNET WinHttpOpen(LPCWSTR userAgent, DWORD accessType, LPCWSTR, LPCWSTR, DWORD) {
    std::lock_guard lock(Http().mutex);
    // Failing here lets a caller notice that the automatic proxy mode is missing and open a
    // session with another access type.
    if (accessType == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY && !Http().automaticProxy)
        return nullptr;
    auto session = std::make_unique<Handle>();
    session->record.userAgent = userAgent ? userAgent : L"";
    session->record.accessType = accessType;
    return AddLocked(std::move(session));
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout) {
    std::lock_guard lock(Http().mutex);
    Handle* session = FindLocked(handle, HandleKind::Session);
    if (session == nullptr)
        return FALSE;
    int* timeouts = session->record.timeouts;
    timeouts[0] = resolveTimeout;
    timeouts[1] = connectTimeout;
    timeouts[2] = sendTimeout;
    timeouts[3] = receiveTimeout;
    return TRUE;
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID, DWORD) {
    std::lock_guard lock(Http().mutex);
    auto it = Http().handles.find(handle);
    if (it == Http().handles.end())
        return FALSE;
    // Only the option's number is kept; its value is ignored and has no effect on how requests are
    // answered.
    it->second->record.optionsChanged.push_back(option);
    return TRUE;
}

HINTERNET WinHttpConnect(HINTERNET sessionHandle, LPCWSTR serverName, INTERNET_PORT port, DWORD) {
    std::lock_guard lock(Http().mutex);
    Handle* session = FindLocked(sessionHandle, HandleKind::Session);
    if (session == nullptr || serverName == nullptr || *serverName == L'\0')
        return nullptr;
    // As the real client, connecting only records where to go; the network is
    // first used when the request is sent.
    auto connection = std::make_unique<Handle>();
    connection->kind = HandleKind::Connection;
    connection->parent = sessionHandle;
    // A copy taken now: timeouts set on the session later do not reach this connection.
    connection->record = session->record;
    connection->record.host = serverName;
    connection->record.port = port;
    return AddLocked(std::move(connection));
}

HINTERNET WinHttpOpenRequest(HINTERNET connectionHandle, LPCWSTR verb, LPCWSTR objectName, LPCWSTR,
                             LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags) {
    std::lock_guard lock(Http().mutex);
    Handle* connection = FindLocked(connectionHandle, HandleKind::Connection);
    if (connection == nullptr)
        return nullptr;
    auto request = std::make_unique<Handle>();
    request->kind = HandleKind::Request;
    request->parent = connectionHandle;
    request->record = connection->record;
    // The options are read from the session again, so those changed after the connection was made
    // are recorded too. If the session has been closed, the list copied on connecting stays.
    if (Handle* session = FindLocked(connection->parent, HandleKind::Session))
        request->record.optionsChanged = session->record.optionsChanged;
    request->record.verb = verb ? verb : L"GET";
    request->record.path = objectName ? objectName : L"/";
    request->record.referrer = referrer ? referrer : L"";
    // A null list means the caller left the accept types at their default; the types themselves
    // are not recorded.
    request->record.defaultAcceptTypes = acceptTypes == nullptr;
    request->record.flags = flags;
    return AddLocked(std::move(request));
}

BOOL WinHttpSendRequest(HINTERNET requestHandle, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR) {
    std::function<win32host::HttpReply(const win32host::HttpRequestRecord&)> server;
    win32host::HttpRequestRecord record;
    {
        std::lock_guard lock(Http().mutex);
        Handle* request = FindLocked(requestHandle, HandleKind::Request);
        // A request that was sent with success cannot be sent again, while one that failed to
        // connect keeps sent false and may be retried.
        if (request == nullptr || request->sent)
            return FALSE;
        record = request->record;
        // Logged before the outcome is known, so attempts that fail to connect are listed as well,
        // one entry for each try.
        Http().requests.push_back(record);
        // The function is copied so that it can run after the lock is released, even if
        // SetHttpServer replaces it meanwhile.
        server = Http().server;
    }
    // The server answers outside the lock: it may take its time, as a network
    // would, without holding up other threads' handles.
    win32host::HttpReply reply;
    // With no server installed this value stands, and the send fails below.
    reply.connects = false;
    if (server)
        reply = server(record);
    std::lock_guard lock(Http().mutex);
    // Looked up again because the handle may have been closed while the lock was free; the earlier
    // pointer must not be reused.
    Handle* request = FindLocked(requestHandle, HandleKind::Request);
    if (request == nullptr || !reply.connects)
        return FALSE;
    request->sent = true;
    request->reply = std::move(reply);
    // A chunk of 0 would make WinHttpQueryDataAvailable report the end of the body while bytes are
    // still left.
    request->reply.chunk = std::max<std::size_t>(request->reply.chunk, 1);
    return TRUE;
}

BOOL WinHttpReceiveResponse(HINTERNET requestHandle, LPVOID) {
    std::lock_guard lock(Http().mutex);
    Handle* request = FindLocked(requestHandle, HandleKind::Request);
    if (request == nullptr || !request->sent)
        return FALSE;
    // The whole reply is already stored by the send; this flag only opens the way to the status
    // and the body.
    request->received = true;
    return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET requestHandle, DWORD infoLevel, LPCWSTR, LPVOID buffer,
                         LPDWORD bufferLength, LPDWORD) {
    std::lock_guard lock(Http().mutex);
    Handle* request = FindLocked(requestHandle, HandleKind::Request);
    if (request == nullptr || !request->received || bufferLength == nullptr)
        return FALSE;
    // Only the status code as a number is served.
    if (infoLevel != (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER))
        return FALSE;
    // A null or too small buffer gets the needed size back along with the failure, so a caller can
    // ask first and then call again.
    if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        return FALSE;
    }
    DWORD status = request->reply.status;
    // Copied as bytes because the caller's buffer is untyped and need not be aligned for a DWORD.
    std::memcpy(buffer, &status, sizeof(DWORD));
    *bufferLength = sizeof(DWORD);
    return TRUE;
}

BOOL WinHttpQueryDataAvailable(HINTERNET requestHandle, LPDWORD available) {
    std::lock_guard lock(Http().mutex);
    Handle* request = FindLocked(requestHandle, HandleKind::Request);
    // The answer is at most one chunk, and 0 with success marks the end of the body. With 10 bytes
    // and a chunk of 4, a caller that reads just what is offered sees 4, 4, 2 and then 0.
    if (request == nullptr || !request->received || available == nullptr)
        return FALSE;
    *available = static_cast<DWORD>(std::min(Remaining(*request), request->reply.chunk));
    return TRUE;
}

BOOL WinHttpReadData(HINTERNET requestHandle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    std::lock_guard lock(Http().mutex);
    Handle* request = FindLocked(requestHandle, HandleKind::Request);
    if (request == nullptr || !request->received || bytesRead == nullptr ||
        (buffer == nullptr && bytesToRead > 0))
        return FALSE;
    Http().largestRead = std::max<std::size_t>(Http().largestRead, bytesToRead);
    // The chunk size does not limit a read, only the bytes left do: asking for 100 with 10 left
    // gives 10, and the next read succeeds with 0.
    std::size_t n = std::min<std::size_t>(bytesToRead, Remaining(*request));
    if (n > 0)
        std::memcpy(buffer, request->reply.body.data() + request->position, n);
    request->position += n;
    *bytesRead = static_cast<DWORD>(n);
    return TRUE;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
    std::lock_guard lock(Http().mutex);
    // Only this entry goes. Connections and requests opened under it hold their own copies and
    // stay in the table until they are closed themselves.
    return Http().handles.erase(handle) > 0 ? TRUE : FALSE;
}
