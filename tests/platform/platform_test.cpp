/*
 * Exercises the platform layer against the real system: files in temporary folders, clock
 * conversions, the single-instance lock, private folders and the launch of an address handler.
 * Several results are checked through stat or /proc, so the wrappers are not judged by their own
 * answers alone. Some tests change PATH or XDG_RUNTIME_DIR, which belong to the whole process, so
 * they must not run beside others in the same process. The handler test puts a shell script in
 * front of the real xdg-open, so its outcome depends only on the script's exit status.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "tests/support/fixtures.h"

namespace halvern::platform {
namespace {

TEST(Files, ReadAtReportsShortReadsAndTheEnd) {
    test::TempFolder tmp;
    OutputFile out;
    ASSERT_TRUE(out.create(tmp.file("f")));
    ASSERT_TRUE(out.write("0123456789", 10));
    ASSERT_TRUE(out.writeZeros(100000));
    ASSERT_TRUE(out.close());
    ReadOnlyFile in;
    ASSERT_TRUE(in.open(tmp.file("f")));
    EXPECT_EQ(in.size(), 100010);
    char buf[16] = {};
    EXPECT_EQ(in.readAt(5, buf, 5), 5);
    EXPECT_EQ(std::memcmp(buf, "56789", 5), 0);
    // The file ends at 10 + 100000 = 100010, so only 5 of the 16 bytes are left. readAt returns
    // that count, while readExact treats the same read as a failure.
    EXPECT_EQ(in.readAt(100005, buf, 16), 5);
    EXPECT_FALSE(in.readExact(100005, buf, 16));
    // Past the end is not an error: 0 means no bytes, and -1 is kept for failure.
    EXPECT_EQ(in.readAt(200000, buf, 16), 0);
    // 2^63 is one more than a signed 64-bit file offset can hold.
    EXPECT_EQ(in.readAt(uint64_t(1) << 63, buf, 16), -1);
    EXPECT_FALSE(in.open(tmp.path())) << "a folder is not an image";
    EXPECT_FALSE(in.open(tmp.file("missing")));
}

TEST(Files, OutputIsEmptiedAndGetsItsTimes) {
    test::TempFolder tmp;
    OutputFile out;
    ASSERT_TRUE(out.create(tmp.file("g")));
    ASSERT_TRUE(out.write("long contents", 13));
    out.close();
    // Creating the same name again must drop the 13 old bytes. Without that, the size below would
    // be 13 instead of 2.
    ASSERT_TRUE(out.create(tmp.file("g")));
    ASSERT_TRUE(out.write("ab", 2));
    // The access time comes first and the modification time second, as the two stat checks below
    // show.
    ASSERT_TRUE(out.setTimes(FileInstant{1000000000, 0}, FileInstant{1234567890, 500}));
    out.close();
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("g").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    // A missing time leaves the file's own.
    ASSERT_TRUE(out.create(tmp.file("h")));
    ASSERT_TRUE(out.setTimes(std::nullopt, FileInstant{86400, 0}));
    out.close();
    ASSERT_EQ(::stat(tmp.file("h").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 86400);
    // The file was made just now, so an access time left alone lies far beyond 86400, one day
    // after the epoch.
    EXPECT_GT(st.st_atim.tv_sec, 86400);
}

TEST(Files, LongZeroRunsBecomeHolesAndImpossibleOnesFail) {
    test::TempFolder tmp;
    OutputFile out;
    ASSERT_TRUE(out.create(tmp.file("sparse")));
    ASSERT_TRUE(out.write("ab", 2));
    ASSERT_TRUE(out.writeZeros(uint64_t(1) << 32));
    ASSERT_TRUE(out.write("cd", 2));
    ASSERT_TRUE(out.writeZeros(100));
    // The file ends in zeros with no data behind them, so the length has to come out right even if
    // this run is left as a hole.
    ASSERT_TRUE(out.writeZeros(uint64_t(1) << 20));
    EXPECT_EQ(out.written(), 2 + (uint64_t(1) << 32) + 2 + 100 + (uint64_t(1) << 20));
    ASSERT_TRUE(out.close());
    ReadOnlyFile in;
    ASSERT_TRUE(in.open(tmp.file("sparse")));
    EXPECT_EQ(uint64_t(in.size()), 2 + (uint64_t(1) << 32) + 2 + 100 + (uint64_t(1) << 20));
    char buf[6] = {};
    // "cd" starts at 2 + 2^32. Reading from 2^32 - 1 therefore gives three zeros, then c and d,
    // then the first of the trailing zeros.
    ASSERT_TRUE(in.readExact((uint64_t(1) << 32) - 1, buf, 6));
    EXPECT_EQ(std::memcmp(buf, "\0\0\0cd\0", 6), 0);
    ASSERT_TRUE(in.readExact(0, buf, 3));
    EXPECT_EQ(std::memcmp(buf, "ab\0", 3), 0);
    struct stat st {};
    ASSERT_EQ(::stat(tmp.file("sparse").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes actually allocated. The limit of 16 MiB is far below the
    // 4 GiB length, yet leaves room for zeros that are written as data.
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 24) << "the zeros were written out";
    // A size no file system holds fails at once instead of writing forever.
    ASSERT_TRUE(out.create(tmp.file("huge")));
    EXPECT_FALSE(out.writeZeros(uint64_t(1) << 63));
    EXPECT_NE(out.lastError(), 0);
}

TEST(Files, OutputRefusesASymbolicLinkAtTheLastComponent) {
    test::TempFolder tmp;
    ASSERT_EQ(::symlink("/etc/hostname", tmp.file("link").c_str()), 0);
    OutputFile out;
    EXPECT_FALSE(out.create(tmp.file("link")));
    EXPECT_FALSE(makeFolder(tmp.file("link")));
}

TEST(Clock, LocalAndUtcConversions) {
    // The rule is spelled out in POSIX form, five hours behind UTC with summer time from March to
    // November, so the result does not depend on the machine's own zone.
    test::pinTimeZone("EST5EDT,M3.2.0,M11.1.0");
    const auto utc = unixToUtc(1600000000);
    ASSERT_TRUE(utc);
    // 1600000000 is 2020-09-13 12:26:40 UTC, which is 08:26:40 in summer time at four hours
    // behind.
    EXPECT_EQ(utc->year, 2020);
    EXPECT_EQ(utc->hour, 12);
    const auto local = unixToLocal(1600000000);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->hour, 8);  // EDT
    EXPECT_EQ(localToUnix(*local), 1600000000);
    EXPECT_EQ(utcToUnix(*utc), 1600000000);
    // Impossible dates must be refused. A plain mktime would quietly turn 30 February 2021 into 2
    // March.
    EXPECT_FALSE(localToUnix(CivilTime{2021, 2, 30, 0, 0, 0}));
    EXPECT_FALSE(utcToUnix(CivilTime{2021, 13, 1, 0, 0, 0}));
    EXPECT_TRUE(isValidCivil(CivilTime{2024, 2, 29, 23, 59, 59}));
    EXPECT_FALSE(isValidCivil(CivilTime{2023, 2, 29, 0, 0, 0}));
}

// The second lock is created while the first is still held, and under the same name; both are
// needed for the conflict.
TEST(SingleInstance, SecondHolderSeesTheFirst) {
    test::TempFolder tmp;
    ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
    SingleInstanceLock first("Global\\{TEST.LOCK}");
    EXPECT_FALSE(first.alreadyRunning());
    {
        // flock locks belong to the open file description, so a second open
        // in this process conflicts just as another process would.
        SingleInstanceLock second("Global\\{TEST.LOCK}");
        EXPECT_TRUE(second.alreadyRunning());
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Folders, TempAndProgramFolders) {
    const std::string dir = makePrivateTempFolder("halvern-test-");
    ASSERT_FALSE(dir.empty());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: full access for the owner and
    // none for others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    removeTree(dir);
    EXPECT_FALSE(pathExists(dir));
    EXPECT_TRUE(isFolder(programFolder()));
}

// A stand-in xdg-open first on PATH for one test: it exits with `status`.
class FakeOpener {
public:
    // PATH may be unset, and building a std::string from a null pointer is undefined, so that case
    // becomes an empty string.
    explicit FakeOpener(int status) : m_oldPath(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const std::string script = m_folder.file("xdg-open");
        // The stream is a temporary that closes at the end of this statement. The script is thus
        // complete before it is run, and Linux refuses to execute a file still open for writing.
        std::ofstream(script) << "#!/bin/sh\nexit " << status << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        setenv("PATH", (m_folder.path() + ":" + m_oldPath).c_str(), 1);
    }
    // Runs before the members are destroyed, so PATH stops naming the folder before the folder
    // object goes.
    ~FakeOpener() { setenv("PATH", m_oldPath.c_str(), 1); }

private:
    test::TempFolder m_folder;
    std::string m_oldPath;
};

// Children of this process that have ended but were never waited for.
int zombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes, and processes that end during the walk, give no
        // line and are skipped.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the command may hold blanks and ")".
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        // For "42 (a) b) Z 17" the last ")" is the one before Z, so the state reads as Z and the
        // parent as 17.
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        zombies += ppid == self && state == "Z";
    }
    return zombies;
}

TEST(Process, AddressHandlerIsReapedAndItsAnswerReported) {
    for (const auto& [status, opened] : {std::pair{0, true}, std::pair{3, false}}) {
        SCOPED_TRACE(status);
        FakeOpener fake(status);
        std::promise<bool> answer;
        auto result = answer.get_future();
        // The return value says only that the handler was started; its exit status arrives through
        // the callback, as true for 0 and false for 3.
        ASSERT_TRUE(openAddress("https://example.invalid/guide", [&](bool ok) { answer.set_value(ok); }));
        ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(result.get(), opened);
        // Counted as soon as the answer is in, so the child must have been waited for before the
        // callback runs.
        EXPECT_EQ(zombieChildren(), 0);
    }
    // Never an option for the handler.
    EXPECT_FALSE(openAddress("-x"));
    EXPECT_FALSE(openAddress(""));
}

}  // namespace
}  // namespace halvern::platform
