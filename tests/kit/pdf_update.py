#!/usr/bin/env python3
"""Appends incremental updates to a PDF, for the carving fixtures.

pdf_update.py FILE COUNT
Each update adds a new document information dictionary and the file's next
cross-reference section, of the kind its last one is: a table and a trailer,
or a cross-reference stream (uncompressed, /W [1 4 2]). The second update of
a file with tables changes only the trailer, so that it begins with "xref".
Every update follows the previous "%%EOF" line directly and ends with
"startxref", its offset and a "%%EOF" line of its own. Check the result with
qpdf --check.
"""
import re
import struct
import sys

path, count = sys.argv[1], int(sys.argv[2])
data = open(path, 'rb').read()


def last_section(data):
    """Offset of the last cross-reference section and its dictionary."""
    found = list(re.finditer(rb'startxref\s+(\d+)\s+%%EOF', data))
    if not found:
        sys.exit('%s: no startxref' % path)
    at = int(found[-1].group(1))
    if data.startswith(b'xref', at):
        trailer = data.index(b'trailer', at)
        return at, True, data[trailer:data.index(b'startxref', trailer)]
    # A cross-reference stream: its dictionary comes before "stream".
    return at, False, data[at:data.index(b'stream', at)]


def entry(pattern, text):
    m = re.search(pattern, text)
    if not m:
        sys.exit('%s: the last section has no %r' % (path, pattern))
    return m.group(1).decode()


for n in range(1, count + 1):
    prev, table, dictionary = last_section(data)
    size = int(entry(rb'/Size\s+(\d+)', dictionary))
    root = entry(rb'/Root\s+(\d+\s+\d+\s+R)', dictionary)
    info = re.search(rb'/Info\s+(\d+\s+\d+\s+R)', dictionary)
    if not data.endswith(b'\n'):
        data += b'\n'
    if table and n == 2:
        # Only a new trailer: the section starts with "xref".
        xref = len(data)
        data += b'xref\n0 1\n0000000000 65535 f \n'
        extra = (' /Info ' + info.group(1).decode()) if info else ''
        data += ('trailer\n<< /Size %d /Root %s /Prev %d%s >>\nstartxref\n%d\n%%%%EOF\n'
                 % (size, root, prev, extra, xref)).encode()
        continue
    obj = size
    at = len(data)
    data += ('%d 0 obj\n<< /Producer (Halvern kit, update %d) >>\nendobj\n' % (obj, n)).encode()
    if table:
        xref = len(data)
        data += ('xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \n' % (obj, at)).encode()
        data += ('trailer\n<< /Size %d /Root %s /Info %d 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n'
                 % (obj + 1, root, obj, prev, xref)).encode()
    else:
        xref = len(data)
        rows = struct.pack('>BIH', 1, at, 0) + struct.pack('>BIH', 1, xref, 0)
        data += ('%d 0 obj\n<< /Type /XRef /Size %d /Root %s /Info %d 0 R /Prev %d /W [1 4 2] /Index [%d 2] '
                 '/Length %d >>\nstream\n' % (obj + 1, obj + 2, root, obj, prev, obj, len(rows))).encode()
        data += rows + b'\nendstream\nendobj\n'
        data += ('startxref\n%d\n%%%%EOF\n' % xref).encode()
open(path, 'wb').write(data)
