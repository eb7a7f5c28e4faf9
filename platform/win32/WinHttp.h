#pragma once
// Our stand-in of the Windows HTTP client calls the plug-in uses, with the
// same names and handle rules: a session, a connection under it, a request
// under that; sending, receiving, the status code, and reading the body in
// the chunks the server hands over. It never touches the network: the host
// program or a test installs a server (HttpHostControl.h) that answers each
// request; without one every request fails to connect, as on a machine
// without network.

#include "platform/win32/Win32.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;
using DWORD_PTR = std::uintptr_t;
using LPDWORD = DWORD*;

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
inline const LPCWSTR WINHTTP_NO_PROXY_NAME = nullptr;
inline const LPCWSTR WINHTTP_NO_PROXY_BYPASS = nullptr;
inline const LPCWSTR WINHTTP_NO_REFERER = nullptr;
inline LPCWSTR* const WINHTTP_DEFAULT_ACCEPT_TYPES = nullptr;
inline const LPCWSTR WINHTTP_NO_ADDITIONAL_HEADERS = nullptr;
inline const LPVOID WINHTTP_NO_REQUEST_DATA = nullptr;
inline const LPCWSTR WINHTTP_HEADER_NAME_BY_INDEX = nullptr;
inline const LPDWORD WINHTTP_NO_HEADER_INDEX = nullptr;

constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;

constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Options a caller could change; the stand-in records every change.
constexpr DWORD WINHTTP_OPTION_SECURITY_FLAGS = 31;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY = 88;

HINTERNET WinHttpOpen(LPCWSTR userAgent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass,
                      DWORD flags);
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout, int sendTimeout,
                        int receiveTimeout);
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);
HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName,
                             LPCWSTR version, LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags);
BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR context);
BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name, LPVOID buffer,
                         LPDWORD bufferLength, LPDWORD index);
BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);
BOOL WinHttpCloseHandle(HINTERNET handle);
