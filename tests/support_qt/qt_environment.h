#pragma once
// One QApplication for a whole Qt test program, with the interface thread's
// dispatcher and a private HOME and runtime folder (Qt's settings and the
// single-instance lock land there). Boxes and choosers stay unset, so a test
// that meets one it did not script sees it answered No / cancelled and
// reported.
#include <gtest/gtest.h>

#include <string>

class QApplication;

namespace halvern::test {

class QtTestEnvironment : public testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

protected:
    // Runs once the application and the dispatcher exist.
    virtual void started() {}

private:
    QApplication* m_app = nullptr;
    std::string m_home;
};

}  // namespace halvern::test
