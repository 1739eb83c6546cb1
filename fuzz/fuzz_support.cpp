/*
 * Backs the fuzz targets with files on disk and checks that abort on a broken rule. One temporary
 * folder per process holds both the input file, overwritten by each writeInput, and the "out"
 * folder for saves. A target saves into "out", tests reported paths with holds(), then calls
 * check() before clear(), since clearing removes what check() measures. Every failed check ends in
 * fail(), whose abort the fuzzer sees as a crash.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/message_box.h"
#include "image/reader_access.h"
#include "platform/folders.h"

namespace halvern::fuzz {
namespace {

const std::string& processFolder() {
    static const std::string folder = [] {
        std::string f = platform::makePrivateTempFolder("halvern-fuzz-");
        if (f.empty()) fail("cannot make a temporary folder");
        return f;
    }();
    return folder;
}

class QuietSink : public MessageSink {
public:
    // Answers at once, so no run waits for a user; a yes/no question gets No.
    MessageAnswer show(const MessageRequest& request) override {
        return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
};

struct Usage {
    uint64_t apparent = 0;
    uint64_t allocated = 0;
};

// Adds to `usage` without resetting it. Direct children have depth 0, so entries down to depth 64
// pass.
void walk(const std::string& folder, Usage& usage) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    if (ec) fail("scratch folder cannot be listed");
    for (; it != end; it.increment(ec)) {
        if (ec) fail("scratch folder cannot be listed");
        if (it.depth() > 64) fail("scratch folder nested too deep");
        struct stat st {};
        // lstat does not follow links, so a symbolic link is seen as itself and fails the regular
        // file test below.
        if (::lstat(it->path().c_str(), &st) != 0) fail("scratch entry vanished");
        if (S_ISDIR(st.st_mode)) continue;
        if (!S_ISREG(st.st_mode)) fail("scratch folder holds something other than files and folders");
        usage.apparent += uint64_t(st.st_size);
        // st_blocks counts 512-byte units. A sparse file has a large apparent size but few blocks,
        // so both sums are kept.
        usage.allocated += uint64_t(st.st_blocks) * 512;
    }
}

}  // namespace

void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

std::string writeInput(const uint8_t* data, size_t size, const char* suffix) {
    const std::string path = processFolder() + "/input" + suffix;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot write the input file");
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes at `done`; empty input leaves an
    // empty file.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) fail("cannot write the input file");
        done += size_t(n);
    }
    ::close(fd);
    return path;
}

ScratchFolder::ScratchFolder() : m_path(processFolder() + "/out") {
    if (!platform::makeFolder(m_path) && !platform::isFolder(m_path)) fail("cannot make the scratch folder");
}

bool ScratchFolder::holds(const std::string& written) const {
    // Comparing the slash too rejects a sibling such as "/t/outer/a" for "/t/out".
    if (written.compare(0, m_path.size() + 1, m_path + "/") != 0) return false;
    // No component of the rest may climb out.
    std::string rest = written.substr(m_path.size() + 1);
    size_t start = 0;
    // `<=` lets an empty last part be seen, so "a/" and the bare folder path are refused.
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        const std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

void ScratchFolder::check(uint64_t maxBytes) const {
    Usage usage;
    walk(m_path, usage);
    if (usage.apparent > maxBytes || usage.allocated > maxBytes) fail("saves wrote more than the volume holds");
}

void ScratchFolder::clear() const {
    platform::removeTree(m_path);
    if (!platform::makeFolder(m_path)) fail("cannot remake the scratch folder");
}

void compareReads(readWriteInterface& reader, uint64_t limit) {
    constexpr uint64_t kPiece = 64 * 1024;
    std::vector<uint8_t> big(kPiece), small(kPiece);
    for (uint64_t at = 0; at < limit; at += kPiece) {
        const uint64_t n = std::min(kPiece, limit - at);
        // Different fills make a byte that neither read stores show up as a mismatch.
        std::memset(big.data(), 0xA5, n);
        std::memset(small.data(), 0x5A, n);
        readBytes(reader, int64_t(at), big.data(), size_t(n));
        // With a limit of 70000 the second piece has 4464 bytes: eight sectors of 512, then a read
        // of 368.
        for (uint64_t s = 0; s < n; s += kSectorSize)
            readBytes(reader, int64_t(at + s), small.data() + s, size_t(std::min<uint64_t>(kSectorSize, n - s)));
        if (std::memcmp(big.data(), small.data(), size_t(n)) != 0) fail("a large read and sector reads differ");
    }
}

void quietMessages() {
    // Static, because the sink is handed over by pointer and must outlive this call.
    static QuietSink sink;
    setMessageSink(&sink);
}

}  // namespace halvern::fuzz
