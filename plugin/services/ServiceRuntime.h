#pragma once

#include <memory>

namespace pelmora
{

struct ServiceBackend;

/** Owns the real platform layers while any plug-in instance lives: each
    processor holds it through a juce::SharedResourcePointer. When the last one
    goes, requests are cancelled, child processes killed and reaped and the
    worker threads joined, so no callback runs into unloaded code. */
class ServiceRuntime
{
public:
    ServiceRuntime();
    ~ServiceRuntime();

private:
    std::shared_ptr<ServiceBackend> backend;
    std::shared_ptr<ServiceBackend> previous;
};

/** Cancels, kills and joins everything a backend started. */
void shutDownServiceBackend(ServiceBackend& backend);

} // namespace pelmora
