#pragma once
// Test support: fixture files, temporary folders, the ground-truth manifest,
// a recording message sink and file hashes.
#include <cstdint>
#include <deque>
#include <map>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/message_box.h"

namespace halvern::test {

// Path of a file below tests/fixtures.
std::string fixturePath(const std::string& relative);
// A fixture ready to read: a ".xz" or ".zst" file is unpacked once per test
// program into a private folder (removed at exit) and that copy's path is
// returned; any other file is returned as it stands. Fails the test (and
// returns "") when the fixture is missing.
std::string unpackFixture(const std::string& relative);
// Runs a command through /bin/sh; answers its exit status. For fixture
// tools and oracles only.
int runCommand(const std::string& command);
// Runs a command and answers its standard output; nullopt when it fails.
std::optional<std::string> commandOutput(const std::string& command);
// True when a program is on PATH.
bool haveTool(const std::string& name);

// A fresh folder removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// One line of a kit manifest: what the source tree held.
struct ManifestEntry {
    std::string path;  // relative, "/"-separated
    char type = 'f';   // 'f' file, 'd' folder
    uint64_t size = 0;
    std::string sha256;
    int64_t mtime = 0;  // seconds since 1970 UTC
};
// Reads a manifest written by tests/kit (tab-separated: type, size, sha256,
// mtime, path).
std::vector<ManifestEntry> readManifest(const std::string& path);

// Where tests put their pictures: $HALVERN_SCREENSHOTS, or else the build
// folder's screenshots/ (never the folder a test was started from).
std::string screenshotFolder();

std::string sha256Hex(const void* data, size_t size);
std::string sha256File(const std::string& path);
std::vector<uint8_t> readWholeFile(const std::string& path);

// Pins the time zone for the rest of the test program.
void pinTimeZone(const char* tz);

// Records every box; answers questions from a script (Yes by default when the
// script is empty and `failOnUnexpected` is false).
class RecordingMessageSink : public MessageSink {
public:
    RecordingMessageSink();
    ~RecordingMessageSink() override;
    MessageAnswer show(const MessageRequest& request) override;
    void script(MessageAnswer answer);
    std::vector<MessageRequest> messages() const;
    std::vector<std::string> texts() const;  // UTF-8
    void clear();
    // Runs on the showing thread for every box before it is answered, as
    // the time a real box stays open (may spin the event loop).
    std::function<void(const MessageRequest&)> whileShown;

private:
    mutable std::mutex m_lock;
    std::vector<MessageRequest> m_messages;
    std::deque<MessageAnswer> m_script;
    MessageSink* m_previous = nullptr;
};

}  // namespace halvern::test
