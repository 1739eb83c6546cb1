/*
 * Gives tests their input files, scratch folders, shell helpers, SHA-256 digests and a message
 * sink that answers boxes from a queue. Folder locations come from environment variables with a
 * fallback, and both the unpack cache and the temporary folders are created below the same
 * temporary root. Unpacking goes through one process-wide cache behind a mutex, which maps a
 * fixture name to its unpacked copy. Both hash functions feed one incremental hasher, which takes
 * its input in pieces and is finished once. The message sink installs itself when built and puts
 * the previous one back when destroyed.
 */
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "platform/folders.h"

namespace halvern::test {
namespace {

std::string fixtureRoot() {
    const char* env = std::getenv("HALVERN_FIXTURES");
    // A variable that is set but empty counts as unset, so the built-in default applies.
    return env != nullptr && *env != '\0' ? env : HALVERN_FIXTURES_DEFAULT;
}

}  // namespace

std::string screenshotFolder() {
    const char* env = std::getenv("HALVERN_SCREENSHOTS");
    return env != nullptr && *env != '\0' ? env : HALVERN_SCREENSHOTS_DEFAULT;
}

namespace {

std::string testTmpRoot() {
    const char* env = std::getenv("HALVERN_TEST_TMP");
    std::string root = env != nullptr && *env != '\0' ? env : platform::tempFolder();
    // An existing folder is left as it is; one that cannot be created throws.
    std::filesystem::create_directories(root);
    return root;
}

// The mutex guards both the folder and the map. The folder name stays empty until the first
// unpack, so a program that unpacks nothing has nothing to remove at exit.
struct UnpackCache {
    std::mutex lock;
    std::string folder;
    std::map<std::string, std::string> done;
    ~UnpackCache() {
        if (!folder.empty()) platform::removeTree(folder);
    }
};

UnpackCache& cache() {
    static UnpackCache c;
    return c;
}

// Wraps the text in single quotes, where the shell expands nothing. A quote inside closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

std::string fixturePath(const std::string& relative) { return fixtureRoot() + "/" + relative; }

std::string unpackFixture(const std::string& relative) {
    const std::string source = fixturePath(relative);
    if (!platform::pathExists(source)) {
        ADD_FAILURE() << "missing fixture " << source;
        return {};
    }
    std::string tool;
    std::string stem = relative;
    // The size test keeps a name that is nothing but the suffix from leaving an empty stem.
    if (relative.size() > 3 && relative.ends_with(".xz")) {
        tool = "xz -dc";
        stem.resize(stem.size() - 3);
    } else if (relative.size() > 4 && relative.ends_with(".zst")) {
        tool = "zstd -dc";
        stem.resize(stem.size() - 4);
    } else {
        return source;
    }
    auto& c = cache();
    // Held during the decompression too, so a second thread asking for the same fixture waits and
    // then finds the finished copy instead of writing to the same target.
    std::lock_guard guard(c.lock);
    if (auto it = c.done.find(relative); it != c.done.end()) return it->second;
    if (c.folder.empty()) {
        const std::string root = testTmpRoot();
        std::string pattern = root + "/fixtures-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable,
        // null-terminated buffer.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a folder below " << root;
            return {};
        }
        c.folder = buf.data();
    }
    // Slashes become underscores so that no subfolders are needed: disks/a.img.xz unpacks to
    // disks_a.img.
    std::string flat = stem;
    for (auto& ch : flat) {
        if (ch == '/') ch = '_';
    }
    const std::string target = c.folder + "/" + flat;
    const std::string cmd = tool + " " + shellQuote(source) + " > " + shellQuote(target);
    if (std::system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "cannot unpack " << source;
        return {};
    }
    // Entered only after the tool succeeded, so a failed unpack is tried again on the next call.
    c.done.emplace(relative, target);
    return target;
}

int runCommand(const std::string& command) {
    const int rc = std::system(command.c_str());
    if (rc == -1) return -1;
    // A process ended by a signal answers 128 plus its number, the shell's convention: signal 9
    // gives 137.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128 + WTERMSIG(rc);
}

std::optional<std::string> commandOutput(const std::string& command) {
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    // Output already read is dropped when the command fails, so partial output never looks like a
    // result.
    if (rc != 0) return std::nullopt;
    return out;
}

bool haveTool(const std::string& name) {
    return runCommand("command -v " + shellQuote(name) + " >/dev/null 2>&1") == 0;
}

TempFolder::TempFolder() {
    // Shared by all instances and atomic, so folders made on several threads get different
    // numbers; the mkdtemp suffix separates concurrent processes.
    static std::atomic<int> counter{0};
    const std::string root = testTmpRoot();
    std::string pattern = root + "/t" + std::to_string(counter++) + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // On failure the path stays empty, which the destructor takes as nothing to remove.
    if (::mkdtemp(buf.data()) != nullptr) m_path = buf.data();
}

TempFolder::~TempFolder() {
    if (!m_path.empty()) platform::removeTree(m_path);
}

std::vector<ManifestEntry> readManifest(const std::string& path) {
    std::vector<ManifestEntry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        ManifestEntry e;
        std::string type, size, mtime;
        std::getline(fields, type, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, e.sha256, '\t');
        std::getline(fields, mtime, '\t');
        // Read up to the end of the line, not to a tab, so a path may itself contain tabs.
        std::getline(fields, e.path);
        e.type = type.empty() ? 'f' : type[0];
        // An empty or non-numeric field becomes 0.
        e.size = std::strtoull(size.c_str(), nullptr, 10);
        e.mtime = std::strtoll(mtime.c_str(), nullptr, 10);
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

constexpr std::array<uint32_t, 64> kK = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

struct Sha256 {
    std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block{};
    size_t fill = 0;
    uint64_t total = 0;

    void compress() {
        std::array<uint32_t, 64> w{};
        for (int i = 0; i < 16; ++i)
            w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16) |
                   (uint32_t(block[4 * i + 2]) << 8) | block[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The bindings name a copy, so h keeps the old state until the rounds' result is added to
        // it below.
        auto [a, b, c, d, e, f, g, hh] = h;
        for (int i = 0; i < 64; ++i) {
            const uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
            const uint32_t ch = (e & f) ^ (~e & g);
            const uint32_t t1 = hh + s1 + ch + kK[i] + w[i];
            const uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
            const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
            const uint32_t t2 = s0 + maj;
            // Runs from the last variable to the first, so each value is moved on before it is
            // overwritten.
            hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }

    void update(const uint8_t* p, size_t n) {
        total += n;
        while (n > 0) {
            // Takes only what the block still has room for. With fill at 60 and 10 bytes to add, 4
            // complete the block, it is compressed, and the other 6 start the next one.
            const size_t take = std::min(n, 64 - fill);
            std::memcpy(block.data() + fill, p, take);
            fill += take; p += take; n -= take;
            if (fill == 64) { compress(); fill = 0; }
        }
    }

    std::string finish() {
        // Taken before the padding, because update counts padding bytes into total as well.
        const uint64_t bits = total * 8;
        const uint8_t one = 0x80;
        // A 3-byte message gets 0x80, then 52 zeros up to position 56, and the 8 length bytes fill
        // the block and trigger the last compress. When fewer than 9 bytes are free, the zeros run
        // on into another block.
        update(&one, 1);
        const uint8_t zero = 0;
        while (fill != 56) update(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
        update(len, 8);
        static const char* hex = "0123456789abcdef";
        std::string out;
        for (uint32_t v : h)
            for (int s = 28; s >= 0; s -= 4) out += hex[(v >> s) & 0xF];
        return out;
    }
};

}  // namespace

std::string sha256Hex(const void* data, size_t size) {
    Sha256 s;
    s.update(static_cast<const uint8_t*>(data), size);
    return s.finish();
}

std::string sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file gives an empty string, while an empty file gives the 64-digit digest of
    // no data.
    if (!in) return {};
    Sha256 s;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), std::streamsize(buf.size()));
        // The last read usually comes up short and ends the loop, but gcount still tells how many
        // bytes arrived, so the tail is hashed too.
        s.update(reinterpret_cast<const uint8_t*>(buf.data()), size_t(in.gcount()));
    }
    return s.finish();
}

std::vector<uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // One read of the known size (fixtures are up to a hundred MB).
    std::vector<uint8_t> bytes(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Trims the buffer to what was really read, should the file have become shorter since its size
    // was taken.
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

void pinTimeZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

// Nested sinks must be destroyed in reverse order of creation, since each one restores the sink it
// found.
RecordingMessageSink::RecordingMessageSink() { m_previous = setMessageSink(this); }
RecordingMessageSink::~RecordingMessageSink() { setMessageSink(m_previous); }

MessageAnswer RecordingMessageSink::show(const MessageRequest& request) {
    // Called before the lock is taken, so the callback may use script() or messages() on this
    // sink; the mutex is not recursive.
    if (whileShown) whileShown(request);
    std::lock_guard guard(m_lock);
    m_messages.push_back(request);
    // A box with only an Ok button is recorded but uses up no scripted answer.
    if (request.buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    // A question without a scripted answer fails the test and is answered No, so the code under
    // test can go on.
    if (m_script.empty()) {
        ADD_FAILURE() << "unexpected question: " << toUtf8(request.text);
        return MessageAnswer::No;
    }
    const MessageAnswer a = m_script.front();
    m_script.pop_front();
    return a;
}

void RecordingMessageSink::script(MessageAnswer answer) {
    std::lock_guard guard(m_lock);
    m_script.push_back(answer);
}

std::vector<MessageRequest> RecordingMessageSink::messages() const {
    std::lock_guard guard(m_lock);
    return m_messages;
}

std::vector<std::string> RecordingMessageSink::texts() const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> out;
    for (const auto& m : m_messages) out.push_back(toUtf8(m.text));
    return out;
}

// Forgets the recorded boxes only; scripted answers not yet used stay queued.
void RecordingMessageSink::clear() {
    std::lock_guard guard(m_lock);
    m_messages.clear();
}

}  // namespace halvern::test
