#pragma once

#include "FakeMediaKeys.h"
#include "ManualDispatch.h"
#include "ScopedEnvironment.h"
#include "ServiceBackend.h"
#include "ServiceRuntime.h"
#include "linux/CurlHttpTransport.h"
#include "linux/PosixProcessRunner.h"

#include <memory>

namespace pelmora::test
{

/** Installs a backend for one test: a manual dispatcher by default, the real
    process runner and HTTP transport, fake media keys, in an X11 session.
    Restores the previous backend and shuts this one down at the end. */
class ScopedTestBackend
{
    // Declared first: put back after the backend has shut down.
    ScopedEnvironmentVariable waylandDisplay { "WAYLAND_DISPLAY", nullptr };
    ScopedEnvironmentVariable sessionType { "XDG_SESSION_TYPE", "x11" };

public:
    explicit ScopedTestBackend(ServiceSettings settings = {}, std::shared_ptr<Dispatch> dispatch = nullptr)
        : backend(std::make_shared<ServiceBackend>())
    {
        manual = dispatch == nullptr ? std::make_shared<ManualDispatch>() : nullptr;
        backend->dispatch = dispatch != nullptr ? std::move(dispatch) : manual;
        backend->processes = std::make_shared<PosixProcessRunner>();
        backend->mediaKeys = keys;
        backend->http = std::make_shared<CurlHttpTransport>();
        backend->settings = std::move(settings);
        previous = installServiceBackend(backend);
    }

    ~ScopedTestBackend()
    {
        installServiceBackend(previous);
        shutDownServiceBackend(*backend);
    }

    ManualDispatch& dispatch() { return *manual; }

    std::shared_ptr<FakeMediaKeys> keys = std::make_shared<FakeMediaKeys>();
    std::shared_ptr<ServiceBackend> backend;

private:
    std::shared_ptr<ManualDispatch> manual;
    std::shared_ptr<ServiceBackend> previous;
};

} // namespace pelmora::test
