#!/usr/bin/env python3
"""Writes the fixture game's textures: a 64x64 DXT1 DDS (left half red, right half yellow), a
64x64 RGB PNG (top half green, bottom half blue) and a 256x256 RGBA PNG (left half magenta, right
half cyan), whose decoded pixels are large enough for the disk texture cache. Run from this
folder."""
import struct, zlib

def dds():
    header = struct.pack('<4sIIIIIII44x', b'DDS ', 124, 0x81007, 64, 64, 2048, 0, 0)
    header += struct.pack('<II4s20x', 32, 4, b'DXT1')
    header += struct.pack('<I16x', 0x1000)
    blocks = b''
    for _ in range(16):
        for bx in range(16):
            colour = 0xF800 if bx < 8 else 0xFFE0
            blocks += struct.pack('<HHI', colour, 0, 0)
    return header + blocks

def png(side, colour_type, row):
    rows = b''.join(b'\x00' + row(y) for y in range(side))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, colour_type, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))

open('GameData/stone.dds', 'wb').write(dds())
open('GameData/banner.png', 'wb').write(
    png(64, 2, lambda y: (b'\x00\xc8\x00' if y < 32 else b'\x00\x00\xff') * 64))
open('GameData/mural.png', 'wb').write(
    png(256, 6, lambda y: b'\xff\x00\xff\xff' * 128 + b'\x00\xff\xff\xff' * 128))
