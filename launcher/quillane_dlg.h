#pragma once
// The launcher's one dialog: two choices, OK starts the chosen build of the
// main program as "prog.inf" beside the launcher names it, Cancel starts
// nothing. It shows no error of its own.
#include <QDialog>
#include <QIcon>

#include <functional>
#include <string>

class QRadioButton;
class QPushButton;

class CQuillaneDlg : public QDialog {
    Q_OBJECT

public:
    // Control ids of dialog 102.
    static constexpr int IDD_QUILLANE_DIALOG = 102;
    static constexpr int IDC_RADIO_32BIT = 1000;
    static constexpr int IDC_RADIO_64BIT = 1001;

    // Starts one program; answers whether it started (the answer is not used).
    using ProgramStarter = std::function<bool(const std::string& path)>;

    // `launcherFolder` is the folder that holds "prog.inf", without a
    // trailing "/"; empty means the launcher's own folder.
    explicit CQuillaneDlg(std::string launcherFolder = {}, ProgramStarter starter = {});

    QRadioButton* radio32() const { return m_radio32; }
    QRadioButton* radio64() const { return m_radio64; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

    void OnBnClickedRadio32();
    void OnBnClickedRadio64();
    void OnBnClickedOk();
    void OnBnClickedCancel();

private:
    bool OnInitDialog();

    QIcon m_hIcon;
    QRadioButton* m_radio32 = nullptr;
    QRadioButton* m_radio64 = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    std::string m_folder;
    ProgramStarter m_start;
};
