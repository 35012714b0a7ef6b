#pragma once

#include "../services/ManualDispatch.h"
#include "ProcessRunner.h"
#include "ServiceBackend.h"
#include "ServiceRuntime.h"

#include <atomic>
#include <memory>
#include <string>

namespace pelmora::test
{

/** A script runner that answers every query with a canned line. */
class CannedRunner final : public ProcessRunner
{
public:
    bool launchDetached(const std::string&, const std::vector<std::string>&) override { return true; }

    CapturedRun runCaptured(const std::string&, const std::vector<std::string>&, int, std::size_t) override
    {
        ++runs;
        CapturedRun r;
        r.launched = true;
        r.exitStatus = 0;
        r.output = answer;
        return r;
    }

    void shutdown() override {}

    std::string answer;
    std::atomic<int> runs { 0 };
};

/** Makes the now-playing queries of the editor observable: work waits in a
    manual dispatcher until the test runs it. Create it after the processor,
    so it is current while the test runs and gone before the processor. */
class ScopedEditorBackend
{
public:
    ScopedEditorBackend()
    {
        backend->dispatch = dispatch;
        backend->processes = runner;
        // Any installed program: the scripted route runs (answered by the
        // canned runner) instead of the session bus.
        backend->settings.scriptRunnerPath = "/bin/sh";
        previous = installServiceBackend(backend);
    }

    ~ScopedEditorBackend()
    {
        installServiceBackend(previous);
        shutDownServiceBackend(*backend);
    }

    /** Runs every queued query and delivers its answers; returns how many ran. */
    int deliverAll()
    {
        const int ran = dispatch->runUtility();
        dispatch->runMain();
        return ran;
    }

    std::shared_ptr<ManualDispatch> dispatch = std::make_shared<ManualDispatch>();
    std::shared_ptr<CannedRunner> runner = std::make_shared<CannedRunner>();
    std::shared_ptr<ServiceBackend> backend = std::make_shared<ServiceBackend>();

private:
    std::shared_ptr<ServiceBackend> previous;
};

} // namespace pelmora::test
