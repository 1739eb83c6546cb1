// What the FAT16 and FAT32 engines do differently: where the root directory
// lies.
#include <algorithm>

#include "common/app_state.h"

#include "filesystems/fat/fat16.h"
#include "filesystems/fat/fat32.h"

namespace halvern {

using namespace fat_layout;

// The highest valid cluster bounds the preload; without a valid geometry nothing is loaded.
void Fat16Class::readFatTable() {
    if (geometryValid()) preloadFat(geometry().maxCluster);
}

// Sets both values to 0 without a valid geometry, so none remain from an earlier volume.
void Fat16Class::readRootDirectory() {
    m_rootDirBytes = geometryValid() ? int64_t(geometry().rootDirBytes) : 0;
    m_rootDirOffset = geometryValid() ? int64_t(geometry().rootDirOffset) : 0;
}

// Must run before readRootDirectory, which takes its size from the chain stored here.
int32_t Fat32Class::countRootDirClusters() {
    m_rootClusters.clear();
    if (geometryValid()) {
        const FatGeometry& g = geometry();
        // The drive-formatted mode takes just the first root cluster. Otherwise the entry limit
        // bounds the chain, with at least one cluster.
        const uint64_t maxClusters = theApp.m_bDriveFormatted
                                         ? 1
                                         : std::max<uint64_t>(1, uint64_t(kMaxDirectoryEntries) * kDirEntrySize / g.clusterBytes);
        m_rootClusters = clusterChain(g.rootCluster, maxClusters, m_visitedClusters);
    }
    m_rootDirClusterCount = int32_t(m_rootClusters.size());
    return m_rootDirClusterCount;
}

// Three clusters of 4096 bytes give 12288.
void Fat32Class::readRootDirectory() {
    m_rootDirBytes = geometryValid() ? int64_t(m_rootClusters.size() * geometry().clusterBytes) : 0;
}

}  // namespace halvern
