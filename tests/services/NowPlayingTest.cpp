/*
 * Tests how queryNowPlayingAsync turns a player's tab-separated script answer into a
 * NowPlayingInfo record and how it schedules that work. The fixture runs the fake script runner
 * inside a test backend whose dispatch queues are drained by hand: the script runs when runUtility
 * is called and the callback fires only when runMain runs. One table of answers is replayed for
 * both scripted ids, in the current locale and again under a decimal-comma locale. Other tests
 * cover unscripted ids, ownership of the id, per-service queueing, and killing a hanging script
 * together with its child.
 */
#include "ExpectNowPlaying.h"
#include "FakeScriptRunner.h"
#include "MusicAppControl.h"
#include "MusicAppScripts.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>

using namespace pelmora;
using namespace pelmora::test;

namespace
{
// One row: the fake runner's output and exit status, and the record both scripted ids must produce
// from them.
struct LineCase
{
    const char* name;
    std::string answer;
    int exitStatus;
    NowPlayingInfo expected;
};

// Sets the first two boolean fields to true, unlike the default record every failing row expects,
// then fills the playing flag and track fields in order.
NowPlayingInfo track(bool playing, std::string title, std::string artist, double position, double duration)
{
    return { true, true, playing, std::move(title), std::move(artist), position, duration };
}

const std::vector<LineCase>& lineCases()
{
    // Rows fix the parse rules: '.' or ',' decimals are read, only the exact lowercase "playing"
    // sets playing, trailing CR and blank lines are ignored, and a number is taken from its
    // leading text ("  42.5s" gives 42.5, "+9e1 secs" gives 90.0). Infinite, NaN and overflowing
    // values become 0.0, a position with no digits zeroes both numbers, while an empty duration,
    // fewer than five fields, invalid UTF-8, empty output or a nonzero exit gives the default
    // record.
    static const std::vector<LineCase> cases = {
        { "good", "playing\tSong\tArtist\t12.5\t215.0\n", 0, track(true, "Song", "Artist", 12.5, 215.0) },
        { "comma decimals", "playing\tSong\tArtist\t12,5\t215,25\n", 0, track(true, "Song", "Artist", 12.5, 215.25) },
        { "paused", "paused\tSong\tArtist\t1\t2\n", 0, track(false, "Song", "Artist", 1.0, 2.0) },
        { "state not exact", "Playing\tSong\tArtist\t1\t2\n", 0, track(false, "Song", "Artist", 1.0, 2.0) },
        { "CRLF", "playing\tSong\tArtist\t3.25\t4\r\n\r\n", 0, track(true, "Song", "Artist", 3.25, 4.0) },
        { "no digits in position", "playing\tSong\tArtist\tmissing value\t200\n", 0,
          track(true, "Song", "Artist", 0.0, 0.0) },
        { "no digits in duration", "playing\tSong\tArtist\t5\t\n", 0, NowPlayingInfo {} },
        { "empty fields", "playing\t\t\t7\tx\n", 0, track(true, "", "", 7.0, 0.0) },
        { "trailing text and spaces", "playing\tA\tB\t  42.5s\t+9e1 secs\n", 0, track(true, "A", "B", 42.5, 90.0) },
        { "inf and nan", "playing\tA\tB\tinf\tnan\n", 0, track(true, "A", "B", 0.0, 0.0) },
        { "overflow", "playing\tA\tB\t1e999\t-1e999\n", 0, track(true, "A", "B", 0.0, 0.0) },
        { "four fields", "playing\tSong\tArtist\t12.5\n", 0, NowPlayingInfo {} },
        { "UTF-8 title", "playing\tCanci\xc3\xb3n\tArtista\t1\t2\n", 0,
          track(true, "Canci\xc3\xb3n", "Artista", 1.0, 2.0) },
        { "invalid UTF-8", "playing\tSo\xffng\tArtist\t1\t2\n", 0, NowPlayingInfo {} },
        { "empty (not running)", "", 0, NowPlayingInfo {} },
        { "script error", "playing\tSong\tArtist\t1\t2\n", 1, NowPlayingInfo {} },
    };
    return cases;
}

struct NowPlayingFixture : ::testing::Test
{
    NowPlayingFixture() : backend(settings()) {}

    ServiceSettings settings()
    {
        ServiceSettings s;
        s.scriptRunnerPath = runner.path();
        // A long deadline keeps the fake's quick answers from ever ending as a timeout record.
        s.scriptTimeoutMs = 10000;
        return s;
    }

    /** Runs one query through the fake runner and returns what was delivered. */
    std::optional<NowPlayingInfo> query(const std::string& id)
    {
        std::optional<NowPlayingInfo> delivered;
        queryNowPlayingAsync(id, [&](NowPlayingInfo info) { delivered = std::move(info); });
        EXPECT_FALSE(delivered.has_value()) << "delivered from inside the call";
        // runUtility runs the script and parses its output, yet the callback must still wait for
        // runMain.
        backend.dispatch().runUtility();
        EXPECT_FALSE(delivered.has_value()) << "delivered off the main queue";
        backend.dispatch().runMain();
        return delivered;
    }

    void runLineTable()
    {
        for (const auto& c : lineCases())
        {
            SCOPED_TRACE(c.name);
            runner.setAnswer(c.answer);
            runner.setExitStatus(c.exitStatus);
            // Both scripted ids must give the same record from the same answer.
            for (const char* id : { "spotify", "applemusic" })
            {
                const auto info = query(id);
                ASSERT_TRUE(info.has_value());
                expectInfo(*info, c.expected);
            }
        }
    }

    FakeScriptRunner runner;
    ScopedTestBackend backend;
};

/** Switches LC_ALL to a locale whose decimal separator is ',' for its lifetime,
    building one from the system's locale sources when none is installed. */
class CommaLocale
{
public:
    CommaLocale()
    {
        // Copied into a string because the pointer setlocale returns may be overwritten by later
        // setlocale calls.
        previous = std::setlocale(LC_ALL, nullptr);
        // Installed locales are tried first; the first whose decimal point is ',' is kept.
        for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "es_ES.UTF-8" })
            if (std::setlocale(LC_ALL, name) != nullptr && isComma())
                return;

        // mkdtemp fills in the X suffix and creates the directory; if it fails, the locale is left
        // as it was.
        char pattern[] = "/tmp/tesmar-locale-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        built = pattern;
        // localedef compiles a de_DE locale into the temporary directory, and LOCPATH makes the C
        // library's setlocale search there.
        const auto command = "localedef -i de_DE -f UTF-8 " + built + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0)
        {
            ::setenv("LOCPATH", built.c_str(), 1);
            if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && isComma())
                return;
        }
        // When nothing gives a comma, the previous locale is restored so the test can skip under
        // the original one.
        std::setlocale(LC_ALL, previous.c_str());
    }

    ~CommaLocale()
    {
        // Restores the locale even after a skip; the error_code overload keeps a failed removal
        // from throwing out of a destructor.
        std::setlocale(LC_ALL, previous.c_str());
        if (! built.empty())
        {
            ::unsetenv("LOCPATH");
            std::error_code ignored;
            std::filesystem::remove_all(built, ignored);
        }
    }

    // localeconv reflects the current LC_NUMERIC, so this checks the locale actually in force.
    static bool isComma() { return std::localeconv()->decimal_point == std::string(","); }

private:
    std::string previous;
    std::string built;
};
} // namespace

TEST_F(NowPlayingFixture, AnswersParseIntoTheRecordOnTheMainQueue)
{
    runLineTable();

    // The script runner received the player's own query script.
    const auto calls = runner.calls();
    ASSERT_FALSE(calls.empty());
    // Calls 0 and 1 are the first row's queries, because runLineTable asks spotify before
    // applemusic.
    EXPECT_EQ(calls[0], (std::vector<std::string> { "-e", nowPlayingScript(ScriptedPlayer::spotify) }));
    EXPECT_EQ(calls[1], (std::vector<std::string> { "-e", nowPlayingScript(ScriptedPlayer::music) }));
}

TEST_F(NowPlayingFixture, AnswersParseTheSameUnderACommaLocale)
{
    CommaLocale locale;
    // The destructor still runs on skip and restores the locale.
    if (! CommaLocale::isComma())
        GTEST_SKIP() << "no locale with a decimal comma could be set up";

    runLineTable();
    // Seek positions keep '.' as separator whatever the locale, since the script text needs it.
    EXPECT_EQ(formatSeekSeconds(61.236), "61.24");
}

TEST_F(NowPlayingFixture, OtherIdsAnswerAtOnceWithTheDefaultRecord)
{
    runner.setAnswer("playing\tSong\tArtist\t1\t2\n");
    // Only the exact lowercase scripted ids run a script; these deliver the default record
    // synchronously, queue nothing and launch nothing.
    for (const char* id : { "tidal", "Spotify", "" })
    {
        std::optional<NowPlayingInfo> delivered;
        queryNowPlayingAsync(id, [&](NowPlayingInfo info) { delivered = info; });
        ASSERT_TRUE(delivered.has_value()) << id;
        expectInfo(*delivered, NowPlayingInfo {});
    }
    EXPECT_EQ(backend.dispatch().pendingUtility(), 0u);
    EXPECT_TRUE(runner.calls().empty());
}

TEST_F(NowPlayingFixture, TheQueryOwnsItsCopyOfTheId)
{
    runner.setAnswer("playing\tSong\tArtist\t1\t2\n");
    std::optional<NowPlayingInfo> delivered;
    {
        // The id is freed before the queued work runs, so a correct title shows the query kept its
        // own copy.
        auto id = std::make_unique<std::string>("spotify");
        queryNowPlayingAsync(*id, [&](NowPlayingInfo info) { delivered = info; });
    }
    backend.dispatch().runUtility();
    backend.dispatch().runMain();
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(delivered->title, "Song");
}

TEST_F(NowPlayingFixture, OneQueryRunsPerServiceAndTheNewestWaitingOneFollows)
{
    runner.setAnswer("playing\tSong\tArtist\t1\t2\n");
    std::vector<int> answered;
    // Trace: spotify query 0 starts, query 1 waits, query 2 replaces 1 in the waiting slot, and
    // applemusic's query 10 starts separately. Draining gives 0, 10, then 2; query 1 is never run
    // or answered, so three scripts run in all.
    for (int i = 0; i < 3; ++i)
        queryNowPlayingAsync("spotify", [&answered, i](NowPlayingInfo) { answered.push_back(i); });
    queryNowPlayingAsync("applemusic", [&answered](NowPlayingInfo) { answered.push_back(10); });

    // Spotify's first query and Music's query run; the second Spotify query was replaced by the third.
    EXPECT_EQ(backend.dispatch().pendingUtility(), 2u);
    backend.dispatch().runUtility();
    backend.dispatch().runMain();

    EXPECT_EQ(answered, (std::vector<int> { 0, 10, 2 }));
    EXPECT_EQ(runner.calls().size(), 3u);

    // Once answered, the service takes new queries again.
    queryNowPlayingAsync("spotify", [&answered](NowPlayingInfo) { answered.push_back(3); });
    backend.dispatch().runUtility();
    backend.dispatch().runMain();
    EXPECT_EQ(answered.back(), 3);
}

TEST(NowPlayingProcess, AHangingScriptIsKilledWithItsChildrenAtTheTimeout)
{
    FakeScriptRunner runner;
    runner.setHang(true);
    ServiceSettings settings;
    settings.scriptRunnerPath = runner.path();
    // The production bound: long enough for a loaded machine to get the script
    // as far as starting its child before the deadline.
    settings.scriptTimeoutMs = 3000;
    ScopedTestBackend backend(settings);

    std::optional<NowPlayingInfo> delivered;
    queryNowPlayingAsync("spotify", [&](NowPlayingInfo info) { delivered = info; });

    const auto start = std::chrono::steady_clock::now();
    backend.dispatch().runUtility();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    backend.dispatch().runMain();

    ASSERT_TRUE(delivered.has_value());
    expectInfo(*delivered, NowPlayingInfo {});
    // The lower bound shows the wait lasted until the 3000 ms deadline, with 100 ms slack; the
    // upper bound shows the query did not wait on the hang itself.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    EXPECT_LT(elapsed, std::chrono::seconds(30));

    // The script's own child (holding the output pipe) went with it.
    const pid_t grandchild = runner.grandchildPid();
    ASSERT_GT(grandchild, 0);
    // Polls every 10 ms for up to 10 s because the child may take a moment to exit after the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (! processHasExited(grandchild) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(processHasExited(grandchild));
    // Zero zombies means every killed process was also reaped.
    EXPECT_EQ(countZombieChildren(), 0);
}
