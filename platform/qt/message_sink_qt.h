#pragma once
// Message boxes and choosers shown with Qt.
//
// QtMessageSink is the MessageSink (common/message_box.h) of the program:
// each box runs on the interface thread (a worker's box waits there for the
// answer), owned by the request's owner window, with the request's title,
// icon and buttons.
//
// Choosers go through a ChooserSink in the same way: the program installs
// QtChoosers; tests install ScriptedChoosers, which answers from a script and
// reports any chooser it was not told to expect.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/message_box.h"

class QWidget;

namespace halvern::platform {

class QtMessageSink : public MessageSink {
public:
    MessageAnswer show(const MessageRequest& request) override;
};

enum class ChooserKind { OpenFile, SaveFile, Folder };

struct ChooserRequest {
    ChooserKind kind = ChooserKind::OpenFile;
    // Open and save: the filter in the original's form, pairs of description
    // and pattern separated by '|' and ended by "||", e.g.
    // ".Text Files (*.txt)|*txt||". Folder: the chooser's title.
    std::u16string filterOrTitle;
    // Save: ask before replacing an existing file.
    bool promptReplace = false;
    QWidget* owner = nullptr;
};

class ChooserSink {
public:
    virtual ~ChooserSink() = default;
    // The chosen path, or nullopt when the user cancelled.
    virtual std::optional<std::u16string> choose(const ChooserRequest& request) = 0;
};

// Installs the sink; answers the previous one. Not owned. Without a sink
// every chooser answers "cancelled".
ChooserSink* setChooserSink(ChooserSink* sink);

// Any thread; the chooser runs on the interface thread.
std::optional<std::u16string> chooseOpenFile(QWidget* owner, std::u16string_view filter);
std::optional<std::u16string> chooseSaveFile(QWidget* owner, std::u16string_view filter, bool promptReplace);
std::optional<std::u16string> chooseFolder(QWidget* owner, std::u16string_view title);

// The original filter turned into Qt's name filters: "desc|pattern|...||"
// becomes one "desc (pattern)" entry per pair (a description's own
// parenthesised patterns are replaced by the pattern that applies).
std::vector<std::u16string> nameFiltersOf(std::u16string_view filter);

class QtChoosers : public ChooserSink {
public:
    std::optional<std::u16string> choose(const ChooserRequest& request) override;
};

// Answers choosers from a script, in order. A chooser of another kind than
// the next scripted one, or one beyond the script, is unexpected: it is
// reported to `onUnexpected` (tests make that a failure) and cancelled.
class ScriptedChoosers : public ChooserSink {
public:
    ScriptedChoosers();
    ~ScriptedChoosers() override;  // reinstalls the previous sink
    void script(ChooserKind kind, std::optional<std::u16string> answer);
    std::optional<std::u16string> choose(const ChooserRequest& request) override;
    std::vector<ChooserRequest> requests() const;
    size_t pending() const;
    std::function<void(const std::string&)> onUnexpected;

private:
    mutable std::mutex m_lock;
    std::deque<std::pair<ChooserKind, std::optional<std::u16string>>> m_script;
    std::vector<ChooserRequest> m_requests;
    ChooserSink* m_previous = nullptr;
};

}  // namespace halvern::platform
