/*
 * Shows Qt message boxes and choosers on the interface thread for callers on any thread. A chooser
 * call is packed into a ChooserRequest and handed to the one installed sink, or answered as
 * cancelled when there is none. Each dialog writes its answer into a local captured by reference,
 * so the code relies on runOnUi returning only after its lambda has finished. The scripted sink
 * shows nothing and answers from a queue guarded by a mutex.
 */
#include "platform/qt/message_sink_qt.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <cstdio>

#include "common/text.h"
#include "platform/qt/controls.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern::platform {
namespace {

// Borrowed, not owned. The atomic protects the pointer alone, so a sink must stay alive until the
// chooser calls already running in it have returned.
std::atomic<ChooserSink*> g_choosers{nullptr};

QMessageBox::Icon iconOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Question: return QMessageBox::Question;
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

std::optional<std::u16string> runChooser(ChooserRequest request) {
    ChooserSink* sink = g_choosers.load();
    if (sink == nullptr) return std::nullopt;
    return sink->choose(request);
}

}  // namespace

MessageAnswer QtMessageSink::show(const MessageRequest& request) {
    // The owner is a page (a QWidget) or null; it lives while its workers run.
    QPointer<QWidget> owner(static_cast<QWidget*>(request.owner));
    // The lambda below changes this only for a Yes/No box. An Ok box therefore answers Ok however
    // it is dismissed, and in a Yes/No box anything but Yes counts as No.
    MessageAnswer answer = request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    runOnUi([&] {
        QMessageBox box(iconOf(request.icon), toQString(request.title), toQString(request.text),
                        request.buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                                                 : QMessageBox::Ok,
                        owner.data());
        // With its automatic detection Qt would render a text that looks like HTML instead of
        // showing its characters as they are.
        box.setTextFormat(Qt::PlainText);
        const int result = box.exec();
        if (request.buttons == MessageButtons::YesNo)
            answer = result == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    });
    return answer;
}

ChooserSink* setChooserSink(ChooserSink* sink) { return g_choosers.exchange(sink); }

std::optional<std::u16string> chooseOpenFile(QWidget* owner, std::u16string_view filter) {
    return runChooser({ChooserKind::OpenFile, std::u16string(filter), false, owner});
}

std::optional<std::u16string> chooseSaveFile(QWidget* owner, std::u16string_view filter, bool promptReplace) {
    return runChooser({ChooserKind::SaveFile, std::u16string(filter), promptReplace, owner});
}

std::optional<std::u16string> chooseFolder(QWidget* owner, std::u16string_view title) {
    return runChooser({ChooserKind::Folder, std::u16string(title), false, owner});
}

// Cuts the filter at each bar, then joins the parts two by two. ".Text Files (*.txt)|*txt||" gives
// ".Text Files (*.txt)", "*txt" and two empty parts; the first pair becomes ".Text Files (*txt)"
// and the empty pair ends the loop. A last part without a partner is dropped.
std::vector<std::u16string> nameFiltersOf(std::u16string_view filter) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start <= filter.size()) {
        const size_t bar = filter.find(u'|', start);
        const size_t end = bar == std::u16string_view::npos ? filter.size() : bar;
        parts.emplace_back(filter.substr(start, end - start));
        if (bar == std::u16string_view::npos) break;
        start = bar + 1;
    }
    std::vector<std::u16string> out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::u16string description = parts[i];
        const std::u16string& pattern = parts[i + 1];
        if (description.empty() && pattern.empty()) break;
        const size_t open = description.rfind(u'(');
        // Only the last parenthesised piece goes, and only when it ends the description: "Logs
        // (old) (*.log)" keeps "Logs (old)".
        if (open != std::u16string::npos && description.back() == u')') description.erase(open);
        while (!description.empty() && description.back() == u' ') description.pop_back();
        std::u16string patterns = pattern;
        // Qt separates the patterns of one entry by spaces, so "*.jpg;*.png" becomes "*.jpg
        // *.png".
        for (char16_t& c : patterns) {
            if (c == u';') c = u' ';
        }
        out.push_back(description + u" (" + patterns + u")");
    }
    return out;
}

std::optional<std::u16string> QtChoosers::choose(const ChooserRequest& request) {
    QPointer<QWidget> owner(request.owner);
    std::optional<std::u16string> answer;
    runOnUi([&] {
        QString path;
        if (request.kind == ChooserKind::Folder) {
            path = QFileDialog::getExistingDirectory(owner.data(), toQString(request.filterOrTitle), QString(),
                                                     QFileDialog::ShowDirsOnly);
        } else {
            QStringList filters;
            for (const auto& f : nameFiltersOf(request.filterOrTitle)) filters << toQString(f);
            QFileDialog dialog(owner.data());
            dialog.setNameFilters(filters);
            dialog.setAcceptMode(request.kind == ChooserKind::OpenFile ? QFileDialog::AcceptOpen
                                                                       : QFileDialog::AcceptSave);
            dialog.setFileMode(request.kind == ChooserKind::OpenFile ? QFileDialog::ExistingFile
                                                                     : QFileDialog::AnyFile);
            if (!request.promptReplace) dialog.setOption(QFileDialog::DontConfirmOverwrite);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                path = dialog.selectedFiles().front();
        }
        if (!path.isEmpty()) answer = fromQString(path);
    });
    return answer;
}

ScriptedChoosers::ScriptedChoosers() {
    // Each instance remembers the sink it displaced, so nested instances must be destroyed in
    // reverse order of creation; otherwise a destructor could put back a sink that is already
    // gone.
    m_previous = setChooserSink(this);
    onUnexpected = [](const std::string& what) { std::fprintf(stderr, "unexpected chooser: %s\n", what.c_str()); };
}

ScriptedChoosers::~ScriptedChoosers() { setChooserSink(m_previous); }

void ScriptedChoosers::script(ChooserKind kind, std::optional<std::u16string> answer) {
    std::lock_guard guard(m_lock);
    m_script.emplace_back(kind, std::move(answer));
}

std::optional<std::u16string> ScriptedChoosers::choose(const ChooserRequest& request) {
    std::optional<std::u16string> answer;
    std::string unexpected;
    bool expected = false;
    {
        std::lock_guard guard(m_lock);
        m_requests.push_back(request);
        // A request of the wrong kind leaves the front entry in place, so it still counts in
        // pending() and can answer a later request of its own kind.
        if (m_script.empty() || m_script.front().first != request.kind) {
            unexpected = toUtf8(request.filterOrTitle);
        } else {
            expected = true;
            answer = m_script.front().second;
            m_script.pop_front();
        }
    }
    // Called with the lock released, because the mutex is not recursive and a handler that asks
    // for requests() or pending() would otherwise deadlock. The separate flag is needed because a
    // scripted nullopt is an expected cancel.
    if (!expected && onUnexpected) onUnexpected(unexpected.empty() ? std::string("(no text)") : unexpected);
    return answer;
}

std::vector<ChooserRequest> ScriptedChoosers::requests() const {
    std::lock_guard guard(m_lock);
    return m_requests;
}

size_t ScriptedChoosers::pending() const {
    std::lock_guard guard(m_lock);
    return m_script.size();
}

}  // namespace halvern::platform
