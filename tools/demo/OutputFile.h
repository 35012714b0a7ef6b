#pragma once

// An output the demo writes whole or not at all: a temporary file in the
// target's folder, every write and the close checked, renamed over the target
// only when all of them succeeded. Until then an earlier file of that name
// stays as it was.

#include "CommandLinePath.h"
#include "SignalCleanup.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelmora::demo
{

/** A stream over a file descriptor that remembers its first failed write or seek. */
class CheckedFdStream final : public juce::OutputStream
{
public:
    explicit CheckedFdStream(int fdToUse) : fd(fdToUse) {}

    bool write(const void* data, size_t size) override
    {
        const auto* p = static_cast<const char*>(data);
        while (size > 0 && error == 0)
        {
            const ssize_t n = ::write(fd, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? errno : EIO;
            else
                p += n, size -= (size_t) n, position += n;
        }
        return error == 0;
    }

    // Seeks even after a failed write: the WAV writer seeks back to complete
    // its header, and asserts when it cannot. The first error stays.
    bool setPosition(juce::int64 pos) override
    {
        if (::lseek(fd, (off_t) pos, SEEK_SET) < 0)
        {
            error = error != 0 ? error : errno;
            return false;
        }
        position = pos;
        return true;
    }

    juce::int64 getPosition() override { return position; }
    void flush() override {}

    int error = 0;

private:
    const int fd;
    juce::int64 position = 0;
};

/** Writes `data` over the file at `path`, checking every write and the close.
    The file must exist: the demo makes it, and a run stopped meanwhile removes
    it, which a late write must not bring back. */
inline bool writeWhole(const juce::File& path, const void* data, size_t size, juce::String& error)
{
    const int fd = ::open(path.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0)
    {
        CheckedFdStream s(fd);
        s.write(data, size);
        err = s.error;
        if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL)
            err = errno;
        if (::close(fd) != 0 && err == 0)
            err = errno;
    }
    if (err != 0)
        error = std::strerror(err);
    return err == 0;
}

class OutputFile
{
public:
    /** `targetPath` is absolute, as bytes; `tempSuffix` ends the temporary
        file's name, for a reader that goes by it. */
    explicit OutputFile(std::string targetPath, const char* tempSuffix = "")
        : target(std::move(targetPath)), suffix(tempSuffix)
    {
    }
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    /** Creates the temporary file; false with `error` set when the folder takes
        no file, or when the target exists and the runner may not write it. */
    bool create()
    {
        // As cp: an existing file is written only by whoever may write it, and
        // its replacement keeps its permissions, and its owner and group as far
        // as the runner may set them.
        struct stat existing = {};
        const bool exists = ::stat(target.c_str(), &existing) == 0;
        if (exists && ::access(target.c_str(), W_OK) != 0)
            return fail(errno);
        // A short name of its own, which fits wherever the target's name does.
        auto pattern = splitPath(target).first;
        if (pattern != "/")
            pattern += '/';
        pattern += ".tesmar-XXXXXX";
        pattern += suffix;
        const signalCleanup::Hold hold;
        fd = ::mkstemps(pattern.data(), (int) std::strlen(suffix));
        if (fd < 0)
            return fail(errno);
        slot = signalCleanup::add(pattern.c_str());
        temp = pattern;
        // mkstemp makes the file private; a new output gets the usual mode.
        if (exists)
        {
            if (::fchown(fd, existing.st_uid, existing.st_gid) != 0)
                (void) ::fchown(fd, (uid_t) -1, existing.st_gid);
            ::fchmod(fd, existing.st_mode & 0777);
        }
        else
        {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        return true;
    }

    /** The temporary file for the framework or a helper program. While it is
        open, a folder whose name the framework cannot hold is passed by way
        of the descriptor. */
    juce::File tempFile() const
    {
        juce::File f;
        if (! asFile(temp, f) && fd >= 0)
            f = juce::File("/proc/" + juce::String(::getpid()) + "/fd/" + juce::String(fd));
        return f;
    }

    /** A stream into the temporary file, for a writer that owns it; its
        failures are collected by `finish`. */
    juce::OutputStream* stream()
    {
        auto* s = new CheckedFdStream(fd);
        streams.add(s);
        return new Forward(*s);
    }

    /** Closes the temporary file, checking everything written and the close. */
    bool finish()
    {
        if (fd < 0)
            return error.isNotEmpty() ? false : fail(EBADF);
        int err = 0;
        for (auto* s : streams)
            err = err != 0 ? err : s->error;
        if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL)
            err = errno;
        if (::close(fd) != 0 && err == 0)
            err = errno;
        fd = -1;
        return err == 0 || fail(err);
    }

    /** Renames the finished temporary file over the target. */
    bool commit()
    {
        const signalCleanup::Hold hold;
        if (::rename(temp.c_str(), target.c_str()) != 0)
            return fail(errno);
        signalCleanup::remove(slot);
        slot = -1;
        temp.clear();
        return true;
    }

    /** Removes the temporary file, leaving the target as it was. */
    void discard()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (! temp.empty())
            ::unlink(temp.c_str());
        signalCleanup::remove(slot);
        slot = -1;
        temp.clear();
    }

    juce::String error;

private:
    // The writer deletes the stream it is given; the checked stream stays here.
    struct Forward final : juce::OutputStream
    {
        explicit Forward(CheckedFdStream& s) : inner(s) {}
        bool write(const void* d, size_t n) override { return inner.write(d, n); }
        bool setPosition(juce::int64 p) override { return inner.setPosition(p); }
        juce::int64 getPosition() override { return inner.getPosition(); }
        void flush() override {}
        CheckedFdStream& inner;
    };

    bool fail(int err)
    {
        if (error.isEmpty())
            error = juce::String(std::strerror(err));
        return false;
    }

    const std::string target;
    const char* const suffix;
    std::string temp;
    int fd = -1, slot = -1;
    juce::OwnedArray<CheckedFdStream> streams;
};

} // namespace pelmora::demo
