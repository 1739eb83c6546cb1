// Quillane: starts the build of the main program that the user chooses, as
// "prog.inf" beside the launcher names it.
#include <QApplication>

#include "launcher/quillane_dlg.h"

namespace {

class CQuillaneApp {
public:
    // Runs the dialog as the main window; the program ends when it closes,
    // whatever it returned.
    bool InitInstance() {
        CQuillaneDlg dlg;
        dlg.exec();
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    CQuillaneApp theApp;
    theApp.InitInstance();
    return 0;
}
