#pragma once
// The program's Qt set-up: the application object, the interface thread's
// dispatcher, the message-box sink and the choosers. The program's main
// makes one of these first and keeps it for the program's life.
#include <QApplication>

#include <memory>

namespace halvern::platform {

class QtMessageSink;
class QtChoosers;

class Application {
public:
    Application(int& argc, char** argv);
    ~Application();
    QApplication& qt() { return m_app; }

private:
    QApplication m_app;
    std::unique_ptr<QtMessageSink> m_boxes;
    std::unique_ptr<QtChoosers> m_choosers;
};

}  // namespace halvern::platform
