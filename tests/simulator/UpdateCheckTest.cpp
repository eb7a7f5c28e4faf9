// The update check: version texts, the text search in the answer, the
// address gate of the Download button, the request over the HTTP stand-in
// (never the network) and the once-per-process thread.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <ostream>
#include <thread>

#include "platform/win32/HostControl.h"
#include "platform/win32/HttpHostControl.h"
#include "simulator/UpdateCheck.h"

namespace {

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

struct VersionCase {
    const char* name;
    std::wstring text;
    std::vector<std::uint32_t> components;
};
// GoogleTest finds this overload through the argument's type and prints the case name in a failure
// message; without it the struct would appear as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseVersionTest : public ::testing::TestWithParam<VersionCase> {};

// Compares whole vectors, so the number of components counts as well: "2." has to give one
// component and not a second one of zero, while the gap in "1..4" does give a zero.
TEST_P(ParseVersionTest, GivesTheDottedComponents) {
    EXPECT_EQ(ParseVersion(GetParam().text), GetParam().components);
}

// Numbers past 32 bits stop at the largest value and do not wrap: 4294967296 is one more than kMax
// and would wrap to 0, which would make a huge version look old. Parsing goes on after such a
// number, hence the 1 that follows it. The last argument turns the case name into the test name,
// so names may hold only letters, digits and underscores and must differ within the table.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionTest,
    ::testing::Values(VersionCase{"plain", L"1.3.0", {1, 3, 0}},
                      VersionCase{"suffix_ends_walk", L"1.4.0-beta", {1, 4, 0}},
                      VersionCase{"empty_component_is_zero", L"1..4", {1, 0, 4}},
                      VersionCase{"leading_letter", L"v1.2", {}}, VersionCase{"empty", L"", {}},
                      VersionCase{"trailing_dot", L"2.", {2}},
                      VersionCase{"largest_value", L"4294967295", {kMax}},
                      VersionCase{"one_past_saturates", L"4294967296.1", {kMax, 1}},
                      VersionCase{"long_number_saturates", L"99999999999999999999.7", {kMax, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

// One candidate for the newest version, and whether it counts as newer than the installed one.
struct CompareCase {
    const char* name;
    std::wstring latest;
    bool newer;
};
void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << c.name;
}

class CompareVersionsTest : public ::testing::TestWithParam<CompareCase> {};

// The installed version is fixed at 1.3.0, so each expected value in the table is to be read
// against that number.
TEST_P(CompareVersionsTest, AgainstTheInstalledVersion) {
    EXPECT_EQ(CompareVersions(GetParam().latest, L"1.3.0"), GetParam().newer);
}

// Missing components count as zero, so "1.3" equals 1.3.0 and is not newer. Components compare as
// numbers: in "1.10.0" the 10 beats the 3, although as text "10" sorts before "3". A text without
// a leading number parses to no components and is never an update, and the huge component
// saturates and still wins over 1.
INSTANTIATE_TEST_SUITE_P(
    Versions, CompareVersionsTest,
    ::testing::Values(CompareCase{"same", L"1.3.0", false}, CompareCase{"padded", L"1.3", false},
                      CompareCase{"older", L"1.2.9", false}, CompareCase{"patch", L"1.3.1", true},
                      CompareCase{"numeric_not_text", L"1.10.0", true},
                      CompareCase{"major_only", L"2", true},
                      CompareCase{"prerelease_suffix", L"1.4.0-beta", true},
                      CompareCase{"letter_first", L"beta", false}, CompareCase{"empty", L"", false},
                      CompareCase{"huge_component", L"99999999999.0", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty `value` stands for a key that was not found or has no usable text; the search does not
// tell these apart.
struct FieldCase {
    const char* name;
    std::string body;
    std::string key;
    std::string value;
};
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonStringFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(JsonStringFieldTest, FindsTheQuotedValue) {
    EXPECT_EQ(JsonStringField(GetParam().body, GetParam().key), GetParam().value);
}

// These cases pin a plain text search, not a JSON parser. From the key it goes to the colon, then
// to the next quote, and copies up to the quote after that. So with {"latest":5,"x":"y"} the
// number is passed over and the result is x. A backslash before a letter or slash is dropped and
// the character kept, which turns \n into n, but a quote ends the value even after a backslash,
// and that backslash stays in the result.
INSTANTIATE_TEST_SUITE_P(
    Bodies, JsonStringFieldTest,
    ::testing::Values(
        FieldCase{"plain", R"({"ok":true,"latest":"1.4.0"})", "latest", "1.4.0"},
        FieldCase{"spaces_around_colon", R"({"latest" :  "2.0"})", "latest", "2.0"},
        FieldCase{"missing_key", R"({"ok":true})", "latest", ""},
        FieldCase{"escaped_slashes", R"({"download_url":"https:\/\/h\/x"})", "download_url",
                  "https://h/x"},
        FieldCase{"escaped_letter_copied", R"({"latest":"a\nb"})", "latest", "anb"},
        FieldCase{"escaped_quote_ends_value", R"({"latest":"1.4\"x"})", "latest", "1.4\\"},
        FieldCase{"non_string_takes_next_text", R"({"latest":5,"x":"y"})", "latest", "x"},
        FieldCase{"no_colon", R"({"latest" "1.4"})", "latest", ""},
        FieldCase{"no_closing_quote", R"({"latest":"1.4)", "latest", ""},
        FieldCase{"first_match_wins", R"({"latest":"1.4","latest":"9.9"})", "latest", "1.4"}),
    [](const auto& info) { return std::string(info.param.name); });

// An address as the answer could carry it, and whether the Download button may open it.
struct AddressCase {
    const char* name;
    std::wstring address;
    bool accepted;
};
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

// Built from kUpdateHost, so the accepted cases and the character cases follow the constant when
// the host changes.
std::wstring Site() {
    return std::wstring(L"https://") + kUpdateHost + L"/";
}

class DownloadAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(DownloadAddressTest, OnlyThePlainSiteAddressPasses) {
    EXPECT_EQ(IsAcceptedDownloadAddress(GetParam().address), GetParam().accepted);
}

// The match is on exact text up to and including the slash after the host. Without that slash the
// host could run on into a longer name, or turn into the user part in front of an @ sign, with the
// real host behind it. The character cases all start with the accepted site, so the one odd
// character alone is what gets them refused.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DownloadAddressTest,
    ::testing::Values(
        AddressCase{"site_page", Site() + L"Ondrix/download/1.4.0?a=1&b=2", true},
        AddressCase{"site_root", Site(), true},
        AddressCase{"other_host", L"https://host.evil/", false},
        AddressCase{"host_as_prefix", std::wstring(L"https://") + kUpdateHost + L".evil/", false},
        AddressCase{"host_with_user_part", std::wstring(L"https://") + kUpdateHost + L"@evil/",
                    false},
        AddressCase{"other_case", L"HTTPS://" + std::wstring(kUpdateHost) + L"/", false},
        AddressCase{"plain_http", std::wstring(L"http://") + kUpdateHost + L"/", false},
        AddressCase{"empty", L"", false}, AddressCase{"space", Site() + L"a b", false},
        AddressCase{"tab", Site() + L"a\tb", false},
        AddressCase{"line_feed", Site() + L"a\nb", false},
        AddressCase{"carriage_return", Site() + L"a\rb", false},
        AddressCase{"quote", Site() + L"a\"b", false},
        AddressCase{"angle_brackets", Site() + L"<a>", false},
        AddressCase{"backslash", Site() + L"a\\b", false},
        AddressCase{"delete_character", Site() + L"a\x7F", false},
        AddressCase{"non_ascii", Site() + L"caf\u00E9", false},
        AddressCase{"widened_high_byte", Site() + WidenBytes("\xC3\xA9"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The check of the process, against a server of the test's own.
class UpdateCheckRunTest : public ::testing::Test {
protected:
    // Clearing before the test as well as after it keeps out state left by tests that do not use
    // this fixture.
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // The check runs once per process, so without the first call a later test would read the
    // result of an earlier one. The three Take calls are made to drop what was recorded so far;
    // their results are not needed.
    static void Reset() {
        ResetUpdateCheckForTesting();
        SetUpdateThreadStartFailsForTesting(false);
        win32host::SetHttpServer(nullptr);
        win32host::SetHttpAutomaticProxySupported(true);
        win32host::TakeHttpRequests();
        win32host::TakeShellOpens();
        win32host::TakeLargestHttpRead();
    }
    // The lambda captures by value because the check calls it on its own thread, after Serve has
    // returned and its arguments are gone. `chunk` sets the size of the pieces in which the body
    // arrives.
    static void Serve(DWORD status, std::string body, std::size_t chunk = 4096) {
        win32host::SetHttpServer([=](const win32host::HttpRequestRecord&) {
            win32host::HttpReply reply;
            reply.status = status;
            reply.body = body;
            reply.chunk = chunk;
            return reply;
        });
    }
    // Runs the check to its end and says what it found.
    static std::wstring RunCheck() {
        // Finish waits for the thread, so the result can be read right afterwards. An empty return
        // stands for no newer version, the same convention as in AnswerCase.
        StartUpdateCheck();
        FinishUpdateCheck();
        EXPECT_TRUE(IsUpdateCheckDone());
        std::wstring newer;
        return GetLatestVersion(&newer) ? newer : L"";
    }
    static std::wstring OpenedAddress() {
        OpenUpdateDownloadPage(nullptr);
        std::vector<std::wstring> opened = win32host::TakeShellOpens();
        // Gives the address only if exactly one page was opened. No page or several give a text
        // that matches no expected address, so the comparison fails.
        return opened.size() == 1 ? opened[0] : L"(none)";
    }
};

// Puts the values in as they are, without escaping, so a quote or backslash in an argument would
// change the structure of the body.
std::string Answer(const std::string& latest, const std::string& url) {
    return R"({"ok":true,"latest":")" + latest + R"(","download_url":")" + url + R"("})";
}

TEST_F(UpdateCheckRunTest, SendsOneSecureGetWithTheVersionsAndLeavesSecurityDefaults) {
    Serve(200, Answer("1.3.0", ""));
    RunCheck();
    StartUpdateCheck();  // a second rollout: no second request
    FinishUpdateCheck();
    std::vector<win32host::HttpRequestRecord> requests = win32host::TakeHttpRequests();
    ASSERT_EQ(requests.size(), 1u);
    const win32host::HttpRequestRecord& r = requests[0];
    EXPECT_EQ(r.userAgent, L"Ondrix/1.3.0");
    EXPECT_EQ(r.accessType, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
    // WinHttpSetTimeouts takes milliseconds, in the order resolve, connect, send, receive.
    EXPECT_EQ(std::vector<int>(r.timeouts, r.timeouts + 4),
              (std::vector<int>{5000, 5000, 8000, 8000}));
    EXPECT_EQ(r.host, kUpdateHost);
    EXPECT_EQ(r.port, 443);
    EXPECT_EQ(r.verb, L"GET");
    EXPECT_EQ(r.path, L"/Ondrix/api/v2/version.php?max=2027&current=1.3.0");
    EXPECT_TRUE(r.referrer.empty());
    EXPECT_TRUE(r.defaultAcceptTypes);
    EXPECT_EQ(r.flags & WINHTTP_FLAG_SECURE, WINHTTP_FLAG_SECURE);
    // Certificate checks and redirects stay as the system sets them.
    EXPECT_TRUE(r.optionsChanged.empty());
    // Counted after the check has ended: each session, connection and request handle it opened
    // must be closed by then.
    EXPECT_EQ(win32host::OpenHttpHandles(), 0);
}

// The refused first attempt does not show up as a request, so exactly one is recorded, and it
// carries the proxy type of the second attempt.
TEST_F(UpdateCheckRunTest, FallsBackToTheDefaultProxyWhenDetectionIsRefused) {
    win32host::SetHttpAutomaticProxySupported(false);
    Serve(200, Answer("1.4.0", "https://www.qk-labs.com/d"));
    EXPECT_EQ(RunCheck(), L"1.4.0");
    std::vector<win32host::HttpRequestRecord> requests = win32host::TakeHttpRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].accessType, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
}

struct AnswerCase {
    const char* name;
    // If false, no server is installed and `status` and `body` are not used.
    bool connects;
    DWORD status;
    std::string body;
    std::wstring newer;  // empty: none
    std::wstring opens;  // what the Download button opens
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

// The page opened whenever the answer gives no newer version, or gives one with an address that
// the gate refuses.
std::wstring AccountPage() {
    return UpdateAccountPage();
}

// The parameter comes in through WithParamInterface because UpdateCheckRunTest already derives
// from Test; TestWithParam would bring in a second Test base.
class UpdateAnswerTest : public UpdateCheckRunTest,
                         public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(UpdateAnswerTest, DecidesTheNewerVersionAndTheDownloadAddress) {
    const AnswerCase& c = GetParam();
    // Reset has left the server null, so skipping Serve is what makes the request fail.
    if (c.connects)
        Serve(c.status, c.body);
    EXPECT_EQ(RunCheck(), c.newer);
    EXPECT_EQ(OpenedAddress(), c.opens);
}

// Narrow text, as the bytes of the answer are; the expected addresses in the table are wide.
const std::string kSite = "https://www.qk-labs.com/";

// Version and address are judged separately: a refused address still leaves 1.4.0 as the newer
// version, while an accepted address is ignored when the version is not newer. The "ok" key only
// has to be present, so its value false changes nothing. A `latest` of 31 characters is the
// longest that counts; with 32 the answer gives no version at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, UpdateAnswerTest,
    ::testing::Values(
        AnswerCase{"newer", true, 200, Answer("1.4.0", kSite + "Ondrix/get"), L"1.4.0",
                   L"https://www.qk-labs.com/Ondrix/get"},
        AnswerCase{"same_version", true, 200, Answer("1.3.0", kSite + "x"), L"", AccountPage()},
        AnswerCase{"not_found_status", true, 404, Answer("1.4.0", kSite + "x"), L"", AccountPage()},
        AnswerCase{"no_ok_key", true, 200,
                   R"({"latest":"1.4.0","download_url":"https://www.qk-labs.com/x"})", L"",
                   AccountPage()},
        AnswerCase{"ok_value_false_still_counts", true, 200,
                   R"({"ok":false,"latest":"1.4.0","download_url":"x"})", L"1.4.0", AccountPage()},
        AnswerCase{"three_byte_body", true, 200, R"("ok)", L"", AccountPage()},
        AnswerCase{"latest_of_32_characters", true, 200,
                   Answer("1.4.0000000000000000000000000000", kSite), L"", AccountPage()},
        AnswerCase{"latest_of_31_characters", true, 200,
                   Answer("1.4.000000000000000000000000000", kSite),
                   L"1.4.000000000000000000000000000", L"https://www.qk-labs.com/"},
        AnswerCase{"empty_latest", true, 200, Answer("", kSite), L"", AccountPage()},
        AnswerCase{"address_on_other_host", true, 200, Answer("1.4.0", "https://host.evil/"),
                   L"1.4.0", AccountPage()},
        AnswerCase{"address_in_other_case", true, 200, Answer("1.4.0", "https://WWW.QK-LABS.COM/x"),
                   L"1.4.0", AccountPage()},
        AnswerCase{"address_with_space", true, 200, Answer("1.4.0", kSite + "a b"), L"1.4.0",
                   AccountPage()},
        AnswerCase{"address_with_tab", true, 200, Answer("1.4.0", kSite + "a\tb"), L"1.4.0",
                   AccountPage()},
        AnswerCase{"address_not_ascii", true, 200, Answer("1.4.0", kSite + "caf\xC3\xA9"), L"1.4.0",
                   AccountPage()},
        AnswerCase{"no_network", false, 0, "", L"", AccountPage()}),
    [](const auto& info) { return std::string(info.param.name); });

// The spaces push the body far past the limit while both fields stay at its front, so cutting the
// end loses nothing that the check reads.
TEST_F(UpdateCheckRunTest, AnOverlongBodyIsCutAtTheLimitAndItsFirstFieldsStillCount) {
    const std::string body = Answer("1.4.0", kSite + "big") + std::string(100000, ' ');
    struct Chunking {
        std::size_t chunk;
        std::size_t largestRead;
    };
    // Whether the server's pieces are smaller or larger than the room left,
    // no read asks for more than the room under the limit.
    for (Chunking c : {Chunking{30000, 30000}, Chunking{70000, kUpdateAnswerLimit}}) {
        SCOPED_TRACE(c.chunk);
        Serve(200, body, c.chunk);
        std::string received;
        // Called directly, because a normal run does not show the bytes received. A cut body still
        // counts as success.
        EXPECT_TRUE(HttpGetVersion(UpdateRequestPath(), received));
        EXPECT_EQ(received.size(), kUpdateAnswerLimit);
        EXPECT_EQ(received, body.substr(0, kUpdateAnswerLimit));
        EXPECT_EQ(win32host::TakeLargestHttpRead(), c.largestRead);
    }
    // The server of the last pass is still installed and now answers the real check. The direct
    // calls above did not use up the one check of the process.
    EXPECT_EQ(RunCheck(), L"1.4.0");
    EXPECT_EQ(OpenedAddress(), L"https://www.qk-labs.com/big");
}

// Finish is not called here: the check has to count as done straight after the start, or a caller
// polling for the end would wait for a thread that never ran.
TEST_F(UpdateCheckRunTest, AFailedThreadStartFinishesTheCheckWithoutResult) {
    SetUpdateThreadStartFailsForTesting(true);
    Serve(200, Answer("1.4.0", kSite));
    StartUpdateCheck();
    EXPECT_TRUE(IsUpdateCheckDone());
    EXPECT_FALSE(GetLatestVersion());
    EXPECT_TRUE(win32host::TakeHttpRequests().empty());
}

// The server holds the request until the test lets it answer.
struct HeldServer {
    // Guards both flags. The server callback on the check's thread and the test thread wait on the
    // same condition variable for different flags, which is why each change wakes all waiters.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;

    // The callback keeps a pointer to this object, so the object has to outlive the held request.
    void Install() {
        win32host::SetHttpServer([this](const win32host::HttpRequestRecord&) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            // Waiting gives up the mutex, so Release can take it. The condition is tested before
            // the first sleep, so a Release that came earlier is not lost.
            changed.wait(lock, [this] { return released; });
            win32host::HttpReply reply;
            reply.body = Answer("1.4.0", kSite);
            return reply;
        });
    }
    void WaitEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(UpdateCheckRunTest, ShutdownWaitsForARunningCheck) {
    HeldServer server;
    server.Install();
    StartUpdateCheck();
    // Makes sure the check is inside its request, so the next two expectations see a running check
    // and not one that has yet to begin.
    server.WaitEntered();
    EXPECT_FALSE(IsUpdateCheckDone());
    EXPECT_FALSE(GetLatestVersion());  // nothing is read before the check ends
    // Atomic because the shutdown thread writes it while the test thread reads it.
    std::atomic<bool> finished{false};
    std::thread shutdown([&] {
        FinishUpdateCheck();
        finished = true;
    });
    // The check cannot end while its request is held, so shutdown is waiting.
    EXPECT_FALSE(finished.load());
    // Has to come before the join: the shutdown thread waits for the check, and the check waits
    // for this release.
    server.Release();
    shutdown.join();
    EXPECT_TRUE(finished.load());
    EXPECT_TRUE(IsUpdateCheckDone());
    EXPECT_TRUE(GetLatestVersion());
}

}  // namespace
