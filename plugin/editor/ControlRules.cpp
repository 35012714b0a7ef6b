#include "ControlRules.h"

#include "TextChecks.h"
#include "WaveBarRules.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

namespace pelmora
{

namespace
{
/** How a button sets one end of a loop: the other end stays when it is at
    least `gap` away, else it moves `reach` from p; `store` keeps the loop's own clamps. */
struct LoopRule
{
    double gap, reach;
    wavebar::LoopSpan (*store)(double, double) noexcept;
};
constexpr LoopRule kFileRule { 0.01, 0.15, wavebar::fileLoopStore };
constexpr LoopRule kFrozenRule { 0.02, 0.2, wavebar::regionStore };

double finiteOrZero(double p) { return std::isfinite(p) ? p : 0.0; }

LoopPoints stored(const LoopRule& rule, double in, double out)
{
    const auto s = rule.store(in, out);
    return { s.in, s.out };
}

LoopPoints setIn(const LoopRule& rule, double p, bool keepOut, double currentOut)
{
    p = finiteOrZero(p);
    const double out0 = keepOut ? currentOut : 1.0;
    return stored(rule, p, out0 > p + rule.gap ? out0 : std::min(p + rule.reach, 1.0));
}

LoopPoints setOut(const LoopRule& rule, double p, bool keepIn, double currentIn)
{
    p = finiteOrZero(p);
    const double in0 = keepIn ? currentIn : 0.0;
    return stored(rule, p - rule.gap > in0 ? in0 : std::max(p - rule.reach, 0.0), p);
}
} // namespace

LoopPoints fileLoopIn(double p, bool loopEnabled, double currentOut)
{
    return setIn(kFileRule, p, loopEnabled, currentOut);
}

LoopPoints fileLoopOut(double p, bool loopEnabled, double currentIn)
{
    return setOut(kFileRule, p, loopEnabled, currentIn);
}

LoopPoints frozenLoopIn(double p, bool customRegion, double currentEnd)
{
    return setIn(kFrozenRule, p, customRegion, currentEnd);
}

LoopPoints frozenLoopOut(double p, bool customRegion, double currentStart)
{
    return setOut(kFrozenRule, p, customRegion, currentStart);
}

std::optional<float> matchedTrimDb(float a, float b, float currentTrimDb)
{
    if (! (a > -55.0f && b > -55.0f))
        return std::nullopt;
    return juce::jlimit(-24.0f, 12.0f, currentTrimDb + (a - b));
}

juce::String loadedFilesMessage(int count)
{
    return "LOADED " + juce::String(count) + (count == 1 ? " FILE" : " FILES");
}

juce::String notAddedMessage(const juce::Array<juce::File>& refused)
{
    if (refused.isEmpty())
        return {};
    // The name's bytes after the last '/', which is never part of a longer
    // sequence: the framework's own string steps can skip bytes of a path
    // that is not UTF-8.
    const std::string_view path(refused.getReference(0).getFullPathName().toRawUTF8());
    const auto bytes = path.substr(path.rfind('/') + 1);
    std::string readable;
    for (size_t i = 0; i < bytes.size();)
    {
        const size_t n = utf8SequenceAt(bytes, i);
        readable.append(n > 0 ? bytes.substr(i, n) : std::string_view("\xEF\xBF\xBD"));
        i += std::max<size_t>(n, 1);
    }
    // The status line is short: a long name keeps its start and its end.
    auto name = juce::String::fromUTF8(readable.data(), (int) readable.size());
    if (name.length() > kNotAddedNameChars)
        name = name.substring(0, 9) + juce::String::charToString((juce::juce_wchar) 0x2026)
               + name.substring(name.length() - (kNotAddedNameChars - 10));
    auto text = "NOT ADDED (NOT UTF-8): " + name;
    if (refused.size() > 1)
        text << " +" << (refused.size() - 1);
    return text.toUpperCase();
}

int clampedPlaylistScroll(int scroll, int trackCount, int visibleRows)
{
    return juce::jlimit(0, std::max(0, trackCount - std::max(visibleRows, 0)), scroll);
}

} // namespace pelmora
