/*
 * Turns the ticked items of the results tree into files on disk. A depth-first walk visits the
 * items; for a ticked file item the saver looks up the carved range by the item's data, makes the
 * folders named after its ancestors, claims a path there and copies the bytes from the reader in
 * blocks. A stop ends up in `m_counters.stopped`, which unwinds the recursion level by level. The
 * saver keeps references to the carver, reader, tree and report, so these must outlive it, and
 * `m_carvedFiles` must not change during a save.
 */
#include "raw/carved_save.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "common/text.h"
#include "image/reader_access.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "raw/default_signatures.h"

namespace halvern {
namespace {

constexpr int64_t kBlock = 0x100000;
constexpr int64_t kSector = 512;
// Ancestors above a carved file: the root and its category folder. The cap
// only guards the walk against a tree that is not the carver's.
constexpr int kMaxDepth = 64;

// Strips U+0020 only, not tabs or other white space: the carver's root text "RAW RECOVERY "
// becomes "RAW RECOVERY". Text of blanks alone must return early, since `substr` with `npos` as
// its start would throw.
std::u16string trimmedBlanks(std::u16string text) {
    const size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return u"";
    const size_t last = text.find_last_not_of(u' ');
    return text.substr(first, last - first + 1);
}

}  // namespace

CarvedSaveExtent carvedSaveExtent(readWriteInterface& reader, const CarvedFile& file, CarvedFormat format,
                                  const std::function<bool()>& stopRequested, bool* stopped) {
    // Offsets given to the callback count from the file's start, so it adds `startOffset` to reach
    // the reader's position. After a stop the extent must not be used; `copyCarvedFile` tests
    // `stopped` first.
    const auto end = findFormatEnd(
        format, file.length,
        [&](int64_t offset, uint8_t* buffer, size_t count) {
            // What cannot be read is zeros, as in the copy.
            readBytes(reader, file.startOffset + offset, buffer, count);
        },
        stopRequested, stopped, size_t(kBlock));
    if (end) return {*end, true};
    return {file.length, false};
}

CarvedFormat carvedEndFormat(const myJpg& carver, const CarvedFile& file) {
    // `addFileSetting` appends to `m_types` and `m_patterns` together, so a type index is valid
    // for the pattern list too.
    if (file.typeIndex < 0 || size_t(file.typeIndex) >= carver.m_patterns.size()) return CarvedFormat::None;
    const SignaturePattern& p = carver.m_patterns[size_t(file.typeIndex)];
    std::u16string extension;
    for (char16_t c : p.extension) {
        if (c == 0) break;
        extension.push_back(c);
    }
    return defaultEndFormat(extension, std::span(p.startSignature, std::min<size_t>(p.startLength, 10)),
                            p.startOffset);
}

CarveCopyResult copyCarvedFile(readWriteInterface& reader, const CarvedFile& file, CarvedFormat format,
                               const std::string& path, const std::function<bool()>& stopRequested,
                               int* writeError) {
    platform::OutputFile out;
    if (!out.create(path)) return CarveCopyResult::OpenFailed;
    if (file.length < 1) {
        out.close();
        return CarveCopyResult::Empty;
    }
    bool stopped = false;
    const CarvedSaveExtent extent = carvedSaveExtent(reader, file, format, stopRequested, &stopped);
    if (stopped) {
        out.close();
        return CarveCopyResult::Stopped;
    }
    // Sized for the smaller of range and block. The block loop runs only when the range holds a
    // full block, and then the buffer is a full block as well.
    std::vector<uint8_t> buffer(size_t(std::min(extent.length, kBlock)));
    int64_t offset = file.startOffset;
    for (int64_t blocks = extent.length / kBlock; blocks > 0; --blocks) {
        if (stopRequested()) {
            stopped = true;
            break;
        }
        readBytes(reader, offset, buffer.data(), size_t(kBlock));
        if (!out.write(buffer.data(), size_t(kBlock))) {
            if (writeError) *writeError = out.lastError();
            out.close();
            return CarveCopyResult::WriteFailed;
        }
        offset += kBlock;
    }
    if (!stopped) {
        int64_t rest = extent.length % kBlock;
        if (rest > 0) {
            // An exact end is written to the byte, anything else in whole sectors. An inexact
            // length of 2,500,000 gives two blocks and a rest of 402,848, rounded up to 402,944
            // (787 sectors). The rounded rest never exceeds one block, as a block is itself a
            // multiple of 512.
            if (!extent.exact) rest = (rest + kSector - 1) / kSector * kSector;
            std::fill(buffer.begin(), buffer.end(), 0);
            // Rounding can outgrow a small buffer: an inexact length of 1,000 made a buffer of
            // 1,000 bytes, but the rest is 1,024.
            if (buffer.size() < size_t(rest)) buffer.resize(size_t(rest));
            readBytes(reader, offset, buffer.data(), size_t(rest));
            if (!out.write(buffer.data(), size_t(rest))) {
                if (writeError) *writeError = out.lastError();
                out.close();
                return CarveCopyResult::WriteFailed;
            }
        }
    }
    // The close is checked, so a file counts as Saved only after it succeeded; a failed close also
    // turns a stopped copy into WriteFailed.
    if (!out.close()) {
        if (writeError) *writeError = out.lastError();
        return CarveCopyResult::WriteFailed;
    }
    return stopped ? CarveCopyResult::Stopped : CarveCopyResult::Saved;
}

CarvedFileSaver::CarvedFileSaver(const myJpg& carver, readWriteInterface& reader, ResultTree& tree,
                                 std::string outputFolder, CarveSaveReport& report, int32_t folderIcon)
    : m_carver(carver),
      m_reader(reader),
      m_tree(tree),
      m_outputFolder(std::move(outputFolder)),
      m_report(report),
      m_folderIcon(folderIcon) {}

void CarvedFileSaver::walkLevel(TreeItem first) {
    for (TreeItem item = first; item != kNoTreeItem; item = m_tree.GetNextSiblingItem(item)) {
        if (m_report.stopRequested()) {
            m_counters.stopped = true;
            return;
        }
        const bool checked = m_tree.GetCheck(item);
        // The icon alone tells a folder from a file here, so `m_folderIcon` must be the index the
        // carver gave its folders. Unticked items do not advance the progress.
        if (m_tree.GetItemImage(item) == m_folderIcon) {
            if (checked) m_report.progressPos(++m_progress);
            if (m_tree.ItemHasChildren(item)) saveCheckedChildren(item);
        } else if (checked) {
            m_report.progressPos(++m_progress);
            saveCarvedFile(item);
        }
        // The flag may have been set in a deeper level or by the copy; returning here ends each
        // outer level too.
        if (m_counters.stopped) return;
    }
}

void CarvedFileSaver::saveCheckedItems() {
    const TreeItem root = m_tree.GetRootItem();
    // Starts below the root, so the root's own check mark has no effect and the root is not
    // counted in the progress.
    if (root != kNoTreeItem) walkLevel(m_tree.GetChildItem(root));
}

void CarvedFileSaver::saveCheckedChildren(TreeItem item) { walkLevel(m_tree.GetChildItem(item)); }

std::string CarvedFileSaver::createOutputFolders(TreeItem item) {
    std::vector<TreeItem> ancestors;
    for (TreeItem a = m_tree.GetParentItem(item); a != kNoTreeItem && ancestors.size() < kMaxDepth;
         a = m_tree.GetParentItem(a))
        ancestors.push_back(a);
    std::string path = m_outputFolder;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        const std::u16string name = trimmedBlanks(m_tree.GetItemText(*it));
        const std::string candidate = m_claims.claim(path, name, uintptr_t(*it), true);
        if (platform::makeFolder(candidate)) path = candidate;
    }
    return path;
}

void CarvedFileSaver::saveCarvedFile(TreeItem item) {
    const std::u16string text = m_tree.GetItemText(item);
    m_report.statusText(u"Saving File: " + text);
    const TreeItemData index = m_tree.GetItemData(item);
    // An index outside the list is passed over without counting as saved or failed.
    if (index >= m_carver.m_carvedFiles.size()) return;
    std::string folder = m_outputFolder;
    if (!folder.empty()) folder = createOutputFolders(item);
    const std::string path = m_claims.claim(folder, text, uintptr_t(item), false);
    int error = 0;
    const CarvedFile& file = m_carver.m_carvedFiles[size_t(index)];
    switch (copyCarvedFile(m_reader, file, carvedEndFormat(m_carver, file), path,
                           [this] { return m_report.stopRequested(); }, &error)) {
        case CarveCopyResult::Saved: ++m_counters.saved; break;
        case CarveCopyResult::Stopped: m_counters.stopped = true; break;
        case CarveCopyResult::OpenFailed:
        case CarveCopyResult::Empty:
            ++m_counters.failed;
            m_report.message(u"Selected File could not be opened..");
            break;
        case CarveCopyResult::WriteFailed:
            ++m_counters.failed;
            m_report.message(error == ENOSPC ? std::u16string(u"Insufficient Disk Space in saving Location")
                                             : u"Error " + fromAscii(std::to_string(error)) + u" while writing in File");
            break;
    }
}

std::u16string carveSaveEndMessage(const CarveSaveCounters& counters) {
    if (counters.stopped)
        return u"Saving process stopped.Close the application or Click back to continue another process..";
    return u"Saving process completed.Close the application or Click back to continue another process..";
}

}  // namespace halvern
