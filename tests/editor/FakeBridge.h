#pragma once

#include "BridgeProtocol.h"
#include "SharedMemoryHandle.h"

#include <string>
#include <vector>

namespace pelmora::test
{

/** A bridge that is alive in a test's scratch file: the test beats its
    heartbeat, sets its status text and application list, and says at which
    rate it streams. */
struct FakeBridge
{
    explicit FakeBridge(const std::string& path) : handle(path) { ok = handle.openOrCreate(); }

    void beat(const std::string& status)
    {
        pelmora::writeHeartbeat(*handle.data(), pelmora::wallClockMs());
        pelmora::writeStatusText(*handle.data(), status);
    }

    void publish(std::vector<pelmora::BridgeAppEntry> apps)
    {
        pelmora::publishAppList(*handle.data(), apps.data(), (int) apps.size());
    }

    /** Taps an application whose audio reaches the ring at `rate`. */
    void stream(int rate)
    {
        pelmora::storeField(handle.data()->sampleRate, rate);
        pelmora::storeField(handle.data()->tapActive, 1u);
        pelmora::storeField(handle.data()->tappedProcessCount, 1u);
    }

    pelmora::SharedMemoryHandle handle;
    bool ok = false;
};

} // namespace pelmora::test
