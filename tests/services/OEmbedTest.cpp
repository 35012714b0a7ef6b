#include "OEmbed.h"
#include "HttpRequests.h"
#include "LoopbackHttpServer.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <optional>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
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
    for (const char* id : { "Spotify", "TIDAL", "applemusic", "" })
    {
        bool called = false;
        resolveOEmbedTitleAsync(id, "https://open.example/track/1", [&](std::string) { called = true; });
        EXPECT_EQ(backend.dispatch().pendingUtility() + backend.dispatch().pendingMain(), 0u) << id;
        backend.dispatch().runUtility();
        backend.dispatch().runMain();
        EXPECT_FALSE(called) << id;
    }
    EXPECT_TRUE(server.requests().empty());
}

// The framework's JSON parser recurses per level and reads more than JSON
// (single-quoted strings, for one); answers that are not plain JSON, or nest
// deeper than any real answer, give no title instead of a crash.
TEST(OEmbedTitle, DeeplyNestedOrBrokenBodiesGiveNoTitle)
{
    const auto nest = [](int depth) { return std::string((size_t) depth, '[') + std::string((size_t) depth, ']'); };
    const struct
    {
        const char* what;
        std::string body;
    } refused[] = {
        { "200,000 levels", nest(200000) },
        { "65 levels", "{\"title\":\"T\",\"x\":" + nest(64) + "}" },
        { "a single-quoted double quote hiding 50,000 levels", "{\"title\":\"T\",\"x\":'\"',\"y\":" + nest(50000) + "}" },
        { "a single-quoted string", "{\"title\":'T'}" },
        { "invalid UTF-8", "{\"title\":\"So\xffng\"}" },
        { "a zero byte", std::string("{\"title\":\"A\"}\0x", 15) },
        { "an unknown escape", "{\"title\":\"A\\q\"}" },
        { "a raw line break in a string", "{\"title\":\"A\nB\"}" },
        { "a trailing comma", "{\"title\":\"T\",}" },
        { "two values", "{\"title\":\"T\"} {}" },
        { "an empty name", "{\"\":1,\"title\":\"T\"}" },
        { "a bare word", "{\"title\":\"T\",\"x\":nothing}" },
        { "a number with a plus", "{\"title\":\"T\",\"x\":+1}" },
    };
    for (const auto& c : refused)
        EXPECT_FALSE(oEmbedTitle({ 200, c.body, {} }).has_value()) << c.what;

    const struct
    {
        const char* what;
        std::string body, title;
    } accepted[] = {
        { "brackets inside strings", "{\"title\":\"" + std::string(100, '[') + "\"}", std::string(100, '[') },
        { "escapes, numbers and literals",
          "{ \"x\" : [ -0.5e+3, 0, 12, true, false, null, {}, [] ],\r\n \"title\" : \"Say \\\"hi\\\" \\/ \\u00e9\\t\" }",
          "Say \"hi\" / \xc3\xa9\t" },
        { "64 levels", "{\"title\":\"T\",\"x\":" + nest(63) + "}", "T" },
    };
    for (const auto& c : accepted)
        EXPECT_EQ(oEmbedTitle({ 200, c.body, {} }), c.title) << c.what;
}
