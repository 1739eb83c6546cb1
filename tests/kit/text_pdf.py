#!/usr/bin/env python3
"""Writes a text PDF with a correct xref table, for the carving fixtures.

text_pdf.py OUT PAGES LINES SENTENCE [--update]
Each page holds LINES lines "(Page p, line n: SENTENCE)". With --update an
incremental update follows that replaces the catalog: a second body, xref
section and "%%EOF" line (ended by CR LF), so the file has two "%%EOF" lines.
"""
import sys

out_path, pages, lines_per_page, sentence = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
update = '--update' in sys.argv[5:]
objs = ['<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join('%d 0 R' % (4 + 2 * i) for i in range(pages)), pages),
        '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
for i in range(pages):
    lines = ''.join('(Page %d, line %d: %s) Tj T* ' % (i + 1, n, sentence) for n in range(lines_per_page))
    stream = 'BT /F1 6 Tf 8 TL 36 800 Td %s ET' % lines
    objs.append('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> '
                '/Contents %d 0 R >>' % (5 + 2 * i))
    objs.append('<< /Length %d >>\nstream\n%s\nendstream' % (len(stream), stream))
out = b'%PDF-1.4\n'
offsets = []
for n, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += ('%d 0 obj\n%s\nendobj\n' % (n, body)).encode()
xref = len(out)
out += ('xref\n0 %d\n0000000000 65535 f \n' % (len(objs) + 1)).encode()
out += ''.join('%010d 00000 n \n' % o for o in offsets).encode()
out += ('trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objs) + 1, xref)).encode()
if update:
    at = len(out)
    out += b'1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Lang (en) >>\nendobj\n'
    xref2 = len(out)
    out += ('xref\n0 1\n0000000000 65535 f \n1 1\n%010d 00000 n \n' % at).encode()
    out += ('trailer\n<< /Size %d /Root 1 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\r\n' % (len(objs) + 1, xref, xref2)).encode()
open(out_path, 'wb').write(out)
