#!/usr/bin/env bash
# Where carved PDFs end when other bytes with "%%EOF" lines follow them in
# their carved range. A bare volume (no file system) of whole PDFs, each at a
# 4 KiB offset; the carved range of each runs to the next one, and right
# after each PDF (or at the next 512-byte sector, zeros between) lies one of
# six followers.
#
# Writes tests/fixtures/raw/:
#   pdf_ends.img.xz     the volume
#   pdf_ends.manifest   the PDFs (kit manifest format), named
#                       SOURCE-uUPDATES-FOLLOWER.pdf
#   pdf_ends.starts     each PDF's first byte on the volume, "offset<TAB>name"
# Sources:
#   gs          ps2pdf (ghostscript) of a PostScript page
#   img2pdf     img2pdf of an ImageMagick JPEG (linearized by img2pdf)
#   linearized  qpdf --linearize of a text PDF (text_pdf.py)
#   objstreams  qpdf --object-streams=generate of it (cross-reference streams)
#   hand        the text PDF itself (cross-reference tables)
#   eps         the text PDF with an EPS file (ghostscript eps2write)
#               attached uncompressed by qpdf: a "%%EOF" line in a stream
#   inner       the text PDF with itself attached uncompressed: a whole PDF,
#               its "startxref" and "%%EOF", in a stream
# each with 0 to 3 incremental updates (pdf_update.py; eps and inner 0 and 2).
# Followers: a PostScript file (ghostscript ps2write), text with "%%EOF"
# lines, random bytes, a ZIP (Python's zipfile) holding a stored PDF, a tar
# (Python's tarfile) holding a PDF, and a PDF right after (its start not at
# a sector start). Every PDF passes qpdf --check.
# Needs: ghostscript, qpdf, img2pdf, ImageMagick, python3.
source "$(dirname "$0")/lib.sh"
kit_workdir
W=$KIT_WORK
mkdir -p "$W/src" "$W/base" "$W/follow"
KIT=$(dirname "$0")

cat >"$W/page.ps" <<'PS'
%!PS
/Helvetica findfont 14 scalefont setfont
72 720 moveto (A page written by ghostscript.) show
72 700 moveto (A carved PDF ends where its own end lies.) show
showpage
PS
ps2pdf "$W/page.ps" "$W/base/gs.pdf"
convert -seed 41 -size 64x48 plasma:fractal -quality 80 "$W/picture.jpg"
img2pdf "$W/picture.jpg" -o "$W/base/img2pdf.pdf"
python3 "$KIT/text_pdf.py" "$W/base/hand.pdf" 2 20 'the end of a carved PDF.'
qpdf --linearize "$W/base/hand.pdf" "$W/base/linearized.pdf"
qpdf --object-streams=generate "$W/base/hand.pdf" "$W/base/objstreams.pdf"
gs -q -sDEVICE=eps2write -o "$W/page.eps" "$W/page.ps"
qpdf "$W/base/hand.pdf" --add-attachment "$W/page.eps" --mimetype=application/postscript -- \
  --compress-streams=n "$W/base/eps.pdf"
qpdf "$W/base/hand.pdf" --add-attachment "$W/base/hand.pdf" --key=inner.pdf -- --compress-streams=n "$W/base/inner.pdf"

# The structures each source is here for.
python3 - "$W/base" "$W/page.eps" <<'PY'
import re, sys
base, eps = sys.argv[1], sys.argv[2]
def data(name): return open('%s/%s.pdf' % (base, name), 'rb').read()
ends = lambda d: [m.end() for m in re.finditer(rb'startxref\s+\d+\s+%%EOF\r?\n?', d)]
for name in ('img2pdf', 'linearized'):
    d = data(name)
    assert b'/Linearized' in d and len(ends(d)) == 2, name + ' is not linearized'
    assert re.match(rb'\s*\d+ \d+ obj', d[ends(d)[0]:]), name + ': no object after the first end'
assert b'/Type /XRef' in data('objstreams') or b'/Type/XRef' in data('objstreams')
assert b'\n%%EOF' in open(eps, 'rb').read() and data('eps').count(b'%%EOF') >= 2, 'no "%%EOF" line in the EPS stream'
d = data('inner')
assert re.match(rb'\s*endstream', d[ends(d)[0]:]), 'the inner PDF does not end its stream'
PY

# Updates.
for s in gs img2pdf linearized objstreams hand eps inner; do
  counts="0 1 2 3"
  [[ $s == eps || $s == inner ]] && counts="0 2"
  for u in $counts; do
    cp "$W/base/$s.pdf" "$W/$s-u$u.pdf"
    python3 "$KIT/pdf_update.py" "$W/$s-u$u.pdf" "$u"
    qpdf --check "$W/$s-u$u.pdf" >"$W/check.txt" 2>&1 || { cat "$W/check.txt"; exit 1; }
    ! grep -q WARNING "$W/check.txt" || { cat "$W/check.txt"; exit 1; }
  done
done

# Followers.
gs -q -sDEVICE=ps2write -o "$W/follow/ps" "$W/page.ps"
python3 - "$W/follow" "$W/base/hand.pdf" <<'PY'
import io, random, sys, tarfile, zipfile
out, pdf_path = sys.argv[1], sys.argv[2]
pdf = open(pdf_path, 'rb').read()
text = ''.join('Line %d of a mail that quotes the ends of PDF files.\n%%%%EOF\n' % i for i in range(30))
text += 'trailer\n<< /Size 9 /Root 1 0 R >>\nstartxref\n1234\n%%EOF\n1 0 obj\n<< >>\nendobj\n%%EOF\n'
open(out + '/text', 'w').write(text)
open(out + '/random', 'wb').write(random.Random(42).randbytes(3000))
with zipfile.ZipFile(out + '/zip', 'w', zipfile.ZIP_STORED) as z:
    z.writestr(zipfile.ZipInfo('stored.pdf', (2024, 3, 1, 12, 0, 0)), pdf)
tar = io.BytesIO()
with tarfile.open(fileobj=tar, mode='w', format=tarfile.USTAR_FORMAT) as t:
    info = tarfile.TarInfo('kept.pdf')
    info.size, info.mtime = len(pdf), 1709294400
    t.addfile(info, io.BytesIO(pdf))
open(out + '/tar', 'wb').write(tar.getvalue())
open(out + '/pdf', 'wb').write(pdf)
PY

for f in "$W"/*-u*.pdf; do
  n=$(basename "$f" .pdf)
  for k in ps text random zip tar pdf; do cp "$f" "$W/src/$n-$k.pdf"; done
done
touch -d '2024-03-01 12:00:00 UTC' "$W"/src/*

# Pack: each PDF at a 4 KiB boundary after zeros and 0 or 1
# block of random filler; its follower right after it or at the next
# sector. A ZIP, tar or PDF follower always lies right after, so that
# neither it nor a PDF inside it starts at a sector (the carver would find
# it there): no sector but a PDF's first begins with "%PDF-" or "PK\3\4".
OUT="$FIXTURES_DIR/raw"
mkdir -p "$OUT"
python3 - "$W/src" "$W/follow" "$W/volume" "$OUT/pdf_ends.starts" <<'PY'
import os, random, sys
src, follow, volume, starts_out = sys.argv[1:5]
rng = random.Random(27)
# A few filler blocks, used again and again, so that the volume compresses.
fillers = [rng.randbytes(4096) for _ in range(3)]
# The small ones first, in a mixed order: the format-end fuzz target's seed
# is the volume's first 256 KiB.
def big(name):
    return name.startswith(('eps-', 'inner-')) or name.endswith('-ps.pdf')
names = sorted(os.listdir(src))
small = [n for n in names if not big(n)]
random.Random(5).shuffle(small)
names = small + [n for n in names if big(n)]
out = bytearray()
starts = []
for i, name in enumerate(names):
    kind = name.rsplit('-', 1)[1][:-4]
    out += bytes(-len(out) % 4096)
    if rng.randint(0, 1):
        out += rng.choice(fillers)
    start = len(out)
    out += open(os.path.join(src, name), 'rb').read()
    starts.append((start, name))
    if kind not in ('zip', 'tar', 'pdf') and i % 2:
        out += bytes(-len(out) % 512)
    assert kind not in ('zip', 'tar', 'pdf') or len(out) % 512, name
    out += open(os.path.join(follow, kind), 'rb').read()
out += bytes(-len(out) % 4096 + 4096)
pdf_sectors = [at for at in range(0, len(out), 512) if out[at:at + 5] == b'%PDF-']
assert pdf_sectors == [s for s, _ in starts], 'a PDF start at a sector that is not a file start'
assert not any(out[at:at + 4] == b'PK\3\4' for at in range(0, len(out), 512)), 'a ZIP at a sector'
open(volume, 'wb').write(out)
with open(starts_out, 'w') as f:
    for start, name in starts:
        f.write('%d\t%s\n' % (start, name))
PY
kit_manifest "$W/src" "$OUT/pdf_ends.manifest"
cp "$W/volume" "$OUT/pdf_ends.img"
kit_compress "$OUT/pdf_ends.img"
echo "wrote $OUT"
