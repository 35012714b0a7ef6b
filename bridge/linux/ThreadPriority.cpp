#include "ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>

#if TESMAR_WITH_RTKIT
#include <gio/gio.h>
#endif

namespace pelmora::pulse
{

namespace
{
// Below PulseAudio's own real-time threads (5) and PipeWire's (88): the
// capture never preempts the server that feeds it.
constexpr int kRealtimePriority = 4;
constexpr int kNiceLevel = -11;
// Real-time threads must block regularly; one that spins longer than this is
// stopped by the kernel instead of freezing the desktop (RealtimeKit insists).
constexpr rlim_t kRealtimeBudgetUsec = 200000;

void limitRealtimeBudget()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_RTTIME, &limit) == 0
        && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeBudgetUsec))
    {
        limit.rlim_cur = limit.rlim_max = kRealtimeBudgetUsec;
        ::setrlimit(RLIMIT_RTTIME, &limit);
    }
}

#if TESMAR_WITH_RTKIT
/** One call to the RealtimeKit service; false when there is no system bus, no
    service, or it refuses. */
bool askRtkit(const char* method, GVariant* arguments)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr)
    {
        g_clear_error(&error);
        g_variant_unref(g_variant_ref_sink(arguments));
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                                                  "org.freedesktop.RealtimeKit1", method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    const bool granted = reply != nullptr;
    if (reply != nullptr)
        g_variant_unref(reply);
    g_clear_error(&error);
    g_object_unref(bus);
    return granted;
}
#endif
} // namespace

const char* describe(RaisedPriority p)
{
    switch (p)
    {
        case RaisedPriority::realtime:
            return "real-time";
        case RaisedPriority::realtimeRtkit:
            return "real-time (RealtimeKit)";
        case RaisedPriority::nice:
            return "raised";
        case RaisedPriority::niceRtkit:
            return "raised (RealtimeKit)";
        case RaisedPriority::none:
            break;
    }
    return "normal";
}

RaisedPriority raiseCallingThread()
{
    limitRealtimeBudget();
    sched_param param {};
    param.sched_priority = kRealtimePriority;
    if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return RaisedPriority::realtime;
    if (::setpriority(PRIO_PROCESS, 0, kNiceLevel) == 0) // 0 = the calling thread on Linux
        return RaisedPriority::nice;
    return RaisedPriority::none;
}

RaisedPriority raiseThroughRtkit([[maybe_unused]] pid_t tid, RaisedPriority current)
{
    if (tid <= 0 || current == RaisedPriority::realtime)
        return current;
#if TESMAR_WITH_RTKIT
    if (askRtkit("MakeThreadRealtime", g_variant_new("(tu)", static_cast<guint64>(tid), kRealtimePriority)))
        return RaisedPriority::realtimeRtkit;
    if (current == RaisedPriority::none
        && askRtkit("MakeThreadHighPriority", g_variant_new("(ti)", static_cast<guint64>(tid), kNiceLevel)))
        return RaisedPriority::niceRtkit;
#endif
    return current;
}

} // namespace pelmora::pulse
