#pragma once
// The update check: once per process a background thread asks the maker's
// web host whether a newer plug-in version exists. The rollout polls the
// outcome; every failure is silent and leaves only the installed version.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32.h"

inline constexpr wchar_t kInstalledVersion[] = L"1.3.0";
inline constexpr wchar_t kHostVersion[] = L"2027";
inline constexpr wchar_t kUpdateUserAgent[] = L"Ondrix/1.3.0";
inline constexpr wchar_t kUpdateHost[] = L"www.qk-labs.com";
inline constexpr wchar_t kUpdatePath[] = L"/Ondrix/api/v2/version.php";
// Reading the answer stops once the body holds this many bytes.
inline constexpr std::size_t kUpdateAnswerLimit = 65536;

// Starts the check; only the first call of the process does anything.
void StartUpdateCheck();
// True once the check has finished, whatever its outcome.
bool IsUpdateCheckDone();
// True when the finished check found a newer version (copied into `out`).
bool GetLatestVersion(std::wstring* out = nullptr);
std::wstring GetInstalledVersion();
// Opens the reported download page, or the account page, in the browser.
void OpenUpdateDownloadPage(HWND owner);
// Waits for a running check to end, so no thread of the plug-in outlives it.
void FinishUpdateCheck();

// The pieces of the check.
// The request path with its query (installed and host versions).
std::wstring UpdateRequestPath();
// GET over HTTPS from the update host; true when the status was 200. The
// body is cut at kUpdateAnswerLimit bytes.
bool HttpGetVersion(const std::wstring& pathWithQuery, std::string& body);
// The string value of "key" found by text search (not a JSON parse); empty
// when there is none.
std::string JsonStringField(const std::string& body, const std::string& key);
// The dotted components of a version text; each saturates at the largest
// 32-bit value instead of overflowing.
std::vector<std::uint32_t> ParseVersion(const std::wstring& text);
// True when a is a newer version than b (missing components count as 0).
bool CompareVersions(const std::wstring& a, const std::wstring& b);
// Each byte becomes the code unit of the same value.
std::wstring WidenBytes(const std::string& bytes);
// Whether the Download button may open the address: on the update host's
// site and made only of printable ASCII without quote, angle brackets or
// backslash.
bool IsAcceptedDownloadAddress(const std::wstring& address);
std::wstring UpdateAccountPage();

// For tests: the check of the process back to "not started" (a running
// check is waited for first), and a thread start that fails.
void ResetUpdateCheckForTesting();
void SetUpdateThreadStartFailsForTesting(bool fails);
