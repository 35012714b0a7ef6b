/*
 * Stands in for the process runner in tests: each launch request is appended to a list under a
 * mutex instead of starting anything, and taken() hands back a copy of that list.
 * ScopedRecordingBackend puts a backend using such a runner in place for its lifetime, and puts
 * the previous backend back when it is destroyed.
 */
#pragma once

#include "ProcessRunner.h"
#include "ServiceBackend.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pelmora::test
{

/** A process runner that starts nothing and remembers what it was asked to start. */
class RecordingProcessRunner final : public ProcessRunner
{
public:
    struct Launch
    {
        std::string program;
        std::vector<std::string> args;
    };

    bool launchDetached(const std::string& program, const std::vector<std::string>& args) override
    {
        std::lock_guard<std::mutex> g(lock);
        launches.push_back({ program, args });
        return true;
    }

    CapturedRun runCaptured(const std::string& program, const std::vector<std::string>& args, int, std::size_t) override
    {
        // Recorded like a detached launch, so taken() lists captured runs too; the last two
        // arguments are ignored and the result is empty.
        launchDetached(program, args);
        return {};
    }

    void shutdown() override {}

    std::vector<Launch> taken()
    {
        std::lock_guard<std::mutex> g(lock);
        return launches;
    }

private:
    std::mutex lock;
    std::vector<Launch> launches;
};

/** Makes a backend whose processes only get recorded current for one test. */
class ScopedRecordingBackend
{
public:
    ScopedRecordingBackend() : backend(std::make_shared<ServiceBackend>())
    {
        backend->processes = runner;
        previous = installServiceBackend(backend);
    }
    ~ScopedRecordingBackend() { installServiceBackend(previous); }

    std::shared_ptr<RecordingProcessRunner> runner = std::make_shared<RecordingProcessRunner>();
    std::shared_ptr<ServiceBackend> backend;

private:
    std::shared_ptr<ServiceBackend> previous;
};

} // namespace pelmora::test
