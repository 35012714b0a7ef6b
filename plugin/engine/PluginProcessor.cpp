/*
 * Runs the plug-in's audio path. Each block reads a parameter snapshot, updates auto-match, the
 * smoother targets and the freeze control, then renders reference B chunk by chunk into a scratch
 * buffer and mixes it with A in place. prepareToPlay must run first: until it sets prepared, the
 * input passes through untouched. B comes from the local file player in file mode; otherwise it
 * comes from the shared-memory stream, which the RAM looper records or replaces with a frozen
 * loop. The bridge mapping is published through an atomic pointer that the destructor clears
 * before closing the handle.
 */
#include "PluginProcessor.h"

#include "OutputStage.h"
#include "PluginEditor.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

namespace
{

// -6 dB gives 10^(-0.3) ≈ 0.501 and 0 dB gives 1. Anything at or below -100 dB is an exact 0
// rather than a tiny power.
float trimGainFor(float db) noexcept { return db <= -100.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }
} // namespace

std::string PelmoraAudioProcessor::defaultBridgePath()
{
    // An unset or empty variable falls back to the built-in default path.
    if (const char* p = std::getenv("TESMAR_AB_BRIDGE_FILE"); p != nullptr && *p != '\0')
        return p;
    return pelmora::kDefaultBridgePath;
}

PelmoraAudioProcessor::PelmoraAudioProcessor() : PelmoraAudioProcessor(defaultBridgePath()) {}

PelmoraAudioProcessor::PelmoraAudioProcessor(const std::string& bridgeFilePath)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      apvts(*this, nullptr, "PelmoraState", createParameterLayout()), bridgeHandle(bridgeFilePath)
{
    using namespace pelmora::ParamIds;
    // The pointers are fetched once here; readParameters loads them relaxed on the audio thread.
    sourceABValue = apvts.getRawParameterValue(sourceAB);
    bGainDbValue = apvts.getRawParameterValue(bGainDb);
    monitorModeValue = apvts.getRawParameterValue(monitorMode);
    dimEnabledValue = apvts.getRawParameterValue(dimEnabled);
    muteSourceValue = apvts.getRawParameterValue(muteSource);
    bandSoloValue = apvts.getRawParameterValue(bandSolo);
    autoMatchValue = apvts.getRawParameterValue(autoMatch);
    freezeLoopValue = apvts.getRawParameterValue(freezeLoop);
    loopLengthValue = apvts.getRawParameterValue(loopLength);
    loopSyncValue = apvts.getRawParameterValue(loopSync);
    refInputModeValue = apvts.getRawParameterValue(refInputMode);
    safeCeilingValue = apvts.getRawParameterValue(safeCeiling);

    // Runs last, once bridgeHandle has been built from the chosen path.
    openBridgeIfNeeded();
}

PelmoraAudioProcessor::~PelmoraAudioProcessor()
{
    // The published pointer is cleared before the mapping closes, so any block that loads it
    // afterwards sees null instead of a closed mapping.
    bridge.store(nullptr, std::memory_order_release);
    bridgeHandle.close();
}

juce::AudioProcessorValueTreeState::ParameterLayout PelmoraAudioProcessor::createParameterLayout()
{
    return pelmora::createPelmoraParameterLayout();
}

pelmora::ParameterSnapshot PelmoraAudioProcessor::readParameters() const noexcept
{
    using namespace pelmora;
    using namespace pelmora::ParamSpec;
    ParameterSnapshot p;
    auto load = [](const std::atomic<float>* v) { return v->load(std::memory_order_relaxed); };
    auto count = [](const auto& list) { return static_cast<int>(std::size(list)); };
    p.sourceB = readSwitch(load(sourceABValue), kSourceABDefault);
    p.bGainDb = readFloat(load(bGainDbValue), kTrimMinDb, kTrimMaxDb, kTrimDefaultDb);
    p.monitorMode = readChoice(load(monitorModeValue), count(kMonitorModeChoices), kMonitorModeDefault);
    p.dim = readSwitch(load(dimEnabledValue), kDimDefault);
    p.bandSolo = readChoice(load(bandSoloValue), count(kBandSoloChoices), kBandSoloDefault);
    p.autoMatch = readSwitch(load(autoMatchValue), kAutoMatchDefault);
    p.freeze = readSwitch(load(freezeLoopValue), kFreezeDefault);
    // Not clamped to the four choices: any other index reads as 8 seconds.
    p.loopSeconds = loopSecondsForIndex(readChoice(load(loopLengthValue), 1000, kLoopLengthDefault));
    p.loopSync = readSwitch(load(loopSyncValue), kLoopSyncDefault);
    // The int default index is turned into a bool: index 0 (Stream) reads as file mode off.
    p.fileMode = readSwitch(load(refInputModeValue), kRefInputModeDefault != 0);
    p.safeCeiling = readSwitch(load(safeCeilingValue), kSafeCeilingDefault);
    return p;
}

bool PelmoraAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    // Only stereo in with stereo out is accepted.
    return out == juce::AudioChannelSet::stereo() && layouts.getMainInputChannelSet() == out;
}

juce::AudioProcessorEditor* PelmoraAudioProcessor::createEditor() { return new PelmoraAudioProcessorEditor(*this); }

void PelmoraAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate;

    // Holds at least 512 samples and twice the host's largest block: a maximum of 256 gives 512,
    // and 1024 gives 2048. The scratch buffer's old contents are not kept, and existing memory is
    // reused where it fits.
    const int scratchSize = std::max(512, 2 * maximumExpectedSamplesPerBlock);
    scratchB.setSize(2, scratchSize, false, true, true);
    scratchB.clear();

    const double r = pelmora::dsp::engineRate(sampleRate);

    streamHostRate = r;
    streamHostBlock = std::max(64, maximumExpectedSamplesPerBlock);
    // The reader, the player, the looper, the crossover chain and the meters are all prepared at
    // the engine rate r. The smoothers below ramp per host sample instead.
    resetStreamReader();

    filePlayer.prepare(r);
    looper.prepare(r);

    prepareChain(r);

    meterA.prepare(r);
    meterB.prepare(r);

    const auto p = readParameters();
    abMix.reset(sampleRate, 0.012);
    // setCurrentAndTargetValue starts each smoother at the current parameter value, so playback
    // does not open with a ramp. Later changes ramp over 12, 25 and 15 ms.
    abMix.setCurrentAndTargetValue(p.sourceB ? 1.0f : 0.0f);
    bTrimGain.reset(sampleRate, 0.025);
    bTrimGain.setCurrentAndTargetValue(trimGainFor(p.bGainDb));
    dimGain.reset(sampleRate, 0.015);
    dimGain.setCurrentAndTargetValue(p.dim ? pelmora::kDimGain : 1.0f);

    autoMatchOffsetDb = 0.0f;
    wasPlaying = false;
    // Set last, so processBlock renders only after everything above is ready.
    prepared = true;
}

void PelmoraAudioProcessor::releaseResources()
{
    resetStreamReader();
    looper.reset();
    resetBandSolo();
    resetCeiling();
    resetScopes();
    referenceActive = false;
}

void PelmoraAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    // Offline rendering, empty blocks and buffers with fewer than two channels leave the buffer as
    // it is, so A passes through.
    if (isNonRealtime() || n <= 0 || buffer.getNumChannels() < 2)
        return;
    // Before the host prepares us there is nowhere to render B: pass A through.
    if (! prepared || scratchB.getNumSamples() == 0)
        return;

    bool transportStarted = false;
    if (auto* head = getPlayHead())
    {
        if (const auto pos = head->getPosition())
        {
            const bool playing = pos->getIsPlaying();
            // Only a change from stopped to playing counts as a start. Without a play head or a
            // position, wasPlaying keeps its last value.
            transportStarted = playing && ! wasPlaying;
            wasPlaying = playing;
        }
    }

    const auto p = readParameters();
    beginBlock(p, n, transportStarted);

    bool produced = false;
    // A restart needs a transport start, loop sync and file mode. It applies to the first chunk
    // only and is cleared after it.
    bool fileRestart = transportStarted && p.loopSync && p.fileMode;
    auto* mapped = bridge.load(std::memory_order_acquire);

    float* outL = buffer.getWritePointer(0);
    float* outR = buffer.getWritePointer(1);
    float* bL = scratchB.getWritePointer(0);
    float* bR = scratchB.getWritePointer(1);

    for (int start = 0; start < n;)
    {
        // The scratch buffer holds at least 512 samples, so chunks are scratch-sized. For example,
        // n = 1500 with a 1024-sample scratch gives chunks of 1024 and 476.
        const int m = std::min(std::max(64, scratchB.getNumSamples()), n - start);
        // The render call comes before the ||, so it still runs once produced is true. produced
        // ends true if any chunk carried audio.
        produced = renderReferenceChunk(bL, bR, m, p.fileMode, fileRestart, mapped) || produced;
        fileRestart = false;
        processChunk(bL, bR, outL + start, outR + start, m, p);
        start += m;
    }

    publishBlockEnd(produced);
}

double PelmoraAudioProcessor::blockSeconds(int numSamples) const noexcept
{
    // The seconds this block spans at the engine rate, used as the auto-match time step.
    return numSamples / pelmora::dsp::engineRate(currentSampleRate.get());
}

void PelmoraAudioProcessor::beginBlock(const pelmora::ParameterSnapshot& p, int numSamples,
                                       bool transportStarted) noexcept
{
    updateAutoMatch(p, blockSeconds(numSamples));
    updateSmootherTargets(p);
    bandSoloIndex = p.bandSolo;
    // The freeze control is skipped while the looper has no capacity.
    if (looper.getCapacity() != 0)
        looper.updateFreeze(p.freeze, p.loopSeconds, p.loopSync, transportStarted);
}

bool PelmoraAudioProcessor::renderReferenceChunk(float* bL, float* bR, int m, bool fileMode, bool fileRestart,
                                                 pelmora::SharedAudioBridge* mapped) noexcept
{
    if (fileMode)
        return filePlayer.renderChunk(bL, bR, m, fileRestart);

    // In stream mode, ok holds what the stream reader returned for this chunk.
    bool ok = renderStreamChunk(bL, bR, m, mapped);
    if (looper.getCapacity() != 0)
    {
        if (looper.isFrozen())
        {
            // A frozen loop plays over the stream, also while the stream is down.
            looper.renderChunk(bL, bR, m);
            ok = true;
        }
        else
        {
            // Only chunks the stream rendered are recorded, so a failed chunk writes nothing into
            // the history.
            if (ok)
                looper.record(bL, bR, m);
            // Outside a freeze, the published progress reads as full.
            looper.publishedProgress = 1.0f;
        }
    }
    return ok;
}

// The host's entry point; the default constructor takes the bridge path from defaultBridgePath.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PelmoraAudioProcessor(); }
