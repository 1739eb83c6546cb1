// The scan-mode page: modes and options, what it hands to the volume list,
// and the raw disk-image save run from it.
#include "platform/folders.h"
#include "tests/wizard/wizard_support.h"
#include "wizard/disk_image_save.h"

namespace halvern::test {
namespace {

using D = DriveParsingModes;
using platform::ChooserKind;

// Drives the scan-mode page by clicks and typed text, then checks its controls, its message boxes,
// the volume list it opens and the image file it writes. Choosers and question boxes are answered
// from scripts, which must be set before the click that opens them. Scans and saves run on a
// worker thread, so a test waits for that thread to end before it reads the results. The reader
// and the sector count live in theApp, where the page and the volume list share them.
class ScanMode : public WizardRoad {};

TEST_F(ScanMode, ModesEnableTheirOptions) {
    D* page = openScanMode(unpackFixture("image/dyn-1m.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(checkedOf(page, D::IDC_STANDARD_MODE));
    EXPECT_FALSE(checkedOf(page, D::IDC_ADVANCE_MODE));
    EXPECT_FALSE(enabledOf(page, D::IDC_DO_NOT_SKIP));
    EXPECT_FALSE(enabledOf(page, D::IDC_CUSTOM_SETTING));
    EXPECT_FALSE(enabledOf(page, D::IDC_START_SECTOR));
    EXPECT_FALSE(enabledOf(page, D::IDC_SAVE_IMAGE));
    EXPECT_FALSE(visibleOf(page, D::IDC_PROGRESS));
    EXPECT_FALSE(visibleOf(page, D::IDC_STOP));
    EXPECT_EQ(textOf(page, D::IDC_START_SECTOR), "0");
    EXPECT_EQ(textOf(page, D::IDC_END_SECTOR), "0");
    EXPECT_EQ(toUtf8(statusOf(page, D::IDC_STATUS)), "Choose any one of the mode and click next....");

    // The options open in two steps: Advanced mode enables the custom box, and the sector fields
    // also need that box ticked.
    click(page, D::IDC_ADVANCE_MODE);
    EXPECT_FALSE(checkedOf(page, D::IDC_STANDARD_MODE));
    EXPECT_TRUE(enabledOf(page, D::IDC_DO_NOT_SKIP));
    EXPECT_TRUE(enabledOf(page, D::IDC_CUSTOM_SETTING));
    EXPECT_FALSE(enabledOf(page, D::IDC_START_SECTOR));
    click(page, D::IDC_CUSTOM_SETTING);
    EXPECT_TRUE(enabledOf(page, D::IDC_START_SECTOR));
    EXPECT_TRUE(enabledOf(page, D::IDC_END_SECTOR));
    EXPECT_TRUE(enabledOf(page, D::IDC_START_LABEL));
    // Standard again: the box is disabled but stays checked.
    click(page, D::IDC_STANDARD_MODE);
    EXPECT_FALSE(enabledOf(page, D::IDC_CUSTOM_SETTING));
    EXPECT_TRUE(checkedOf(page, D::IDC_CUSTOM_SETTING));
    EXPECT_FALSE(enabledOf(page, D::IDC_START_SECTOR));

    click(page, D::IDC_SAVE_DISK_IMAGE);
    EXPECT_TRUE(enabledOf(page, D::IDC_SAVE_IMAGE));
    // A click toggles the box, so the second one takes the tick away and disables Save Image
    // again.
    click(page, D::IDC_SAVE_DISK_IMAGE);
    EXPECT_FALSE(enabledOf(page, D::IDC_SAVE_IMAGE));
}

TEST_F(ScanMode, AdvancedCustomSectorsMustLieOnTheDisk) {
    D* page = openScanMode(unpackFixture("image/dyn-1m.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    const int64_t sectors = theApp.m_nDiskSectorCount;
    // A count of 0 stands for an unknown size, for which the sector rule has no upper limit, and
    // the refusal below would not be put to the test.
    ASSERT_GT(sectors, 0);
    click(page, D::IDC_ADVANCE_MODE);
    click(page, D::IDC_CUSTOM_SETTING);
    setTextOf(page, D::IDC_START_SECTOR, "0");
    // The count itself is one past the last sector, the smallest end that must be refused.
    setTextOf(page, D::IDC_END_SECTOR, std::to_string(sectors));
    click(page, D::IDC_NEXT);
    EXPECT_EQ(takeMessages(),
              std::vector<std::string>{"Sectors must lie within the disk: from 0 to " + std::to_string(sectors - 1) + "."});
    // A refused Next leaves no half-made volume list behind and keeps this page in view.
    EXPECT_EQ(childPage<PopulateDriveDlg>(page), nullptr);
    EXPECT_FALSE(page->isHidden());

    // Inside the disk: handed on as typed, and the advanced scan runs there.
    setTextOf(page, D::IDC_START_SECTOR, "100");
    setTextOf(page, D::IDC_END_SECTOR, "2000");
    click(page, D::IDC_NEXT);
    PopulateDriveDlg* list = childPage<PopulateDriveDlg>(page);
    ASSERT_NE(list, nullptr);
    // 2 is the advanced mode; the standard mode hands on 1.
    EXPECT_EQ(list->m_nScanMode, 2);
    EXPECT_EQ(list->m_customStartSector, 100);
    EXPECT_EQ(list->m_customEndSector, 2000);
    EXPECT_TRUE(page->isHidden());
    // The pointer is checked as well, so a scan that was never started fails here instead of
    // passing as finished.
    ASSERT_TRUE(spinUntil([&] { return list->m_pWorkerThread != nullptr && !list->m_pWorkerThread->running(); }));
}

TEST_F(ScanMode, StandardNextHandsOnTheChoices) {
    D* page = openScanMode(unpackFixture("disks/mbr_ebr.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    click(page, D::IDC_GPT);
    click(page, D::IDC_NEXT);
    PopulateDriveDlg* list = childPage<PopulateDriveDlg>(page);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->m_nScanMode, 1);
    EXPECT_TRUE(list->m_bGpt);
    EXPECT_FALSE(list->m_bDoNotSkip);
    // The list gets the image's path as the first page shows it.
    EXPECT_EQ(toUtf8(list->m_strImagePath), textOf(first, VhdInputDialog::IDC_PATH));
}

// Runs Save Image into `folder` and waits for the worker.
DiskImageResult saveImage(D* page, platform::ScriptedChoosers& choosers, RecordingMessageSink& boxes,
                          const std::string& folder) {
    // This click toggles, so the box must be unticked on entry; a caller that saves twice has to
    // untick it in between.
    click(page, D::IDC_SAVE_DISK_IMAGE);
    choosers.script(ChooserKind::Folder, fromUtf8(folder));
    click(page, D::IDC_SAVE_IMAGE);
    // The buttons went before the worker could run.
    EXPECT_FALSE(enabledOf(page, D::IDC_NEXT));
    EXPECT_FALSE(enabledOf(page, D::IDC_BACK));
    EXPECT_FALSE(enabledOf(page, D::IDC_SAVE_IMAGE));
    EXPECT_FALSE(enabledOf(page, D::IDC_SAVE_DISK_IMAGE));
    // The worker must have ended and its queued events been handled before m_lastSave and the
    // page's controls show the outcome.
    EXPECT_TRUE(spinUntil([&] { return page->m_pWorkerThread != nullptr && !page->m_pWorkerThread->running(); }));
    flushEvents();
    // front() is the oldest box still recorded, so callers empty the list with takeMessages()
    // before they save.
    EXPECT_EQ(boxes.texts().front(), "Make sure you have sufficient disk space at saving location of Image File");
    EXPECT_EQ(toUtf8(choosers.requests().back().filterOrTitle), "Please choose a folder.");
    return page->m_lastSave;
}

TEST_F(ScanMode, DiskImageEqualsQemuImgConvertByteForByte) {
    if (!haveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
    const std::string image = unpackFixture("image/dyn-1m.vhdx.xz");
    D* page = openScanMode(image);
    ASSERT_NE(page, nullptr);
    takeMessages();
    TempFolder out;
    // qemu-img writes its own raw copy first, an independent reference for the page's result.
    ASSERT_EQ(runCommand("qemu-img convert -O raw '" + image + "' '" + out.file("oracle.raw") + "'"), 0);
    const DiskImageResult result = saveImage(page, choosers, boxes, out.path());
    EXPECT_EQ(result.status, DiskImageStatus::Saved);
    // The saved name keeps the image's extension: a path ending in /a.vhdx gives a.vhdx and is
    // saved as a.vhdx.img.
    const std::string base = image.substr(image.rfind('/') + 1);
    const std::string saved = out.file(base + ".img");
    EXPECT_EQ(textOf(page, D::IDC_IMAGE_FILE), saved);
    ASSERT_TRUE(platform::pathExists(saved));
    EXPECT_EQ(sha256File(saved), sha256File(out.file("oracle.raw")));
    EXPECT_EQ(takeMessages().size(), 1u) << "only the space reminder";
    EXPECT_EQ(toUtf8(statusOf(page, D::IDC_STATUS)), "Image Saved, click next to continue recovery proess.");
    // The end: no reader, no size, the page usable again.
    EXPECT_EQ(theApp.m_pFileReadSeek, nullptr);
    // The save gives up the shared reader and the size, so whatever runs next must open the image
    // again.
    EXPECT_EQ(theApp.m_nDiskSectorCount, 0);
    for (int32_t id : {D::IDC_NEXT, D::IDC_BACK, D::IDC_SAVE_IMAGE, D::IDC_SAVE_DISK_IMAGE})
        EXPECT_TRUE(enabledOf(page, id)) << id;
    EXPECT_FALSE(visibleOf(page, D::IDC_PROGRESS));
    EXPECT_FALSE(visibleOf(page, D::IDC_STOP));

    // A second save counts up; Next still lists the volumes.
    click(page, D::IDC_SAVE_DISK_IMAGE);  // unchecks it again
    EXPECT_EQ(saveImage(page, choosers, boxes, out.path()).status, DiskImageStatus::Saved);
    // The name is taken by the first save, so a 1 is put in front and the earlier file is not
    // overwritten.
    EXPECT_TRUE(platform::pathExists(out.file("1" + base + ".img")));
    click(page, D::IDC_NEXT);
    PopulateDriveDlg* list = childPage<PopulateDriveDlg>(page);
    ASSERT_NE(list, nullptr);
    // The save had left this null, so Next must have opened the image again for the volume list.
    EXPECT_NE(theApp.m_pFileReadSeek, nullptr);
}

// Yes on the close question while the disk image is copied ends the process
// at once, with no box of the copy's before it.
TEST_F(ScanMode, CloseDuringTheDiskImageSaveEndsTheProcessAtOnce) {
    D* page = openScanMode(unpackFixture("image/dyn-1m.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    TempFolder out;
    click(page, D::IDC_SAVE_DISK_IMAGE);
    choosers.script(ChooserKind::Folder, fromUtf8(out.path()));
    click(page, D::IDC_SAVE_IMAGE);
    // The copy waits for its first call into the page, which this thread
    // serves only once the question is open.
    ASSERT_TRUE(page->m_pWorkerThread != nullptr && page->m_pWorkerThread->running());
    takeMessages();
    boxes.script(MessageAnswer::Yes);
    page->close();  // the window's close event
    EXPECT_EQ(endProcessCalls(), 1);
    EXPECT_EQ(takeMessages(), std::vector<std::string>{"Do you want to Close Application ?"});
}

TEST_F(ScanMode, CancellingTheFolderChooserStartsNothing) {
    D* page = openScanMode(unpackFixture("image/dyn-1m.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    click(page, D::IDC_SAVE_DISK_IMAGE);
    // nullopt plays the user who closes the chooser without picking a folder.
    choosers.script(ChooserKind::Folder, std::nullopt);
    click(page, D::IDC_SAVE_IMAGE);
    // No thread was made, so there is no worker to wait for here.
    EXPECT_EQ(page->m_pWorkerThread, nullptr);
    EXPECT_TRUE(enabledOf(page, D::IDC_SAVE_IMAGE));
    EXPECT_EQ(textOf(page, D::IDC_IMAGE_FILE), "");
}

TEST_F(ScanMode, AFullTargetIsReportedAsFull) {
    TempFolder dir;
    // A file system of 1 MiB makes the write run out of space for real. Mounting usually needs
    // root, hence the skip.
    if (runCommand("mount -t tmpfs -o size=1m tmpfs '" + dir.path() + "' 2>/dev/null") != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    D* page = openScanMode(unpackFixture("image/dyn-1m.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    takeMessages();
    const DiskImageResult result = saveImage(page, choosers, boxes, dir.path());
    // Unmounted before the first ASSERT below, since a failing ASSERT leaves the test at once and
    // would leave the mount behind. The checks inside saveImage are EXPECTs and still return here.
    runCommand("umount '" + dir.path() + "'");
    EXPECT_EQ(result.status, DiskImageStatus::NoSpace);
    const auto texts = takeMessages();
    // Must hold before texts[1] is read; the first text is the space reminder.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], "Insufficient Disk Space in saving Location");
    EXPECT_NE(toUtf8(statusOf(page, D::IDC_STATUS)), "Image Saved, click next to continue recovery proess.");
    EXPECT_TRUE(enabledOf(page, D::IDC_NEXT));
}

TEST_F(ScanMode, StopAsksAndEndsTheCopyAfterItsChunk) {
    // A large, mostly empty disk: the copy runs long enough to be stopped.
    D* page = openScanMode(unpackFixture("image/big-32m.vhdx.xz"));
    ASSERT_NE(page, nullptr);
    TempFolder out;
    click(page, D::IDC_SAVE_DISK_IMAGE);
    choosers.script(ChooserKind::Folder, fromUtf8(out.path()));
    click(page, D::IDC_SAVE_IMAGE);
    // Also ends when the worker does, so a copy that finishes early doesn't hold the test until
    // the time limit.
    ASSERT_TRUE(spinUntil([&] { return visibleOf(page, D::IDC_STOP) || !page->m_pWorkerThread->running(); }));
    // No leaves it running; Yes stops it.
    boxes.script(MessageAnswer::No);
    click(page, D::IDC_STOP);
    // The question alone must not raise the flag, or the copy would end although the answer was
    // No.
    EXPECT_FALSE(page->m_bStop.load());
    boxes.script(MessageAnswer::Yes);
    click(page, D::IDC_STOP);
    ASSERT_TRUE(spinUntil([&] { return !page->m_pWorkerThread->running(); }));
    flushEvents();
    EXPECT_EQ(page->m_lastSave.status, DiskImageStatus::Stopped);
    // The flag is down again once the copy has ended; left up, it could stop the next save as
    // well.
    EXPECT_FALSE(page->m_bStop.load());
    const auto texts = boxes.texts();
    // Searched for rather than taken by position, as the space reminder is among the texts too.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Are you sure to stop the running process?"), texts.end());
    const std::string saved = toUtf8(page->m_strImageFile);
    const auto bytes = std::stoll(*commandOutput("stat -c %s '" + saved + "'"));
    EXPECT_GT(bytes, 0);
    // The flag takes effect between chunks, so the length of the file is a multiple of
    // kDiskImageChunkBytes and no chunk is cut short.
    EXPECT_EQ(bytes % int64_t(kDiskImageChunkBytes), 0) << "whole chunks only";
    // 4 << 30 is 4294967296 bytes; the stopped file must stay below that.
    EXPECT_LT(bytes, int64_t(4) << 30);
    // rfind with position 0 can match at the start alone, so this tests how the status begins and
    // leaves the rest of it open.
    EXPECT_EQ(toUtf8(statusOf(page, D::IDC_STATUS)).rfind("Image saving stopped", 0), 0u);
}

}  // namespace
}  // namespace halvern::test
