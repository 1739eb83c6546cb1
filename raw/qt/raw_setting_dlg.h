#pragma once
// The signature editor: chooses a settings file (emptied when chosen) and
// appends one 177-byte record per Save, built from its fields
// (raw/file_setting.h). Runs modally over the raw-recovery page.
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/qt/page.h"
#include "raw/file_setting.h"

namespace halvern {

class RawSettingDlg : public platform::Page {
    Q_OBJECT
public:
    static constexpr int32_t IDD = 155;
    static constexpr int32_t IDC_EXTENSION = 1292;
    static constexpr int32_t IDC_START_SIGNATURE = 1293;
    static constexpr int32_t IDC_END_SIGNATURE = 1294;
    static constexpr int32_t IDC_SIZE_OFFSET = 1295;
    static constexpr int32_t IDC_SIZE_BYTES = 1296;
    static constexpr int32_t IDC_HEADER_SIZE = 1297;
    static constexpr int32_t IDC_SKIP_SIZE = 1298;
    static constexpr int32_t IDC_APPROX_SIZE = 1299;
    static constexpr int32_t IDC_CATEGORY = 1300;
    static constexpr int32_t IDC_PATH = 1303;
    static constexpr int32_t IDC_START_OFFSET = 1325;
    static constexpr int32_t IDC_INCLUDES_HEADER = 1255;
    static constexpr int32_t IDC_PICK_FILE = 1229;
    static constexpr int32_t IDC_SAVE = 1269;
    static constexpr int32_t IDC_OK = 1;
    static constexpr int32_t IDC_CANCEL = 2;

    RawSettingDlg();
    ~RawSettingDlg() override;

    void OnBnClickedPickFile();
    void OnBnClickedSave();
    void OnBnClickedCancel();
    // Each help button sets its own tool tip to its help text again.
    void OnBnClickedFieldHelp(int32_t helpId);

    // The fields as typed.
    SignatureEditorFields fields() const;

    std::u16string m_settingsPath;
    platform::OutputFile m_settingsFile;

protected:
    bool OnInitDialog() override;
    void OnCancel() override { OnBnClickedCancel(); }
    void OnConfirmedClose() override { OnBnClickedCancel(); }
    void OnOK() override { OnBnClickedCancel(); }
};

}  // namespace halvern
