#pragma once

#include "CrossoverSection.h"
#include "LocalFilePlayer.h"
#include "LufsMeter.h"
#include "OutputStage.h"
#include "Parameters.h"
#include "RamFreezeLooper.h"
#include "ReferenceConditioning.h"
#include "Relaxed.h"
#include "ServiceRuntime.h"
#include "SharedMemoryHandle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <string>
#include <vector>

/** The plug-in's audio processor: A arrives in channels 0 and 1, B is rendered
    per chunk into a scratch buffer, and the result replaces A in place.

    Members are public in blocks where the editor reads them: the values the
    audio thread publishes (relaxed atomics, read once per editor tick) and the
    player and looper with their hand-over calls. What only the audio thread
    touches stays private. */
class PelmoraAudioProcessor : public juce::AudioProcessor
{
public:
    struct BridgeStatusSnapshot
    {
        bool sharedMemoryOk = false;
        bool bridgeAlive = false;
        bool streamActive = false;
        bool referenceHasSignal = false;
        int sampleRate = 0;
        int tappedProcessCount = 0;
        int lastError = 0;
        juce::String statusText;
        juce::String targetFilter;
        std::vector<pelmora::BridgeAppEntry> apps;
    };

    /** The bridge file path: TESMAR_AB_BRIDGE_FILE when set (tests and side-by-side
        installs), else the standard path. */
    static std::string defaultBridgePath();

    PelmoraAudioProcessor();
    explicit PelmoraAudioProcessor(const std::string& bridgeFilePath);
    ~PelmoraAudioProcessor() override;

    const juce::String getName() const override { return "Tesmar AB"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Bridge client (message thread).
    void setTargetFilter(const juce::String& id);
    BridgeStatusSnapshot getBridgeStatusSnapshot();
    juce::String triggerStreamTransport(int command);
    juce::String getTargetFilter() const { return targetFilter; }
    /** The shared file this instance maps (the bridge is told when it is not the standard one). */
    const std::string& getBridgeFilePath() const noexcept { return bridgeHandle.path(); }

    // Local files (message thread).
    int loadLocalReferenceFiles(const juce::Array<juce::File>& files, bool unused);

    /** The parameters as the audio thread reads them at the start of a block. */
    pelmora::ParameterSnapshot readParameters() const noexcept;

    juce::AudioProcessorValueTreeState apvts;

private:
    std::atomic<float>* sourceABValue = nullptr;
    std::atomic<float>* bGainDbValue = nullptr;
    std::atomic<float>* monitorModeValue = nullptr;
    std::atomic<float>* dimEnabledValue = nullptr;
    std::atomic<float>* muteSourceValue = nullptr;
    std::atomic<float>* bandSoloValue = nullptr;
    std::atomic<float>* autoMatchValue = nullptr;
    std::atomic<float>* freezeLoopValue = nullptr;
    std::atomic<float>* loopLengthValue = nullptr;
    std::atomic<float>* loopSyncValue = nullptr;
    std::atomic<float>* refInputModeValue = nullptr;
    std::atomic<float>* safeCeilingValue = nullptr;

    pelmora::SharedMemoryHandle bridgeHandle;
    std::atomic<pelmora::SharedAudioBridge*> bridge { nullptr };

public:
    // Stream reader (audio thread). Public so tests and the bench can drive it
    // chunk by chunk against a mapping of their own.
    void resetStreamReader() noexcept;
    bool renderStreamChunk(float* left, float* right, int n, pelmora::SharedAudioBridge* mapped) noexcept;

    // Stream reader state (audio thread, reset from the message thread while stopped).
    double streamHostRate = 48000.0;
    int streamHostBlock = 512;
    bool streamPrimed = false;
    double streamReadPos = 0.0;
    uint64_t streamLastWriteIndex = 0;
    int streamStallChunks = 0;
    float streamFadeIn = 0.0f;

    pelmora::LocalFilePlayer filePlayer;
    pelmora::RamFreezeLooper looper;

    // Band solo.
    float bandRampStep = 0.002f;
    int bandSoloIndex = 0;
    float bandGains[6] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    pelmora::CrossoverSection lp80, hp80, lp250, hp250, lp1k, hp1k, lp5k, hp5k;

    // True-peak ceiling.
    float ceilingReleaseCoef = 0.0004f;
    float ceilingHistoryL[3] {}, ceilingHistoryR[3] {};
    float ceilingGain = 1.0f;
    float ceilingMinGain = 1.0f;
    pelmora::Relaxed<float> ceilingReductionDb { 0.0f };

    // Scopes and correlation.
    float correlationCoef = 0.00012f;
    static constexpr int kScopeMonoSize = 4096;
    static constexpr int kScopeOutSize = 1024;
    pelmora::Relaxed<float> scopeMonoA[kScopeMonoSize] {}, scopeMonoB[kScopeMonoSize] {};
    pelmora::Relaxed<float> scopeOutL[kScopeOutSize] {}, scopeOutR[kScopeOutSize] {};
    uint32_t scopeMonoWriteCount = 0, scopeOutWriteCount = 0;
    pelmora::Relaxed<uint32_t> scopeMonoIndex { 0 }, scopeOutIndex { 0 };
    float outSumLR = 0.0f, outSumLL = 0.0f, outSumRR = 0.0f;
    pelmora::Relaxed<float> correlationOut { 0.0f };

    pelmora::LufsMeter meterA, meterB;

private:
    juce::AudioBuffer<float> scratchB;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> abMix { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> bTrimGain { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> dimGain { 1.0f };

public:
    pelmora::Relaxed<double> currentSampleRate { 48000.0 };
    pelmora::Relaxed<bool> referenceActive { false };
    pelmora::Relaxed<float> autoMatchOffsetDb { 0.0f };

private:
    bool wasPlaying = false;
    bool prepared = false;

    juce::String targetFilter { "tidal" };
    bool lastSentMute = true;

public:
    bool playlistExpanded = true;

private:
    // Bridge client.
    void openBridgeIfNeeded();
    void syncMuteToBridge();

    // Per-block and per-sample stages.
    void prepareChain(double r) noexcept;
    double blockSeconds(int numSamples) const noexcept;
    /** The block's steps before any chunk: auto-match, smoother targets, band
        index, freeze control. */
    void beginBlock(const pelmora::ParameterSnapshot& p, int numSamples, bool transportStarted) noexcept;
    /** B for one chunk into the scratch channels: the file player, or the
        stream with the RAM history recording it or the frozen loop over it.
        Returns whether B carried audio. */
    bool renderReferenceChunk(float* bL, float* bR, int m, bool fileMode, bool fileRestart,
                              pelmora::SharedAudioBridge* mapped) noexcept;
    void updateAutoMatch(const pelmora::ParameterSnapshot& p, double dt) noexcept;
    void updateSmootherTargets(const pelmora::ParameterSnapshot& p) noexcept;
    void resetBandSolo() noexcept;
    void resetCeiling() noexcept;
    void resetScopes() noexcept;
    void conditionReference(const float* srcL, const float* srcR, float* left, float* right, int n,
                            pelmora::CeilingLimiter& ceiling, bool safe) noexcept;
    void runCrossoverTree(const pelmora::dsp::StereoLanes* mix, pelmora::CrossoverBands* bands, int n) noexcept;
    pelmora::StereoSample applyBandSolo(pelmora::dsp::StereoLanes mix, const pelmora::CrossoverBands& bands, int i,
                                        const float (&gains)[pelmora::kNumBandGains], int solo) noexcept;
    void writeScopes(pelmora::StereoSample a, pelmora::StereoSample b, pelmora::StereoSample out, uint32_t& monoCount,
                     uint32_t& outCount) noexcept;
    void processChunk(const float* srcBL, const float* srcBR, float* outL, float* outR, int m,
                      const pelmora::ParameterSnapshot& p) noexcept;
    void publishBlockEnd(bool produced) noexcept;

    // Keeps the streaming-app services alive while any instance exists.
    juce::SharedResourcePointer<pelmora::ServiceRuntime> services;

    // Lets the engine tests and benchmarks drive the per-sample chain with a B of their own.
    friend struct PelmoraProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PelmoraAudioProcessor)
};
