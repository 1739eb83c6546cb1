/*
 * Sets up the Qt services for the program's life and takes them down in reverse order.
 */
#include "platform/qt/application.h"

#include "common/message_box.h"
#include "platform/qt/message_sink_qt.h"
#include "platform/qt/ui_dispatch.h"

namespace halvern::platform {

Application::Application(int& argc, char** argv)
    : m_app(argc, argv), m_boxes(std::make_unique<QtMessageSink>()), m_choosers(std::make_unique<QtChoosers>()) {
    initUiDispatcher();
    setMessageSink(m_boxes.get());
    setChooserSink(m_choosers.get());
}

Application::~Application() {
    // The sinks are unregistered before the members that own them are destroyed.
    setChooserSink(nullptr);
    setMessageSink(nullptr);
    shutdownUiDispatcher();
}

}  // namespace halvern::platform
