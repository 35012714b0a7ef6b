#pragma once

#include "PulseNaming.h"
#include "ThreadPriority.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace pelmora::pulse
{

/** A sink of the audio server: its name, rate and channel layout. */
struct SinkInfo
{
    uint32_t index = 0;
    std::string name;
    uint32_t rate = 0;
    uint32_t ownerModule = 0xffffffffu;
    uint64_t ownerStart = 0;    // of a tap sink's bridge; 0 = not recorded
    std::vector<int> positions; // channel map, one position per channel
};

/** What a capture takes: the processes whose streams go onto the private sink,
    whether they stay audible through the real output, and the sink whose
    layout the private sink copies (empty = a stereo mix-down). */
struct TapRequest
{
    std::vector<ProcessKey> processes;
    bool muted = true;
    std::string layoutOfSink; // empty: stereo front-left/front-right
    std::string description;
};

/** Receives the captured frames on the client's own thread: interleaved float
    samples, `channels` per frame. Must not allocate, lock or wait. */
using FrameCallback = void (*)(const float* interleaved, uint32_t frames, uint32_t channels, void* user);

/** The bridge's connection to the audio server (threaded main loop). It keeps
    the playback streams and sinks current from the server's events, and runs
    one capture at a time: a private null sink, the chosen processes' streams
    moved onto it (new streams of theirs too while it runs), an optional
    loopback to the real output, and a recording of its monitor.

    Every call is made from one thread, the bridge's main thread. Calls that
    can fail return 0 or a nonzero error code of the audio server. */
class PulseClient
{
public:
    PulseClient();
    ~PulseClient();

    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    /** Connects (server string as the client library takes it; empty = the
        user's server) and loads the stream and sink tables. Reconnects when
        called again after the connection was lost. */
    int connect(const std::string& server = {});
    bool isConnected() const;

    /** Asks for real-time priority for the client's thread, which runs the
        recording's callback; once per thread, quietly kept as it is where refused. */
    RaisedPriority raiseThreadPriority();

    /** The playback streams grouped by process, from the kept table. Streams
        that another running bridge holds on its private sink are left out:
        that bridge captures them, and taking them over would start a tug of war. */
    std::vector<ProcessEntry> processes() const;
    /** The default sink; nonzero when there is none. */
    int defaultSink(SinkInfo& out) const;
    int sinkByName(const std::string& name, SinkInfo& out) const;

    /** Unloads private sinks (and their loopbacks) left by bridges that are no
        longer running, after moving their streams to the default sink, and
        drops the server's saved routes to such sinks. `deadBridge` is a pid
        known to be gone even if it still shows (an unreaped process). */
    int removeStaleTaps(int32_t deadBridge = 0);

    /** Sets up the private sink for a capture; any earlier one is stopped first.
        On failure everything it loaded is undone. */
    int startTap(const TapRequest& request);
    bool tapRunning() const;
    /** 0 while the capture's sink and recording are there; otherwise the error
        that ended them (sink removed, recording killed, connection lost). */
    int tapLost() const;
    uint32_t tapRate() const;
    uint32_t tapChannels() const;
    const std::string& tapSinkName() const { return tap_.sinkName; }

    /** Records the private sink's monitor as float32 in ~20 ms fragments. */
    int startRecording(FrameCallback callback, void* user);
    /** After it returns the callback is not running and is never called again. */
    void stopRecording();

    /** Stops recording, moves every stream back where it was and unloads what
        the capture loaded. */
    void stopTap();

    // Called on the client's thread by the library; public for its C callbacks.
    void onSubscriptionEvent(unsigned type, uint32_t index);
    void onSinkInput(const void* info);
    void onSink(const void* info);
    void onServer(const void* info);
    void onRead(pa_stream* stream);
    void onRecordState(pa_stream* stream);
    void signal();

private:
    struct Tap
    {
        bool active = false;
        int lostError = 0;
        std::vector<ProcessKey> processes; // sorted
        std::string sinkName;
        uint32_t sinkIndex = 0xffffffffu;
        uint32_t sinkModule = 0xffffffffu;
        uint32_t loopbackModule = 0xffffffffu;
        uint32_t rate = 0;
        uint32_t channels = 0;
        std::vector<int> positions;
        std::map<uint32_t, std::string> movedFrom; // stream index -> sink it came from
    };

    int errorCode() const;
    bool waitOperation(void* operation);
    int loadModule(const char* name, const std::string& arguments, uint32_t& index);
    void unloadModule(uint32_t index);
    int moveStream(uint32_t stream, const std::string& sinkName);
    int refreshTables();
    void moveTappedStreamLocked(const StreamEntry& stream);
    /** The sink is the private sink of another bridge that is still running. */
    bool heldByOtherBridgeLocked(uint32_t sinkIndex) const;
    void stopRecordingLocked();
    void stopTapLocked();
    /** Clears the device of every stream-restore entry whose device `stale` names. */
    void clearSavedRoutesLocked(const std::function<bool(const std::string&)>& stale);
    void disconnectLocked();
    std::string sinkNameLocked(uint32_t index) const;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* record_ = nullptr;

    // Guarded by the main loop's lock; written on the client's thread.
    std::map<uint32_t, StreamEntry> streams_;
    std::map<uint32_t, SinkInfo> sinks_;
    std::string defaultSinkName_;
    Tap tap_;
    uint32_t tapSerial_ = 0;

    bool priorityAsked_ = false;
    RaisedPriority priority_ = RaisedPriority::none;

    FrameCallback callback_ = nullptr;
    void* callbackUser_ = nullptr;
};

} // namespace pelmora::pulse
