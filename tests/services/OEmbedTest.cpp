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

TEST(OEmbedTitle, DeeplyNestedOrBrokenBodiesGiveNoTitle)
{
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_FALSE(oEmbedTitle({ 200, deep, {} }).has_value());
    EXPECT_FALSE(oEmbedTitle({ 200, "{\"title\":\"So\xffng\"}", {} }).has_value());
    EXPECT_FALSE(oEmbedTitle({ 200, std::string("{\"title\":\"A\"}\0x", 15), {} }).has_value());
    // Brackets inside strings do not count as nesting.
    EXPECT_EQ(oEmbedTitle({ 200, "{\"title\":\"" + std::string(100, '[') + "\"}", {} }), std::string(100, '['));
}
