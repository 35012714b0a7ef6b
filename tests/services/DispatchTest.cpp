/*
 * Checks JuceDispatch, which runs work on a utility side and delivers results through the JUCE
 * message thread. The first two tests install it in a backend with ScopedTestBackend and start
 * async now-playing queries and HTTP requests against a FakeScriptRunner and a LoopbackHttpServer.
 * They then pump the message loop with runMessageLoopUntil until the callbacks arrive or a timeout
 * passes. The shutdown checks require that shutdown returns promptly, that no callback runs after
 * it, and that the hung script's grandchild has exited with no zombie child left behind.
 */
#include "FakeScriptRunner.h"
#include "HttpRequests.h"
#include "JuceDispatch.h"
#include "LoopbackHttpServer.h"
#include "MessageLoop.h"
#include "MusicAppControl.h"
#include "TestBackend.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace pelmora;
using namespace pelmora::test;

TEST(JuceDispatch, ResultsArriveOnTheMessageThread)
{
    // Precondition: the test body runs on the message thread, the same thread every callback below
    // must arrive on.
    ASSERT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());

    FakeScriptRunner runner;
    // The canned answer is one tab-separated line; only its second field is checked, as the title
    // "Song".
    runner.setAnswer("playing\tSong\tArtist\t1\t2\n");
    LoopbackHttpServer server({ LoopbackHttpServer::reply(200, "OK", "hello") });

    ServiceSettings settings;
    settings.scriptRunnerPath = runner.path();
    ScopedTestBackend backend(settings, std::make_shared<JuceDispatch>());

    // These are atomics so the counts stay well defined whichever thread a callback runs on. note
    // counts each arrival and clears the flag if any single callback runs off the message thread.
    std::atomic<int> answers { 0 };
    std::atomic<bool> allOnMessageThread { true };
    const auto note = [&]
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            allOnMessageThread = false;
        ++answers;
    };

    NowPlayingInfo info;
    queryNowPlayingAsync("spotify",
                         [&](NowPlayingInfo i)
                         {
                             info = i;
                             note();
                         });
    HttpResponse response;
    httpRequestAsync("GET", server.baseUrl() + "/", {}, {},
                     [&](HttpResponse r)
                     {
                         response = r;
                         note();
                     });
    // A bad URL still produces a callback, so three answers are expected: the now-playing query,
    // the good request and this failure.
    httpRequestAsync("GET", "bad url", {}, {}, [&](HttpResponse) { note(); });
    // No callback may run inside the async calls themselves; all three must wait for the message
    // loop.
    EXPECT_EQ(answers.load(), 0);

    // ASSERT ends the test if the loop's timeout passes before all three answers have arrived.
    ASSERT_TRUE(runMessageLoopUntil([&] { return answers.load() == 3; }));
    EXPECT_TRUE(allOnMessageThread.load());
    EXPECT_EQ(info.title, "Song");
    EXPECT_EQ(response.body, "hello");
}

TEST(JuceDispatch, ShutdownCancelsRequestsKillsChildrenAndDropsCallbacks)
{
    FakeScriptRunner runner;
    // In hang mode the fake script starts a 60 s sleep as a grandchild and waits for it, so the
    // query cannot finish on its own.
    runner.setHang(true);
    // This is the same server entry as SilentServerTimesOut uses, so the HTTP request stays in
    // flight.
    LoopbackHttpServer server({ { {}, true } });

    ServiceSettings settings;
    settings.scriptRunnerPath = runner.path();
    // With 60 s timeouts, only shutdown can end both requests within the 15 s bound checked below.
    settings.scriptTimeoutMs = 60000;
    settings.httpTimeoutMs = 60000;

    std::atomic<int> callbacks { 0 };
    pid_t grandchild = -1;
    {
        ScopedTestBackend backend(settings, std::make_shared<JuceDispatch>());
        queryNowPlayingAsync("applemusic", [&](NowPlayingInfo) { ++callbacks; });
        httpRequestAsync("GET", server.baseUrl() + "/", {}, {}, [&](HttpResponse) { ++callbacks; });
        // The pid is read before shutdown so its exit can be checked afterwards; grandchildPid
        // waits up to 10 s for the script to write it.
        grandchild = runner.grandchildPid();
        // Waiting until the server has seen the request makes sure the HTTP request is really in
        // flight when shutdown starts.
        ASSERT_TRUE(server.waitForRequests(1));

        const auto start = std::chrono::steady_clock::now();
        shutDownServiceBackend(*backend.backend);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));

        // Nothing new is accepted after shutdown either.
        httpRequestAsync("GET", "bad url", {}, {}, [&](HttpResponse) { ++callbacks; });
    }

    // Pumping for 300 ms with a predicate that is never true gives any late callback the chance to
    // run and be counted.
    runMessageLoopUntil([] { return false; }, 300);
    EXPECT_EQ(callbacks.load(), 0);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processHasExited(grandchild));
    // Zero zombies means every child that was started was also reaped, not only signalled.
    EXPECT_EQ(countZombieChildren(), 0);
}

TEST(JuceDispatchConcurrency, PostsFromManyThreadsRunOnceAndStopAtShutdown)
{
    // The dispatcher is used directly here, with no backend around it.
    auto dispatch = std::make_shared<JuceDispatch>();
    std::atomic<int> utilityRuns { 0 }, mainRuns { 0 };
    std::atomic<bool> offThread { false };

    std::vector<std::thread> posters;
    // Four threads each post 50 utility tasks, and each utility task posts one main task, so 200
    // of each are expected.
    for (int t = 0; t < 4; ++t)
        posters.emplace_back(
            [&]
            {
                for (int i = 0; i < 50; ++i)
                    dispatch->toUtility(
                        [&]
                        {
                            ++utilityRuns;
                            dispatch->toMain(
                                [&]
                                {
                                    if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                                        offThread = true;
                                    ++mainRuns;
                                });
                        });
            });
    for (auto& poster : posters)
        poster.join();

    EXPECT_TRUE(runMessageLoopUntil([&] { return mainRuns.load() == 200; }));
    EXPECT_EQ(utilityRuns.load(), 200);
    EXPECT_FALSE(offThread.load());

    // Shutdown races with posters: nothing runs once it has returned.
    std::atomic<bool> stop { false };
    // The late thread keeps posting until it is stopped, so shutdown races with posts that are in
    // progress.
    std::thread late(
        [&]
        {
            while (! stop.load())
                dispatch->toUtility([&] { dispatch->toMain([&] { ++mainRuns; }); });
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dispatch->shutdown();
    // This count, taken as soon as shutdown returns, is the baseline; any main task that runs
    // later would raise it.
    const int afterShutdown = mainRuns.load();
    stop = true;
    late.join();
    // 200 ms of pumping gives any main task that is still queued the chance to run before the
    // final check.
    runMessageLoopUntil([] { return false; }, 200);
    EXPECT_EQ(mainRuns.load(), afterShutdown);
}
