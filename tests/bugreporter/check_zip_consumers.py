#!/usr/bin/env python3
"""Checks the attachments that zip_consumer_fixtures wrote with real ZIP readers.

For every scenario folder under the given root: each archive passes `unzip -t` and Python's
zipfile (the CRC of every entry), has the fixed header fields in its local headers, data
descriptors and central directory, stays within 24,500,000 bytes and is exactly as large as the
entry costs say; the entries, in archive order, are the packed files in order, cut into parts of
23,500,000 bytes that rejoin to the files byte for byte; and each archive after the first was
started only because its first entry did not fit into the one before.

The root is removed when everything passes and kept for inspection otherwise.
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import zipfile

LIMIT = 24_500_000
CHUNK = 23_500_000
END_RECORD = 22


def cost(length, name):
    return length + 2 * (46 + len(name))


def expected_entries(folder, files):
    entries = []
    for f in files:
        size = os.path.getsize(os.path.join(folder, f))
        parts = 1 if size == 0 else -(-size // CHUNK)
        for k in range(parts):
            name = f + (f".part-{k + 1}" if size > CHUNK else "")
            entries.append((name.encode("utf-8"), f, k * CHUNK, min(CHUNK, size - k * CHUNK)))
    return entries


def check_archive(path, failures):
    """Returns [(name bytes, data)] of the archive, in order, and its size."""
    run = subprocess.run(["unzip", "-t", "-q", path], capture_output=True, text=True)
    if run.returncode != 0:
        failures.append(f"unzip -t {path}: {run.returncode} {run.stdout} {run.stderr}")
    raw = open(path, "rb").read()
    entries = []
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            failures.append(f"{path}: zipfile finds a bad CRC in {bad}")
        if z.comment != b"":
            failures.append(f"{path}: archive comment")
        for info in z.infolist():
            name = info.filename.encode("utf-8")
            where = f"{path}:{info.filename}"
            fields = (info.compress_type, info.flag_bits, info.date_time, info.create_version,
                      info.extract_version, info.external_attr, info.extra, info.comment,
                      info.compress_size)
            want = (0, 0x0808, (1980, 1, 1, 0, 0, 0), 20, 20, 0, b"", b"", info.file_size)
            if fields != want:
                failures.append(f"{where}: central fields {fields}, want {want}")
            local = struct.unpack_from("<4sHHHHHIIIHH", raw, info.header_offset)
            want_local = (b"PK\x03\x04", 20, 0x0808, 0, 0, 0x0021, 0, 0, 0, len(name), 0)
            if local != want_local:
                failures.append(f"{where}: local header {local}, want {want_local}")
            start = info.header_offset + 30
            if raw[start:start + len(name)] != name:
                failures.append(f"{where}: local name differs")
            data = z.read(info)  # checks the CRC again
            descriptor = struct.unpack_from("<4sIII", raw, start + len(name) + len(data))
            if descriptor != (b"PK\x07\x08", info.CRC, len(data), len(data)):
                failures.append(f"{where}: data descriptor {descriptor}")
            if not data and info.CRC != 0:
                failures.append(f"{where}: empty entry with CRC {info.CRC:#x}")
            entries.append((name, data))
    size = len(raw)
    arithmetic = END_RECORD + sum(cost(len(d), n) for n, d in entries)
    if size != arithmetic:
        failures.append(f"{path}: {size} bytes, the entry costs say {arithmetic}")
    if size > LIMIT:
        failures.append(f"{path}: {size} bytes exceed {LIMIT}")
    return entries, size


def check_scenario(folder, failures):
    manifest = json.load(open(os.path.join(folder, "manifest.json"), encoding="utf-8"))
    want = expected_entries(folder, manifest["files"])
    got, sizes, firsts = [], [], []
    for archive in manifest["archives"]:
        entries, size = check_archive(os.path.join(folder, archive), failures)
        if not entries:
            failures.append(f"{folder}/{archive}: no entry")
            continue
        firsts.append(cost(len(entries[0][1]), entries[0][0]))
        sizes.append(size)
        got.extend(entries)
    names = [n for n, _ in got]
    if names != [w[0] for w in want]:
        failures.append(f"{folder}: entries {names}, want {[w[0] for w in want]}")
        return
    for (name, data), (_, source, offset, length) in zip(got, want):
        with open(os.path.join(folder, source), "rb") as f:
            f.seek(offset)
            if data != f.read(length):
                failures.append(f"{folder}: {name!r} differs from {source} at {offset}")
    for source in manifest["files"]:
        joined = b"".join(d for n, d in got if n == source.encode() or n.startswith((source + ".part-").encode()))
        if joined != open(os.path.join(folder, source), "rb").read():
            failures.append(f"{folder}: the parts of {source} do not rejoin to it")
    for k in range(1, len(sizes)):
        if sizes[k - 1] + firsts[k] <= LIMIT:
            failures.append(f"{folder}: archive {k + 1} started though its first entry fit into archive {k}")
    print(f"{os.path.basename(folder)}: {len(manifest['archives'])} archive(s), {len(got)} entries, "
          f"sizes {sizes}")


def main():
    root = sys.argv[1]
    scenarios = sorted(d.path for d in os.scandir(root) if d.is_dir())
    failures = []
    if not scenarios:
        failures.append(f"no scenario in {root}")
    for folder in scenarios:
        check_scenario(folder, failures)
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    shutil.rmtree(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
