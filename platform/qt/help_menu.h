#pragma once
// The Help button's menu that every page shares, the About box, and the
// product's addresses.
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QToolButton;

namespace halvern::platform {

class Page;

// Menu 177: one popup with these commands.
constexpr int32_t ID_HELP_HELP = 32771;
constexpr int32_t ID_HELP_HOMEPAGE = 32774;
constexpr int32_t ID_HELP_ABOUT = 32775;

// The product's addresses (opened with the desktop's handler).
inline constexpr const char* kGuideAddress = "https://www.corvane.example/halvern/guide.html";
inline constexpr const char* kHomepageAddress = "https://www.corvane.example/halvern/";
inline constexpr const char* kCompanyAddress = "https://www.corvane.example/";
inline constexpr const char* kSupportMail = "support@corvane.example";
inline constexpr const char* kSalesMail = "sales@corvane.example";

// Gives the page's menu button `buttonId` the Help menu, its tool tip
// "Help" and picture 165. Picking an item runs its shared action
// (runHelpCommand): Help opens the guide, Software Homepage the product
// page, About the About box. A dismissed menu does nothing.
void attachHelpMenu(Page* page, int32_t buttonId);
// The shared action of one Help menu command.
void runHelpCommand(QWidget* owner, int32_t commandId);

// Opens a web or mail address; a failure is ignored. Tests replace the
// action (the default starts the desktop's handler).
bool openWebAddress(const std::string& address);
void setAddressOpener(std::function<bool(const std::string&)> opener);

// The About box. Runs modally from `OnAppAbout`; Enter and Escape neither
// confirm nor close it; it can be dragged by its background.
class CCorvaneAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCorvaneAboutDlg(QWidget* owner = nullptr);
    ~CCorvaneAboutDlg() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint m_dragFrom;
    bool m_dragging = false;
};

// Runs the About box modally (the application's OnAppAbout). Tests replace
// it to avoid a modal loop.
void OnAppAbout(QWidget* owner);
void setAboutAction(std::function<void(QWidget*)> action);

}  // namespace halvern::platform
