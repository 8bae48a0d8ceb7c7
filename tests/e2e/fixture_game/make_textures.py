#!/usr/bin/env python3
"""Writes the fixture game's two textures: a 64x64 DXT1 DDS (left half red, right half yellow)
and a 64x64 RGB PNG (top half green, bottom half blue). Run from this folder."""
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

def png():
    rows = b''
    for y in range(64):
        pixel = b'\x00\xc8\x00' if y < 32 else b'\x00\x00\xff'
        rows += b'\x00' + pixel * 64
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 64, 64, 8, 2, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))

open('GameData/stone.dds', 'wb').write(dds())
open('GameData/banner.png', 'wb').write(png())
