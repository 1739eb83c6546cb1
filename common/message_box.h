#pragma once
// Message boxes as the core sees them. The window layer installs a sink that
// shows real boxes on the interface thread; tests install one that records
// and answers. Without a sink, messages go to standard error and questions
// answer No.
#include <string>
#include <string_view>

namespace halvern {

enum class MessageIcon { Information, Question, Warning, Error };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

struct MessageRequest {
    std::u16string text;
    std::u16string title;
    MessageIcon icon = MessageIcon::Information;
    MessageButtons buttons = MessageButtons::Ok;
    // Opaque owner window of the layer's own (a page), or null for the
    // application's own boxes.
    void* owner = nullptr;
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // May be called from any thread; the sink marshals to the interface thread.
    virtual MessageAnswer show(const MessageRequest& request) = 0;
};

// Installs the sink used from now on; returns the previous one. Not owned.
MessageSink* setMessageSink(MessageSink* sink);
MessageSink* messageSink();

MessageAnswer showMessage(const MessageRequest& request);

// The application's own box: the application's name as title, an OK button,
// no owner. The image readers and the carver report through it.
void appMessageBox(std::u16string_view text);

// A page's information box: the product title, the information icon, OK.
void infoBox(void* owner, std::u16string_view text);

// A page's question: the product title, the question icon, Yes and No.
bool askYesNo(void* owner, std::u16string_view text);

}  // namespace halvern
