/*
 * Tests SharedMemoryHandle against real files in a temporary folder of their own. openOrCreate
 * must leave a private, fully allocated, initialised file mapped shared, so that writes cross
 * processes. It reinitialises invalid files it owns and can be retried after a failure. It refuses
 * links, special files and files of another owner without touching them. The helpers build the
 * expected image byte by byte, read files raw, and count this process's mappings in
 * /proc/self/maps.
 */
#include "SharedMemoryHandle.h"
#include "BridgeProtocol.h"
#include "TempBridgeDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

using namespace pelmora;
using pelmora::test::TempBridgeDir;

namespace
{
// This is the exact image a new file must have. Comparing whole images also proves that every
// other byte is zero.
std::vector<unsigned char> expectedInitialBytes()
{
    std::vector<unsigned char> bytes(kBridgeFileSize, 0);
    auto* b = reinterpret_cast<SharedAudioBridge*>(bytes.data());
    b->magic = kBridgeMagic;
    b->version = 1;
    b->muteDirect = 1;
    std::strcpy(b->targetFilter, "tidal");
    std::strcpy(b->statusText, "Waiting for Tesmar AB Bridge...");
    return bytes;
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes, mode_t mode = 0600)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Counts the lines of /proc/self/maps that name path, which is the number of live mappings of the
// file in this process.
int mappingsOf(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            ++n;
    return n;
}

bool isInitialised(const SharedAudioBridge* b)
{
    const auto expected = expectedInitialBytes();
    return std::memcmp(b, expected.data(), kBridgeFileSize) == 0;
}
} // namespace

TEST(SharedMemoryHandle, CreatesPrivateReservedFileWithInitialContents)
{
    TempBridgeDir tmp;
    SharedMemoryHandle h { tmp.file() };
    EXPECT_EQ(h.path(), tmp.file());
    ASSERT_TRUE(h.openOrCreate());
    ASSERT_NE(h.data(), nullptr);
    EXPECT_GE(h.fd(), 0);
    EXPECT_TRUE(isInitialised(h.data()));

    struct stat st
    {
    };
    ASSERT_EQ(::stat(tmp.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(kBridgeFileSize));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // st_blocks counts 512-byte units, so at least kBridgeFileSize bytes allocated means the space
    // was reserved and not left as a hole.
    EXPECT_GE(st.st_blocks * 512, static_cast<blkcnt_t>(kBridgeFileSize)) << "space is reserved, not sparse";
    // FD_CLOEXEC keeps the descriptor out of any program this process executes.
    EXPECT_EQ(::fcntl(h.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // Bytes in the file: magic 42 4D 4C 50, version 1.
    const auto bytes = readFile(tmp.file());
    ASSERT_EQ(bytes.size(), kBridgeFileSize);
    // The version is stored as a little-endian 32-bit value, 1 0 0 0.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8),
              (std::vector<unsigned char> { 0x42, 0x4D, 0x4C, 0x50, 1, 0, 0, 0 }));

    // close unmaps and closes: data becomes null, fd becomes -1, and no mapping is left.
    h.close();
    EXPECT_EQ(h.data(), nullptr);
    EXPECT_EQ(h.fd(), -1);
    EXPECT_EQ(mappingsOf(tmp.file()), 0);
}

TEST(SharedMemoryHandle, SecondOpenerInAnotherProcessKeepsContents)
{
    TempBridgeDir tmp;
    SharedMemoryHandle h { tmp.file() };
    ASSERT_TRUE(h.openOrCreate());
    writeHeartbeat(*h.data(), 1234567);
    writeTargetFilter(*h.data(), "spotify");
    const float frames[] = { 0.25f, -0.5f };
    writeRingFrames(*h.data(), frames, 1);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        SharedMemoryHandle other { tmp.file() };
        // The child reports through its exit status alone, because a gtest failure in a forked
        // child would not reach the parent's results.
        bool ok = other.openOrCreate() && other.data()->heartbeatMs == 1234567
                  && readTargetFilter(*other.data()) == "spotify" && other.data()->writeIndex == 1
                  && other.data()->ring[0][1] == -0.5f;
        // The child's write must reach the parent's mapping.
        if (ok)
            bumpCommandSeq(*other.data());
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readCommandSeq(*h.data()), 2u); // one from writeTargetFilter, one from the child
}

TEST(SharedMemoryHandle, ReopenReleasesEarlierMapping)
{
    TempBridgeDir tmp;
    SharedMemoryHandle h { tmp.file() };
    ASSERT_TRUE(h.openOrCreate());
    writeHeartbeat(*h.data(), 42);
    // Reopening an open handle releases the old mapping first, so three calls leave one mapping,
    // and a file that is already valid keeps its contents.
    ASSERT_TRUE(h.openOrCreate());
    ASSERT_TRUE(h.openOrCreate());
    EXPECT_EQ(mappingsOf(tmp.file()), 1);
    EXPECT_EQ(h.data()->heartbeatMs, 42) << "a valid file is left untouched";
}

TEST(SharedMemoryHandle, InvalidFilesOfOurOwnAreReinitialised)
{
    struct Case
    {
        const char* name;
        size_t size;
        uint32_t magic, version;
    };
    // Each case leaves a 0644 file that is too short, empty, too long, or full size with a wrong
    // magic or version. Every one must be rewritten to exactly the initial image and size.
    for (const auto& c : { Case { "short", 1000, kBridgeMagic, 1 }, Case { "empty", 0, 0, 0 },
                           Case { "long", kBridgeFileSize + 4096, kBridgeMagic, 1 },
                           Case { "wrong magic", kBridgeFileSize, 0x41424344u, 1 },
                           Case { "wrong version", kBridgeFileSize, kBridgeMagic, 2 } })
    {
        SCOPED_TRACE(c.name);
        TempBridgeDir tmp;
        std::vector<unsigned char> bytes(c.size, 0xA5);
        // An empty file has no room for the header, so magic and version are written only when
        // there are 8 bytes.
        if (c.size >= 8)
        {
            std::memcpy(bytes.data(), &c.magic, 4);
            std::memcpy(bytes.data() + 4, &c.version, 4);
        }
        writeFile(tmp.file(), bytes, 0644);

        SharedMemoryHandle h { tmp.file() };
        ASSERT_TRUE(h.openOrCreate());
        EXPECT_TRUE(isInitialised(h.data()));
        h.close();
        EXPECT_EQ(readFile(tmp.file()), expectedInitialBytes());
    }
}

TEST(SharedMemoryHandle, HostileFilesAreRefusedAndLeftAlone)
{
    TempBridgeDir tmp;
    const auto victimBytes = std::vector<unsigned char>(1000, 0x5A);

    struct Case
    {
        const char* name;
        bool (*plant)(const std::string& path, const std::string& victim);
    };
    // Each case plants something at the bridge path that is not a plain file of ours: a symlink to
    // an existing file, a dangling symlink, a second hard link, a FIFO or a directory.
    const Case cases[] = {
        { "symlink to our own file", [](const std::string& path, const std::string& victim)
          { return ::symlink(victim.c_str(), path.c_str()) == 0; } },
        { "dangling symlink", [](const std::string& path, const std::string& victim)
          { return ::symlink((victim + ".missing").c_str(), path.c_str()) == 0; } },
        { "hard link", [](const std::string& path, const std::string& victim)
          { return ::link(victim.c_str(), path.c_str()) == 0; } },
        { "fifo", [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600) == 0; } },
        { "directory", [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700) == 0; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // &c - cases is the case's index, so each case gets its own path.
        const std::string path = tmp.file(std::string("bridge-") + std::to_string(&c - cases) + ".shm");
        const std::string victim = path + ".victim";
        writeFile(victim, victimBytes);
        ASSERT_TRUE(c.plant(path, victim));

        SharedMemoryHandle h { path };
        EXPECT_FALSE(h.openOrCreate());
        EXPECT_EQ(h.data(), nullptr);
        EXPECT_EQ(h.fd(), -1);
        EXPECT_EQ(readFile(victim), victimBytes) << "the file behind the path is untouched";
        // Following the dangling link must not have created its target.
        EXPECT_FALSE(std::filesystem::exists(victim + ".missing"));
    }
}

TEST(SharedMemoryHandle, FileOfAnotherOwnerIsRefused)
{
    // Only root can fchown a file to another uid, so other users skip this test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to create a file owned by another user";

    TempBridgeDir tmp;
    const auto bytes = std::vector<unsigned char>(1000, 0x33);
    writeFile(tmp.file(), bytes, 0666);
    const int fd = ::open(tmp.file().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);

    SharedMemoryHandle h { tmp.file() };
    EXPECT_FALSE(h.openOrCreate());
    EXPECT_EQ(h.fd(), -1);
    EXPECT_EQ(readFile(tmp.file()), bytes) << "neither resized nor written";
}

// A failed open leaves the handle closed and reusable. Once the folder exists, the same handle
// creates and initialises the file.
TEST(SharedMemoryHandle, MissingDirectoryFailsAndCanBeRetried)
{
    TempBridgeDir tmp;
    const std::string path = (tmp.dir / "later" / "bridge.shm").string();
    SharedMemoryHandle h { path };
    EXPECT_FALSE(h.openOrCreate());
    EXPECT_EQ(h.fd(), -1);
    std::filesystem::create_directory(tmp.dir / "later");
    EXPECT_TRUE(h.openOrCreate());
    EXPECT_TRUE(isInitialised(h.data()));
}
