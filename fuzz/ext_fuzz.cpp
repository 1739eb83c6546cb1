// The ext2/3/4 engine over the input as a volume: the scan in the page's
// order, then every record reachable from the root listed (list texts, size
// text) and up to a hundred files saved into a scratch folder that must hold
// all that was written. Its seeds are the kit's ext volumes; two of them
// (a meta_bg volume of two meta groups and a bigalloc one) are 2 MiB, so
// that their whole layout fits the input size.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/app_state.h"
#include "common/text.h"
#include "filesystems/ext/ext2.h"
#include "fuzz/fuzz_support.h"
#include "tests/ntfs/recorders.h"
#include "tests/support/memory_reader.h"

namespace {

using namespace halvern;

// Records listed, and files saved, per input.
constexpr size_t kMaxListed = 5000;
constexpr size_t kMaxSaved = 100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::quietMessages();
    static const fuzz::ScratchFolder scratch;
    theApp.m_strRootItemText = u"ROOT";
    test::MemoryReader volume(std::vector<uint8_t>(data, data + size));
    theApp.m_nDiskSectorCount = int64_t(size / kSectorSize);
    const uint64_t volumeBytes = (uint64_t(size) + kSectorSize - 1) / kSectorSize * kSectorSize;

    test::RecordingTree tree;
    test::RecordingStatus status;
    test::RecordingTarget target;
    ext2Class engine;
    engine.m_pTree = &tree;
    engine.m_hOwnerWnd = &target;
    engine.m_pReader = &volume;
    engine.m_pStatusText = &status;
    engine.m_volume.fileSystemName = u"extX";
    // The size text would round small inputs down to nothing: the input's
    // own size stands in for it.
    engine.m_volumeSizeBytes = int64_t(volumeBytes);
    if (!engine.readBootSector() || !engine.readGroupDescriptors()) return 0;
    engine.parseGroups();
    engine.parseDirectoryInodes();
    engine.buildNodeMap();
    engine.maintainParentChild();
    engine.createTreeStructure();

    // Depth first from the root, each record once.
    const ExtInodeEntry* root = engine.rootRecord();
    if (!root) fuzz::fail("a scan without a root record");
    std::unordered_set<const ExtInodeEntry*> seen{root};
    std::vector<int64_t> stack{root->firstChild};
    size_t listed = 0, saved = 0;
    while (!stack.empty() && listed < kMaxListed) {
        const ExtInodeEntry* e = engine.recordAt(stack.back());
        if (!e || !seen.insert(e).second) {
            stack.pop_back();
            continue;
        }
        stack.back() = e->nextSibling;
        ++listed;
        engine.getListRow(e);
        engine.getFileSizeString(e);
        if (e->isFolder()) {
            stack.push_back(e->firstChild);
            continue;
        }
        // A sparse file may be larger than its volume; such saves are sound
        // but would only fill the scratch folder with zeros.
        if (!e->isFile() || e->size > volumeBytes || saved >= kMaxSaved) continue;
        const std::string path = scratch.path() + "/" + std::to_string(saved++);
        engine.saveFile(path, e);
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && uint64_t(st.st_size) > volumeBytes)
            fuzz::fail("a saved file is larger than its volume");
    }
    scratch.check((uint64_t(saved) + 1) * volumeBytes);
    scratch.clear();
    return 0;
}
