#pragma once

// Parameter values as the demo's command line gives them: plain numbers,
// checked against what each parameter takes before any audio runs.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace pelmora::demo
{

/** A plain decimal number: an optional minus sign, digits, and a fraction
    after a point; nothing else (no hex, exponent, unit, space or sign of
    strtod's other spellings). */
inline bool isPlainDecimal(const std::string& s)
{
    size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    const size_t intStart = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i;
    const size_t intDigits = i - intStart;
    size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.')
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            ++fracDigits;
    return i == s.size() && intDigits > 0 && (fracDigits > 0 || s.back() != '.') && intDigits + fracDigits <= 32;
}

/** The normalised value for `text`, a plain value (0/1 for a switch, an index
    for a choice, the value in its unit otherwise); false, with `error` naming
    what the parameter takes, when it is not a number or lies outside that. */
inline bool plainToNormalised(juce::AudioProcessorParameter& p, const juce::String& id, const juce::String& text,
                              float& normalised, juce::String& error)
{
    const auto plain = text.toStdString();
    const bool number = isPlainDecimal(plain);
    const double v = number ? std::strtod(plain.c_str(), nullptr) : 0.0;

    const int steps = p.getNumSteps();
    if (steps > 1 && steps < juce::AudioProcessor::getDefaultNumParameterSteps())
    {
        if (number && v == std::floor(v) && v >= 0.0 && v <= steps - 1)
        {
            normalised = (float) (v / (steps - 1));
            return true;
        }
        juce::StringArray choices;
        for (int i = 0; i < steps; ++i)
            choices.add(juce::String(i) + " " + p.getText((float) i / (float) (steps - 1), 64));
        error = id + "=" + text + ": takes " + (steps == 2 ? "0 or 1" : "an index 0.." + juce::String(steps - 1)) + " ("
                + choices.joinIntoString(", ") + ")";
        return false;
    }

    const double lo = p.getText(0.0f, 64).getDoubleValue(), hi = p.getText(1.0f, 64).getDoubleValue();
    if (number && v >= lo && v <= hi)
    {
        normalised = juce::jlimit(0.0f, 1.0f, p.getValueForText(juce::String(plain)));
        return true;
    }
    error = id + "=" + text + ": takes a number from " + juce::String(lo) + " to " + juce::String(hi)
            + (p.getLabel().isNotEmpty() ? " " + p.getLabel() : juce::String());
    return false;
}

} // namespace pelmora::demo
