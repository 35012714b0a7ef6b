#include "Parameters.h"

#include <cmath>

namespace pelmora
{

bool readSwitch(float raw, bool defaultValue) noexcept
{
    return std::isfinite(raw) ? raw > 0.5f : defaultValue;
}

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

double loopSecondsForIndex(int index) noexcept
{
    switch (index)
    {
        case 0: return 4.0;
        case 1: return 8.0;
        case 2: return 16.0;
        case 3: return 30.0;
        default: return 8.0;
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout createPelmoraParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;
    auto id = [](const char* s) { return ParameterID { s, 1 }; };

    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::sourceAB), "Source A/B (B = Reference)", false));
    layout.add(std::make_unique<AudioParameterFloat>(id(ParamIds::bGainDb), "Reference B Trim",
                                                     NormalisableRange<float> (-24.0f, 12.0f, 0.1f, 1.0f, false), 0.0f,
                                                     AudioParameterFloatAttributes().withLabel("dB")));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::monitorMode), "Monitor Mode",
                                                      StringArray { "Stereo", "Mono", "Mid", "Side" }, 0));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::dimEnabled), "Dim (-15 dB)", false));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::muteSource), "Mute Reference Direct Output", true));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::bandSolo), "Band Solo",
                                                      StringArray { "All", "Sub (<80Hz)", "Low (80-250)", "Low-Mid (250-1k)",
                                                                    "High-Mid (1k-5k)", "High (>5k)" }, 0));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::autoMatch), "Continuous Auto-Match LUFS", false));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::freezeLoop), "Freeze Loop Reference B", false));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::loopLength), "Freeze Loop Length",
                                                      StringArray { "4 s", "8 s", "16 s", "30 s" }, 1));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::loopSync), "Sync Loop to DAW Transport", true));
    layout.add(std::make_unique<AudioParameterChoice>(id(ParamIds::refInputMode), "Reference B Mode",
                                                      StringArray { "Stream", "File" }, 0));
    layout.add(std::make_unique<AudioParameterBool>(id(ParamIds::safeCeiling),
                                                    "Reference B True-Peak Safety Ceiling (-0.3 dB)", true));
    return layout;
}

} // namespace pelmora
