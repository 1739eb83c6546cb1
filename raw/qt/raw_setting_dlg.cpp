/*
 * Runs the modal editor that turns typed signature fields into records appended to a settings
 * file. Two tables at the top drive the page: one gives the label and order of each field, the
 * other ties a help button and its text to a field. A file must be picked before anything can be
 * saved, because Save writes to the output file that the pick opened. Each Save reads the controls
 * as text, has them built into a record or refused, and appends the encoded bytes. The file stays
 * open between saves, so one session can add several records.
 */
#include "raw/qt/raw_setting_dlg.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "common/message_box.h"
#include "common/text.h"
#include "platform/qt/controls.h"
#include "platform/qt/message_sink_qt.h"

namespace halvern {
namespace {

using D = RawSettingDlg;

// Ties one help button to one field: id is the button, beside is the field on whose row it sits.
// The text pointer refers to a string literal, so it stays valid for the whole run.
struct Help {
    int32_t id;
    int32_t beside;
    const char16_t* text;
};
// Read in three places: the template places the buttons from it, the constructor binds a click
// handler per entry, and the handler looks its text up again. A new entry whose beside matches no
// row gets a handler but no button.
const Help kHelp[] = {
    {1306, D::IDC_EXTENSION,
     u"Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a dot(.) before extention(i.e .mp3)"},
    {1307, D::IDC_START_SIGNATURE,
     u"here enter the file signature that happens to be in the starting of the file.\n example 0x89,0x50,0x4E,0x47  for png File"},
    {1324, D::IDC_START_OFFSET,
     u"Here enter offset of starting signature in File.Value should be less than 512.By default its zero."},
    {1308, D::IDC_END_SIGNATURE,
     u"here enter the file signature that happens to be in the end of the file.\n Example 0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\n its optional Field .you can leave it if you dont know ."},
    {1309, D::IDC_SIZE_OFFSET,
     u"if  the size of file is given in the header and you know its offset please enter that offset here.\n its optional Field .you can leave it if you don't know."},
    {1310, D::IDC_SIZE_BYTES,
     u"if  you know how many bytes represents size please enter that number of bytes  here.\n its optional Field .you can leave it ifyou  don't know."},
    {1311, D::IDC_INCLUDES_HEADER,
     u"check this checkbox if the size alkso includes the header size else leave it.\n its optional Field .you can leave it if you don't know."},
    {1312, D::IDC_HEADER_SIZE,
     u"please enter the header size in bytes here.\n its optional Field .you can leave it if you don't know."},
    {1313, D::IDC_SKIP_SIZE,
     u"when we find the file signature you mentioned  above we can skip further file scanning by an amount you enter here.\n For example mp3 are generally greater then 2 mb .so you can enter 2097152 bytes here.\n its optional Field .you can leave it ."},
    {1314, D::IDC_APPROX_SIZE, u"Enter approx file size here.\n its optional Field .you can leave it if you don't know."},
    {1315, D::IDC_CATEGORY, u"Enter the name of category you want to put these files under"},
};

constexpr std::u16string_view kFilter = u".Text Files (*.txt)|*txt||";

// Lays the page out in code, in the order the controls are pushed. Labels, group frames and the
// banner take id -1 because no handler or lookup refers to them.
platform::DialogTemplate editorTemplate() {
    using K = platform::ControlKind;
    using platform::ControlSpec;
    platform::DialogTemplate t;
    t.id = D::IDD;
    struct Row {
        int32_t id;
        const char16_t* label;
    };
    // The order here is the order on the page. Another row also needs an id in the header, a line
    // in fields(), and, if it takes digits only, a place in the OnInitDialog list.
    const Row rows[] = {
        {D::IDC_EXTENSION, u"File Extention :"},
        {D::IDC_START_SIGNATURE, u"Starting Signature :"},
        {D::IDC_START_OFFSET, u"Starting Signature Offset:"},
        {D::IDC_END_SIGNATURE, u"Ending Signature :"},
        {D::IDC_SIZE_OFFSET, u"Offset to Size Byte :"},
        {D::IDC_SIZE_BYTES, u"Number Of Bytes In Size :"},
        {D::IDC_INCLUDES_HEADER, u"Size includes header size"},
        {D::IDC_HEADER_SIZE, u"Header size :"},
        {D::IDC_SKIP_SIZE, u"Size_to_skip_WhileParsing :"},
        {D::IDC_APPROX_SIZE, u"Approx file size :"},
        {D::IDC_CATEGORY, u"Put Under Category :"},
    };
    t.controls = {
        ControlSpec(-1, K::Banner, u"", 0, 0, 513, 52).pic(176),
        ControlSpec(-1, K::Group, u"File Setting:", 14, 56, 485, 170),
    };
    // Eleven rows 14 units apart run from y = 68 to y = 208. The last edit box ends at 220, inside
    // the group frame that ends at 56 + 170 = 226; one more row would cross the frame.
    int32_t y = 68;
    for (const Row& r : rows) {
        // Stays null when no help entry names this row, and the row is then laid out without a
        // help button.
        const Help* help = nullptr;
        for (const Help& h : kHelp)
            if (h.beside == r.id) help = &h;
        // The check box carries its own label, so it gets no separate static text and stands in
        // the column of the edit boxes.
        if (r.id == D::IDC_INCLUDES_HEADER) {
            t.controls.push_back(ControlSpec(r.id, K::CheckBox, r.label, 150, y, 200, 10));
        } else {
            t.controls.push_back(ControlSpec(-1, K::Static, r.label, 24, y + 2, 120, 10));
            t.controls.push_back(ControlSpec(r.id, K::Edit, u"", 150, y, 300, 12));
        }
        if (help) t.controls.push_back(ControlSpec(help->id, K::Button, u"", 456, y - 1, 14, 14).tip(help->text).pic(165));
        y += 14;
    }
    t.controls.push_back(ControlSpec(-1, K::Group, u"Select Path to Save Entries", 14, 230, 485, 36));
    t.controls.push_back(ControlSpec(D::IDC_PATH, K::ReadOnlyEdit, u"", 24, 244, 400, 14));
    t.controls.push_back(ControlSpec(D::IDC_PICK_FILE, K::Button, u"...", 430, 244, 24, 14));
    t.controls.push_back(ControlSpec(D::IDC_CANCEL, K::Button, u"Cancel", 338, 276, 55, 18).tip(u"Cancel").pic(162));
    t.controls.push_back(ControlSpec(D::IDC_SAVE, K::Button, u"Save", 396, 276, 55, 18).tip(u"Save").pic(171));
    t.controls.push_back(ControlSpec(D::IDC_OK, K::Button, u"OK", 454, 276, 55, 18).tip(u"OK").pic(167));
    return t;
}

// A missing control reads as an empty string, the same as a field left blank.
std::u16string editText(const platform::Page* page, int32_t id) {
    auto* edit = page->control<QLineEdit>(id);
    return edit ? platform::fromQString(edit->text()) : std::u16string();
}

}  // namespace

RawSettingDlg::RawSettingDlg() : platform::Page(editorTemplate()) {
    onCommand(IDC_PICK_FILE, [this] { OnBnClickedPickFile(); });
    onCommand(IDC_SAVE, [this] { OnBnClickedSave(); });
    // OK does not save: it ends the page exactly as Cancel does, and records written by earlier
    // saves stay in the file.
    onCommand(IDC_OK, [this] { OnBnClickedCancel(); });
    onCommand(IDC_CANCEL, [this] { OnBnClickedCancel(); });
    // The id is captured by value, so each handler keeps the number of its own button after the
    // loop has moved on.
    for (const Help& h : kHelp) onCommand(h.id, [this, id = h.id] { OnBnClickedFieldHelp(id); });
}

// Ending the dialog does not close the file, so this is where it is closed after the page is
// dismissed.
RawSettingDlg::~RawSettingDlg() { m_settingsFile.close(); }

bool RawSettingDlg::OnInitDialog() {
    for (int32_t id : {IDC_START_OFFSET, IDC_SIZE_OFFSET, IDC_SIZE_BYTES, IDC_HEADER_SIZE, IDC_SKIP_SIZE, IDC_APPROX_SIZE}) {
        // The validator is a child of its edit box and is deleted with it. The pattern must match
        // the whole text, so signs, spaces and hex digits cannot be typed, while an empty field is
        // still accepted. It sets no upper limit on the value.
        auto* edit = control<QLineEdit>(id);
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    return true;
}

void RawSettingDlg::OnBnClickedFieldHelp(int32_t helpId) {
    for (const Help& h : kHelp)
        if (h.id == helpId)
            if (QWidget* w = controlWidget(helpId)) w->setToolTip(platform::toQString(h.text));
}

void RawSettingDlg::OnBnClickedPickFile() {
    const auto chosen = platform::chooseSaveFile(this, kFilter, true);
    if (!chosen) {
        infoBox(static_cast<QWidget*>(this), u"File can not be created");
        return;
    }
    m_settingsPath = *chosen;
    // The earlier file is closed before the new one is created, since both go through the same
    // member and may even have the same path.
    m_settingsFile.close();
    if (m_settingsFile.create(toUtf8(m_settingsPath)))
        platform::setControlText(controlWidget(IDC_PATH), m_settingsPath);
}

// Numbers are passed on as text; nothing is converted or range-checked here. That is left to
// buildFileSetting, which Save calls with the result.
SignatureEditorFields RawSettingDlg::fields() const {
    SignatureEditorFields f;
    f.extension = editText(this, IDC_EXTENSION);
    f.startSignature = editText(this, IDC_START_SIGNATURE);
    f.startOffset = editText(this, IDC_START_OFFSET);
    f.endSignature = editText(this, IDC_END_SIGNATURE);
    f.sizeFieldOffset = editText(this, IDC_SIZE_OFFSET);
    f.sizeFieldBytes = editText(this, IDC_SIZE_BYTES);
    auto* box = control<QAbstractButton>(IDC_INCLUDES_HEADER);
    f.sizeIncludesHeader = box != nullptr && box->isChecked();
    f.headerSize = editText(this, IDC_HEADER_SIZE);
    f.skipSize = editText(this, IDC_SKIP_SIZE);
    f.approxFileSize = editText(this, IDC_APPROX_SIZE);
    f.category = editText(this, IDC_CATEGORY);
    return f;
}

void RawSettingDlg::OnBnClickedSave() {
    // The cast to QWidget comes before the conversion to void*, because a void pointer keeps no
    // type: whoever casts it back to QWidget must be given exactly that address.
    void* const owner = static_cast<QWidget*>(this);
    if (!m_settingsFile.isOpen()) {
        infoBox(owner, u"Select valid file to save the entries.");
        return;
    }
    // Yields either a record or a refusal text to show. After a refusal nothing has been written
    // and the fields keep their contents, so the user can correct them and press Save again.
    const auto built = buildFileSetting(fields(), int64_t(m_settingsFile.written()));
    if (!built.record) {
        infoBox(owner, built.refusal);
        return;
    }
    const auto bytes = encodeFileSetting(*built.record);
    // Integer division drops any partial record at the end: with 177-byte records and 400 bytes
    // written, 400 / 177 = 2, so the file is cut to 354 bytes. The cut must come before the close,
    // while the file can still be changed.
    if (!m_settingsFile.write(bytes.data(), bytes.size())) {
        infoBox(owner, m_settingsFile.diskFull()
                           ? std::u16string(u"Insufficient Disk Space in saving Location")
                           : u"Error " + fromAscii(std::to_string(m_settingsFile.lastError())) +
                                 u" while writing in File");
        // The file keeps only whole records; it must be chosen again.
        m_settingsFile.truncate(m_settingsFile.written() / bytes.size() * bytes.size());
        m_settingsFile.close();
        return;
    }
    infoBox(owner, u"everything initialized well.....");
}

void RawSettingDlg::OnBnClickedCancel() { EndDialog(IDC_CANCEL); }

}  // namespace halvern
