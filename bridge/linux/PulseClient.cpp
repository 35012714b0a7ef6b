/*
 * Keeps a PulseAudio connection on a threaded mainloop and mirrors the server's sinks,
 * client-owned sink inputs and default sink in tables that subscription events keep current. On
 * that connection it builds one tap: a private null sink, optionally looped back to an output,
 * onto which the streams of the chosen processes are moved, and whose monitor is recorded so that
 * float frames reach a callback. Tables and tap state are read and changed under the mainloop
 * lock, which the library's thread also holds while it runs the callbacks here. The expected order
 * is connect, then startTap, then startRecording. stopTap ends the recording, moves the streams
 * back, unloads the modules and clears saved routes to the sink. removeStaleTaps removes sinks
 * that earlier bridges left behind.
 */
#include "PulseClient.h"

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace pelmora::pulse
{

namespace
{
// Marks a sink or module index as unknown; unloadModule does nothing for it, and startTap tests
// the sink index against it.
constexpr uint32_t kInvalid = PA_INVALID_INDEX;
// Rate of the tap when no sink layout is requested and the default sink reports no rate above
// zero.
constexpr uint32_t kFallbackRate = 48000;
// The recording's fragment. On PipeWire the shortest fragment any client asks
// for sets the cycle of the whole graph: cycles of 10 ms are missed on a loaded
// machine, and every missed cycle reaches the ring as silence. 20 ms is the
// server's usual cycle and still leaves a late fragment about 25 ms before the
// reader (45 ms behind the writer, host blocks of ~10 ms) runs dry.
constexpr pa_usec_t kFragmentUsec = 20000;

// Silence handed to the callback for holes in the recording.
constexpr size_t kZeroSamples = 8192;
// Zero-initialized, so it can be handed out as silence. onRead passes at most kZeroSamples /
// channels frames of it per call, for example 4096 frames for stereo.
const float kZeros[kZeroSamples] = {};

// Scoped guard for the mainloop lock. Copying is deleted so each guard unlocks exactly once.
class Lock
{
public:
    explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Shared by a waiting caller and a reply callback. It lives on the caller's stack, which holds
// because waitOperation does not return until the operation has left the running state.
struct Result
{
    pa_threaded_mainloop* loop = nullptr;
    int success = 0;
    uint32_t index = kInvalid;
    bool done = false;
};

// Context state callback. It only wakes the waiter in connect, which then reads the state itself.
void signalLoop(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// Stores the server's success flag, which callers check in addition to the operation finishing.
void successDone(pa_context*, int success, void* user)
{
    auto* r = static_cast<Result*>(user);
    r->success = success;
    r->done = true;
    pa_threaded_mainloop_signal(r->loop, 0);
}

// Reply to module loading. The server gives kInvalid when loading fails, and loadModule treats
// that as an error.
void indexDone(pa_context*, uint32_t index, void* user)
{
    auto* r = static_cast<Result*>(user);
    r->index = index;
    r->done = true;
    pa_threaded_mainloop_signal(r->loop, 0);
}

// Returns an empty string both when the list is null and when the key is missing. Callers cannot
// tell these cases apart from an empty value.
std::string property(const pa_proplist* list, const char* key)
{
    const char* v = list != nullptr ? pa_proplist_gets(list, key) : nullptr;
    return v != nullptr ? std::string(v) : std::string();
}

// The whole text must be a positive decimal number. "4711" gives 4711, while "", "0", "-5" and
// "12ab" all give 0, which stands for no pid.
int32_t parsePid(const std::string& text)
{
    int32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || pid <= 0)
        return 0;
    return pid;
}

// Signal 0 only probes whether the process exists. EPERM means it exists but belongs to another
// user. errno is read only when kill failed, because of the short-circuit.
bool processAlive(int32_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

/** The start time of a running process (clock ticks after boot); 0 when there
    is no such process or it has ended and waits to be reaped. */
uint64_t runningSince(int32_t pid)
{
    // The stat line holds pid, (command), state and further fields; field 22 is the start time.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The pid test comes first, so a pid of zero or below returns 0 without reading anything.
    if (pid <= 0 || ! std::getline(f, line))
        return 0;
    // The command name in parentheses may hold spaces and parentheses; the fields follow the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string state, field;
    fields >> state;
    // Zombie and dead states count as not running, so a pid waiting to be reaped reads as gone.
    if (state.empty() || state == "Z" || state == "X" || state == "x")
        return 0;
    // The state was field 3. This skips fields 4 through 21, so the next read is field 22.
    for (int i = 4; i < 22 && (fields >> field); ++i)
    {
    }
    uint64_t start = 0;
    return (fields >> start) ? start : 0;
}

uint64_t ownStartTime()
{
    // Computed once per process. The value is stored with each tap sink so that other bridges can
    // tell whether the owning pid still names this process.
    static const uint64_t start = runningSince(static_cast<int32_t>(::getpid()));
    return start;
}

PulseClient* self(void* user) { return static_cast<PulseClient*>(user); }

// Forwards the raw type bits; onSubscriptionEvent splits them into facility and event type.
void subscriptionEvent(pa_context*, pa_subscription_event_type_t type, uint32_t index, void* user)
{
    self(user)->onSubscriptionEvent(static_cast<unsigned>(type), index);
}

// Serves both the full listing and single-stream queries. The end-of-list call wakes waitOperation
// so it rechecks the operation state.
void sinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol, void* user)
{
    if (eol == 0 && info != nullptr)
        self(user)->onSinkInput(info);
    if (eol != 0)
        self(user)->signal();
}

void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user)
{
    if (eol == 0 && info != nullptr)
        self(user)->onSink(info);
    if (eol != 0)
        self(user)->signal();
}

// Has no end-of-list marker, so it signals after every reply.
void serverInfo(pa_context*, const pa_server_info* info, void* user)
{
    if (info != nullptr)
        self(user)->onServer(info);
    self(user)->signal();
}

// Both stream callbacks run on the mainloop thread with the lock held.
void readable(pa_stream* stream, size_t, void* user) { self(user)->onRead(stream); }

void recordStateChanged(pa_stream* stream, void* user) { self(user)->onRecordState(stream); }

/** A saved route of the stream-restore database, kept to be written back. */
struct RestoreEntry
{
    // Strings are copied because the callback's info pointers are only used during the callback.
    std::string name;
    std::string device;
    pa_channel_map map {};
    pa_cvolume volume {};
    int mute = 0;
};

// Collects entries until end of list, then wakes the waiter in clearSavedRoutesLocked.
struct RestoreScan
{
    pa_threaded_mainloop* loop = nullptr;
    std::vector<RestoreEntry> entries;
};

// Entries without a name are skipped. A missing device is stored empty, and clearSavedRoutesLocked
// never rewrites such entries.
void restoreEntry(pa_context*, const pa_ext_stream_restore_info* info, int eol, void* user)
{
    auto* scan = static_cast<RestoreScan*>(user);
    if (eol == 0 && info != nullptr && info->name != nullptr)
        scan->entries.push_back(
            { info->name, info->device != nullptr ? info->device : "", info->channel_map, info->volume, info->mute });
    if (eol != 0)
        pa_threaded_mainloop_signal(scan->loop, 0);
}

} // namespace

// The request is made only once: later calls return the cached result, even when the first raise
// achieved nothing. Without a loop it returns without marking the request made, so a call after
// connect still tries.
RaisedPriority PulseClient::raiseThreadPriority()
{
    if (loop_ == nullptr || priorityAsked_)
        return priority_;
    // The client library owns its thread: the direct way runs inside it, and
    // RealtimeKit is then asked from here with the thread's id.
    struct Asked
    {
        pa_threaded_mainloop* loop = nullptr;
        pid_t tid = 0;
        RaisedPriority direct = RaisedPriority::none;
    } asked { loop_ };
    {
        Lock lock(loop_);
        // Runs the lambda once on the loop thread. asked stays valid because this thread waits,
        // releasing the lock, until the lambda has stored a thread id.
        pa_mainloop_api_once(
            pa_threaded_mainloop_get_api(loop_),
            [](pa_mainloop_api*, void* user)
            {
                auto* a = static_cast<Asked*>(user);
                a->direct = raiseCallingThread();
                a->tid = ::gettid();
                pa_threaded_mainloop_signal(a->loop, 0);
            },
            &asked);
        // A real thread id is never 0, so a nonzero tid means the lambda ran.
        while (asked.tid == 0)
            pa_threaded_mainloop_wait(loop_);
    }
    priorityAsked_ = true;
    // raiseThroughRtkit is given the loop thread's id together with the outcome of the direct
    // attempt.
    priority_ = raiseThroughRtkit(asked.tid, asked.direct);
    return priority_;
}

PulseClient::PulseClient() = default;

// The tap is torn down and the context disconnected under the lock. The lock is released before
// the loop thread is stopped, as pa_threaded_mainloop_stop must not run with it held.
PulseClient::~PulseClient()
{
    if (loop_ == nullptr)
        return;
    {
        Lock lock(loop_);
        stopTapLocked();
        disconnectLocked();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

// Wakes any thread blocked in pa_threaded_mainloop_wait so it rechecks its condition.
void PulseClient::signal() { pa_threaded_mainloop_signal(loop_, 0); }

// Caller holds the lock. The recording goes first because its stream belongs to the context. The
// callbacks are detached before disconnecting, so no late event reaches this object's tables.
void PulseClient::disconnectLocked()
{
    stopRecordingLocked();
    if (context_ != nullptr)
    {
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    streams_.clear();
    sinks_.clear();
    defaultSinkName_.clear();
    // Whatever the lost connection had loaded is found again by removeStaleTaps.
    tap_ = Tap {};
}

// Never returns 0, so callers can return it as a failure even when the library reports no error. A
// missing context counts as a terminated connection.
int PulseClient::errorCode() const
{
    const int e = context_ != nullptr ? pa_context_errno(context_) : PA_ERR_CONNECTIONTERMINATED;
    return e != 0 ? e : PA_ERR_UNKNOWN;
}

// The unlocked test is only a shortcut; the state is read again under the lock.
bool PulseClient::isConnected() const
{
    if (loop_ == nullptr || context_ == nullptr)
        return false;
    Lock lock(loop_);
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// Returns 0 at once when already ready. The mainloop is created on first use and kept across
// reconnects. Any half-dead context is dropped before a new one is made.
int PulseClient::connect(const std::string& server)
{
    if (isConnected())
        return 0;

    if (loop_ == nullptr)
    {
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr)
            return PA_ERR_INTERNAL;
        pa_threaded_mainloop_set_name(loop_, "tesmar-pulse");
        if (pa_threaded_mainloop_start(loop_) < 0)
        {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return PA_ERR_INTERNAL;
        }
    }

    Lock lock(loop_);
    disconnectLocked();

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tesmar AB Bridge");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "tesmar-ab-bridge");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Tesmar AB Bridge", props);
    pa_proplist_free(props);
    if (context_ == nullptr)
        return PA_ERR_INTERNAL;

    pa_context_set_state_callback(context_, signalLoop, loop_);
    // An empty server string means the library's default server. NOAUTOSPAWN keeps a missing
    // server from being started.
    if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    {
        const int e = errorCode();
        disconnectLocked();
        return e;
    }
    // signalLoop wakes this wait on every state change, until the context is ready or has failed.
    for (;;)
    {
        const auto state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            break;
        if (! PA_CONTEXT_IS_GOOD(state))
        {
            const int e = errorCode();
            disconnectLocked();
            return e;
        }
        pa_threaded_mainloop_wait(loop_);
    }

    // The event callback is installed before subscribing and before the initial listing, so
    // changes made while the listing runs still reach the tables.
    pa_context_set_subscribe_callback(context_, subscriptionEvent, this);
    Result r { loop_ };
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SINK_INPUT
                                                          | PA_SUBSCRIPTION_MASK_SERVER);
    // Server events are included so a change of the default sink updates defaultSinkName_.
    if (! waitOperation(pa_context_subscribe(context_, mask, successDone, &r)) || ! r.success)
    {
        const int e = errorCode();
        disconnectLocked();
        return e;
    }
    return refreshTables();
}

// Caller holds the lock; waiting releases it. A null operation, meaning the request could not be
// sent, returns false. So does a cancelled one, for example when the context dies; only DONE
// returns true.
bool PulseClient::waitOperation(void* operation)
{
    auto* op = static_cast<pa_operation*>(operation);
    if (op == nullptr)
        return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop_);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

// Runs the three queries one after another and stops at the first that fails.
int PulseClient::refreshTables()
{
    // Events that arrive meanwhile update the same tables; replies come in order.
    const bool ok = waitOperation(pa_context_get_server_info(context_, serverInfo, this))
                    && waitOperation(pa_context_get_sink_info_list(context_, sinkInfo, this))
                    && waitOperation(pa_context_get_sink_input_info_list(context_, sinkInputInfo, this));
    return ok ? 0 : errorCode();
}

// New and changed objects are both queried again, and their replies arrive through the same info
// callbacks. Operations are unreferenced without waiting, because this runs on the loop thread.
void PulseClient::onSubscriptionEvent(unsigned type, uint32_t index)
{
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    pa_operation* op = nullptr;
    switch (facility)
    {
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            if (removed)
            {
                streams_.erase(index);
                // Dropping it from movedFrom keeps stopTapLocked from moving a stream that no
                // longer exists.
                tap_.movedFrom.erase(index);
            }
            else
                op = pa_context_get_sink_input_info(context_, index, sinkInputInfo, this);
            break;
        case PA_SUBSCRIPTION_EVENT_SINK:
            if (removed)
            {
                // tapLost then reports the error. Only the first loss is kept.
                sinks_.erase(index);
                // Unloaded from outside: the server's policy takes the streams back.
                if (tap_.active && index == tap_.sinkIndex && tap_.lostError == 0)
                    tap_.lostError = PA_ERR_NOENTITY;
            }
            else
                op = pa_context_get_sink_info_by_index(context_, index, sinkInfo, this);
            break;
        case PA_SUBSCRIPTION_EVENT_SERVER:
            op = pa_context_get_server_info(context_, serverInfo, this);
            break;
        default:
            break;
    }
    if (op != nullptr)
        pa_operation_unref(op);
}

// Replaces any earlier entry for the index. While a tap runs, each new or changed stream is
// checked again, so a tapped stream that was moved elsewhere is moved back onto the tap.
void PulseClient::onSinkInput(const void* data)
{
    const auto* info = static_cast<const pa_sink_input_info*>(data);
    // Streams without a client belong to modules (loopbacks and the like), not to applications.
    if (info->client == kInvalid)
    {
        streams_.erase(info->index);
        return;
    }
    StreamEntry e;
    e.index = info->index;
    e.pid = parsePid(property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
    e.applicationId = property(info->proplist, PA_PROP_APPLICATION_ID);
    e.binary = property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    e.applicationName = property(info->proplist, PA_PROP_APPLICATION_NAME);
    e.corked = info->corked != 0;
    e.sink = info->sink;
    streams_[e.index] = e;
    if (tap_.active)
        moveTappedStreamLocked(e);
}

// Replaces any earlier entry for the index.
void PulseClient::onSink(const void* data)
{
    const auto* info = static_cast<const pa_sink_info*>(data);
    SinkInfo s;
    s.index = info->index;
    s.name = info->name != nullptr ? info->name : "";
    s.rate = info->sample_spec.rate;
    s.ownerModule = info->owner_module;
    const std::string start = property(info->proplist, kTapOwnerStartProperty);
    // When the property is missing or not a number, from_chars fails and leaves ownerStart
    // untouched.
    std::from_chars(start.data(), start.data() + start.size(), s.ownerStart);
    // Channel positions are copied as plain ints, one per channel of the sink's map.
    for (int i = 0; i < info->channel_map.channels; ++i)
        s.positions.push_back(static_cast<int>(info->channel_map.map[i]));
    sinks_[s.index] = s;
}

void PulseClient::onServer(const void* data)
{
    const auto* info = static_cast<const pa_server_info*>(data);
    defaultSinkName_ = info->default_sink_name != nullptr ? info->default_sink_name : "";
}

// Caller holds the lock. Returns an empty string for an unknown index.
std::string PulseClient::sinkNameLocked(uint32_t index) const
{
    const auto it = sinks_.find(index);
    return it != sinks_.end() ? it->second.name : std::string();
}

// Streams are copied under the lock and grouped after releasing it. Streams on a sink held by
// another running bridge are left out.
std::vector<ProcessEntry> PulseClient::processes() const
{
    std::vector<StreamEntry> copy;
    if (loop_ != nullptr)
    {
        Lock lock(loop_);
        copy.reserve(streams_.size());
        for (const auto& [index, s] : streams_)
            if (! heldByOtherBridgeLocked(s.sink))
                copy.push_back(s);
    }
    return groupByProcess(std::move(copy));
}

// The name is read under one lock hold and looked up under another, so the default can change in
// between.
int PulseClient::defaultSink(SinkInfo& out) const
{
    if (loop_ == nullptr)
        return PA_ERR_CONNECTIONTERMINATED;
    std::string name;
    {
        Lock lock(loop_);
        name = defaultSinkName_;
    }
    if (name.empty())
        return PA_ERR_NOENTITY;
    return sinkByName(name, out);
}

int PulseClient::sinkByName(const std::string& name, SinkInfo& out) const
{
    if (loop_ == nullptr)
        return PA_ERR_CONNECTIONTERMINATED;
    Lock lock(loop_);
    for (const auto& [index, s] : sinks_)
        if (s.name == name)
        {
            out = s;
            return 0;
        }
    return PA_ERR_NOENTITY;
}

// Caller holds the lock with a ready context. index is written only on success.
int PulseClient::loadModule(const char* name, const std::string& arguments, uint32_t& index)
{
    Result r { loop_ };
    if (! waitOperation(pa_context_load_module(context_, name, arguments.c_str(), indexDone, &r))
        || r.index == kInvalid)
        return errorCode();
    index = r.index;
    return 0;
}

// Whether the server succeeded is not checked; the call only waits for the reply.
void PulseClient::unloadModule(uint32_t index)
{
    if (index == kInvalid || context_ == nullptr)
        return;
    Result r { loop_ };
    waitOperation(pa_context_unload_module(context_, index, successDone, &r));
}

// deadBridge is the pid of a bridge known to have ended, so its sinks count as stale even if its
// pid is alive again. The any_of never fails for a name taken from sinks_. For route names it
// makes a route to a sink that no longer exists count as stale.
int PulseClient::removeStaleTaps(int32_t deadBridge)
{
    if (! isConnected())
        return PA_ERR_CONNECTIONTERMINATED;
    Lock lock(loop_);
    const int32_t own = static_cast<int32_t>(::getpid());
    // A sink of ours is in use only while its bridge runs and holds it.
    const auto inUse = [&](const std::string& name)
    {
        const int32_t owner = tapSinkOwner(name);
        if (owner < 0)
            return true; // not ours at all
        // Our own sink is in use only while it is the active tap. A leftover from an earlier tap
        // of this process counts as stale.
        if (owner == own)
            return tap_.active && name == tap_.sinkName;
        if (owner == deadBridge)
            return false;
        return processAlive(owner)
               && std::any_of(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.second.name == name; });
    };
    std::vector<SinkInfo> stale;
    for (const auto& [index, s] : sinks_)
        if (! inUse(s.name))
            stale.push_back(s);
    // Streams on a stale sink are moved to the default before its module is unloaded. The moves
    // are not awaited, but the server handles requests in order.
    for (const auto& s : stale)
    {
        // Unloading would move them to the fallback sink anyway; naming the default is explicit.
        if (! defaultSinkName_.empty() && defaultSinkName_ != s.name)
            for (const auto& [index, stream] : streams_)
                if (stream.sink == s.index)
                    pa_operation_unref(pa_context_move_sink_input_by_name(context_, index, defaultSinkName_.c_str(),
                                                                          nullptr, nullptr));
        unloadModule(s.ownerModule); // its loopback, if any, unloads itself with the monitor
    }
    // Moving a stream saves its sink as the application's route; a route to a
    // sink that is gone would send the application's next stream nowhere.
    clearSavedRoutesLocked([&](const std::string& device) { return ! inUse(device); });
    return 0;
}

// Caller holds the lock. It reads the whole stream-restore database, then writes back each entry
// whose device is judged stale, with a null device and its own map, volume and mute.
void PulseClient::clearSavedRoutesLocked(const std::function<bool(const std::string&)>& stale)
{
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY)
        return;
    // Servers without the stream-restore extension answer with an error or nothing.
    RestoreScan scan { loop_, {} };
    // The names in cleared point into scan.entries, which stay alive until the write has been
    // answered.
    if (! waitOperation(pa_ext_stream_restore_read(context_, restoreEntry, &scan)))
        return;
    std::vector<pa_ext_stream_restore_info> cleared;
    for (const auto& e : scan.entries)
        if (! e.device.empty() && stale(e.device))
            cleared.push_back({ e.name.c_str(), e.map, e.volume, nullptr, e.mute });
    if (cleared.empty())
        return;
    Result r { loop_ };
    waitOperation(pa_ext_stream_restore_write(context_, PA_UPDATE_SET, cleared.data(),
                                              static_cast<unsigned>(cleared.size()), 0, successDone, &r));
}

// An earlier tap is stopped outside the lock, because stopTap takes the lock itself. Steps in
// order: pick the layout, load the null sink, find its index, suspend it, load the loopback, then
// move the streams. Every failure after the sink is loaded unloads what was loaded.
int PulseClient::startTap(const TapRequest& request)
{
    stopTap();
    if (! isConnected())
        return PA_ERR_CONNECTIONTERMINATED;
    Lock lock(loop_);

    // Stereo front left and right unless a sink layout is requested.
    std::vector<int> positions { PA_CHANNEL_POSITION_FRONT_LEFT, PA_CHANNEL_POSITION_FRONT_RIGHT };
    uint32_t rate = kFallbackRate;
    std::string output = defaultSinkName_;
    // Naming a sink fixes the tap's channel map and rate and makes that sink the loopback output.
    // Otherwise only the default sink's rate is taken.
    if (! request.layoutOfSink.empty())
    {
        const SinkInfo* layout = nullptr;
        for (const auto& [index, s] : sinks_)
            if (s.name == request.layoutOfSink)
                layout = &s;
        // A pa_channel_map holds at most PA_CHANNELS_MAX positions.
        if (layout == nullptr || layout->positions.empty() || layout->positions.size() > PA_CHANNELS_MAX)
            return PA_ERR_NOENTITY;
        positions = layout->positions;
        rate = layout->rate;
        output = layout->name;
    }
    else
    {
        for (const auto& [index, s] : sinks_)
            if (s.name == defaultSinkName_ && s.rate > 0)
                rate = s.rate;
    }
    // A muted tap loads no loopback, so it needs no output sink.
    if (! request.muted && output.empty())
        return PA_ERR_NOENTITY;

    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = static_cast<uint8_t>(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        map.map[i] = static_cast<pa_channel_position_t>(positions[i]);
    char mapText[PA_CHANNEL_MAP_SNPRINT_MAX];
    pa_channel_map_snprint(mapText, sizeof mapText, &map);

    Tap tap;
    // The name carries this pid and a serial that grows with each tap, so a new tap never reuses
    // the name of one this process already unloaded.
    tap.sinkName = pulse::tapSinkName(static_cast<int32_t>(::getpid()), ++tapSerial_);
    tap.rate = rate;
    tap.channels = map.channels;
    tap.positions = positions;
    // The start time goes into the null sink's arguments; onSink reads it back as ownerStart, and
    // heldByOtherBridgeLocked uses it to detect a reused pid.
    const auto args = nullSinkArguments(tap.sinkName, request.description, rate, map.channels, mapText, ownStartTime());
    if (const int e = loadModule("module-null-sink", args, tap.sinkModule); e != 0)
        return e;

    // unloadModule skips kInvalid indices, so this can run at any step.
    const auto undo = [&](int e)
    {
        unloadModule(tap.loopbackModule);
        unloadModule(tap.sinkModule);
        return e;
    };

    // The reply goes through onSink into sinks_, where the index is then found by name.
    if (! waitOperation(pa_context_get_sink_info_by_name(context_, tap.sinkName.c_str(), sinkInfo, this)))
        return undo(errorCode());
    for (const auto& [index, s] : sinks_)
        if (s.name == tap.sinkName)
            tap.sinkIndex = index;
    if (tap.sinkIndex == kInvalid)
        return undo(PA_ERR_NOENTITY);

    // A new null sink renders its first two seconds at once; held suspended until
    // the recording asks for short fragments, it consumes nothing of the streams.
    Result suspended { loop_ };
    if (! waitOperation(pa_context_suspend_sink_by_index(context_, tap.sinkIndex, 1, successDone, &suspended))
        || ! suspended.success)
        return undo(errorCode());

    // The loopback comes first, so an unmuted application is never cut off.
    if (! request.muted)
        if (const int e =
                loadModule("module-loopback", loopbackArguments(tap.sinkName + ".monitor", output), tap.loopbackModule);
            e != 0)
            return undo(e);

    // Sorted so that moveTappedStreamLocked can binary_search by ProcessKey.
    tap.processes = request.processes;
    std::sort(tap.processes.begin(), tap.processes.end());
    tap.active = true;
    // tap_ must be set before the moves, because moveTappedStreamLocked reads it.
    tap_ = std::move(tap);
    for (const auto& [index, s] : streams_)
        moveTappedStreamLocked(s);

    // The server answers in order, so once this returns the moves above are done.
    waitOperation(pa_context_get_server_info(context_, serverInfo, this));
    return 0;
}

// Caller holds the lock. For owner 4321 with ownerStart 9000: held if 4321 has run since tick
// 9000; not held if it started at another tick, because the pid was reused; not held if it is
// gone. An ownerStart of 0 counts any running owner as holding the sink.
bool PulseClient::heldByOtherBridgeLocked(uint32_t sinkIndex) const
{
    const auto it = sinks_.find(sinkIndex);
    if (it == sinks_.end())
        return false;
    const int32_t owner = tapSinkOwner(it->second.name);
    if (owner <= 0 || owner == static_cast<int32_t>(::getpid()))
        return false;
    // A dead bridge's sink (its guardian gone too) is free to take; so is one
    // whose pid now names another process.
    const uint64_t since = runningSince(owner);
    return since != 0 && (it->second.ownerStart == 0 || it->second.ownerStart == since);
}

// Caller holds the lock. Only the first origin of a stream is recorded, so later re-moves keep it.
// An origin that is itself a tap sink is stored empty, and stopTapLocked then uses the default
// sink.
void PulseClient::moveTappedStreamLocked(const StreamEntry& stream)
{
    if (! tap_.active || stream.sink == tap_.sinkIndex
        || ! std::binary_search(tap_.processes.begin(), tap_.processes.end(), stream.key())
        || heldByOtherBridgeLocked(stream.sink))
        return;
    // A stream taken from a dead bridge's sink goes back to the default output, not there.
    if (tap_.movedFrom.find(stream.index) == tap_.movedFrom.end())
    {
        const std::string from = sinkNameLocked(stream.sink);
        tap_.movedFrom[stream.index] = tapSinkOwner(from) < 0 ? from : std::string();
    }
    // The move is not awaited. Its effect comes back as a sink-input change event.
    pa_operation_unref(pa_context_move_sink_input_by_index(context_, stream.index, tap_.sinkIndex, nullptr, nullptr));
}

bool PulseClient::tapRunning() const
{
    if (loop_ == nullptr)
        return false;
    Lock lock(loop_);
    return tap_.active;
}

// 0 means the tap is still healthy. It fails when there is no ready connection or no active tap.
int PulseClient::tapLost() const
{
    if (loop_ == nullptr)
        return PA_ERR_CONNECTIONTERMINATED;
    Lock lock(loop_);
    if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY)
        return PA_ERR_CONNECTIONTERMINATED;
    if (! tap_.active)
        return PA_ERR_NOENTITY;
    return tap_.lostError;
}

uint32_t PulseClient::tapRate() const
{
    if (loop_ == nullptr)
        return 0;
    Lock lock(loop_);
    return tap_.active ? tap_.rate : 0;
}

uint32_t PulseClient::tapChannels() const
{
    if (loop_ == nullptr)
        return 0;
    Lock lock(loop_);
    return tap_.active ? tap_.channels : 0;
}

void PulseClient::stopTap()
{
    if (loop_ == nullptr)
        return;
    Lock lock(loop_);
    stopTapLocked();
}

// Caller holds the lock. active is cleared first: waits below release the lock, and the move
// events they allow must not move streams back onto the tap.
void PulseClient::stopTapLocked()
{
    stopRecordingLocked();
    if (! tap_.active)
        return;
    tap_.active = false;
    if (context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY)
    {
        for (const auto& [index, from] : tap_.movedFrom)
        {
            const auto it = streams_.find(index);
            // Only streams still on the tap sink are moved. A stream someone moved elsewhere is
            // left where it is.
            if (it == streams_.end() || it->second.sink != tap_.sinkIndex)
                continue;
            bool exists = false;
            for (const auto& [i, s] : sinks_)
                exists = exists || s.name == from;
            // Goes back to the original sink if a sink of that name still exists, otherwise to the
            // default.
            const std::string& target = exists ? from : defaultSinkName_;
            if (! target.empty() && target != tap_.sinkName)
                pa_operation_unref(
                    pa_context_move_sink_input_by_name(context_, index, target.c_str(), nullptr, nullptr));
        }
        unloadModule(tap_.loopbackModule);
        unloadModule(tap_.sinkModule); // answered after the moves above
        // Streams that ended while on the private sink leave it saved as their route.
        const std::string sinkName = tap_.sinkName;
        clearSavedRoutesLocked([&](const std::string& device) { return device == sinkName; });
    }
    tap_ = Tap {};
}

// Needs an active tap; any earlier recording is replaced. The stream is float32 little-endian with
// the tap's rate, channels and positions.
int PulseClient::startRecording(FrameCallback callback, void* user)
{
    if (loop_ == nullptr)
        return PA_ERR_CONNECTIONTERMINATED;
    Lock lock(loop_);
    stopRecordingLocked();
    if (! tap_.active || context_ == nullptr || callback == nullptr)
        return PA_ERR_NOENTITY;

    pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, tap_.rate, static_cast<uint8_t>(tap_.channels) };
    pa_channel_map map;
    pa_channel_map_init(&map);
    map.channels = spec.channels;
    for (size_t i = 0; i < tap_.positions.size(); ++i)
        map.map[i] = static_cast<pa_channel_position_t>(tap_.positions[i]);

    record_ = pa_stream_new(context_, "Tesmar AB capture", &spec, &map);
    if (record_ == nullptr)
        return errorCode();
    callback_ = callback;
    callbackUser_ = user;
    pa_stream_set_state_callback(record_, recordStateChanged, this);
    pa_stream_set_read_callback(record_, readable, this);

    // Fields set to -1 leave the choice to the server. fragsize is 20 ms of audio: at 48000 Hz
    // stereo float, 960 frames × 8 bytes = 7680 bytes.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // ADJUST_LATENCY lets fragsize set the server-side latency. DONT_MOVE makes the stream fail
    // instead of moving when the monitor goes, so onRecordState records the loss.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    const std::string monitor = tap_.sinkName + ".monitor";
    if (pa_stream_connect_record(record_, monitor.c_str(), &attr, flags) < 0)
    {
        const int e = errorCode();
        stopRecordingLocked();
        return e;
    }
    // onRecordState signals each state change, which wakes this wait.
    for (;;)
    {
        const auto state = pa_stream_get_state(record_);
        if (state == PA_STREAM_READY)
        {
            // Resuming starts the sink's clock now, in blocks as short as the fragments.
            Result resumed { loop_ };
            if (! waitOperation(pa_context_suspend_sink_by_index(context_, tap_.sinkIndex, 0, successDone, &resumed))
                || ! resumed.success)
            {
                const int e = errorCode();
                stopRecordingLocked();
                return e;
            }
            return 0;
        }
        if (! PA_STREAM_IS_GOOD(state))
        {
            const int e = errorCode();
            stopRecordingLocked();
            return e;
        }
        pa_threaded_mainloop_wait(loop_);
    }
}

void PulseClient::stopRecording()
{
    if (loop_ == nullptr)
        return;
    Lock lock(loop_);
    stopRecordingLocked();
}

// Caller holds the lock.
void PulseClient::stopRecordingLocked()
{
    // The client's thread runs callbacks only while holding the lock we hold here.
    if (record_ != nullptr)
    {
        // Without the recording's short blocks a null sink renders seconds ahead,
        // swallowing the streams' buffered audio before they are moved back.
        if (tap_.active && context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY)
        {
            Result suspended { loop_ };
            waitOperation(pa_context_suspend_sink_by_index(context_, tap_.sinkIndex, 1, successDone, &suspended));
        }
        pa_stream_set_read_callback(record_, nullptr, nullptr);
        pa_stream_set_state_callback(record_, nullptr, nullptr);
        // Only a stream still in a good state is disconnected; a failed one is just unreferenced.
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(record_)))
            pa_stream_disconnect(record_);
        pa_stream_unref(record_);
        record_ = nullptr;
    }
    callback_ = nullptr;
    callbackUser_ = nullptr;
}

// Keeps the first loss only. The signal also wakes startRecording while it waits for the ready
// state.
void PulseClient::onRecordState(pa_stream* stream)
{
    const auto state = pa_stream_get_state(stream);
    // Killed from outside, or gone with its sink's monitor.
    if (stream == record_ && ! PA_STREAM_IS_GOOD(state) && tap_.active && tap_.lostError == 0)
    {
        const int e = context_ != nullptr ? pa_context_errno(context_) : 0;
        tap_.lostError = e != 0 ? e : PA_ERR_KILLED;
    }
    signal();
}

// Runs on the loop thread with the lock held. It drains every readable fragment until peek returns
// nothing. A trailing partial frame, if any, is cut off by the integer division.
void PulseClient::onRead(pa_stream* stream)
{
    const uint32_t channels = tap_.channels;
    if (callback_ == nullptr || channels == 0)
        return;
    const size_t frameBytes = sizeof(float) * channels;
    for (;;)
    {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        size_t frames = bytes / frameBytes;
        if (data != nullptr)
            callback_(static_cast<const float*>(data), static_cast<uint32_t>(frames), channels, callbackUser_);
        else
        {
            // A hole in the recording is silence of that length.
            const size_t chunk = kZeroSamples / channels;
            while (frames > 0)
            {
                const size_t n = std::min(frames, chunk);
                callback_(kZeros, static_cast<uint32_t>(n), channels, callbackUser_);
                frames -= n;
            }
        }
        // Data and holes alike must be dropped, or the next peek returns the same fragment.
        pa_stream_drop(stream);
    }
}

} // namespace pelmora::pulse
