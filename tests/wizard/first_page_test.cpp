// The image choice page: the chooser, the geometry read from real images
// (against qemu-img), refused images, the differencing warning and the
// checks of Next.
#include <fstream>

#include "image/vhdx_layout.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/drive_parsing_modes.h"
#include "wizard/vhd_input_dialog.h"

namespace halvern::test {
namespace {

using platform::ChooserKind;
using V = VhdInputDialog;

// The controls that appear and vanish together with an image's geometry. A control added to that
// group belongs here too, or neither check below will notice it.
constexpr int32_t kInfo[] = {V::IDC_SIZE_LABEL,  V::IDC_VERSION_LABEL, V::IDC_BLOCK_LABEL, V::IDC_SECTOR_LABEL,
                             V::IDC_EXTRA1,      V::IDC_VERSION,       V::IDC_SIZE_UNIT,   V::IDC_BLOCK_UNIT,
                             V::IDC_SECTOR_UNIT, V::IDC_EXTRA2,        V::IDC_DISK_SIZE,   V::IDC_BLOCK_SIZE,
                             V::IDC_SECTOR_SIZE};

class FirstPage : public WizardTest {
protected:
    void SetUp() override {
        WizardTest::SetUp();
        page = new VhdInputDialog();
        ASSERT_TRUE(page->Create(nullptr));
        page->show();
    }
    // The page goes first, while what the base class set up is still in place.
    void TearDown() override {
        page->destroyPage(true);
        WizardTest::TearDown();
    }
    // The answer is scripted before the click because the click itself asks the chooser. An empty
    // optional plays a cancelled chooser.
    void pick(const std::optional<std::string>& path) {
        choosers.script(ChooserKind::OpenFile,
                        path ? std::optional<std::u16string>(fromUtf8(*path)) : std::nullopt);
        click(page, V::IDC_BROWSE);
    }
    bool informationShown() const {
        for (int32_t id : kInfo)
            if (!visibleOf(page, id)) return false;
        return true;
    }
    // Not the negation of informationShown(): with only some of the controls visible both return
    // false, so a half-updated page fails either check.
    bool informationHidden() const {
        for (int32_t id : kInfo)
            if (visibleOf(page, id)) return false;
        return true;
    }
    // The scan-mode page this page opened, if any.
    DriveParsingModes* nextPage() const {
        // Only direct children count, so the result is null both before Next succeeds and after
        // the opened page is gone.
        return page->findChild<DriveParsingModes*>(QString(), Qt::FindDirectChildrenOnly);
    }
    VhdInputDialog* page = nullptr;
};

// Finds the number by plain text search, without a JSON parser: it takes the first occurrence of
// the quoted name and suits numeric fields only. A failed command or an absent field gives -1.
int64_t qemuField(const std::string& image, const std::string& field) {
    const auto out = commandOutput("qemu-img info --output=json '" + image + "'");
    if (!out) return -1;
    const auto at = out->find("\"" + field + "\":");
    if (at == std::string::npos) return -1;
    // The 3 covers the two quotes and the colon. std::stoll skips the blank after them and stops
    // at the first character that is not a digit.
    return std::stoll(out->substr(at + field.size() + 3));
}

TEST_F(FirstPage, OpensWithNextDisabledAndACancelledChooserEnablesIt) {
    EXPECT_EQ(page->windowTitle().toStdString(), "Corvane Halvern-x64(Revo) v22.0");
    EXPECT_FALSE(enabledOf(page, V::IDC_NEXT));
    EXPECT_FALSE(enabledOf(page, V::IDC_PATH));
    EXPECT_TRUE(informationHidden());
    EXPECT_EQ(theApp.m_nDiskSectorCount, 0);
    EXPECT_EQ(theApp.m_pFileReadSeek, nullptr);

    pick(std::nullopt);
    ASSERT_EQ(choosers.requests().size(), 1u);
    EXPECT_EQ(toUtf8(choosers.requests()[0].filterOrTitle), ".VHDX Files (*.vhdx)|*vhdx||");
    // An enabled Next does not mean that an image was chosen. Cancelling enables it as well, so
    // the click below has to be stopped by Next's own check.
    EXPECT_TRUE(enabledOf(page, V::IDC_NEXT));
    EXPECT_EQ(page->m_nImageType, 1);
    // Cancelling sets the image type but leaves this at 0; it becomes 142 only once an image has
    // been read.
    EXPECT_EQ(theApp.m_nFirstDialogId, 0);
    click(page, V::IDC_NEXT);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Please select valid path to continue the recovery process."});
    EXPECT_EQ(nextPage(), nullptr);
}

TEST_F(FirstPage, ShowsTheGeometryQemuImgReports) {
    if (!haveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    for (const char* name : {"image/big-32m.vhdx.xz", "image/dyn-1m.vhdx.xz", "disks/mbr_ebr.vhdx.xz"}) {
        SCOPED_TRACE(name);
        const std::string image = unpackFixture(name);
        ASSERT_FALSE(image.empty());
        const int64_t virtualSize = qemuField(image, "virtual-size");
        // For a VHDX image qemu-img gives the block size as the cluster size.
        const int64_t blockSize = qemuField(image, "cluster-size");
        // Also catches the -1 of a failed query, which would otherwise be compared with the page
        // as if it were a size.
        ASSERT_GT(virtualSize, 0);
        // All the images go through one page, so each pick must replace the values of the one
        // before.
        pick(image);
        EXPECT_TRUE(takeMessages().empty());
        EXPECT_EQ(textOf(page, V::IDC_PATH), image);
        // The page shows the disk size in whole MiB but the block size in bytes, hence the shift
        // here and none on the next line.
        EXPECT_EQ(textOf(page, V::IDC_DISK_SIZE), std::to_string(virtualSize >> 20));
        EXPECT_EQ(textOf(page, V::IDC_BLOCK_SIZE), std::to_string(blockSize));
        EXPECT_EQ(textOf(page, V::IDC_SECTOR_SIZE), "512");
        EXPECT_EQ(textOf(page, V::IDC_VERSION), "1");
        EXPECT_EQ(theApp.m_nDiskSectorCount, virtualSize / 512);
        EXPECT_EQ(theApp.m_nFirstDialogId, 142);
        EXPECT_EQ(theApp.m_pFileReadSeek, nullptr) << "the page installs no reader";
        EXPECT_TRUE(informationShown());
        EXPECT_TRUE(enabledOf(page, V::IDC_NEXT));
    }
}

TEST_F(FirstPage, PickingAnImageDeletesTheCurrentReader) {
    class Counted : public readWriteInterface {
    public:
        explicit Counted(bool* gone) : m_gone(gone) {}
        // Reports through a pointer, because the object itself cannot be asked once it is deleted.
        // The flag must therefore outlive it.
        ~Counted() override { *m_gone = true; }
        bool open(const std::u16string&) override { return true; }
        bool* m_gone;
    };
    bool gone = false;
    // Nothing in the test frees this reader; picking an image has to delete it and also clear the
    // pointer, or the application would keep a dangling one.
    theApp.m_pFileReadSeek = new Counted(&gone);
    pick(unpackFixture("image/dyn-1m.vhdx.xz"));
    EXPECT_TRUE(gone);
    EXPECT_EQ(theApp.m_pFileReadSeek, nullptr);
}

TEST_F(FirstPage, RefusedImagesDisableNextAndNeverCarryAnEarlierGeometry) {
    TempFolder dir;
    { std::ofstream(dir.file("zeros.vhdx"), std::ios::binary) << std::string(1 << 20, '\0'); }
    { std::ofstream(dir.file("disk.vhd"), std::ios::binary) << "x"; }
    // A folder with the right extension gets past the name check and fails only when it is opened,
    // so it gets a different message from disk.vhd.
    ASSERT_TRUE(platform::makeFolder(dir.file("folder.vhdx")));
    const std::string good = unpackFixture("image/dyn-1m.vhdx.xz");
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir.file("disk.vhd"), "Please select valid vhdx file to continue the recovery process."},
        {dir.file("zeros.vhdx"), "Region entry corrupt"},
        {dir.file("folder.vhdx"), "The image file cannot be opened for reading."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Every case starts from a good image, so that geometry left over from it would be seen
        // after the refusal.
        pick(good);
        ASSERT_TRUE(informationShown());
        // Drops whatever the good image reported, so that the next check sees the refusal's
        // message alone.
        takeMessages();
        pick(c.path);
        EXPECT_EQ(takeMessages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(enabledOf(page, V::IDC_NEXT));
        EXPECT_TRUE(informationHidden());
        EXPECT_EQ(textOf(page, V::IDC_DISK_SIZE), "");
        // A cancelled chooser enables Next again, but Next refuses the image.
        pick(std::nullopt);
        ASSERT_TRUE(enabledOf(page, V::IDC_NEXT));
        click(page, V::IDC_NEXT);
        const auto texts = takeMessages();
        // Exactly one message is required but its wording is left open; what matters is that Next
        // says something and opens no page.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0], "");
        EXPECT_EQ(nextPage(), nullptr);
    }
}

// Sets the "has parent" flag in the file parameters of a copy of an image.
void makeDifferencing(const std::string& path) {
    // Looks up where the metadata table lies, walks its entries to the file parameters item and
    // patches that item in place. The ASSERT macros only leave this function, so a caller goes on
    // after a failure.
    vhdx::VhdxLayout layout;
    ASSERT_EQ(vhdx::readVhdxLayout(path, layout), vhdx::VhdxFault::none);
    platform::ReadOnlyFile file;
    ASSERT_TRUE(file.open(path));
    const uint64_t table = layout.metadataRegion.fileOffset;
    std::vector<std::byte> header(vhdx::kMetadataHeaderSize);
    ASSERT_TRUE(file.readExact(table, header.data(), header.size()));
    const uint16_t count = *vhdx::decodeMetadataEntryCount(header);
    for (uint16_t i = 0; i < count; ++i) {
        std::vector<std::byte> entry(vhdx::kMetadataEntrySize);
        // Entries follow the table header back to back, so entry i starts at header size plus i
        // times the entry size.
        ASSERT_TRUE(file.readExact(table + vhdx::kMetadataHeaderSize + i * vhdx::kMetadataEntrySize, entry.data(),
                                   entry.size()));
        const auto e = vhdx::decodeMetadataEntry(entry);
        if (!e || e->itemId != vhdx::kFileParametersGuid) continue;
        // Opening for both reading and writing keeps the content; with out alone the image would
        // be truncated.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        // An item's offset counts from the start of the metadata region, not of the file. The item
        // begins with the 4-byte block size, so the flags lie 4 bytes further on.
        out.seekp(std::streamoff(table + e->offset + 4));
        // The flags are a little-endian 32-bit value. The low byte keeps the bits already set and
        // gains the parent flag; the upper three are written as zero.
        const char flags[4] = {char(layout.fileParameterFlags | vhdx::kHasParentFlag), 0, 0, 0};
        out.write(flags, 4);
        return;
    }
    FAIL() << "no file parameters item";
}

TEST_F(FirstPage, ADifferencingImageIsToldAndStillRead) {
    TempFolder dir;
    const std::string copy = dir.file("child.vhdx");
    // The flag is patched into a copy, so the unpacked fixture stays as it was.
    ASSERT_EQ(runCommand("cp '" + unpackFixture("image/dyn-1m.vhdx.xz") + "' '" + copy + "'"), 0);
    makeDifferencing(copy);
    pick(copy);
    // The message is a notice and no refusal: unlike for the rejected images, the geometry stays
    // visible and Next enabled.
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"This is a differencing VHDX."});
    EXPECT_TRUE(informationShown());
    EXPECT_TRUE(enabledOf(page, V::IDC_NEXT));
}

TEST_F(FirstPage, NextChecksTheFieldsInOrderThenOpensTheScanModePage) {
    pick(unpackFixture("image/dyn-1m.vhdx.xz"));
    const std::string block = textOf(page, V::IDC_BLOCK_SIZE);
    struct Case {
        int32_t field;
        const char* message;
    };
    const Case cases[] = {
        {V::IDC_DISK_SIZE, "Please enter Hard disk Size to process the recovery."},
        {V::IDC_BLOCK_SIZE, "Please enter Block Size to process the recovery."},
        {V::IDC_SECTOR_SIZE, "to process the recovery Logical sector Size to process the recovery."},
    };
    // One field is emptied at a time and then restored, so each message can come only from the
    // field under test.
    for (const auto& c : cases) {
        const std::string kept = textOf(page, c.field);
        setTextOf(page, c.field, "");
        click(page, V::IDC_NEXT);
        EXPECT_EQ(takeMessages(), std::vector<std::string>{c.message});
        EXPECT_EQ(nextPage(), nullptr);
        setTextOf(page, c.field, kept);
    }
    // The number fields take digits only.
    setTextOf(page, V::IDC_BLOCK_SIZE, "");
    typeInto(page->control<QLineEdit>(V::IDC_BLOCK_SIZE), "1a2-b");
    EXPECT_EQ(textOf(page, V::IDC_BLOCK_SIZE), "12");
    // Without this, Next would take the typed 12 as the block size instead of the image's own.
    setTextOf(page, V::IDC_BLOCK_SIZE, block);

    click(page, V::IDC_NEXT);
    EXPECT_TRUE(takeMessages().empty());
    DriveParsingModes* modes = nextPage();
    ASSERT_NE(modes, nullptr);
    EXPECT_FALSE(modes->isHidden());
    // The page is hidden rather than destroyed, since Back has to return to it.
    EXPECT_TRUE(page->isHidden());
    // 0 stands for no override. The field holds whole MiB, so taking an unchanged value back from
    // it could lose the bytes below one MiB. Block and sector size are handed on even when
    // unchanged.
    EXPECT_EQ(theApp.m_nUserDiskSize, 0) << "the size as shown keeps the image's exact size";
    EXPECT_EQ(theApp.m_nUserBlockSize, std::stoi(block));
    EXPECT_EQ(theApp.m_nUserLogicalSectorSize, 512);
    EXPECT_EQ(textOf(modes, DriveParsingModes::IDC_DRIVE_PATH), textOf(page, V::IDC_PATH));

    // Back, new values, Next again: the overrides follow; invalid ones are 0.
    modes->command(DriveParsingModes::IDC_BACK);
    // The removal of the scan-mode page is checked only after pending events have run.
    flushEvents();
    EXPECT_EQ(nextPage(), nullptr);
    EXPECT_FALSE(page->isHidden());
    setTextOf(page, V::IDC_DISK_SIZE, "10");
    setTextOf(page, V::IDC_BLOCK_SIZE, "1000");
    setTextOf(page, V::IDC_SECTOR_SIZE, "0");
    click(page, V::IDC_NEXT);
    ASSERT_NE(nextPage(), nullptr);
    // 10 in the field means MiB and is stored as 10485760 bytes. The refused 1000 and 0 become 0
    // without keeping the next page from opening.
    EXPECT_EQ(theApp.m_nUserDiskSize, int64_t(10) << 20);
    EXPECT_EQ(theApp.m_nUserBlockSize, 0);
    EXPECT_EQ(theApp.m_nUserLogicalSectorSize, 0);
}

}  // namespace
}  // namespace halvern::test
