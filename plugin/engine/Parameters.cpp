/*
 * Turns raw parameter values into the typed settings the audio thread uses, and builds the
 * parameter list the host sees. The read helpers map a non-finite raw value to the caller's
 * default and otherwise threshold, round or clamp it. loopSecondsForIndex turns a loop-length
 * choice into seconds. The layout takes its names, ranges, choice lists and defaults from
 * ParamSpec, the same constants readParameters falls back on, so the host and the audio thread
 * share one set of values.
 */
#include "Parameters.h"

#include <cmath>
#include <iterator>

namespace pelmora
{

bool readSwitch(float raw, bool defaultValue) noexcept { return std::isfinite(raw) ? raw > 0.5f : defaultValue; }

// lround rounds halves away from zero before the clamp: 1.5 gives 2 and 2.49 gives 2. With six
// choices, -0.6 rounds to -1 and clamps to 0, and 7.2 clamps to 5.
int readChoice(float raw, int numChoices, int defaultIndex) noexcept
{
    if (! std::isfinite(raw))
        return defaultIndex;
    const long idx = std::lround(raw);
    return static_cast<int>(std::clamp<long>(idx, 0, numChoices - 1));
}

float readFloat(float raw, float lo, float hi, float defaultValue) noexcept
{
    return std::isfinite(raw) ? std::clamp(raw, lo, hi) : defaultValue;
}

// Index 1, and any index outside 0..3, gives 8 s. That matches kLoopLengthDefault's choice "8 s".
double loopSecondsForIndex(int index) noexcept
{
    switch (index)
    {
        case 0:
            return 4.0;
        case 1:
            return 8.0;
        case 2:
            return 16.0;
        case 3:
            return 30.0;
        default:
            return 8.0;
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createPelmoraParameterLayout()
{
    using namespace juce;
    using namespace ParamSpec;
    AudioProcessorValueTreeState::ParameterLayout layout;
    // Every parameter ID carries version hint 1.
    auto id = [](const char* s) { return ParameterID { s, 1 }; };
    // std::size gives the array's element count, so the StringArray holds exactly the declared
    // choices.
    auto choices = [](const auto& list) { return StringArray(list, static_cast<int>(std::size(list))); };

    layout.add(
        std::make_unique<AudioParameterBool>(id(ParamIds::sourceAB), "Source A/B (B = Reference)", kSourceABDefault));
    // A linear range (skew 1) from -24 to +12 dB in 0.1 dB steps, not symmetric about its centre.
    layout.add(std::make_unique<AudioParameterFloat>(
        id(ParamIds::bGainDb), "Reference B Trim",
        NormalisableRange<float>(kTrimMinDb, kTrimMaxDb, kTrimIntervalDb, 1.0f, false), kTrimDefaultDb,
        AudioParameterFloatAttributes().withLabel("dB")));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::monitorMode), "Monitor Mode",
                                                      choices(kMonitorModeChoices), kMonitorModeDefault));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::dimEnabled), "Dim (-15 dB)", kDimDefault));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::muteSource), "Mute Reference Direct Output",
                                                    kMuteSourceDefault));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::bandSolo), "Band Solo", choices(kBandSoloChoices),
                                                      kBandSoloDefault));
    layout.add(
        std::make_unique<AudioParameterBool>(id(ParamIds::autoMatch), "Continuous Auto-Match LUFS", kAutoMatchDefault));
    layout.add(
        std::make_unique<AudioParameterBool>(id(ParamIds::freezeLoop), "Freeze Loop Reference B", kFreezeDefault));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::loopLength), "Freeze Loop Length",
                                                      choices(kLoopLengthChoices), kLoopLengthDefault));
    layout.add(
        std::make_unique<AudioParameterBool>(id(ParamIds::loopSync), "Sync Loop to DAW Transport", kLoopSyncDefault));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::refInputMode), "Reference B Mode",
                                                      choices(kRefInputModeChoices), kRefInputModeDefault));
    layout.add(std::make_unique<AudioParameterBool>(
        id(ParamIds::safeCeiling), "Reference B True-Peak Safety Ceiling (-0.3 dB)", kSafeCeilingDefault));
    return layout;
}

} // namespace pelmora
