#!/usr/bin/env bash
# Where carved files end: real files of every shipped carving type, each at
# a 4 KiB offset in random filler on a bare volume (no file system), so that
# a carved range runs on past its file into filler and other files.
#
#   make_raw_ends.sh                 the fixture (below)
#   make_raw_ends.sh --bench FILE    a 1 GiB volume of 700 larger files in
#                                    random filler (the save benchmark,
#                                    tests/bench/raw_save_bench.cpp); its
#                                    starts go to FILE.starts and its sources
#                                    to FILE.manifest. Never committed.
#
# Writes tests/fixtures/raw/:
#   ends.img.xz       the 1 MiB volume
#   ends.manifest     the source files (kit manifest format)
#   ends.starts       each file's first byte on the volume, "offset<TAB>name"
# Sources: JPEG from ImageMagick in the three header kinds (JFIF APP0 and a
# progressive JFIF; Exif APP1 with an embedded thumbnail, written by
# exiftool; a quantisation table first, every segment removed by exiftool),
# PNG, a still and an animated GIF and a BMP from ImageMagick, WAV and AVI
# (MPEG-4 video) from ffmpeg, ZIP and a DOCX-like package from Python's
# zipfile (the ZIP holds a stored ZIP and a comment), and a text PDF written
# here with an incremental update (two "%%EOF" lines).
# Needs: ImageMagick, exiftool (libimage-exiftool-perl), ffmpeg, python3.
source "$(dirname "$0")/lib.sh"
kit_workdir
W=$KIT_WORK
mkdir -p "$W/src"
bench=
if [[ ${1:-} == --bench ]]; then
  bench=${2:?--bench needs a file}
fi

# Sizes: small for the fixture, photo-like for the benchmark.
if [[ -n $bench ]]; then
  big=1280x960 mid=640x480 small=320x240 pages=60 seconds=4
else
  big=200x150 mid=120x90 small=64x48 pages=3 seconds=0.3
fi

convert -seed 21 -size $big plasma:fractal -quality 88 "$W/src/jfif.jpg"
convert -seed 22 -size $big plasma:fractal -quality 88 -interlace Plane "$W/src/progressive.jpg"
convert -seed 23 -size $big plasma:fractal -quality 88 "$W/src/exif.jpg"
convert -seed 30 -size 80x60 plasma:fractal -quality 70 "$W/thumb.jpg"
exiftool -q -overwrite_original -JFIF:all= -Make=Halvern -Model=Kit "-ThumbnailImage<=$W/thumb.jpg" "$W/src/exif.jpg"
convert -seed 24 -size $mid plasma:fractal -quality 80 "$W/src/tables.jpg"
exiftool -q -overwrite_original -all= "$W/src/tables.jpg"
convert -seed 25 -size $mid plasma:fractal "$W/src/picture.png"
convert -seed 26 -size $mid plasma:fractal "$W/src/still.gif"
convert -delay 20 -size $small -seed 27 plasma:fractal -seed 28 plasma:fractal -seed 29 plasma:fractal -loop 0 \
  "$W/src/animated.gif"
convert -seed 31 -size $small plasma:fractal "$W/src/picture.bmp"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=$seconds" -ar 8000 -ac 1 -y "$W/src/tone.wav"
ffmpeg -v error -f lavfi -i "testsrc=size=$small:rate=5" -t "$seconds" -c:v mpeg4 -y "$W/src/clip.avi"

# A text PDF with an incremental update (two "%%EOF" lines).
python3 "$(dirname "$0")/text_pdf.py" "$W/src/guide.pdf" "$pages" 100 'a carved file ends where its format ends.' --update
python3 - "$W/src" "$pages" <<'PY'
import io, sys, zipfile
src, pages = sys.argv[1], int(sys.argv[2])

text = ''.join('line %d of a text that deflates well\n' % i for i in range(40 * pages)).encode()
# An archive stored inside the archive: its own end record sits inside.
inner = io.BytesIO()
with zipfile.ZipFile(inner, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('inner/readme.txt', text[:2000])
with zipfile.ZipFile(src + '/archive.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('notes/text.txt', text)
    z.writestr(zipfile.ZipInfo('nested.zip', (2024, 3, 1, 12, 0, 0)), inner.getvalue(), zipfile.ZIP_STORED)
    z.writestr('notes/empty/', b'')
    z.comment = b'made by the test kit'
# An Office Open XML word-processing package, as a DOCX holds it.
ct = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/word/document.xml" '
      'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
        'officeDocument" Target="word/document.xml"/></Relationships>')
body = ''.join('<w:p><w:r><w:t>Paragraph %d of the report.</w:t></w:r></w:p>' % i for i in range(30 * pages))
doc = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
       '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>%s'
       '</w:body></w:document>' % body)
with zipfile.ZipFile(src + '/report.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', ct)
    z.writestr('_rels/.rels', rels)
    z.writestr('word/document.xml', doc)
PY

# Each kind as the carver's start signatures see it.
python3 - "$W/src" <<'PY'
import sys
src = sys.argv[1]
heads = {'jfif.jpg': b'\xff\xd8\xff\xe0', 'progressive.jpg': b'\xff\xd8\xff\xe0', 'exif.jpg': b'\xff\xd8\xff\xe1',
         'tables.jpg': b'\xff\xd8\xff\xdb', 'picture.png': b'\x89PNG', 'still.gif': b'GIF89a',
         'animated.gif': b'GIF89a', 'picture.bmp': b'BM', 'tone.wav': b'RIFF', 'clip.avi': b'RIFF',
         'guide.pdf': b'%PDF-', 'archive.zip': b'PK\x03\x04', 'report.docx': b'PK\x03\x04'}
for name, head in heads.items():
    data = open(src + '/' + name, 'rb').read()
    assert data.startswith(head), name
jpeg = open(src + '/exif.jpg', 'rb').read()
assert jpeg.count(b'\xff\xd9') >= 2, 'exif.jpg holds no thumbnail'
PY
touch -d '2024-03-01 12:00:00 UTC' "$W"/src/*

# Pack: in name order (the benchmark cycles through them), each file at a
# 4 KiB boundary after 0 to 2 blocks of random filler. The benchmark spreads
# its files over the volume with random filler between them; the fixture
# keeps them close and ends in zeros, so that it compresses.
pack() {  # volume bytes, file count, starts out, spread (1 or 0)
  python3 - "$W/src" "$W/volume" "$1" "$2" "$3" "$4" <<'PY'
import os, random, sys
src, volume, size, count, starts_out = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
spread = sys.argv[6] == '1'
rng = random.Random(26)
names = sorted(os.listdir(src))
data = {n: open(os.path.join(src, n), 'rb').read() for n in names}
total = sum(len(data[names[i % len(names)]]) for i in range(count))
# The gap between files: what the volume leaves, spread evenly.
spare = max(size - total - count * 4096, 0) // max(count, 1) // 4096 if spread else 0
starts = []
with open(volume, 'wb') as out:
    pos = 0
    for i in range(count):
        name = names[i % len(names)]
        gap = rng.randint(0, 2) + (rng.randint(spare // 2, spare) if spare else 0)
        start = (pos + 4095) // 4096 * 4096 + gap * 4096
        out.write(rng.randbytes(start - pos))
        out.write(data[name])
        starts.append((start, name))
        pos = start + len(data[name])
    assert pos <= size, 'the files do not fit'
    left = size - pos
    while left:
        n = min(left, 1 << 24)
        out.write(rng.randbytes(n) if spread else bytes(n))
        left -= n
with open(starts_out, 'w') as f:
    for start, name in starts:
        f.write('%d\t%s\n' % (start, name))
PY
}

if [[ -n $bench ]]; then
  pack $((1 << 30)) 700 "$bench.starts" 1
  kit_manifest "$W/src" "$bench.manifest"
  mv "$W/volume" "$bench"
  echo "wrote $bench"
  exit 0
fi

OUT="$FIXTURES_DIR/raw"
mkdir -p "$OUT"
count=$(ls "$W/src" | wc -l)
pack $((1 << 20)) "$count" "$OUT/ends.starts" 0
kit_manifest "$W/src" "$OUT/ends.manifest"
cp "$W/volume" "$OUT/ends.img"
kit_compress "$OUT/ends.img"
echo "wrote $OUT"
