/*
 * Routes message boxes through one process-wide sink pointer, with standard error as the fallback;
 * the box helpers only fill in a request for showMessage.
 */
#include "common/message_box.h"

#include <atomic>
#include <cstdio>

#include "common/messages.h"
#include "common/text.h"

namespace halvern {
namespace {
// Whoever replaces a sink must keep the old one alive until calls already running in it have
// returned.
std::atomic<MessageSink*> g_sink{nullptr};
}

MessageSink* setMessageSink(MessageSink* sink) { return g_sink.exchange(sink); }
MessageSink* messageSink() { return g_sink.load(); }

MessageAnswer showMessage(const MessageRequest& request) {
    // Loaded once, so a concurrent change to null cannot fall between the test and the call.
    if (MessageSink* sink = g_sink.load()) return sink->show(request);
    std::fprintf(stderr, "%s: %s\n", toUtf8(request.title).c_str(), toUtf8(request.text).c_str());
    // Without a sink askYesNo therefore returns false.
    return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

void appMessageBox(std::u16string_view text) {
    showMessage({std::u16string(text), std::u16string(kApplicationName), MessageIcon::Information,
                 MessageButtons::Ok, nullptr});
}

void infoBox(void* owner, std::u16string_view text) {
    showMessage({std::u16string(text), std::u16string(kProductTitle), MessageIcon::Information, MessageButtons::Ok,
                 owner});
}

bool askYesNo(void* owner, std::u16string_view text) {
    return showMessage({std::u16string(text), std::u16string(kProductTitle), MessageIcon::Question,
                        MessageButtons::YesNo, owner}) == MessageAnswer::Yes;
}

}  // namespace halvern
