#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a small, complete SoundFont 2 file: one silent sample, one
instrument, and the presets named on the command line as BANK:PRESET:NAME.

    make_soundfont.py OUT.sf2 "Font name" 0:0:Piano 0:5:Organ 8:0:Strings
"""
import struct
import sys


def chunk(cid, body):
    pad = b"\0" if len(body) % 2 else b""
    return cid.encode() + struct.pack("<I", len(body)) + body + pad


def listchunk(kind, *kids):
    return chunk("LIST", kind.encode() + b"".join(kids))


def name20(text):
    raw = text.encode("latin-1")[:20]
    return raw + b"\0" * (20 - len(raw))


def zstr(text):
    raw = text.encode("latin-1") + b"\0"
    return raw + (b"\0" if len(raw) % 2 else b"")


def build(font_name, presets):
    info = listchunk(
        "INFO",
        chunk("ifil", struct.pack("<HH", 2, 1)),
        chunk("isng", zstr("YAV test engine")),
        chunk("INAM", zstr(font_name)))
    # 32 silent sample points plus the 46 zero points the format asks after each sample.
    sdta = listchunk("sdta", chunk("smpl", b"\0\0" * (32 + 46)))

    presets = sorted(presets, key=lambda p: (p[0], p[1]))
    phdr = b""
    pbag = b""
    pgen = b""
    for i, (bank, preset, name) in enumerate(presets):
        phdr += name20(name) + struct.pack("<HHHIII", preset, bank, i, 0, 0, 0)
        pbag += struct.pack("<HH", i, 0)
        pgen += struct.pack("<HH", 41, 0)  # instrument 0
    phdr += name20("EOP") + struct.pack("<HHHIII", 0, 0, len(presets), 0, 0, 0)
    pbag += struct.pack("<HH", len(presets), 0)
    pgen += struct.pack("<HH", 0, 0)
    pmod = b"\0" * 10

    inst = name20("Silence") + struct.pack("<H", 0) + name20("EOI") + struct.pack("<H", 1)
    ibag = struct.pack("<HH", 0, 0) + struct.pack("<HH", 1, 0)
    imod = b"\0" * 10
    igen = struct.pack("<HH", 53, 0) + struct.pack("<HH", 0, 0)  # sample 0
    shdr = (name20("Silence") + struct.pack("<IIIIIBbHH", 0, 32, 8, 24, 22050, 60, 0, 0, 1)
            + name20("EOS") + struct.pack("<IIIIIBbHH", 0, 0, 0, 0, 0, 0, 0, 0, 0))
    pdta = listchunk("pdta", chunk("phdr", phdr), chunk("pbag", pbag), chunk("pmod", pmod),
                     chunk("pgen", pgen), chunk("inst", inst), chunk("ibag", ibag),
                     chunk("imod", imod), chunk("igen", igen), chunk("shdr", shdr))
    return chunk("RIFF", b"sfbk" + info + sdta + pdta)


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    presets = []
    for item in argv[3:]:
        bank, preset, name = item.split(":", 2)
        presets.append((int(bank), int(preset), name))
    with open(argv[1], "wb") as out:
        out.write(build(argv[2], presets))


if __name__ == "__main__":
    main(sys.argv)
