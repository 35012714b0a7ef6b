#include "FrameworkAssertions.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>

namespace pelmora::test
{

namespace
{
constexpr std::string_view kAssertionLine = "JUCE Assertion failure";

std::atomic<int> assertionsSeen { 0 };
std::atomic<bool> runFinished { false };

void fail(const std::string& line, const char* where)
{
    ++assertionsSeen;
    if (runFinished.load())
    {
        std::fprintf(stderr, "%s after the tests ended: the run fails\n", where);
        std::_Exit(EXIT_FAILURE);
    }
    // On any thread; outside every test it fails the run as a whole.
    ADD_FAILURE() << where << ": " << line;
}

/** This binary's framework logs here. */
class FailingLogger final : public juce::Logger
{
    void logMessage(const juce::String& message) override
    {
        // Straight to the standard error file, past the watched stream, so that
        // the line is counted once.
        std::fprintf(stderr, "%s\n", message.toRawUTF8());
        if (message.contains(kAssertionLine.data()))
            fail(message.toStdString(), "framework assertion");
    }
};

/** Passes everything on to the stream's own buffer, unbuffered, and looks at
    each whole line. The libraries loaded in-process share this one stream. */
class WatchedStreamBuffer final : public std::streambuf
{
public:
    explicit WatchedStreamBuffer(std::streambuf* destination) : out(destination) { line.reserve(kLongestLine); }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::string assertion;
        {
            const std::lock_guard lock(mutex);
            n = out->sputn(s, n);
            for (std::streamsize i = 0; i < n; ++i)
            {
                if (s[i] == '\n')
                {
                    if (line.find(kAssertionLine) != std::string::npos)
                        assertion = line;
                    line.clear();
                }
                else if (line.size() < kLongestLine)
                {
                    line += s[i]; // within the reserved space: tests that count allocations see none
                }
            }
        }
        if (! assertion.empty())
            fail(assertion, "framework assertion on the shared error stream (a plug-in loaded in-process)");
        return n;
    }

    int sync() override
    {
        const std::lock_guard lock(mutex);
        return out->pubsync();
    }

private:
    static constexpr std::size_t kLongestLine = 1024;
    std::streambuf* const out;
    std::mutex mutex;
    std::string line;
};
} // namespace

void watchFrameworkAssertions()
{
    // Neither is ever destroyed: an assertion can come while the process shuts down.
    static auto* const logger = new FailingLogger();
    static auto* const buffer = new WatchedStreamBuffer(std::cerr.rdbuf());
    juce::Logger::setCurrentLogger(logger);
    std::cerr.rdbuf(buffer);
}

int finishWatchingFrameworkAssertions(int testsResult)
{
    runFinished = true;
    const int seen = assertionsSeen.load();
    if (seen > 0)
        std::fprintf(stderr, "%d framework assertion(s) during the run\n", seen);
    return seen > 0 && testsResult == 0 ? EXIT_FAILURE : testsResult;
}

} // namespace pelmora::test
