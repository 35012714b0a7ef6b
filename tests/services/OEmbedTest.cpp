/*
 * Tests resolveOEmbedTitleAsync end to end against a loopback HTTP server, and the oEmbedTitle
 * parser on its own. lookUp drives one request through the backend's utility queue and returns a
 * title only after the main queue runs, so a case whose callback never fires comes back as
 * nullopt. pointedAt aims both services' oEmbed bases at one server. The parser tests fix the
 * accepted JSON grammar, the nesting limit, string decoding, which fields count, and how fast many
 * names are read.
 */
#include "OEmbed.h"
#include "HttpRequests.h"
#include "LoopbackHttpServer.h"
#include "TestBackend.h"
#include "linux/CurlHttpTransport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
// The title stays nullopt unless the callback fires; checking it after runUtility shows delivery
// waits for the main queue.
std::optional<std::string> lookUp(ScopedTestBackend& backend, const std::string& id, const std::string& page)
{
    std::optional<std::string> title;
    resolveOEmbedTitleAsync(id, page, [&](std::string text) { title = std::move(text); });
    backend.dispatch().runUtility();
    EXPECT_FALSE(title.has_value()) << "called off the main queue";
    backend.dispatch().runMain();
    return title;
}

ServiceSettings pointedAt(const LoopbackHttpServer& server)
{
    ServiceSettings settings;
    settings.spotifyOEmbedBase = server.baseUrl();
    settings.tidalOEmbedBase = server.baseUrl();
    // A long timeout keeps a slow loopback reply from turning into a missing title.
    settings.httpTimeoutMs = 15000;
    return settings;
}
} // namespace

TEST(OEmbedLookup, AnswersGiveTheTitleOrNoCallback)
{
    struct Case
    {
        const char* name;
        LoopbackHttpServer::Reply reply;
        std::optional<std::string> title;
    };
    using S = LoopbackHttpServer;
    // A title is shown as "title - author" unless the author is empty, not a string, or already
    // inside the title, matched case-sensitively: "So" inside "Song" is dropped, "song" is kept.
    // Any status but 200, a missing, empty or non-string title, a non-object top level or invalid
    // JSON gives no callback.
    const Case cases[] = {
        { "title and author", S::reply(200, "OK", R"({"title":"Song","author_name":"Artist"})"), "Song - Artist" },
        { "author inside title", S::reply(200, "OK", R"({"title":"Song","author_name":"So"})"), "Song" },
        { "author differs in case", S::reply(200, "OK", R"({"title":"Song","author_name":"song"})"), "Song - song" },
        { "empty author", S::reply(200, "OK", R"({"title":"Song","author_name":""})"), "Song" },
        { "author not a string", S::reply(200, "OK", R"({"title":"Song","author_name":7})"), "Song" },
        { "unicode", S::reply(200, "OK", R"({"title":"Canci\u00f3n","author_name":"Art\u00e9"})"),
          "Canci\xc3\xb3n - Art\xc3\xa9" },
        { "title missing", S::reply(200, "OK", R"({"author_name":"Artist"})"), std::nullopt },
        { "title empty", S::reply(200, "OK", R"({"title":"","author_name":"Artist"})"), std::nullopt },
        { "title not a string", S::reply(200, "OK", R"({"title":5})"), std::nullopt },
        { "array at the top", S::reply(200, "OK", R"([{"title":"Song"}])"), std::nullopt },
        { "string at the top", S::reply(200, "OK", R"("Song")"), std::nullopt },
        { "invalid JSON", S::reply(200, "OK", R"({"title":"Song")"), std::nullopt },
        { "empty body", S::reply(200, "OK", ""), std::nullopt },
        { "404 with a title", S::reply(404, "Not Found", R"({"title":"Song"})"), std::nullopt },
        { "500", S::reply(500, "Server Error", R"({"title":"Song"})"), std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server({ c.reply });
        ScopedTestBackend backend(pointedAt(server));
        // Each case gets a fresh server and backend; exactly one request goes out even when no
        // title comes back.
        EXPECT_EQ(lookUp(backend, "spotify", "https://open.example/track/1?si=a b"), c.title);
        ASSERT_EQ(server.requests().size(), 1u);
    }
}

TEST(OEmbedLookup, RequestsGoToEachServicesEndpointAsJson)
{
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", R"({"title":"T"})") });
    ScopedTestBackend backend(pointedAt(server));

    EXPECT_EQ(lookUp(backend, "spotify", "https://open.example/track/1"), "T");
    EXPECT_EQ(lookUp(backend, "tidal", "https://tidal.example/track/2?x=1"), "T");

    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    // rfind with position 0 is a starts-with check. Spotify's path is /oembed?url= and Tidal's is
    // /?url=, and the page URL is percent-encoded in full, including ':', '/', '?' and '='.
    EXPECT_EQ(sent[0].rfind("GET /oembed?url=https%3A%2F%2Fopen.example%2Ftrack%2F1 HTTP/1.1\r\n", 0), 0u) << sent[0];
    EXPECT_EQ(sent[1].rfind("GET /?url=https%3A%2F%2Ftidal.example%2Ftrack%2F2%3Fx%3D1 HTTP/1.1\r\n", 0), 0u)
        << sent[1];
    for (const auto& request : sent)
        EXPECT_NE(request.find("\r\nAccept: application/json\r\n"), std::string::npos) << request;
}

TEST(OEmbedLookup, OtherServiceIdsStartNothing)
{
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", R"({"title":"T"})") });
    ScopedTestBackend backend(pointedAt(server));
    // Only the exact lowercase "spotify" and "tidal" ids resolve; the others must not start a
    // request.
    for (const char* id : { "Spotify", "TIDAL", "applemusic", "" })
    {
        bool called = false;
        resolveOEmbedTitleAsync(id, "https://open.example/track/1", [&](std::string) { called = true; });
        // Zero pending work on both queues shows nothing was scheduled, not merely that the
        // callback was dropped.
        EXPECT_EQ(backend.dispatch().pendingUtility() + backend.dispatch().pendingMain(), 0u) << id;
        backend.dispatch().runUtility();
        backend.dispatch().runMain();
        EXPECT_FALSE(called) << id;
    }
    EXPECT_TRUE(server.requests().empty());
}

namespace
{
// nestedArrays(3) gives "[[[]]]"; the depth is the number of open brackets.
std::string nestedArrays(int depth)
{
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// nestedObjects(2) gives {"a":{"a":1}}, each level one object holding the next.
std::string nestedObjects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    return text + std::string(static_cast<size_t>(depth), '}');
}
} // namespace

// Answers that are not plain JSON, or nest deeper than any real answer, give
// no title instead of a crash or a guess.
TEST(OEmbedTitle, DeeplyNestedOrBrokenBodiesGiveNoTitle)
{
    // The outer object counts as level 1, so nestedArrays(64) inside it makes 65 levels and is
    // refused, while nestedArrays(63) makes 64 and is accepted. A '"' inside single quotes or
    // after an escaped backslash must not make the nesting that follows count as string text.
    // Strings must be strict UTF-8 with paired surrogates, and comments, trailing commas, bare
    // words, a leading '+', several values and an empty name are all refused.
    const struct
    {
        const char* what;
        std::string body;
    } refused[] = {
        { "200,000 levels", nestedArrays(200000) },
        { "200,000 levels of objects", nestedObjects(200000) },
        { "65 levels", "{\"title\":\"T\",\"x\":" + nestedArrays(64) + "}" },
        { "65 levels of objects", "{\"title\":\"T\",\"x\":" + nestedObjects(64) + "}" },
        { "65 levels of objects and arrays", "{\"title\":\"T\",\"x\":[" + nestedObjects(63) + "]}" },
        { "a single-quoted double quote hiding 50,000 levels",
          "{\"title\":\"T\",\"x\":'\"',\"y\":" + nestedArrays(50000) + "}" },
        { "a single-quoted double quote hiding 50,000 objects",
          "{\"title\":\"T\",\"x\":'\"',\"y\":" + nestedObjects(50000) + "}" },
        { "an escaped quote before 65 levels of objects",
          "{\"title\":\"T\",\"x\":\"\\\"{\\\\\",\"y\":" + nestedObjects(64) + "}" },
        { "a single-quoted string", "{\"title\":'T'}" },
        { "invalid UTF-8", "{\"title\":\"So\xffng\"}" },
        { "overlong UTF-8", "{\"title\":\"A\xc0\xaf\"}" },
        { "a surrogate written as UTF-8", "{\"title\":\"A\xed\xa0\xbc\xed\xbe\xb5\"}" },
        { "a lone high surrogate", "{\"title\":\"A\\uD83C\"}" },
        { "a lone high surrogate before text", "{\"title\":\"A\\uD83Cx\"}" },
        { "a lone low surrogate", "{\"title\":\"A\\uDFB5\"}" },
        { "a surrogate pair reversed", "{\"title\":\"\\uDFB5\\uD83C\"}" },
        { "a zero byte", std::string("{\"title\":\"A\"}\0x", 15) },
        { "a zero byte in a string", std::string("{\"title\":\"A\0B\"}", 15) },
        { "an unknown escape", "{\"title\":\"A\\q\"}" },
        { "a short \\u escape", "{\"title\":\"A\\u00e\"}" },
        { "a raw line break in a string", "{\"title\":\"A\nB\"}" },
        { "a trailing comma", "{\"title\":\"T\",}" },
        { "two values", "{\"title\":\"T\"} {}" },
        { "an empty name", "{\"\":1,\"title\":\"T\"}" },
        { "a bare word", "{\"title\":\"T\",\"x\":nothing}" },
        { "a number with a plus", "{\"title\":\"T\",\"x\":+1}" },
        { "a comment", "{\"title\":\"T\" /* c */}" },
    };
    for (const auto& c : refused)
        EXPECT_FALSE(oEmbedTitle({ 200, c.body, {} }).has_value()) << c.what;

    // Brackets, braces and escaped quotes inside strings do not count toward the nesting limit.
    const struct
    {
        const char* what;
        std::string body, title;
    } accepted[] = {
        { "brackets inside strings", "{\"title\":\"" + std::string(100, '[') + "\"}", std::string(100, '[') },
        { "braces and escaped quotes inside strings", R"({"title":"{\"a\":{\"b\":[","x":"}}\"}"})", "{\"a\":{\"b\":[" },
        { "escapes, numbers and literals",
          "{ \"x\" : [ -0.5e+3, 0, 12, true, false, null, {}, [] ],\r\n \"title\" : \"Say \\\"hi\\\" \\/ \\u00e9\\t\" }",
          "Say \"hi\" / \xc3\xa9\t" },
        { "64 levels", "{\"title\":\"T\",\"x\":" + nestedArrays(63) + "}", "T" },
        { "64 levels of objects", "{\"title\":\"T\",\"x\":" + nestedObjects(63) + "}", "T" },
    };
    for (const auto& c : accepted)
        EXPECT_EQ(oEmbedTitle({ 200, c.body, {} }), c.title) << c.what;
}

TEST(OEmbedTitle, StringsDecodeToTheirText)
{
    const struct
    {
        const char* what;
        std::string body;
        std::optional<std::string> title;
    } cases[] = {
        { "a surrogate pair", R"({"title":"Song \uD83C\uDFB5"})", "Song \xf0\x9f\x8e\xb5" },
        { "a surrogate pair in the author", R"({"title":"Song","author_name":"\ud83c\udfb5"})",
          "Song - \xf0\x9f\x8e\xb5" },
        { "a backslash", R"({"title":"AC\\DC"})", "AC\\DC" },
        { "a backslash before a u", R"({"title":"C:\\u0041"})", "C:\\u0041" },
        { "a backslash before the closing quote", R"({"title":"A\\","author_name":"B"})", "A\\ - B" },
        { "a quote and a slash", R"({"title":"\"A\"\/B"})", "\"A\"/B" },
        { "every short escape", R"({"title":"\b\f\n\r\t\\\/\""})", "\b\f\n\r\t\\/\"" },
        { "raw UTF-8", "{\"title\":\"Canci\xc3\xb3n \xf0\x9f\x8e\xb5\"}", "Canci\xc3\xb3n \xf0\x9f\x8e\xb5" },
        // A text cut at an escaped U+0000 would be shown as something else.
        { "an escaped zero in the title", R"({"title":"A\u0000B"})", std::nullopt },
        { "an escaped zero in the author", R"({"title":"Song","author_name":"A\u0000"})", "Song" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(oEmbedTitle({ 200, c.body, {} }), c.title) << c.what;
}

TEST(OEmbedTitle, OnlyTheTopLevelsLastFieldsCount)
{
    // Only top-level fields count and the last occurrence decides: any later title that is not a
    // plain string without an escaped zero clears the earlier one, while a null author only drops
    // the author.
    const struct
    {
        const char* what;
        std::string body;
        std::optional<std::string> title;
    } cases[] = {
        { "a nested title", R"({"x":{"title":"Inner","author_name":"In"}})", std::nullopt },
        { "a nested title before the real one", R"({"x":{"title":"Inner"},"title":"Outer","y":[{"title":"Z"}]})",
          "Outer" },
        { "a nested author", R"({"title":"Song","x":[{"author_name":"Inner"}]})", "Song" },
        { "the last title wins", R"({"title":"A","title":"B"})", "B" },
        { "a later title that is not a string", R"({"title":"A","title":5})", std::nullopt },
        // Each kind of value has its own parser event: every one must clear an earlier title.
        { "a later title that is negative", R"({"title":"A","title":-5})", std::nullopt },
        { "a later title that is a fraction", R"({"title":"A","title":1.5})", std::nullopt },
        { "a later title that is a switch", R"({"title":"A","title":true})", std::nullopt },
        { "a later title that is null", R"({"title":"A","title":null})", std::nullopt },
        { "a later title holding an escaped zero", R"({"title":"A","title":"B\u0000C"})", std::nullopt },
        { "a later title that is an object", R"({"title":"A","title":{"title":"B"}})", std::nullopt },
        { "a later title that is an array", R"({"title":"A","title":["B"]})", std::nullopt },
        { "a later author that is null", R"({"title":"Song","author_name":"X","author_name":null})", "Song" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(oEmbedTitle({ 200, c.body, {} }), c.title) << c.what;
}

// Names are looked up as they arrive: an answer with as many distinct names
// as the transport lets through is read in linear time.
TEST(OEmbedTitle, ManyNamesAreReadQuickly)
{
    // 184000 distinct names "0", "1" and so on precede the title, and the body must still fit the
    // transport's size limit, so a real answer could be this large.
    std::string body = "{";
    for (int i = 0; i < 184000; ++i)
    {
        body += '"';
        body += std::to_string(i);
        body += "\":0,";
    }
    body += "\"title\":\"T\"}";
    ASSERT_LE(body.size(), CurlHttpTransport::kMaxBodyBytes);

    // The thread CPU clock measures only the parse, not time spent descheduled. The 1 s bound
    // leaves room for linear work but not for comparing each name with every earlier one.
    const auto cpuSeconds = []
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
    };
    const auto start = cpuSeconds();
    EXPECT_EQ(oEmbedTitle({ 200, body, {} }), "T");
    EXPECT_LT(cpuSeconds() - start, 1.0);
}
