#pragma once
// Saving the carved files the user ticked: the walk over the raw-recovery
// tree and the copy of one byte range of the volume into a file, below
// folders named after the tree ("RAW RECOVERY", then the category folder as
// the tree shows it). Every name passes the output-name rule
// (common/output_name.h); no current directory is used.
//
// Threads: runs on the page's save worker; the report marshals itself.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/output_name.h"
#include "common/tree_sink.h"
#include "image/readWriteInterface.h"
#include "raw/carver.h"
#include "raw/format_end.h"

namespace halvern {

class CarveSaveReport {
public:
    virtual ~CarveSaveReport() = default;
    virtual void statusText(std::u16string_view text) = 0;
    // Items handled so far (folders and files).
    virtual void progressPos(int64_t position) = 0;
    virtual void message(std::u16string_view text) = 0;
    // The stop check of the save (it also holds a paused save).
    virtual bool stopRequested() = 0;
};

struct CarveSaveCounters {
    int64_t saved = 0;   // files written whole
    int64_t failed = 0;  // files that could not be created or written
    bool stopped = false;
};

enum class CarveCopyResult { Saved, OpenFailed, Empty, WriteFailed, Stopped };

// The bytes of `file` that its save writes: up to the end `format` marks
// inside the carved range (`exact`), else the carved length, which the copy
// rounds up to whole sectors. The range is read in 1 MiB pieces to find the
// end; a stop there sets `*stopped`.
struct CarvedSaveExtent {
    int64_t length = 0;
    bool exact = false;
};
CarvedSaveExtent carvedSaveExtent(readWriteInterface& reader, const CarvedFile& file, CarvedFormat format,
                                  const std::function<bool()>& stopRequested, bool* stopped = nullptr);

// How the file's type ends: the shipped types' finders; None for a type the
// user defined or an index the carver does not hold.
CarvedFormat carvedEndFormat(const myJpg& carver, const CarvedFile& file);

// Copies `file` from the reader (volume-relative, the reader's base set)
// into `path`: up to its format's end when that lies inside the carved
// range, else whole 1 MiB blocks, then the rest rounded up to a multiple of
// 512. A stop ends the copy at the next block and writes no rest (a stop
// while the end is sought writes nothing). `writeError` gets errno of a
// failed write (ENOSPC for a full disk).
CarveCopyResult copyCarvedFile(readWriteInterface& reader, const CarvedFile& file, CarvedFormat format,
                               const std::string& path, const std::function<bool()>& stopRequested,
                               int* writeError = nullptr);

class CarvedFileSaver {
public:
    CarvedFileSaver(const myJpg& carver, readWriteInterface& reader, ResultTree& tree, std::string outputFolder,
                    CarveSaveReport& report, int32_t folderIcon);

    // From the top-level item: checked files are saved, every folder is
    // walked (checked or not).
    void saveCheckedItems();
    void saveCheckedChildren(TreeItem item);
    void saveCarvedFile(TreeItem item);
    // The folder for `item`'s file: the chosen folder and below it one folder
    // per ancestor (blanks at both ends removed); a level that cannot be made
    // is left out.
    std::string createOutputFolders(TreeItem item);

    const CarveSaveCounters& counters() const { return m_counters; }

private:
    void walkLevel(TreeItem first);

    const myJpg& m_carver;
    readWriteInterface& m_reader;
    ResultTree& m_tree;
    std::string m_outputFolder;
    CarveSaveReport& m_report;
    int32_t m_folderIcon;
    OutputPathClaims m_claims;
    CarveSaveCounters m_counters;
    int64_t m_progress = 0;
};

// The box at the end of a save.
std::u16string carveSaveEndMessage(const CarveSaveCounters& counters);

}  // namespace halvern
