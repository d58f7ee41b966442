#!/usr/bin/env bash
# Makes the small MP3 fixtures of the ID3v2 text reader: a short tone encoded by lame (8 kHz,
# mono, 8 kbit/s, no "Xing"/"Info" header), with ID3v2 tags put together byte by byte by the
# Python script below (frame by frame, each text in the encoding named) and, for one file, an
# ID3v1 tag at the end. The files are committed; run this only to remake them
# (needs: apt-get install -y lame python3). The output is deterministic for a given lame.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Half a second of a 440 Hz tone, 16-bit mono at 8 kHz.
python3 - "$work/tone.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000)))
                           for i in range(4000)))
EOF
lame --quiet -t -b 8 -m m --resample 8 "$work/tone.wav" "$work/audio.mp3"

python3 - "$work/audio.mp3" "$here" <<'EOF'
import struct, sys

audio = open(sys.argv[1], "rb").read()
out = sys.argv[2]

def synchsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])

# Text encodings by their ID3v2 byte.
LATIN1, UTF16, UTF16BE, UTF8 = 0, 1, 2, 3

def encode(enc, text, bom=b"\xff\xfe"):
    if enc == LATIN1:
        return text.encode("latin-1")
    if enc == UTF16:
        return bom + text.encode("utf-16-le" if bom == b"\xff\xfe" else "utf-16-be")
    if enc == UTF16BE:
        return text.encode("utf-16-be")
    return text.encode("utf-8")

def terminator(enc):
    return b"\0\0" if enc in (UTF16, UTF16BE) else b"\0"

def text(enc, value, bom=b"\xff\xfe"):
    return bytes([enc]) + encode(enc, value, bom)

def comment(enc, description, value, bom=b"\xff\xfe"):
    return (bytes([enc]) + b"eng" + encode(enc, description, bom) + terminator(enc) +
            encode(enc, value, bom))

def frame(major, fid, body):
    if major == 2:
        return fid.encode() + struct.pack(">I", len(body))[1:] + body
    size = synchsafe(len(body)) if major == 4 else struct.pack(">I", len(body))
    return fid.encode() + size + b"\0\0" + body

def id3v2(major, frames, padding=16):
    body = b"".join(frame(major, fid, data) for fid, data in frames) + bytes(padding)
    return b"ID3" + bytes([major, 0, 0]) + synchsafe(len(body)) + body

def id3v1(title=b"", artist=b"", album=b"", year=b"", comment=b"", track=0, genre=255):
    def field(b, n):
        assert len(b) <= n
        return b + bytes(n - len(b))
    return (b"TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) +
            field(comment, 28) + bytes([0, track, genre]))

def save(name, data):
    with open(f"{out}/{name}", "wb") as f:
        f.write(data)

# ID3v2.3, every text in UTF-16 with a little-endian byte order mark; a track "3/12"; a
# composer's name with a letter outside ISO-8859-1 ("ř") beside one inside it ("í").
save("id3v2.3-utf16.mp3", id3v2(3, [
    ("TIT2", text(UTF16, "Humoresque")),
    ("TPE1", text(UTF16, "Antonín Dvořák")),
    ("TALB", text(UTF16, "Humoresky")),
    ("TRCK", text(UTF16, "3/12")),
    ("TYER", text(UTF16, "1894")),
    ("COMM", comment(UTF16, "", "Dvořák’s best")),
]) + audio)

# ID3v2.4, every text in UTF-8: a Polish title with letters outside ISO-8859-1, an en dash,
# curly quotes and an ellipsis; an album whose letters ISO-8859-1 holds; a recording date
# "2004-05-01"; a track "03"; a comment with a ligature and the numero sign.
save("id3v2.4-utf8-date.mp3", id3v2(4, [
    ("TIT2", text(UTF8, "Łódź – “Nocą”…")),
    ("TPE1", text(UTF8, "Zbigniew Preisner")),
    ("TALB", text(UTF8, "Grüße aus Köln")),
    ("TDRC", text(UTF8, "2004-05-01")),
    ("TRCK", text(UTF8, "03")),
    ("COMM", comment(UTF8, "", "Œuvre № 5")),
]) + audio)

# ID3v2.4 in ISO-8859-1: a title of 51 characters, an album of exactly 30, a comment of 30.
save("id3v2.4-long-title.mp3", id3v2(4, [
    ("TIT2", text(LATIN1, "A Title Much Longer Than Thirty Characters In Total")),
    ("TPE1", text(LATIN1, "Short Artist")),
    ("TALB", text(LATIN1, "An Album Of Exactly Thirty Chr")),
    ("COMM", comment(LATIN1, "", "A comment of thirty characters")),
]) + audio)

# ID3v2.3 in UTF-16 with a big-endian byte order mark: a Japanese title (no close form in
# ISO-8859-1), an artist whose letters ISO-8859-1 holds, and an album with a character
# outside the Basic Multilingual Plane (a surrogate pair in UTF-16).
save("id3v2.3-utf16be-cjk.mp3", id3v2(3, [
    ("TIT2", text(UTF16, "東京の夜", b"\xfe\xff")),
    ("TPE1", text(UTF16, "Sigur Rós", b"\xfe\xff")),
    ("TALB", text(UTF16, "Notes 🎵", b"\xfe\xff")),
]) + audio)

# Both tags: ID3v2.3 in ISO-8859-1 in front, an ID3v1.1 tag at the end with an older title
# and album, no artist, no year, no comment, track 2 and genre 8 (Jazz).
save("id3v2.3-and-id3v1.mp3", id3v2(3, [
    ("TIT2", text(LATIN1, "Title From ID3v2")),
    ("TPE1", text(LATIN1, "Both Tags Artist")),
    ("TALB", text(LATIN1, "Album From ID3v2")),
    ("TRCK", text(LATIN1, "5")),
    ("TYER", text(LATIN1, "1999")),
    ("COMM", comment(LATIN1, "", "Comment from ID3v2")),
]) + audio + id3v1(title=b"Old v1 title", album=b"Old v1 album", track=2, genre=8))

# ID3v2.2: three-letter frame names and three-byte sizes; one text in UTF-16.
save("id3v2.2.mp3", id3v2(2, [
    ("TT2", text(LATIN1, "Old Format Title")),
    ("TP1", text(UTF16, "Björk Guðmundsdóttir")),
    ("TAL", text(LATIN1, "Version 2.2")),
    ("TRK", text(LATIN1, "11/14")),
    ("TYE", text(LATIN1, "1997")),
    ("COM", comment(LATIN1, "", "ID3v2.2 comment")),
]) + audio)

# Comments as iTunes writes them: a machine-made one ("iTunNORM") first, the user's comment
# (empty description) after it.
save("id3v2.3-itunes-comments.mp3", id3v2(3, [
    ("TIT2", text(LATIN1, "Two Comments")),
    ("COMM", comment(LATIN1, "iTunNORM", " 00000A1B 00000B2C 00003F1E")),
    ("COMM", comment(LATIN1, "", "The user's comment")),
]) + audio)

# The same audio with no tag at all.
save("no-tags.mp3", audio)
EOF

ls -l "$here"/id3v2.[234]*.mp3 "$here"/no-tags.mp3
