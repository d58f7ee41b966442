#!/usr/bin/python3
"""Makes MP3 files with ID3v2 tags for the core's tests, and reads them back, through mutagen.

  id3v2_fixture.py make FILE VERSION ENCODING PADDING [picture] [title=T] [artist=A] ...
      puts a new ID3v2.VERSION tag (2, 3 or 4) before FILE's audio: the text frames given
      (title, artist, album, year, track, comment) in ENCODING (0 ISO-8859-1, 1 UTF-16,
      3 UTF-8), a PNG picture when asked, a ReplayGain TXXX, lyrics and a private frame
      (2.3, 2.4), and PADDING zero bytes of padding.
  id3v2_fixture.py raw FILE VERSION SIZES PADDING FRAME...
      puts an ID3v2.VERSION tag of our own bytes before FILE's audio (mutagen would mend what
      these tags test): each FRAME "ID=text" a text frame in ISO-8859-1, "ID=" a frame of size
      0, with frame sizes written as SIZES says ("synchsafe" or "plain"), then PADDING zeros.
  id3v2_fixture.py dump FILE
      prints "key<tab>value" lines: version; for each frame raw:ID:N (its bytes in hex, as the
      file holds them); text:ID and enc:ID for text frames; comm, comm_lang, comm_enc for the
      comment with an empty description; padding; audio (MD5 of the bytes between the ID3v2 tag
      and the ID3v1 tag).
"""
import hashlib
import sys

from mutagen.id3 import ID3, APIC, COMM, PRIV, TALB, TIT2, TPE1, TRCK, TXXX, TYER, TDRC, USLT
from mutagen.id3 import ID3v1SaveOptions

FRAMES = {'title': TIT2, 'artist': TPE1, 'album': TALB, 'track': TRCK}


def synchsafe(b):
    return (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]


def tag_end(data):
    if data[:3] != b'ID3':
        return 0
    return 10 + synchsafe(data[6:10]) + (10 if data[3] == 4 and data[5] & 0x10 else 0)


def make(path, version, encoding, padding, args):
    t = ID3()
    for arg in args:
        if '=' not in arg:
            continue
        key, value = arg.split('=', 1)
        if key in FRAMES:
            t.add(FRAMES[key](encoding=encoding, text=value))
        elif key == 'year':
            t.add((TDRC if version == 4 else TYER)(encoding=encoding, text=value))
        elif key == 'comment':
            t.add(COMM(encoding=encoding, lang='fra', desc='', text=value))
    if 'picture' in args:
        t.add(APIC(encoding=0, mime='image/png', type=3, desc='cover', data=b'\x89PNG\r\n' + bytes(range(256)) * 36))
    t.add(TXXX(encoding=encoding, desc='REPLAYGAIN_TRACK_GAIN', text='-6.50 dB'))
    t.add(USLT(encoding=encoding, lang='eng', desc='', text='la la la'))
    t.add(PRIV(owner='tunevox.test', data=b'\x00\x01\x02private'))
    t.add(COMM(encoding=encoding, lang='eng', desc='iTunNORM', text='00000A'))
    t.save(path, v2_version=3 if version == 2 else version, v1=ID3v1SaveOptions.REMOVE,
           padding=lambda info: padding)
    if version == 2:  # mutagen writes 2.3 and 2.4 only: a 2.2 header is enough to be read as one
        with open(path, 'r+b') as f:
            f.seek(3)
            f.write(b'\x02')


def raw(path, version, sizes, padding, frames):
    body = b''
    for frame in frames:
        fid, text = frame.split('=', 1)
        data = (b'\x00' + text.encode('latin-1')) if text else b''
        n = len(data)
        size = bytes([n >> 21 & 0x7F, n >> 14 & 0x7F, n >> 7 & 0x7F, n & 0x7F]) if sizes == 'synchsafe' \
            else n.to_bytes(4, 'big')
        body += fid.encode('ascii') + size + b'\x00\x00' + data
    body += b'\x00' * padding
    n = len(body)
    header = b'ID3' + bytes([version, 0, 0, n >> 21 & 0x7F, n >> 14 & 0x7F, n >> 7 & 0x7F, n & 0x7F])
    audio = open(path, 'rb').read()
    audio = audio[tag_end(audio):]
    with open(path, 'wb') as f:
        f.write(header + body + audio)


def dump(path):
    data = open(path, 'rb').read()
    end = tag_end(data)
    version = data[3] if end else 0
    print('version\t%d' % version)
    at, counts = 10, {}
    frames_end = end - (10 if version == 4 and data[5] & 0x10 else 0)
    while version in (3, 4) and at + 10 <= frames_end and data[at] != 0:
        fid = data[at:at + 4].decode('latin-1')
        size = synchsafe(data[at + 4:at + 8]) if version == 4 else int.from_bytes(data[at + 4:at + 8], 'big')
        n = counts.get(fid, 0)
        counts[fid] = n + 1
        print('raw:%s:%d\t%s' % (fid, n, data[at:at + 10 + size].hex()))
        at += 10 + size
    print('padding\t%d' % (frames_end - at if end else -1))
    audio_end = len(data) - 128 if data[-128:-125] == b'TAG' else len(data)
    print('audio\t%s' % hashlib.md5(data[end:audio_end]).hexdigest())
    if version in (3, 4):
        t = ID3(path, load_v1=False, translate=False)
        for frame in t.values():
            if frame.FrameID.startswith('T') and frame.FrameID != 'TXXX':
                print('text:%s\t%s' % (frame.FrameID, '/'.join(str(x) for x in frame.text)))
                print('enc:%s\t%d' % (frame.FrameID, int(frame.encoding)))
            if frame.FrameID == 'COMM' and frame.desc == '':
                print('comm\t%s' % '/'.join(frame.text))
                print('comm_lang\t%s' % frame.lang)
                print('comm_enc\t%d' % int(frame.encoding))


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6:])
    elif sys.argv[1] == 'raw':
        raw(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), sys.argv[6:])
    else:
        dump(sys.argv[2])
