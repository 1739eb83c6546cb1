// The launcher: which program OK starts for each "prog.inf", and that a real
// start happens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>

#include <chrono>
#include <optional>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "launcher/prog_inf.h"
#include "launcher/quillane_dlg.h"
#include "platform/folders.h"
#include "tests/support/fixtures.h"

namespace {

// QApplication keeps references to argc and argv, so both are static like the instance itself. The
// first call builds it and later calls return the same one, so each test that makes a widget calls
// this first.
QApplication& app() {
    static int argc = 1;
    static char name[] = "launcher_tests";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

// Binary mode and the string's own length keep line ends and zero bytes exactly as given; the
// prog.inf cases rely on both.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct LaunchRecord {
    std::vector<std::string> started;
    int result = -1;
};

// Writes `progInf` (unless null) into a fresh folder, clicks the 32-bit button
// when asked, presses OK (or Cancel) and records what was started.
LaunchRecord pressOk(const std::string& folder, const char* progInf, bool choose32, bool cancel = false) {
    app();
    if (progInf != nullptr) writeFile(folder + "/prog.inf", progInf);
    LaunchRecord run;
    // The callback takes the place of a real start and notes the path. It answers false, and the
    // tests below still expect Accepted after OK.
    CQuillaneDlg dlg(folder, [&](const std::string& path) {
        run.started.push_back(path);
        return false;
    });
    if (choose32) dlg.radio32()->click();
    (cancel ? dlg.cancelButton() : dlg.okButton())->click();
    run.result = dlg.result();
    return run;
}

TEST(Launcher, OpensWithSixtyFourBitChosenAndKeepsExactlyOneChecked) {
    app();
    CQuillaneDlg dlg("/nonexistent");
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Quillane"));
    EXPECT_TRUE(dlg.radio64()->isChecked());
    EXPECT_FALSE(dlg.radio32()->isChecked());
    dlg.radio32()->click();
    EXPECT_TRUE(dlg.radio32()->isChecked());
    EXPECT_FALSE(dlg.radio64()->isChecked());
    dlg.radio32()->click();  // clicking the checked one keeps it checked
    EXPECT_TRUE(dlg.radio32()->isChecked());
    EXPECT_FALSE(dlg.radio64()->isChecked());
    dlg.radio64()->click();
    EXPECT_TRUE(dlg.radio64()->isChecked());
    EXPECT_FALSE(dlg.radio32()->isChecked());
}

TEST(Launcher, StartsWhatProgInfNamesForTheChosenButton) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // A std::string can hold a zero byte, and nullopt keeps a missing file apart from an empty
        // one.
        std::optional<std::string> progInf;  // none: no file
        bool choose32;
        // {} expects no start at all, while {""} expects one start, of the folder path plus "/".
        std::vector<std::string> expected;  // relative to the folder, "" = the folder itself
    };
    // The s suffix keeps the bytes after \0; a plain literal would end there and the zero-byte
    // cases would lose what they test.
    const std::vector<Case> cases = {
        {"64-bit by default", "bin32/app*bin64/app", false, {"bin64/app"}},
        {"32-bit when chosen", "bin32/app*bin64/app", true, {"bin32/app"}},
        {"line end kept in the 64-bit path", "bin32/app*bin64/app\r\n", false, {"bin64/app\r\n"}},
        {"only the first star splits", "a*b*c", false, {"b*c"}},
        {"star first: empty 32-bit path", "*bin64/app", true, {""}},
        {"a zero byte ends the text", "bin32/app*bin64/app\0junk"s, false, {"bin64/app"}},
        {"no star starts nothing", "bin32/app bin64/app", false, {}},
        {"no star after a zero byte", "bin32/app\0*bin64/app"s, false, {}},
        {"empty file", "", false, {}},
        {"no prog.inf", std::nullopt, false, {}},
        {"absolute path is appended", "*/usr/bin/true", false, {"/usr/bin/true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        halvern::test::TempFolder folder;
        // Written here and not by pressOk, whose const char* parameter would cut the text at the
        // zero byte.
        if (c.progInf) writeFile(folder.file("prog.inf"), *c.progInf);
        const LaunchRecord run = pressOk(folder.path(), nullptr, c.choose32);
        std::vector<std::string> expected;
        // The join is plain text: "/usr/bin/true" in folder /tmp/x is expected as
        // /tmp/x//usr/bin/true, not as the absolute path.
        for (const auto& e : c.expected) expected.push_back(folder.path() + "/" + e);
        EXPECT_EQ(run.started, expected);
        EXPECT_EQ(run.result, QDialog::Accepted);
    }
}

TEST(Launcher, EightBitNamesBecomeTheirCharacters) {
    // Byte 0xE9 becomes the one character U+00E9, which toFileSystemPath writes as the two UTF-8
    // bytes C3 A9.
    const auto paths = quillane::parseProgInf("\xe9t\xe9*b");
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->path32, std::u16string(u"\u00e9t\u00e9"));
    EXPECT_EQ(quillane::toFileSystemPath(paths->path32), "\xc3\xa9t\xc3\xa9");
}

TEST(Launcher, CancelStartsNothing) {
    halvern::test::TempFolder folder;
    // With OK this text would start "b", so an empty list can only come from Cancel.
    const LaunchRecord run = pressOk(folder.path(), "a*b", false, true);
    EXPECT_TRUE(run.started.empty());
    EXPECT_EQ(run.result, QDialog::Rejected);
}

// The real start: a small script named by prog.inf leaves a mark file.
TEST(Launcher, StartsTheNamedProgram) {
    app();
    halvern::test::TempFolder folder;
    ASSERT_TRUE(halvern::platform::makeFolder(folder.file("bin64")));
    const std::string mark = folder.file("started");
    const std::string script = folder.file("bin64/app.sh");
    writeFile(script, "#!/bin/sh\ntouch '" + mark + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    writeFile(folder.file("prog.inf"), "bin32/app.sh*bin64/app.sh");

    CQuillaneDlg dlg(folder.path());
    dlg.okButton()->click();
    bool seen = false;
    // The script may finish after click() has returned, so the mark is polled for up to 200 x 25
    // ms, 5 seconds.
    for (int i = 0; i < 200 && !seen; ++i) {
        seen = halvern::platform::pathExists(mark);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(seen) << "the program named for the 64-bit build did not run";
}

// Without "*" the same folder starts nothing, also not the 32-bit program.
TEST(Launcher, WithoutStarStartsNothingReal) {
    app();
    halvern::test::TempFolder folder;
    const std::string mark = folder.file("started");
    const std::string script = folder.file("app.sh");
    writeFile(script, "#!/bin/sh\ntouch '" + mark + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    writeFile(folder.file("prog.inf"), "app.sh");
    CQuillaneDlg dlg(folder.path());
    // The 32-bit button is the harder case: the text before a star is its path, and here that
    // would be a program that exists and can run.
    dlg.radio32()->click();
    dlg.okButton()->click();
    // A start that must not happen gives no signal to wait for, so a fixed time passes before the
    // check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(halvern::platform::pathExists(mark));
}

}  // namespace
