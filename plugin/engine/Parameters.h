#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace pelmora
{

namespace ParamIds
{
inline constexpr const char* sourceAB = "sourceAB";
inline constexpr const char* bGainDb = "bGainDb";
inline constexpr const char* monitorMode = "monitorMode";
inline constexpr const char* dimEnabled = "dimEnabled";
inline constexpr const char* muteSource = "muteSource";
inline constexpr const char* bandSolo = "bandSolo";
inline constexpr const char* autoMatch = "autoMatch";
inline constexpr const char* freezeLoop = "freezeLoop";
inline constexpr const char* loopLength = "loopLength";
inline constexpr const char* loopSync = "loopSync";
inline constexpr const char* refInputMode = "refInputMode";
inline constexpr const char* safeCeiling = "safeCeiling";
} // namespace ParamIds

/** Ranges, choices and defaults of the parameters, in one place: the layout
    declares them to the host and the audio thread's read rules fall back on them. */
namespace ParamSpec
{
inline constexpr float kTrimMinDb = -24.0f, kTrimMaxDb = 12.0f, kTrimIntervalDb = 0.1f, kTrimDefaultDb = 0.0f;
inline constexpr const char* kMonitorModeChoices[] { "Stereo", "Mono", "Mid", "Side" };
inline constexpr const char* kBandSoloChoices[] {
    "All", "Sub (<80Hz)", "Low (80-250)", "Low-Mid (250-1k)", "High-Mid (1k-5k)", "High (>5k)"
};
inline constexpr const char* kLoopLengthChoices[] { "4 s", "8 s", "16 s", "30 s" };
inline constexpr const char* kRefInputModeChoices[] { "Stream", "File" };
inline constexpr int kMonitorModeDefault = 0, kBandSoloDefault = 0, kLoopLengthDefault = 1, kRefInputModeDefault = 0;
inline constexpr bool kSourceABDefault = false, kDimDefault = false, kMuteSourceDefault = true,
                      kAutoMatchDefault = false, kFreezeDefault = false, kLoopSyncDefault = true,
                      kSafeCeilingDefault = true;
} // namespace ParamSpec

enum class MonitorMode
{
    stereo = 0,
    mono,
    mid,
    side
};

/** Everything the audio thread needs from the parameters, read once per block. */
struct ParameterSnapshot
{
    bool sourceB = false;
    float bGainDb = 0.0f;
    int monitorMode = 0; // 0..3
    bool dim = false;
    int bandSolo = 0; // 0..5
    bool autoMatch = false;
    bool freeze = false;
    double loopSeconds = 8.0;
    bool loopSync = true;
    bool fileMode = false;
    bool safeCeiling = true;
};

/** Read rules: a switch is on strictly above 0.5; a choice is the nearest index,
    halves away from zero, clamped to its range. A non-finite raw value (a broken
    host or saved state) reads as the parameter's default. */
bool readSwitch(float raw, bool defaultValue) noexcept;
int readChoice(float raw, int numChoices, int defaultIndex) noexcept;
float readFloat(float raw, float lo, float hi, float defaultValue) noexcept;
double loopSecondsForIndex(int index) noexcept;

juce::AudioProcessorValueTreeState::ParameterLayout createPelmoraParameterLayout();

} // namespace pelmora
