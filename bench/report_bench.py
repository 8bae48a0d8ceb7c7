#!/usr/bin/env python3
"""Report export and attachment benchmarks, in one run, on the same files:

1. the redacted copy of a 20 MiB session file (the whole file, and the 8 MiB tail that a report
   takes) against `sed -E` with the schema-1 redaction pattern (target: faster than sed), and the
   front end's whole bug-report export of an output folder holding that file (target: faster
   than sed);
2. packing 100 MB of diagnostics into stored ZIP attachments against `zip -0` (target: faster);
3. CRC-32 in memory against zlib's crc32 from Python (target: at least as fast).

The programs are the cross-built Windows ones, run under Wine with a wineserver kept running, so
the times include Wine's start of the program (shown by a run that does nothing). Each time is
the best of five runs.

    python3 bench/report_bench.py [build folder]      (default: $QOR_BUILD_DIR or build)
"""

import os
import random
import shutil
import subprocess
import sys
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.environ.get("QOR_BUILD_DIR", os.path.join(ROOT, "build")))
EXE = os.path.join(BUILD, "bench", "bin", "qor_bench_report.exe")
EXPORT_EXE = os.path.join(BUILD, "bench", "bin", "qor_bench_bug_report_export.exe")
WORK = os.path.join(BUILD, "bench", "report-data")
PREFIX = os.path.join(BUILD, "bench-wineprefix")
SED_PATTERN = r's/([A-Za-z]:[\\/]|\\\\)[^"<>|\r]*/[local path]/g'
RUNS = 5


def ensure_tools():
    missing = [tool for tool in ("sed", "zip", "wine", "wineserver") if not shutil.which(tool)]
    if missing == ["zip"]:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "zip"], check=True)
    elif missing:
        sys.exit(f"missing: {' '.join(missing)}")
    if not os.path.exists(EXE):
        sys.exit(f"{EXE} is missing: build the target qor_bench_report first")


def win(path):
    return "Z:" + path.replace("/", "\\")


def session_file(path, size):
    rng = random.Random(6)
    kinds = [
        '{"ts":"2024-05-01T10:00:%02d.%03dZ","pid":4242,"tid":%d,"category":"lifecycle","event":"session-start","code":"0x00000000","detail":{"exe":"C:\\\\Users\\\\bob\\\\Games\\\\VORANTH KELDRIX\\\\out\\\\qor_x64.exe","screen_w":2560,"screen_h":1440}}\n',
        '{"ts":"2024-05-01T10:00:%02d.%03dZ","pid":4242,"tid":%d,"category":"d3d9","event":"frame-hitch","code":"0x00000000","detail":{"frame":1234,"ms":41.5,"draws":812}}\n',
        '{"ts":"2024-05-01T10:00:%02d.%03dZ","pid":4242,"tid":%d,"category":"engine","event":"qor-log","code":"0x00dd1234","detail":{"caller":"0x00dd1234","fmt_va":"0x00f01000","fmt":"\\\\x83q\\\\x81[\\\\x83v\\\\x95s\\\\x91\\\\xab %%d","arg1":"0x00000010","arg2":"0x00000000"}}\n',
        '{"ts":"2024-05-01T10:00:%02d.%03dZ","pid":4242,"tid":%d,"category":"file","event":"open","code":"0x00000000","detail":{"path":"GameData\\\\textures\\\\ui\\\\menu_%%d.dds","see":"https://github.com/org/repo/issues/12"}}\n',
        '{"ts":"2024-05-01T10:00:%02d.%03dZ","pid":4242,"tid":%d,"category":"file","event":"save","code":"0x00000000","detail":{"path":"\\\\\\\\BOB-PC\\\\share\\\\bob\\\\save.dat"}}\n',
    ]
    with open(path, "wb") as f:
        written = 0
        while written < size:
            line = (rng.choice(kinds) % (rng.randrange(60), rng.randrange(1000), rng.randrange(1, 9))).encode()
            f.write(line)
            written += len(line)


def diagnostics(folder):
    rng = random.Random(7)
    files = [("report.txt", 400), ("Telemetry/sessions/session_20240501_100000_pid4242.jsonl", 40_000_000),
             ("Telemetry/sessions/session_20240502_100000_pid4343.jsonl", 30_000_000),
             ("Telemetry/latest_events.jsonl", 20_000_000), ("Telemetry/dx12_frame_dump.txt", 10_000_000 - 400)]
    for name, size in files:
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            block = bytearray()
            while len(block) < (1 << 20):
                block += b'{"n":%d,"v":"%08x"}\n' % (len(block), rng.getrandbits(32))
            written = 0
            while written < size:
                take = min(len(block), size - written)
                f.write(block[:take])
                written += take
    return [name for name, _ in files]


def best(command, cwd=None, before=None):
    fastest, out = None, ""
    for _ in range(RUNS):
        if before:
            before()
        start = time.perf_counter()
        run = subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=True)
        elapsed = time.perf_counter() - start
        if fastest is None or elapsed < fastest:
            fastest, out = elapsed, run.stdout.strip()
    return fastest, out


def main():
    sys.stdout.reconfigure(line_buffering=True)
    ensure_tools()
    env = os.environ
    env["WINEPREFIX"] = PREFIX
    env["WINEDEBUG"] = "-all"
    env.setdefault("WINEARCH", "win64")
    if not os.path.exists(os.path.join(PREFIX, "system.reg")):
        subprocess.run(["wineboot", "-i"], env=dict(env, WINEDLLOVERRIDES="mscoree,mshtml="),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"], check=True)
    server = subprocess.Popen(["wineserver", "-p", "-f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The prefix's background processes start with the first program; started by a measured run
    # they would inherit its output pipe and keep it open.
    subprocess.run(["wine", "cmd.exe", "/c", "exit"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    results = []
    try:
        nop, _ = best(["wine", EXE, "nop"])
        print(f"Wine start of a program that does nothing: {nop:.3f} s")

        session = os.path.join(WORK, "session_20240501_100000_pid4242.jsonl")
        session_file(session, 20 * 1024 * 1024)
        sed_out = os.path.join(WORK, "sed.jsonl")
        sed_time, _ = best(["sh", "-c", f"LC_ALL=C sed -E '{SED_PATTERN}' '{session}' > '{sed_out}'"])
        full, full_out = best(["wine", EXE, "redact", win(session), win(os.path.join(WORK, "copy.jsonl"))])
        tail, tail_out = best(["wine", EXE, "export", win(session), win(os.path.join(WORK, "tail.jsonl"))])
        print(f"20 MiB session file: sed -E {sed_time:.3f} s | whole-file redacted copy {full:.3f} s ({full_out}) "
              f"| report tail of 8 MiB {tail:.3f} s ({tail_out})")
        results.append(("redaction of 20 MiB, faster than sed -E", full < sed_time))

        if os.path.exists(EXPORT_EXE):
            out = os.path.join(WORK, "out")
            crash = os.path.join(out, "runtime-data", "crash-reports")
            os.makedirs(crash)
            shutil.copy(session, crash)
            export, export_out = best(["wine", EXPORT_EXE, win(out)])
            print(f"Bug-report export of an output folder with that file: {export:.3f} s ({export_out}) "
                  f"| sed -E {sed_time:.3f} s")
            results.append(("bug-report export of a 20 MiB session file, faster than sed -E", export < sed_time))
        else:
            print(f"{EXPORT_EXE} is missing: build the target qor_bench_bug_report_export for the export run")

        folder = os.path.join(WORK, "report")
        files = diagnostics(folder)
        zip_path = os.path.join(WORK, "zip0.zip")
        zip_time, _ = best(["zip", "-0", "-q", "-X", zip_path] + files, cwd=folder,
                           before=lambda: os.path.exists(zip_path) and os.remove(zip_path))
        pack, pack_out = best(["wine", EXE, "pack", win(folder)] + [win(os.path.join(folder, f)) for f in files])
        print(f"100 MB of diagnostics: zip -0 {zip_time:.3f} s | attachments {pack:.3f} s ({pack_out})")
        results.append(("packing 100 MB, faster than zip -0", pack < zip_time))

        big = os.path.join(folder, files[1])
        data = open(big, "rb").read()
        repeats = 5
        start = time.perf_counter()
        for _ in range(repeats):
            zlib_crc = zlib.crc32(data)
        zlib_s = time.perf_counter() - start
        zlib_gbps = len(data) * repeats / zlib_s / 1e9
        _, crc_out = best(["wine", EXE, "crc", win(big), str(repeats)])
        fields = dict(kv.split("=") for kv in crc_out.split()[1:])
        ours = float(fields["gbps"])
        same = int(fields["crc"], 16) == zlib_crc
        print(f"CRC-32 of {len(data)} bytes in memory: zlib {zlib_gbps:.2f} GB/s | ours {ours:.2f} GB/s "
              f"(same value: {same})")
        results.append(("CRC-32 at least as fast as zlib, same value", same and ours >= zlib_gbps))
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        server.wait()
        shutil.rmtree(WORK, ignore_errors=True)
    for name, ok in results:
        print(f"{'MET ' if ok else 'MISSED'} {name}")
    return 0 if all(ok for _, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
