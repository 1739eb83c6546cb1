/*
 * Maps a probe's refusal reason to a fixed English phrase; the strings are literals, so callers
 * must not free them.
 */
#include "image/probe.h"

namespace halvern {

const char* probeRefusalText(ProbeRefusal refusal) {
    // There is no default label, so a compiler that checks enum switches can point out an
    // enumerator added without a text.
    switch (refusal) {
        case ProbeRefusal::None: return "accepted";
        case ProbeRefusal::Truncated: return "shorter than the fixed part";
        case ProbeRefusal::NoJump: return "no jump instruction";
        case ProbeRefusal::NoBootSignature: return "no 0x55AA boot signature";
        case ProbeRefusal::WrongSignature: return "wrong name or magic";
        case ProbeRefusal::BadBytesPerSector: return "bad bytes per sector";
        case ProbeRefusal::BadSectorsPerCluster: return "bad sectors per cluster";
        case ProbeRefusal::BadReservedSectors: return "bad reserved sector count";
        case ProbeRefusal::BadFatCount: return "bad number of FATs";
        case ProbeRefusal::BadRootEntries: return "bad root entry count";
        case ProbeRefusal::BadFatSize: return "bad FAT size";
        case ProbeRefusal::BadTotalSectors: return "bad total sector count";
        // The FAT and exFAT probes also give this reason for a root directory cluster below 2.
        case ProbeRefusal::BadLayout: return "metadata regions out of order or past the end";
        case ProbeRefusal::NotZeroed: return "must-be-zero area holds data";
        case ProbeRefusal::BadVersion: return "unknown version";
        case ProbeRefusal::BadBlockSize: return "bad block size";
        case ProbeRefusal::BadBlockCount: return "bad block count";
        case ProbeRefusal::BadGroupSize: return "bad group size";
        case ProbeRefusal::BadInodeSize: return "bad inode size";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace halvern
