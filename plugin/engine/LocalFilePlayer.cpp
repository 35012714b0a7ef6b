#include "LocalFilePlayer.h"

#include <algorithm>

namespace pelmora
{

LocalFilePlayer::LocalFilePlayer() { formatManager.registerBasicFormats(); }

LocalFilePlayer::~LocalFilePlayer()
{
    retiredTracks.clear();
    tracks.clear();
}

int LocalFilePlayer::loadFiles(const juce::Array<juce::File>&, bool, bool) { return 0; }
void LocalFilePlayer::setLoopRegion(double, double, bool) {}
void LocalFilePlayer::setTrackLoop(double, double, bool) {}
void LocalFilePlayer::selectTrack(int) {}
void LocalFilePlayer::requestSeek(float fraction) { seekRequest.store(std::clamp(fraction, 0.0f, 0.9999f)); }
void LocalFilePlayer::setPlaying(bool shouldPlay) { playing = shouldPlay; }
void LocalFilePlayer::removeTrack() {}

void LocalFilePlayer::prepare(double hostSampleRate) { hostRate = std::max(8000.0, hostSampleRate); }

bool LocalFilePlayer::renderChunk(float* left, float* right, int count, bool) noexcept
{
    std::fill(left, left + count, 0.0f);
    std::fill(right, right + count, 0.0f);
    return false;
}

} // namespace pelmora
