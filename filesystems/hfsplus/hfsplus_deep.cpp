// The HFS+ deep mode: catalog leaf nodes found anywhere on the volume.
#include <algorithm>

#include "common/endian.h"
#include "filesystems/hfsplus/hfsplus.h"

namespace halvern {

using namespace hfsplus_layout;

namespace {

// The volume is read in windows of 50 MiB (plus one node, so that a node
// that begins near a window's end is whole).
constexpr uint64_t kWindowBytes = 52428800;
// The usual catalog node size, for a volume whose catalog header is lost.
constexpr uint32_t kDefaultNodeSize = 4096;

}  // namespace

bool HFSP::scanVolumeForLeafNodes() {
    if (!m_headerRead || !blockSizeUsable(m_header.blockSize)) return false;
    m_blockSize = m_header.blockSize;
    // The node size from the catalog's header node, where it can still be read.
    std::vector<uint8_t> head(kMinNodeSize);
    readAt(uint64_t(m_header.catalogFile.extents[0].startBlock) * m_blockSize, head.data(), head.size());
    const auto header = decodeHeaderRecord(head);
    m_nodeSize = header && nodeSizeUsable(header->nodeSize) ? header->nodeSize : kDefaultNodeSize;
    m_blocksPerNode = m_nodeSize / m_blockSize;
    m_deepMode = true;
    const uint64_t blocks = volumeBlocks();
    if (blocks < 1 || m_volumeBytes < m_nodeSize) {
        setStatus(u"BlockSize not valid .Aborting..");
        return false;
    }
    // Catalog nodes begin at multiples of the node size within the catalog
    // file, whose extents begin on blocks: every node start is a multiple of
    // the smaller of the two.
    const uint64_t step = std::min<uint64_t>(m_nodeSize, m_blockSize);
    const uint64_t lastStart = m_volumeBytes - m_nodeSize;  // every node examined lies within the volume
    // A volume smaller than one window needs no more than itself.
    const uint64_t windowBytes = std::min<uint64_t>(kWindowBytes, (m_volumeBytes + step - 1) / step * step);
    std::vector<uint8_t> window(size_t(windowBytes + m_nodeSize));
    sendProgressRange(int64_t(std::min<uint64_t>(blocks, INT32_MAX)));
    for (uint64_t base = 0; base <= lastStart; base += windowBytes) {
        if (stopRequested()) break;
        sendProgressPos(std::min<uint64_t>(base / m_blockSize, INT32_MAX));
        const size_t want = size_t(std::min<uint64_t>(window.size(), m_volumeBytes - base));
        std::fill(window.begin(), window.end(), uint8_t(0));
        readAt(base, window.data(), want);
        for (uint64_t at = 0; at < windowBytes && base + at <= lastStart; at += step) {
            const std::span<const uint8_t> node(window.data() + at, size_t(m_nodeSize));
            if (!looksLikeCatalogLeaf(node)) continue;
            const NodeDescriptor d = decodeNodeDescriptor(node.data());
            HfsNodeDescriptor desc;
            desc.nodeOffsetBytes = base + at;
            desc.nodeNumber = desc.nodeOffsetBytes / m_blockSize;
            desc.kind = kNodeLeaf;
            desc.height = d.height;
            desc.numRecords = d.numRecords;
            // Each offset on its own: a damaged one leaves out its record only.
            const size_t tableStart = node.size() - std::min<size_t>(node.size(), size_t(d.numRecords) * 2);
            for (size_t i = 0; i < d.numRecords && 2 * (i + 1) <= node.size(); ++i) {
                const uint16_t o = loadBe16(node.data() + node.size() - 2 * (i + 1));
                if (o >= kNodeDescriptorSize && o < tableStart) desc.recordOffsets.push_back(o);
            }
            m_catalogNodes.push_back(std::move(desc));
        }
    }
    m_bStop = false;
    return true;
}

}  // namespace halvern
