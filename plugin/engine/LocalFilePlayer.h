#pragma once

#include "Relaxed.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <vector>

namespace pelmora
{

/** The playlist of fully decoded local reference files. */
class LocalFilePlayer
{
public:
    struct Track
    {
        juce::String path;
        juce::String name;
        double sampleRate = 48000.0;
        int numSamples = 0;
        std::vector<float> left, right;
        float overview[180] {};
        double loopIn = 0.0, loopOut = 1.0;
        bool loopEnabled = false;
    };

    LocalFilePlayer();
    ~LocalFilePlayer();

    // Message thread.
    int loadFiles(const juce::Array<juce::File>& files, bool replace, bool startPlaying);
    void setLoopRegion(double in, double out, bool unused);
    void setTrackLoop(double in, double out, bool enabled);
    void selectTrack(int k);
    void requestSeek(float fraction);
    void setPlaying(bool shouldPlay);
    void removeTrack();

    // Audio side.
    void prepare(double hostSampleRate);
    bool renderChunk(float* left, float* right, int count, bool restart) noexcept;

    juce::AudioFormatManager formatManager;
    std::vector<std::unique_ptr<Track>> tracks;
    std::vector<std::unique_ptr<Track>> retiredTracks;
    Relaxed<int> currentIndex { -1 };
    std::atomic<Track*> currentTrack { nullptr };
    Relaxed<double> hostRate { 48000.0 };
    Relaxed<bool> playing { false };
    std::atomic<float> seekRequest { -1.0f };
    Relaxed<float> progress { 0.0f };
    Relaxed<double> loopIn { 0.0 }, loopOut { 1.0 };
    Relaxed<bool> loopEnabled { false };

private:
    Track* lastRenderedTrack = nullptr;
    double readPosition = 0.0;
};

} // namespace pelmora
