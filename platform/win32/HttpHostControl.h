#pragma once
// What the host program and the tests use to drive the HTTP client stand-in:
// the server that answers requests, and records of what was asked.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/WinHttp.h"

namespace win32host {

// One request as the client sent it.
struct HttpRequestRecord {
    std::wstring userAgent;
    DWORD accessType = 0;
    int timeouts[4] = {0, 0, 0, 0};  // resolve, connect, send, receive (0: never set)
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring verb;
    std::wstring path;
    std::wstring referrer;
    bool defaultAcceptTypes = true;
    DWORD flags = 0;
    std::vector<DWORD> optionsChanged;  // every option set on the session or the request
};

// The server's answer. A request that cannot connect fails at sending; the
// body is handed out in pieces of at most `chunk` bytes, each reported by
// WinHttpQueryDataAvailable before it is read.
struct HttpReply {
    bool connects = true;
    DWORD status = 200;
    std::string body;
    std::size_t chunk = 4096;
};

// The server; null (the default) means no network. Called on the thread that
// sends the request.
void SetHttpServer(std::function<HttpReply(const HttpRequestRecord&)> server);
// Whether sessions may ask for automatic proxy detection (older systems
// refuse it, and the caller falls back to the default proxy settings).
void SetHttpAutomaticProxySupported(bool supported);
// The requests sent since the last call, in order.
std::vector<HttpRequestRecord> TakeHttpRequests();
// The largest read a caller asked for since the last call, in bytes.
std::size_t TakeLargestHttpRead();
// Handles still open (sessions, connections and requests).
int OpenHttpHandles();

}  // namespace win32host
