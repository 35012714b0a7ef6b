#include "ServiceRuntime.h"

#include "JuceDispatch.h"
#include "ServiceBackend.h"
#include "linux/CurlHttpTransport.h"
#include "linux/PosixProcessRunner.h"
#include "linux/XTestMediaKeys.h"
#include "linux/gio/GioMediaPlayerBus.h"

namespace pelmora
{

ServiceRuntime::ServiceRuntime() : backend(std::make_shared<ServiceBackend>())
{
    backend->dispatch = std::make_shared<JuceDispatch>();
    backend->processes = std::make_shared<PosixProcessRunner>();
    backend->mediaKeys = std::make_shared<XTestMediaKeys>();
    backend->http = std::make_shared<CurlHttpTransport>();
    backend->players = std::make_shared<GioMediaPlayerBus>();
    previous = installServiceBackend(backend);
}

ServiceRuntime::~ServiceRuntime()
{
    auto current = installServiceBackend(previous);
    if (current != backend)
        installServiceBackend(current); // someone else installed theirs meanwhile
    shutDownServiceBackend(*backend);
}

void shutDownServiceBackend(ServiceBackend& backend)
{
    // Order matters: abort transfers, bus calls and children first, so the
    // utility jobs that wait on them finish quickly, then join those jobs.
    if (backend.http != nullptr)
        backend.http->cancelAll();
    if (backend.players != nullptr)
        backend.players->shutdown();
    if (backend.processes != nullptr)
        backend.processes->shutdown();
    if (backend.dispatch != nullptr)
        backend.dispatch->shutdown();
}

} // namespace pelmora
