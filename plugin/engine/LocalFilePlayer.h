#pragma once

#include "LatestValue.h"
#include "Relaxed.h"
#include "RetiringSlot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelmora
{

/** The playlist of fully decoded local reference files.

    Every playlist operation runs on the message thread; the audio thread only
    renders the current track. The current track is handed over through a
    RetiringSlot: a track taken out of the playlist is retired and freed only
    once the audio thread can no longer be reading it. */
class LocalFilePlayer
{
public:
    struct Track
    {
        juce::String path;
        juce::String name;
        double sampleRate = 48000.0; // the file's own rate: playback steps with it
        int numSamples = 0;
        std::vector<float> left, right;
        float overview[180] {};
        double loopIn = 0.0, loopOut = 1.0;
        bool loopEnabled = false;
        uint64_t serial = 0; // unique per decoded track: the audio thread's change test
    };

    static constexpr double kMaxSeconds = 900.0;
    static constexpr double kMinFileRate = 1.0;
    static constexpr double kMaxFileRate = 768000.0;
    static constexpr int kOverviewBins = 180;
    /** Every track is held whole in memory, so no real session comes near this;
        it keeps the saved state of a full playlist within what a restore
        accepts, however long and odd its paths. Files past it are not added. */
    static constexpr int kMaxTracks = 1024;

    LocalFilePlayer();
    ~LocalFilePlayer();

    // Message thread.
    int loadFiles(const juce::Array<juce::File>& files, bool replace, bool startPlaying);
    /** As above; `loadedFrom` receives, per added track, the index of its file in `files`. */
    int loadFiles(const juce::Array<juce::File>& files, bool replace, bool startPlaying, std::vector<int>* loadedFrom);
    void setLoopRegion(double in, double out, bool unused);
    void setTrackLoop(double in, double out, bool enabled);
    /** Sets the mirror of the current track's loop; every change of the mirror
        goes through here, so the audio thread gets the three values together. */
    void setLoopMirror(double in, double out, bool enabled) noexcept;
    void selectTrack(int k);
    void requestSeek(float fraction);
    void setPlaying(bool shouldPlay);
    void removeTrack();
    /** Frees retired tracks the audio thread is done with; the playlist
        operations call it too. Returns how many are still waiting. */
    size_t collectRetiredTracks();

    /** Whether a saved state names the file at this path again. The state is
        text, so only a path in strict UTF-8 comes back as the same bytes;
        files at other paths are not added. */
    static bool isSavablePath(const juce::String& path);

    /** Decodes one file into a track, or null when it is not a usable audio file. */
    std::unique_ptr<Track> decodeFile(const juce::File& file);
    static void computeOverview(Track& t) noexcept;

    // Audio side.
    void prepare(double hostSampleRate);
    bool renderChunk(float* left, float* right, int count, bool restart) noexcept;

    juce::AudioFormatManager formatManager;
    std::vector<std::unique_ptr<Track>> tracks;

    Relaxed<int> currentIndex { -1 };
    /** The track the audio thread plays, and the retired ones it may still read. */
    RetiringSlot<Track> currentTrack;
    Relaxed<double> hostRate { 48000.0 };
    Relaxed<bool> playing { false };
    std::atomic<float> seekRequest { -1.0f };
    Relaxed<float> progress { 0.0f };
    /** The current track's loop as the editor reads it; set by setLoopMirror. */
    Relaxed<double> loopIn { 0.0 }, loopOut { 1.0 };
    Relaxed<bool> loopEnabled { false };

private:
    struct Loop
    {
        double in = 0.0, out = 1.0;
        bool enabled = false;
    };
    /** The mirror as the audio thread takes it: one value, so a chunk never
        combines the IN of one loop with the OUT of another. */
    LatestValue<Loop> mirrorForAudio;

    uint64_t nextSerial = 1;

    // Audio thread only.
    Track* lastRenderedTrack = nullptr;
    uint64_t lastRenderedSerial = 0;
    double readPosition = 0.0;
};

} // namespace pelmora
