#pragma once

// A private audio server for tests: PulseAudio with the policy modules of its
// default configuration, or PipeWire with WirePlumber and its pulse server on
// a private session bus. Either has its own runtime directory and home, a null
// "hardware" sink named hw as the default output, players and recorders
// started as child processes. Everything it starts is stopped by process id.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelmora::test
{

/** Polls pred every 10 ms until it holds or the timeout passes. */
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (! pred())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/** Full path of a program on PATH, or "" when it is not installed. */
inline std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size())
    {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (! dir.empty())
        {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return {};
}

/** Starts argv[0] with the current environment plus `extraEnv` (NAME=value);
    stdout and stderr go to the given files, else to /dev/null; `fd3`, when
    given, becomes the child's descriptor 3. Returns the pid or -1. */
inline pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                          const std::string& stdoutPath = {}, const std::string& stderrPath = {}, int fd3 = -1)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& x : extraEnv)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (! replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Never the test's own pipes: a daemon or player outliving a crashed test
    // would keep the test runner waiting for their end.
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

/** True when the child ended within the timeout (and was reaped). */
inline bool waitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        int st = 0;
        const pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
        {
            if (status != nullptr)
                *status = st;
            return true;
        }
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/** SIGTERM, then SIGKILL after a grace period; reaps the child. */
inline void stopProcess(pid_t pid, int sig = SIGTERM)
{
    if (pid <= 0)
        return;
    ::kill(pid, sig);
    if (! waitForExit(pid, std::chrono::milliseconds(3000)))
    {
        ::kill(pid, SIGKILL);
        waitForExit(pid, std::chrono::milliseconds(3000));
    }
}

/** A stereo 16-bit PCM WAV: a sine of `frequency` at `amplitude` (0..1),
    with optional single-sample clicks (full scale) at the given frames. */
inline void writeToneWav(const std::string& path, double frequency, double seconds, double amplitude, int rate,
                         const std::vector<int64_t>& clickFrames = {})
{
    const auto frames = static_cast<uint32_t>(seconds * rate);
    std::vector<int16_t> data(static_cast<size_t>(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const double v = amplitude * std::sin(2.0 * M_PI * frequency * i / rate);
        data[2 * i] = data[2 * i + 1] = static_cast<int16_t>(std::lround(v * 32767.0));
    }
    for (auto c : clickFrames)
        if (c >= 0 && c < frames)
            data[2 * c] = data[2 * c + 1] = 32767;

    const uint32_t bytes = frames * 4;
    std::ofstream f(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate) * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(reinterpret_cast<const char*>(data.data()), bytes);
}

/** Amplitude of `frequency` in a mono signal (single-bin DFT, Hann-free: the
    window should hold whole periods or be long). Returns the sine's peak. */
inline double toneAmplitude(const float* x, size_t n, size_t stride, double frequency, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double ph = 2.0 * M_PI * frequency * static_cast<double>(i) / rate;
        re += x[i * stride] * std::cos(ph);
        im += x[i * stride] * std::sin(ph);
    }
    return n > 0 ? 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n) : 0.0;
}

/** Frequency of the strongest bin of a Hann-windowed FFT over the whole
    window (zero-padded to a power of two), refined between its neighbours.
    Unlike counting zero crossings, a dropout of a few milliseconds inside the
    window does not move it. */
inline double dominantFrequency(const float* x, size_t n, size_t stride, double rate)
{
    size_t size = 1;
    while (size < n)
        size <<= 1;
    if (n < 2)
        return 0.0;
    std::vector<std::complex<double>> a(size);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[i * stride] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n - 1)));
    for (size_t i = 1, j = 0; i < size; ++i)
    {
        size_t bit = size >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= size; len <<= 1)
    {
        const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < size; i += len)
        {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; ++k, wk *= w)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    size_t best = 1;
    for (size_t k = 1; k < size / 2; ++k)
        if (std::abs(a[k]) > std::abs(a[best]))
            best = k;
    const double l = std::log(std::abs(a[best - 1]) + 1e-30), c = std::log(std::abs(a[best]) + 1e-30),
                 r = std::log(std::abs(a[best + 1]) + 1e-30);
    const double denom = l - 2.0 * c + r;
    const double offset = denom != 0.0 ? 0.5 * (l - r) / denom : 0.0;
    return (static_cast<double>(best) + std::clamp(offset, -0.5, 0.5)) * rate / static_cast<double>(size);
}

/** Amplitudes of `frequency` in consecutive windows of `window` frames: the
    median says whether a signal carries the tone despite a few dropouts, the
    maximum whether it is silent throughout. */
struct WindowedTone
{
    double median = -1.0;
    double loudest = -1.0;
};
inline WindowedTone windowedTone(const float* x, size_t n, size_t stride, double frequency, double rate, size_t window)
{
    std::vector<double> a;
    for (size_t s = 0; window > 0 && s + window <= n; s += window)
        a.push_back(toneAmplitude(x + s * stride, window, stride, frequency, rate));
    if (a.empty())
        return {};
    std::sort(a.begin(), a.end());
    return { a[a.size() / 2], a.back() };
}

inline double rms(const float* x, size_t n, size_t stride)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<double>(x[i * stride]) * x[i * stride];
    return n > 0 ? std::sqrt(s / static_cast<double>(n)) : 0.0;
}

enum class ServerKind
{
    pulseAudio,
    pipeWire,
};

inline const char* serverName(ServerKind kind) { return kind == ServerKind::pipeWire ? "PipeWire" : "PulseAudio"; }

class PulseTestServer
{
public:
    explicit PulseTestServer(ServerKind k = ServerKind::pulseAudio) : kind_(k) {}
    ~PulseTestServer() { stop(); }

    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    static bool installed(ServerKind k = ServerKind::pulseAudio)
    {
        if (findProgram("paplay").empty() || findProgram("pactl").empty())
            return false;
        if (k == ServerKind::pulseAudio)
            return ! findProgram("pulseaudio").empty();
        for (const char* p : { "pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon" })
            if (findProgram(p).empty())
                return false;
        return true;
    }

    ServerKind kind() const { return kind_; }
    /** The rate of the hw sink (and of a capture that follows it). */
    int rate() const { return kind_ == ServerKind::pipeWire ? 48000 : 44100; }

    /** Starts the server; returns "" or what went wrong. */
    std::string start()
    {
        if (! installed(kind_))
            return std::string(serverName(kind_)) + " is not installed";
        char tmpl[] = "/tmp/tesmar-pulse-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr)
            return "mkdtemp failed";
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0700);
        return launch();
    }

    /** Stops the server and starts it again on the same socket. */
    std::string restart()
    {
        for (auto pid : children_)
            stopProcess(pid);
        children_.clear();
        killServer();
        return launch();
    }

    std::string launch()
    {
        const auto error = kind_ == ServerKind::pipeWire ? launchPipeWire() : launchPulseAudio();
        if (! error.empty())
            return error;
        // A loaded sink may otherwise become the default output.
        pactl({ "set-default-sink", "hw" });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pactl({ "get-default-sink" }) != "hw\n")
        {
            if (std::chrono::steady_clock::now() > until)
                return "hw did not become the default sink";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pactl({ "set-default-sink", "hw" });
        }
        return {};
    }

    std::string launchPulseAudio()
    {
        const std::string exe = findProgram("pulseaudio");
        // The restore, always-sink and rescue modules of the default configuration.
        const pid_t launcher = spawnProcess(
            { exe, "--daemonize=yes", "--exit-idle-time=-1", "-n", "--load=module-device-restore",
              "--load=module-stream-restore", "--load=module-card-restore", "--load=module-native-protocol-unix",
              "--load=module-null-sink sink_name=hw", "--load=module-default-device-restore",
              "--load=module-always-sink", "--load=module-rescue-streams" },
            environment(), {}, dir_ + "/server.log");
        if (launcher < 0)
            return "could not start pulseaudio";
        int status = 0;
        if (! waitForExit(launcher, std::chrono::milliseconds(10000), &status) || ! WIFEXITED(status)
            || WEXITSTATUS(status) != 0)
            return "pulseaudio did not start (see " + dir_ + "/server.log)";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        pid_ = -1;
        while (pid_ <= 0 || ::access(socketPath().c_str(), F_OK) != 0)
        {
            std::ifstream pidFile(dir_ + "/pulse/pid");
            pidFile >> pid_;
            if (std::chrono::steady_clock::now() > until)
                return "pulseaudio socket did not appear";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    /** The session bus, PipeWire, WirePlumber and the pulse server, each a child
        of the test; then the hw sink through the pulse server. */
    std::string launchPipeWire()
    {
        const std::string bus = dir_ + "/bus";
        std::vector<std::string> env = environment();
        daemons_.push_back(spawnProcess(
            { findProgram("dbus-daemon"), "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus }, env,
            {}, dir_ + "/dbus.log"));
        if (! eventually([&] { return ::access(bus.c_str(), F_OK) == 0; }, std::chrono::milliseconds(10000)))
            return "the session bus did not start";
        daemons_.push_back(spawnProcess({ findProgram("pipewire") }, env, {}, dir_ + "/pipewire.log"));
        if (! eventually([&] { return ::access((dir_ + "/pipewire-0").c_str(), F_OK) == 0; },
                         std::chrono::milliseconds(10000)))
            return "pipewire did not start (see " + dir_ + "/pipewire.log)";
        daemons_.push_back(spawnProcess({ findProgram("wireplumber") }, env, {}, dir_ + "/wireplumber.log"));
        daemons_.push_back(spawnProcess({ findProgram("pipewire-pulse") }, env, {}, dir_ + "/pipewire-pulse.log"));
        if (! eventually([&] { return ::access(socketPath().c_str(), F_OK) == 0; }, std::chrono::milliseconds(10000)))
            return "pipewire-pulse did not start (see " + dir_ + "/pipewire-pulse.log)";
        pid_ = daemons_.back();
        if (! eventually([&] { return pactl({ "info" }).find("PipeWire") != std::string::npos; },
                         std::chrono::milliseconds(10000)))
            return "pipewire-pulse does not answer";
        pactl({ "load-module", "module-null-sink", "sink_name=hw" });
        return {};
    }

    void stop()
    {
        for (auto pid : children_)
            stopProcess(pid);
        children_.clear();
        killServer();
        if (! dir_.empty())
        {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    void killServer()
    {
        if (kind_ == ServerKind::pipeWire)
        {
            // Our own children, stopped in the reverse order of their start.
            for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it)
                stopProcess(*it);
            daemons_.clear();
            pid_ = -1;
            return;
        }
        if (pid_ <= 0)
            return;
        // Not our child (it daemonized): signal it and wait until it is gone.
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300 && ::kill(pid_, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::kill(pid_, 0) == 0)
            ::kill(pid_, SIGKILL);
        for (int i = 0; i < 300 && ::kill(pid_, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid_ = -1;
    }

    const std::string& dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    /** Every process of the server. */
    std::vector<pid_t> daemonPids() const
    {
        return kind_ == ServerKind::pipeWire ? daemons_ : std::vector<pid_t> { pid_ };
    }
    std::string socketPath() const { return dir_ + "/pulse/native"; }
    std::string serverString() const { return "unix:" + socketPath(); }

    /** What a client of this server needs in its environment. */
    std::vector<std::string> environment() const
    {
        std::vector<std::string> env { "XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_,
                                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/bus" };
        if (pid_ > 0)
            env.push_back("PULSE_SERVER=" + serverString());
        return env;
    }

    /** Plays a WAV file from a copy of paplay named `name` (so the server
        sees `name` as the process binary). Returns the player's pid. */
    pid_t play(const std::string& wav, const std::string& name = "spotify",
               const std::vector<std::string>& extraArgs = {})
    {
        const std::string bin = dir_ + "/bin";
        std::filesystem::create_directories(bin);
        const std::string copy = bin + "/" + name;
        if (::access(copy.c_str(), X_OK) != 0)
        {
            std::error_code ec;
            std::filesystem::copy_file(findProgram("paplay"), copy, ec);
            ::chmod(copy.c_str(), 0755);
        }
        std::vector<std::string> argv { copy };
        argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
        argv.push_back(wav);
        return track(spawnProcess(argv, environment()));
    }

    /** Records a source (float32 stereo at `rate`) into a raw file with parec. */
    pid_t record(const std::string& source, const std::string& rawPath, int rate)
    {
        return track(spawnProcess({ findProgram("parec"), "-d", source, "--raw", "--format=float32le", "--channels=2",
                                    "--rate=" + std::to_string(rate), "--latency-msec=20" },
                                  environment(), rawPath));
    }

    /** Records hw.monitor into a raw file for the rest of the test. The sink
        is suspended and resumed once the recorder is on, so it drops the
        seconds-long block a null sink renders while nobody asks for less, and
        from then on runs in the recorder's short blocks like a sound card. */
    pid_t recordHardware(const std::string& rawPath, int rate)
    {
        const pid_t pid = record("hw.monitor", rawPath, rate);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pactl({ "list", "short", "source-outputs" }).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pactl({ "suspend-sink", "hw", "1" });
        pactl({ "suspend-sink", "hw", "0" });
        return pid;
    }

    /** Runs pactl with the arguments and returns its output. */
    std::string pactl(const std::vector<std::string>& args)
    {
        const std::string out = dir_ + "/pactl.out";
        std::vector<std::string> argv { findProgram("pactl") };
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = spawnProcess(argv, environment(), out);
        if (pid < 0 || ! waitForExit(pid, std::chrono::milliseconds(5000)))
            return {};
        std::ifstream f(out);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    /** Stops a child started through this server (player, recorder). */
    void stopChild(pid_t pid, int sig = SIGTERM)
    {
        stopProcess(pid, sig);
        std::erase(children_, pid);
    }

    /** A tracked child the test has reaped itself. */
    void forget(pid_t pid) { std::erase(children_, pid); }

    /** Stops this child when the server stops, also after a failed test. */
    pid_t track(pid_t pid)
    {
        if (pid > 0)
            children_.push_back(pid);
        return pid;
    }

private:
    ServerKind kind_;
    std::string dir_;
    pid_t pid_ = -1;             // the server clients talk to
    std::vector<pid_t> daemons_; // PipeWire: every daemon of the server, in start order
    std::vector<pid_t> children_;
};

/** Reads a raw float32 stereo file written by parec. */
inline std::vector<float> readRawFloats(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

} // namespace pelmora::test
