/*
 * Tests httpRequestAsync and urlEncode against a LoopbackHttpServer, which records raw requests
 * and sends back the replies it was given. HttpFixture builds a ScopedTestBackend with a chosen
 * HTTP timeout. Its request helper steps the backend's dispatcher by hand: it starts the request,
 * runs the utility queue, then runs the main queue, and checks that the callback fires only in
 * that last step. The cases cover header order and filtering, error statuses, refused connections,
 * redirect limits, the body size cap, rejected URLs, timeouts, libcurl loaded at runtime from a
 * given library path, and URL encoding.
 */
#include "HttpRequests.h"
#include "ChildScenario.h"
#include "LoopbackHttpServer.h"
#include "TestBackend.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
struct HttpFixture : ::testing::Test
{
    // The default timeout is 15000 ms; ShortTimeoutHttp passes 500 to exercise timeouts.
    explicit HttpFixture(int timeoutMs = 15000) : backend(settings(timeoutMs)) {}

    // The function is static because the member initializer list calls it before backend exists.
    static ServiceSettings settings(int timeoutMs)
    {
        ServiceSettings s;
        s.httpTimeoutMs = timeoutMs;
        return s;
    }

    /** Runs the request to its end and returns what reached the callback. */
    std::optional<HttpResponse> request(const std::string& method, const std::string& url,
                                        const HttpHeaders& headers = {}, const std::string& body = {})
    {
        // Each queue runs only once, so the whole transfer must finish within the single
        // runUtility call; if it does not, the result stays empty.
        std::optional<HttpResponse> delivered;
        httpRequestAsync(method, url, headers, body, [&](HttpResponse r) { delivered = std::move(r); });
        EXPECT_FALSE(delivered.has_value()) << "delivered from inside the call";
        // After the utility queue has done the transfer, the result must still be waiting on the
        // main queue.
        backend.dispatch().runUtility();
        EXPECT_FALSE(delivered.has_value()) << "delivered off the main queue";
        backend.dispatch().runMain();
        return delivered;
    }

    ScopedTestBackend backend;
};

// A missing part records a failure, and the npos it returns is the largest value in the order
// checks that follow.
std::size_t positionOf(const std::string& text, const std::string& part)
{
    const auto at = text.find(part);
    EXPECT_NE(at, std::string::npos) << part << " missing from\n" << text;
    return at;
}
} // namespace

TEST_F(HttpFixture, RequestLineHeadersInKeyOrderAndBodyReachTheServer)
{
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", "{\"ok\":true}") });

    // The headers are passed as Zeta, Accept, Alpha but must arrive sorted by key (Accept,
    // X-Alpha, X-Zeta), with the %20 in the query kept as given.
    const auto response = request("GET", server.baseUrl() + "/oembed?url=a%20b",
                                  { { "X-Zeta", "last" }, { "Accept", "application/json" }, { "X-Alpha", "first" } });
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode, 200);
    EXPECT_EQ(response->body, "{\"ok\":true}");
    EXPECT_EQ(response->error, "");

    ASSERT_EQ(server.requests().size(), 1u);
    const auto sent = server.requests()[0];
    EXPECT_EQ(sent.rfind("GET /oembed?url=a%20b HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_EQ(sent.find("*/*"), std::string::npos) << "the default Accept stays out";
    const auto accept = positionOf(sent, "\r\nAccept: application/json\r\n");
    const auto alpha = positionOf(sent, "\r\nX-Alpha: first\r\n");
    const auto zeta = positionOf(sent, "\r\nX-Zeta: last\r\n");
    EXPECT_LT(accept, alpha);
    EXPECT_LT(alpha, zeta);

    // "a=1&b=2" is 7 bytes, so the request needs Content-Length 7 and must end with exactly those
    // 7 bytes.
    const auto posted = request("POST", server.baseUrl() + "/submit", { { "Content-Type", "text/plain" } }, "a=1&b=2");
    ASSERT_TRUE(posted.has_value());
    const auto post = server.requests()[1];
    EXPECT_EQ(post.rfind("POST /submit HTTP/1.1\r\n", 0), 0u) << post;
    EXPECT_NE(post.find("\r\nContent-Length: 7\r\n"), std::string::npos) << post;
    EXPECT_EQ(post.substr(post.size() - 7), "a=1&b=2");
}

TEST_F(HttpFixture, HeaderValuesThatWouldSplitTheRequestAreRefused)
{
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", "x") });
    // The four headers are a value with CRLF, a value with NUL, a key with a space, and one valid
    // header; only the last may be sent.
    const auto response = request("GET", server.baseUrl() + "/",
                                  { { "Accept", "text/html\r\nX-Injected: 1" },
                                    { "X-Nul", std::string("a\0b", 3) },
                                    { "Bad Key", "v" },
                                    { "X-Fine", "yes" } });
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(server.requests().size(), 1u);
    const auto sent = server.requests()[0];
    EXPECT_EQ(sent.find("X-Injected"), std::string::npos) << sent;
    // Refusing the Accept value also suppresses the default Accept, so no Accept line appears at
    // all.
    EXPECT_EQ(sent.find("Accept"), std::string::npos) << "a refused value clears the field\n" << sent;
    EXPECT_EQ(sent.find("X-Nul"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Bad Key"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nX-Fine: yes\r\n"), std::string::npos) << sent;

    // The method contains CRLF, yet the second recorded request must still begin with a plain GET
    // request line for /m.
    const auto method = request("GET\r\nX-Evil: 1", server.baseUrl() + "/m");
    EXPECT_EQ(server.requests()[1].rfind("GET /m HTTP/1.1\r\n", 0), 0u);
}

TEST_F(HttpFixture, ErrorStatusKeepsItsBody)
{
    // A 404 is not a transport error: the status and body pass through and the error stays empty.
    LoopbackHttpServer server({ LoopbackHttpServer::reply(404, "Not Found", "no such track") });
    const auto response = request("GET", server.baseUrl() + "/missing");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode, 404);
    EXPECT_EQ(response->body, "no such track");
    EXPECT_EQ(response->error, "");
}

TEST_F(HttpFixture, RefusedConnectionGivesStatusZeroAndAnErrorText)
{
    // This connection goes to a port with no listener, so the failure shows up only in error, with
    // status 0 and an empty body.
    RefusedLoopbackPort refused;
    const auto response = request("GET", "http://127.0.0.1:" + std::to_string(refused.port()) + "/");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode, 0);
    EXPECT_TRUE(response->body.empty());
    EXPECT_FALSE(response->error.empty());
}

TEST_F(HttpFixture, RedirectsStayOnHttpAndStopAfterFive)
{
    LoopbackHttpServer toFile({ LoopbackHttpServer::reply(302, "Found", "", "Location: file:///etc/passwd\r\n") });
    const auto file = request("GET", toFile.baseUrl() + "/");
    ASSERT_TRUE(file.has_value());
    EXPECT_FALSE(file->error.empty());
    EXPECT_TRUE(file->body.empty());

    // Every answer redirects to /again, so only the redirect limit can end the chain.
    LoopbackHttpServer loop({ LoopbackHttpServer::reply(302, "Found", "", "Location: /again\r\n") });
    const auto looped = request("GET", loop.baseUrl() + "/");
    ASSERT_TRUE(looped.has_value());
    EXPECT_FALSE(looped->error.empty());
    EXPECT_EQ(loop.requests().size(), 6u); // the first request and five redirects
}

TEST_F(HttpFixture, BodiesUpToTwoMebibytesArriveAndLargerOnesAreCutOffWithAnError)
{
    // kCap is 2 MiB, 2,097,152 bytes; the cases are exactly the cap (delivered), one byte over,
    // and 3 MiB (both refused).
    constexpr size_t kCap = 2 * 1024 * 1024;
    struct Case
    {
        size_t bytes;
        bool delivered;
    };
    for (const auto c : { Case { kCap, true }, Case { kCap + 1, false }, Case { 3 * 1024 * 1024, false } })
    {
        SCOPED_TRACE(c.bytes);
        LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", std::string(c.bytes, 'x')) });
        const auto response = request("GET", server.baseUrl() + "/big");
        ASSERT_TRUE(response.has_value());
        if (c.delivered)
        {
            EXPECT_EQ(response->statusCode, 200);
            EXPECT_EQ(response->body.size(), c.bytes);
            EXPECT_EQ(response->error, "");
        }
        else
        {
            EXPECT_TRUE(response->body.empty());
            // A body over the cap is dropped entirely rather than truncated, and the error text
            // must match exactly.
            EXPECT_EQ(response->error, "Response too large");
        }
    }
}

TEST_F(HttpFixture, UnusableAddressesAreReportedLaterOnTheMainQueue)
{
    // Malformed addresses give "Invalid URL"; well-formed ones with schemes such as ftp, file or
    // gopher give "Unsupported URL".
    const std::pair<std::string, std::string> cases[] = {
        { "", "Invalid URL" },
        { "not a url", "Invalid URL" },
        { "http://", "Invalid URL" },
        { "http://exa mple.com/", "Invalid URL" },
        { "http://example.com/\r\nHost: evil", "Invalid URL" },
        { "http://ex\xc3\xa4mple.com/", "Invalid URL" },
        { "://example.com", "Invalid URL" },
        { "ftp://example.com/file", "Unsupported URL" },
        { "file:///etc/passwd", "Unsupported URL" },
        { "gopher://example.com/", "Unsupported URL" },
    };
    for (const auto& [url, error] : cases)
    {
        SCOPED_TRACE(url);
        std::optional<HttpResponse> delivered;
        httpRequestAsync("GET", url, {}, {}, [&](HttpResponse r) { delivered = std::move(r); });
        EXPECT_FALSE(delivered.has_value());
        // No pending utility task shows the URL is rejected before any transfer is queued, yet the
        // error is still delivered only by runMain.
        EXPECT_EQ(backend.dispatch().pendingUtility(), 0u) << "no request starts";
        backend.dispatch().runMain();
        ASSERT_TRUE(delivered.has_value());
        EXPECT_EQ(delivered->statusCode, 0);
        EXPECT_EQ(delivered->body, "");
        EXPECT_EQ(delivered->error, error);
    }
}

namespace
{
struct ShortTimeoutHttp : HttpFixture
{
    ShortTimeoutHttp() : HttpFixture(500) {}
};
} // namespace

TEST_F(ShortTimeoutHttp, SilentServerTimesOut)
{
    // Only the 500 ms timeout can end this request.
    LoopbackHttpServer server({ { {}, true } });
    const auto start = std::chrono::steady_clock::now();
    const auto response = request("GET", server.baseUrl() + "/slow");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->statusCode, 0);
    EXPECT_FALSE(response->error.empty());
    // The 400 ms lower bound leaves slack below the 500 ms timeout; staying under 20 s shows the
    // 15 s default was not used.
    EXPECT_GE(elapsed, std::chrono::milliseconds(400));
    EXPECT_LT(elapsed, std::chrono::seconds(20));
}

TEST_F(HttpFixture, WithoutLibcurlEveryRequestFailsWithStatusZeroAndAnErrorText)
{
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", "x") });
    // Missing, and present but not curl.
    for (const char* library : { "libtesmar-no-such-curl.so.4", "libz.so.1" })
    {
        // Replacing the transport on the live backend makes the following requests load from the
        // given library path.
        backend.backend->http = std::make_shared<CurlHttpTransport>(library);
        // The second attempt shows the failure repeats for every request, not just the first.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const auto response = request("GET", server.baseUrl() + "/");
            ASSERT_TRUE(response.has_value()) << library;
            EXPECT_EQ(response->statusCode, 0) << library;
            EXPECT_EQ(response->body, "") << library;
            // The error text must name the library path so the failure can be traced to it.
            EXPECT_NE(response->error.find(library), std::string::npos) << library << ": " << response->error;
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

namespace
{
/** How often the functions of a stand-in libcurl ran; 0 when it is not loaded. */
int fakeCurlCalls(const std::string& path)
{
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, so this check never
    // loads it; -1 means it is loaded but has no fakeCurlCalls counter.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return 0;
    const auto* calls = static_cast<const int*>(dlsym(handle, "fakeCurlCalls"));
    const int n = calls != nullptr ? *calls : -1;
    dlclose(handle);
    return n;
}

std::string fakeCurl(const char* missing)
{
    // TESMAR_FAKE_LIBRARY_DIR comes from the build; the name picks the library built without that
    // function, and "none" picks the one that lacks nothing.
    return std::string(TESMAR_FAKE_LIBRARY_DIR) + "/libfake-curl-without-" + missing + ".so";
}
} // namespace

// A library with some of libcurl's functions but not all is refused as a whole:
// none of its functions runs and every request fails with status 0 and an
// error text. The stand-in that lacks nothing is used, so it is the one
// missing function that decides.
TEST_F(HttpFixture, LibcurlMissingAnyFunctionFailsEveryRequestCleanly)
{
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", "x") });
    for (const char* missing :
         { "curl_global_init", "curl_global_cleanup", "curl_easy_init", "curl_easy_setopt", "curl_easy_perform",
           "curl_easy_getinfo", "curl_easy_strerror", "curl_easy_cleanup", "curl_slist_append", "curl_slist_free_all" })
    {
        SCOPED_TRACE(missing);
        const auto library = fakeCurl(missing);
        // ASSERT stops here if a fake library was not built.
        ASSERT_TRUE(juce::File(library).existsAsFile());
        backend.backend->http = std::make_shared<CurlHttpTransport>(library);
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const auto response = request("GET", server.baseUrl() + "/", { { "Accept", "text/plain" } });
            ASSERT_TRUE(response.has_value());
            EXPECT_EQ(response->statusCode, 0);
            EXPECT_EQ(response->body, "");
            EXPECT_NE(response->error.find(library), std::string::npos) << response->error;
        }
        // Resetting the transport runs its cleanup before the counter is read, so any call made
        // during cleanup would be counted.
        backend.backend->http.reset(); // the transport's cleanup calls nothing of it either
        EXPECT_EQ(fakeCurlCalls(library), 0);
    }

    // The complete library does run, but its transfer fails with its own error text and never
    // reaches the server.
    const auto complete = fakeCurl("none");
    backend.backend->http = std::make_shared<CurlHttpTransport>(complete);
    const auto response = request("GET", server.baseUrl() + "/", { { "Accept", "text/plain" } });
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->error, "fake curl has no network");
    EXPECT_GT(fakeCurlCalls(complete), 0);
    EXPECT_TRUE(server.requests().empty());
}

namespace
{
// This environment variable marks the child process that runs the scenario.
constexpr const char* kCurlScenarioVariable = "TESMAR_CURL_LOAD_SCENARIO";

bool libcurlMapped() { return ! pelmora::test::mappedLibraries({ "libcurl" }).isEmpty(); }
} // namespace

// What a process has mapped is process-wide: the scenario runs in a child.
TEST(HttpLibcurl, ScenarioInItsOwnProcess)
{
    // In a normal run this test is skipped; it only does its work when the parent launches it with
    // the variable set.
    if (! pelmora::test::inScenarioChild(kCurlScenarioVariable))
        GTEST_SKIP() << "runs as the child of HttpLibcurl.LoadedByTheFirstRequestOnly";

    EXPECT_FALSE(libcurlMapped()) << "libcurl is linked";
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", "first") });
    {
        ScopedTestBackend backend;
        // Creating the backend and its transport must not load libcurl; the first request is what
        // loads it.
        EXPECT_FALSE(libcurlMapped()) << "libcurl loaded with the transport";

        std::optional<HttpResponse> delivered;
        httpRequestAsync("GET", server.baseUrl() + "/", {}, {}, [&](HttpResponse r) { delivered = std::move(r); });
        backend.dispatch().runUtility();
        backend.dispatch().runMain();
        ASSERT_TRUE(delivered.has_value());
        EXPECT_EQ(delivered->statusCode, 200);
        EXPECT_EQ(delivered->body, "first");
        EXPECT_TRUE(libcurlMapped());
    }
    // This marker tells the parent the scenario ran to its end instead of being skipped or
    // crashing.
    std::printf("CURL SCENARIO DONE\n");
}

TEST(HttpLibcurl, LoadedByTheFirstRequestOnly)
{
    if (pelmora::test::inScenarioChild(kCurlScenarioVariable))
        GTEST_SKIP();
    const auto run =
        pelmora::test::runScenarioInChild(kCurlScenarioVariable, "HttpLibcurl.ScenarioInItsOwnProcess", 30000);
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_TRUE(run.output.contains("CURL SCENARIO DONE")) << run.output;
    // A skipped child also exits with 0, so the output must not contain a SKIPPED line.
    EXPECT_FALSE(run.output.contains("[  SKIPPED ]")) << run.output;
}

TEST(UrlEncode, EncodesEverythingButTheUnreservedSet)
{
    // Letters, digits and -_.~ stay as they are; every other byte becomes %XX in uppercase hex,
    // including space, /, +, % and each byte of a multi-byte character. An embedded NUL gives %00,
    // while empty input and the lone \xff byte give an empty result.
    const std::pair<std::string, std::string> cases[] = {
        { "a b/\xc3\xbc", "a%20b%2F%C3%BC" },
        { "ABCXYZabcxyz0189-_.~", "ABCXYZabcxyz0189-_.~" },
        { "https://open.example/track/1?si=x&y=z#f", "https%3A%2F%2Fopen.example%2Ftrack%2F1%3Fsi%3Dx%26y%3Dz%23f" },
        { "+%", "%2B%25" },
        { "", "" },
        { "\xff", "" },
        { std::string("a\0b", 3), "a%00b" },
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(urlEncode(text), encoded) << text;
}
