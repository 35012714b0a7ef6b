#pragma once

// A bridge stand-in in a process of its own: it maps the file through its own
// handle and writes a known stereo signal into the ring the way the capture
// callback does. The test advances a shared virtual clock (in host samples)
// through a pipe, so timing is exact however busy the machine is.

#include "BridgeProtocol.h"
#include "SharedMemoryHandle.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace pelmora::test
{

/** The known signal: 440 Hz on the left, 1 kHz on the right, by frame index. */
inline float streamSignal(uint64_t frame, int channel, double rate)
{
    const double t = static_cast<double>(frame) / rate;
    return channel == 0 ? static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t))
                        : static_cast<float>(0.25 * std::sin(2.0 * M_PI * 1000.0 * t));
}

struct WriterScript
{
    int fileRate = 48000;                                     // what the writer puts in sampleRate
    double clockRate = 48000.0;                               // how fast it really produces frames
    double hostRate = 48000.0;                                // the virtual clock's unit
    uint64_t stopAt = std::numeric_limits<uint64_t>::max();   // host sample at which it pauses
    uint64_t resumeAt = std::numeric_limits<uint64_t>::max(); // host sample at which it goes on
    uint64_t jumpAt = std::numeric_limits<uint64_t>::max();   // host sample of a backward jump
    uint64_t jumpTo = 0;                                      // writeIndex after the jump
};

class StreamWriterProcess
{
public:
    StreamWriterProcess(const std::string& path, const WriterScript& script)
    {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::close(toChild[1]);
            ::close(toParent[0]);
            ::_exit(runChild(path, script, toChild[0], toParent[1]));
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        commandFd = toChild[1];
        ackFd = toParent[0];
    }

    ~StreamWriterProcess()
    {
        if (pid > 0)
        {
            send(std::numeric_limits<uint64_t>::max());
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (commandFd >= 0)
            ::close(commandFd);
        if (ackFd >= 0)
            ::close(ackFd);
    }

    bool running() const { return pid > 0; }

    /** Lets the writer catch up with host sample time t; returns once it has. */
    bool advanceTo(uint64_t t)
    {
        if (! send(t))
            return false;
        char ack = 0;
        return ::read(ackFd, &ack, 1) == 1 && ack == 'k';
    }

private:
    bool send(uint64_t t) { return ::write(commandFd, &t, sizeof(t)) == static_cast<ssize_t>(sizeof(t)); }

    static int runChild(const std::string& path, const WriterScript& s, int in, int out)
    {
        SharedMemoryHandle handle { path };
        if (! handle.openOrCreate())
            return 2;
        auto& b = *handle.data();
        storeField(b.sampleRate, static_cast<int32_t>(s.fileRate));
        storeField(b.tapActive, uint32_t { 1 });

        static float block[2 * 4096];
        uint64_t produced = 0; // frames produced by the writer's clock so far
        bool jumped = false;
        for (;;)
        {
            uint64_t t = 0;
            if (::read(in, &t, sizeof(t)) != static_cast<ssize_t>(sizeof(t))
                || t == std::numeric_limits<uint64_t>::max())
                return 0;

            if (! jumped && t >= s.jumpAt)
            {
                storeField(b.writeIndex, s.jumpTo, std::memory_order_release);
                jumped = true;
            }

            // Paused time produces nothing; afterwards the clock runs on.
            uint64_t clockTime = t;
            if (t >= s.stopAt)
                clockTime = t < s.resumeAt ? s.stopAt : s.stopAt + (t - s.resumeAt);
            const auto due =
                static_cast<uint64_t>(std::floor(static_cast<double>(clockTime) * s.clockRate / s.hostRate));

            while (produced < due)
            {
                const auto n = static_cast<uint32_t>(std::min<uint64_t>(4096, due - produced));
                const uint64_t w = loadWriteIndex(b);
                for (uint32_t i = 0; i < n; ++i)
                {
                    block[2 * i] = streamSignal(w + i, 0, s.fileRate);
                    block[2 * i + 1] = streamSignal(w + i, 1, s.fileRate);
                }
                writeRingFrames(b, block, n);
                produced += n;
            }
            if (::write(out, "k", 1) != 1)
                return 3;
        }
    }

    pid_t pid = -1;
    int commandFd = -1;
    int ackFd = -1;
};

} // namespace pelmora::test
