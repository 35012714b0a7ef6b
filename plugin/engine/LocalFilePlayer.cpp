/*
 * Decodes local audio files into whole stereo tracks held in memory, keeps them in a playlist
 * changed on the message thread, and renders the current one on the audio thread. decodeFile
 * checks the path and the reader, fills the channels through decodeHeldAudio, and computeOverview
 * derives the peak bins. Playlist operations publish the current track through currentTrack and
 * retire tracks they take out, which collectRetiredTracks frees once the audio thread is past
 * them. Loop settings reach renderChunk as one value through mirrorForAudio, and seeks arrive
 * through seekRequest. renderChunk resamples with Catmull-Rom interpolation at the ratio of file
 * rate to host rate and crossfades the loop seam.
 */
#include "LocalFilePlayer.h"
#include "DspMath.h"
#include "HeldAudio.h"
#include "LoopRegion.h"
#include "M4aAudioFormat.h"
#include "TextChecks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include <sys/stat.h>

namespace pelmora
{

namespace
{
constexpr int kDecodeChunk = 1 << 18;
// A loop narrower than this many frames is ignored, and the whole track plays instead.
constexpr double kMinLoopFrames = 256.0;

/** Catmull-Rom at position p of a circular track of n frames, both channels. */
inline void cubicAt(const float* l, const float* r, int n, double p, float& outL, float& outR) noexcept
{
    double m = p;
    if (m < 0.0 || m >= (double) n)
    {
        // Wraps p onto the circular track, e.g. n = 1000 and p = -2.5: fmod gives -2.5, plus 1000
        // gives 997.5, so i = 997 and t = 0.5.
        m = std::fmod(m, (double) n);
        if (m < 0.0)
            m += n;
    }
    int i = (int) m;
    // A tiny negative m plus n can round to exactly n; this keeps i within the track, with t then
    // 1.
    if (i >= n)
        i = n - 1;
    const float t = (float) (m - i);

    int i0, i2, i3;
    // Interior frames take their neighbours directly; at the edges they wrap, e.g. i = 0 with n =
    // 1000 takes i0 = 999.
    if (i >= 1 && i + 2 < n)
    {
        i0 = i - 1;
        i2 = i + 1;
        i3 = i + 2;
    }
    else
    {
        i0 = (i - 1 + n) % n;
        i2 = (i + 1) % n;
        i3 = (i + 2) % n;
    }

    outL = dsp::catmullRom(l[i0], l[i], l[i2], l[i3], t);
    outR = dsp::catmullRom(r[i0], r[i], r[i2], r[i3], t);
}

bool isRegularFile(const juce::String& path)
{
    struct stat st
    {
    };
    // stat follows symbolic links, so a link to a regular file passes.
    return ::stat(path.toRawUTF8(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

LocalFilePlayer::LocalFilePlayer()
{
    formatManager.registerBasicFormats();
    formatManager.registerFormat(new M4aAudioFormat(), false);
}

LocalFilePlayer::~LocalFilePlayer()
{
    // Nothing renders any more: retired tracks go first, then the playlist.
    currentTrack.publish(nullptr);
    currentTrack.collect();
    tracks.clear();
}

//==============================================================================
bool LocalFilePlayer::isSavablePath(const juce::String& path)
{
    // The bytes as the file system has them: a name read from a folder or a
    // drop keeps bytes that are not UTF-8 as they are.
    const char* bytes = path.toRawUTF8();
    return isValidUtf8({ bytes, std::strlen(bytes) });
}

std::unique_ptr<LocalFilePlayer::Track> LocalFilePlayer::decodeFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    // Only regular files: a FIFO or device would block the message thread.
    if (path.isEmpty() || ! isSavablePath(path) || ! isRegularFile(path))
        return nullptr;

    std::unique_ptr<juce::AudioFormatReader> reader(formatManager.createReaderFor(file));
    if (reader == nullptr)
        return nullptr;

    const double rate = reader->sampleRate;
    if (! std::isfinite(rate) || rate < kMinFileRate || rate > kMaxFileRate || reader->numChannels < 1)
        return nullptr;

    const juce::int64 length = reader->lengthInSamples;
    if (length <= 0)
        return nullptr;
    // Caps the decode at kMaxSeconds, e.g. 48000 Hz gives 43,200,000 frames; the INT_MAX test
    // below is needed because numSamples is an int.
    const auto cap = (juce::int64) std::floor(rate * kMaxSeconds);
    const juce::int64 n = std::min(length, cap);
    if (n <= 0 || n > INT_MAX)
        return nullptr;

    try
    {
        auto t = std::make_unique<Track>();
        t->path = path;
        t->name = file.getFileNameWithoutExtension();
        t->sampleRate = rate;
        // As long as the audio the file holds, whatever its header claims.
        const size_t held = decodeHeldAudio(std::move(reader), file, n, t->left, t->right);
        if (held == 0)
            return nullptr;
        t->numSamples = (int) held;

        // Files may hold NaN or infinities (float formats); they never reach the chain.
        for (auto* ch : { &t->left, &t->right })
            for (auto& v : *ch)
                if (! std::isfinite(v))
                    v = 0.0f;

        // A mono file reads as two equal channels, so rendering always has both arrays.
        if (t->right.empty())
            t->right = t->left;

        computeOverview(*t);
        return t;
    }
    catch (const std::bad_alloc&)
    {
        // Running out of memory while decoding rejects only this file.
        return nullptr;
    }
    catch (const std::length_error&)
    {
        return nullptr;
    }
}

void LocalFilePlayer::computeOverview(Track& t) noexcept
{
    const juce::int64 n = t.numSamples;
    float peaks[kOverviewBins] {};
    // This floor keeps the division below finite, so a silent track gives all-zero bins.
    float maxPeak = 1.0e-5f;
    for (int i = 0; i < kOverviewBins; ++i)
    {
        const juce::int64 b0 = (juce::int64) i * n / kOverviewBins;
        juce::int64 b1 = (juce::int64)(i + 1) * n / kOverviewBins;
        // With fewer frames than bins, each bin still reads at least one frame, and k < n keeps
        // reads inside the track.
        if (b1 < b0 + 1)
            b1 = b0 + 1;
        // Samples at most about 128 frames per bin: a bin of 10,000 frames reads every 78th.
        const juce::int64 stride = std::max<juce::int64>(1, (b1 - b0) / 128);
        float peak = 0.0f;
        for (juce::int64 k = b0; k < b1 && k < n; k += stride)
            peak = std::max({ peak, std::abs(t.left[(size_t) k]), std::abs(t.right[(size_t) k]) });
        peaks[i] = peak;
        maxPeak = std::max(maxPeak, peak);
    }
    for (int i = 0; i < kOverviewBins; ++i)
        t.overview[i] = std::clamp(peaks[i] / maxPeak, 0.0f, 1.0f);
}

//==============================================================================
size_t LocalFilePlayer::collectRetiredTracks() { return currentTrack.collect(); }

int LocalFilePlayer::loadFiles(const juce::Array<juce::File>& files, bool replace, bool startPlaying)
{
    return loadFiles(files, replace, startPlaying, nullptr);
}

int LocalFilePlayer::loadFiles(const juce::Array<juce::File>& files, bool replace, bool startPlaying,
                               std::vector<int>* loadedFrom)
{
    if (loadedFrom != nullptr)
        loadedFrom->clear();

    if (replace)
    {
        // The audio thread stops reading the current track before any track is retired, and the
        // retired tracks are freed only by later collection.
        currentTrack.publish(nullptr);
        for (auto& t : tracks)
            currentTrack.retire(std::move(t));
        tracks.clear();
        currentIndex = -1;
    }
    collectRetiredTracks();

    if (files.isEmpty())
        return 0;

    int added = 0, firstAdded = -1;
    // Files past kMaxTracks are not decoded at all.
    for (int f = 0; f < files.size() && (int) tracks.size() < kMaxTracks; ++f)
    {
        auto t = decodeFile(files.getReference(f));
        if (t == nullptr)
            continue;
        try
        {
            if (loadedFrom != nullptr)
                loadedFrom->reserve(loadedFrom->size() + 1);
            // Reserving first means the push_backs below cannot throw, so tracks and loadedFrom
            // stay in step; on failure the decoded track is dropped and the file is skipped.
            tracks.reserve(tracks.size() + 1);
        }
        catch (const std::bad_alloc&)
        {
            continue;
        }
        // A new serial makes renderChunk treat the track as new even if it sits at the address of
        // a freed one.
        t->serial = nextSerial++;
        if (firstAdded < 0)
            firstAdded = (int) tracks.size();
        tracks.push_back(std::move(t));
        if (loadedFrom != nullptr)
            loadedFrom->push_back(f);
        ++added;
    }

    if (added > 0)
    {
        // Selecting the first added track also seeks to its loop start when its loop is on.
        selectTrack(firstAdded);
        if (startPlaying)
            playing = true;
    }
    collectRetiredTracks();
    return added;
}

// The third argument is ignored and the loop is always enabled. A narrow region is widened, e.g.
// 0.5..0.505 becomes 0.5..0.51.
void LocalFilePlayer::setLoopRegion(double in, double out, bool)
{
    const int idx = currentIndex;
    if (idx < 0 || idx >= (int) tracks.size())
        return;
    const auto region = clampEditedLoopRegion(in, out);
    auto& t = *tracks[(size_t) idx];
    t.loopIn = region.in;
    t.loopOut = region.out;
    t.loopEnabled = true;
    setLoopMirror(t.loopIn, t.loopOut, t.loopEnabled);
}

// Stores the values unclamped; renderChunk applies its own bounds and falls back to the whole
// track.
void LocalFilePlayer::setTrackLoop(double in, double out, bool enabled)
{
    const int idx = currentIndex;
    if (idx < 0 || idx >= (int) tracks.size())
        return;
    auto& t = *tracks[(size_t) idx];
    t.loopIn = in;
    t.loopOut = out;
    t.loopEnabled = enabled;
    setLoopMirror(in, out, enabled);
}

void LocalFilePlayer::setLoopMirror(double in, double out, bool enabled) noexcept
{
    loopIn = in;
    loopOut = out;
    loopEnabled = enabled;
    mirrorForAudio.write({ in, out, enabled });
}

void LocalFilePlayer::selectTrack(int k)
{
    if (k < 0 || k >= (int) tracks.size())
        return;
    auto* t = tracks[(size_t) k].get();
    currentIndex = k;
    setLoopMirror(t->loopIn, t->loopOut, t->loopEnabled);
    // The seek is kept below 1 so that renderChunk maps it inside the track.
    seekRequest.store(t->loopEnabled ? std::clamp((float) t->loopIn, 0.0f, 0.9999f) : 0.0f);
    // The loop mirror and the seek are set before the track is published.
    currentTrack.publish(t);
    collectRetiredTracks();
}

void LocalFilePlayer::requestSeek(float fraction) { seekRequest.store(std::clamp(fraction, 0.0f, 0.9999f)); }

void LocalFilePlayer::setPlaying(bool shouldPlay) { playing = shouldPlay; }

void LocalFilePlayer::removeTrack()
{
    const int idx = currentIndex;
    if (idx < 0 || idx >= (int) tracks.size())
        return;
    // Unpublished before the erase, so the audio thread no longer takes the track that is being
    // retired.
    currentTrack.publish(nullptr);
    auto t = std::move(tracks[(size_t) idx]);
    tracks.erase(tracks.begin() + idx);
    currentTrack.retire(std::move(t));

    if (tracks.empty())
    {
        currentIndex = -1;
        playing = false;
        setLoopMirror(0.0, 1.0, false);
        progress = 0.0f;
        collectRetiredTracks();
    }
    else
    {
        // Selects the track that moved into the removed slot, or the new last track when the last
        // one was removed.
        selectTrack(std::min(idx, (int) tracks.size() - 1));
    }
}

//==============================================================================
void LocalFilePlayer::prepare(double hostSampleRate) { hostRate = dsp::engineRate(hostSampleRate); }

// Returns true only when a playing track wrote audio; every other path writes silence.
bool LocalFilePlayer::renderChunk(float* left, float* right, int count, bool restart) noexcept
{
    // The guard keeps the track from being freed for the whole call.
    const RetiringSlot<Track>::ReadGuard guard { currentTrack };
    Track* const t = guard.get();

    auto silence = [&]() noexcept
    {
        std::fill(left, left + count, 0.0f);
        std::fill(right, right + count, 0.0f);
    };

    bool produced = false;
    if (t == nullptr || t->numSamples < 4)
    {
        silence();
    }
    else
    {
        const int frames = t->numSamples;
        const double n = frames;

        double start = 0.0, end = n;
        const Loop loop = mirrorForAudio.read();
        if (loop.enabled)
        {
            const double in = loop.in, out = loop.out;
            // Region in frames, e.g. n = 48000 with in 0.25 and out 0.5 gives 12000..24000, wide
            // enough to use.
            const double s = n * (in < 0.0 ? 0.0 : std::min(in, 1.0));
            const double e = n * (out < 0.01 ? 0.01 : std::min(out, 1.0));
            if (e - s >= kMinLoopFrames) // false for NaN too
            {
                start = s;
                end = e;
            }
        }

        // A track change restarts from the region start.
        if (t != lastRenderedTrack || t->serial != lastRenderedSerial)
        {
            lastRenderedTrack = t;
            lastRenderedSerial = t->serial;
            readPosition = start;
        }

        // The exchange takes each seek once, and a seek wins over restart, e.g. 0.5 on 1001 frames
        // reads from frame 500.
        const float s = seekRequest.exchange(-1.0f);
        if (s >= 0.0f)
            readPosition = (double) std::min(s, 0.9999f) * (n - 1.0);
        else if (restart)
            readPosition = start;

        if (! playing.get())
        {
            silence();
            // Paused, the position holds and progress still reports it.
            progress = (float) (readPosition / n);
        }
        else
        {
            double p = readPosition;
            // A position outside the region, or NaN, jumps to its start.
            if (! (p >= start && p < end))
                p = start;

            // File frames per output sample, e.g. 44.1 kHz on a 48 kHz host steps 0.91875.
            const double step = t->sampleRate / hostRate.get();
            // The crossfade spans 15 ms of file frames but at most a quarter of the region: 720
            // frames at 48 kHz, or 500 in a 2000-frame region.
            const double xf = std::min(0.015 * t->sampleRate, 0.25 * (end - start));
            const bool seam = xf >= 8.0;
            // With room before the region the seam fades in the frames that lead
            // into its start. Without, it fades in the region's first xf frames,
            // so playback resumes right after them.
            const bool preRoll = start - xf >= 0.0;
            const double fadeFrom = preRoll ? start - xf : start;
            const double wrapTo = seam && ! preRoll ? start + xf : start;
            const double seamStart = end - xf;
            const double wrapLength = end - wrapTo;
            const float* l = t->left.data();
            const float* r = t->right.data();

            for (int i = 0; i < count; ++i)
            {
                float yl, yr;
                cubicAt(l, r, frames, p, yl, yr);
                // Across the last xf frames the cosine weight falls from 1 to 0 toward the frames
                // from fadeFrom. At end the output has reached the frame at wrapTo, so the jump
                // back is continuous.
                if (seam && p >= seamStart)
                {
                    const double k = p - seamStart;
                    const double c = std::clamp(k / xf, 0.0, 1.0);
                    const float w = (float) ((std::cos(dsp::kPi * c) + 1.0) * 0.5);
                    float ql, qr;
                    cubicAt(l, r, frames, fadeFrom + k, ql, qr);
                    yl = w * yl + (1.0f - w) * ql;
                    yr = w * yr + (1.0f - w) * qr;
                }
                left[i] = yl;
                right[i] = yr;

                p += step;
                if (p >= end)
                {
                    const double over = p - end;
                    // The overshoot is carried past wrapTo, and fmod is only needed when one step
                    // exceeds the wrap length.
                    p = wrapTo + (over < wrapLength ? over : std::fmod(over, wrapLength));
                }
            }
            readPosition = p;
            progress = (float) (p / n);
            produced = true;
        }
    }

    return produced;
}

} // namespace pelmora
