// The recycle-bin step on bins of growing size: N index files and N data
// files in one user folder of a fake engine (index files are extracted into
// a private temporary folder, as on a real volume). Prints the time for each
// N and its ratio to the previous one; the goal is a linear step (a ratio
// near 2 per doubling), so a bin of tens of thousands of pairs takes seconds.
#include <chrono>
#include <cstdio>
#include <string>

#include "browser/recycle_names.h"
#include "common/icon_index.h"
#include "tests/browser/walk_fakes.h"

namespace {

using namespace halvern;
using namespace halvern::test;

// A $I file of the second layout naming `path`.
std::string info(const std::u16string& path) {
    std::string b(0x1C + 2 * (path.size() + 1), '\0');
    b[0] = 2;
    const uint32_t units = uint32_t(path.size() + 1);
    for (int i = 0; i < 4; ++i) b[0x18 + i] = char((units >> (8 * i)) & 0xFF);
    for (size_t i = 0; i < path.size(); ++i) {
        b[0x1C + 2 * i] = char(path[i] & 0xFF);
        b[0x1C + 2 * i + 1] = char(path[i] >> 8);
    }
    return b;
}

}  // namespace

int main() {
    double previous = 0;
    std::printf("%8s %10s %8s\n", "pairs", "seconds", "ratio");
    for (size_t pairs = 2000; pairs <= 32000; pairs *= 2) {
        FakeEngine engine(EngineKind::Ntfs);
        const RecordId root = engine.add(folder(u"."));
        const RecordId bin = engine.add(folder(u"$RECYCLE.BIN"));
        const RecordId user = engine.add(folder(u"S-1-5-21-1-1001"));
        engine.rec(root).firstChild = bin;
        engine.rec(bin).firstChild = user;
        RecordId last = 0;
        auto link = [&](RecordId r) {
            if (last == 0) engine.rec(user).firstChild = r;
            else engine.rec(last).nextSibling = r;
            last = r;
        };
        for (size_t i = 0; i < pairs; ++i) {
            const std::u16string id = fromAscii(std::to_string(100000 + i));
            link(engine.add(file(u"$I" + id + u".txt", info(u"C:\\Users\\ann\\file-" + id + u".txt"))));
            link(engine.add(file(u"$R" + id + u".txt", "data")));
        }
        FakeTree tree;
        const TreeItem top = tree.InsertItem(u"ROOT", kIconFolder, kIconFolder);
        tree.InsertItem(u"$RECYCLE.BIN", kIconFolder, kIconFolder, top, bin);
        std::map<std::u16string, std::u16string> names;
        const auto t = std::chrono::steady_clock::now();
        restoreRecycleBinNames(tree, engine, kIconFolder, names);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        size_t renamed = 0;
        for (RecordId r = engine.firstChild(user); r; r = engine.nextSibling(r))
            renamed += engine.name(r).rfind(u"file-", 0) == 0;
        std::printf("%8zu %10.3f %8.2f%s\n", pairs, s, previous > 0 ? s / previous : 0.0,
                    renamed == pairs ? "" : "  (not every data file renamed)");
        previous = s;
    }
}
