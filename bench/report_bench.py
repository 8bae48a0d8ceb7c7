#!/usr/bin/env python3
"""Report export and attachment benchmarks, in one run, on the same files:

1. the redacted copy of a 20 MiB session file (the whole file, and the 8 MiB tail that a report
   takes) against `sed -E` with the schema-1 redaction pattern (target: faster than sed), and the
   front end's whole bug-report export of an output folder holding that file (target: faster
   than sed);
2. packing 100 MB of diagnostics into stored ZIP attachments against `zip -0` (target: faster);
3. CRC-32 in memory against zlib's crc32 from Python (target: at least as fast).

The programs are the cross-built Windows ones, run under Wine with a wineserver kept running, so
the times include Wine's start of the program (shown by a run that does nothing). The two sides
of each figure run in alternating rounds; each time is the median of five rounds. Each figure is
printed as a tab-separated "row" line, which scripts/bench.sh gathers into its table.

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


def timed(command, cwd=None, before=None):
    if before:
        before()
    start = time.perf_counter()
    run = subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=True)
    return time.perf_counter() - start, run.stdout.strip()


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def alternate(ours, peer, cwd=None, before_ours=None, before_peer=None):
    """Median seconds of `ours` and of `peer` (commands) over RUNS alternating rounds, and the
    output of our side's last run."""
    a, b, out = [], [], ""
    for _ in range(RUNS):
        t, out = timed(ours, cwd, before_ours)
        a.append(t)
        b.append(timed(peer, cwd, before_peer)[0])
    return median(a), median(b), out


def row(figure, ours, peer, unit, target, met):
    ratio = f"{ours / peer:.3f}x" if peer else "-"
    print(f"row\t{figure}\t{ours:.4g} {unit}\t{peer:.4g} {unit}\t{ratio}\t{target}\t{met}")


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
        nop, _ = timed(["wine", EXE, "nop"])
        print(f"Wine start of a program that does nothing: {nop:.3f} s")

        session = os.path.join(WORK, "session_20240501_100000_pid4242.jsonl")
        session_file(session, 20 * 1024 * 1024)
        sed_out = os.path.join(WORK, "sed.jsonl")
        sed = ["sh", "-c", f"LC_ALL=C sed -E '{SED_PATTERN}' '{session}' > '{sed_out}'"]
        full, sed_time, full_out = alternate(
            ["wine", EXE, "redact", win(session), win(os.path.join(WORK, "copy.jsonl"))], sed)
        tail, sed_tail, tail_out = alternate(
            ["wine", EXE, "export", win(session), win(os.path.join(WORK, "tail.jsonl"))], sed)
        print(f"20 MiB session file: whole-file redacted copy ({full_out}) | report tail of 8 MiB ({tail_out})")
        row("redacted copy of a 20 MiB session file vs sed -E", full, sed_time, "s", "faster",
            "met" if full < sed_time else "missed")
        row("  report tail of 8 MiB of it vs sed -E on the whole file", tail, sed_tail, "s", "(for information)",
            "info")
        results.append(full < sed_time)

        if os.path.exists(EXPORT_EXE):
            out = os.path.join(WORK, "out")
            crash = os.path.join(out, "runtime-data", "crash-reports")
            os.makedirs(crash)
            shutil.copy(session, crash)
            export, sed_export, export_out = alternate(["wine", EXPORT_EXE, win(out)], sed)
            print(f"Bug-report export of an output folder with that file: {export_out}")
            row("bug-report export of a 20 MiB session file vs sed -E", export, sed_export, "s", "faster",
                "met" if export < sed_export else "missed")
            results.append(export < sed_export)
        else:
            print(f"{EXPORT_EXE} is missing: build the target qor_bench_bug_report_export for the export run")

        folder = os.path.join(WORK, "report")
        files = diagnostics(folder)
        zip_path = os.path.join(WORK, "zip0.zip")
        pack, zip_time, pack_out = alternate(
            ["wine", EXE, "pack", win(folder)] + [win(os.path.join(folder, f)) for f in files],
            ["zip", "-0", "-q", "-X", zip_path] + files, cwd=folder,
            before_peer=lambda: os.path.exists(zip_path) and os.remove(zip_path))
        print(f"100 MB of diagnostics: attachments ({pack_out})")
        row("packing 100 MB into stored ZIP attachments vs zip -0", pack, zip_time, "s", "faster",
            "met" if pack < zip_time else "missed")
        results.append(pack < zip_time)

        big = os.path.join(folder, files[1])
        data = open(big, "rb").read()
        repeats = 5
        ours_gbps, zlib_gbps, same = [], [], True
        for _ in range(RUNS):
            _, crc_out = timed(["wine", EXE, "crc", win(big), str(repeats)])
            fields = dict(kv.split("=") for kv in crc_out.split()[1:])
            ours_gbps.append(float(fields["gbps"]))
            start = time.perf_counter()
            for _ in range(repeats):
                zlib_crc = zlib.crc32(data)
            zlib_gbps.append(len(data) * repeats / (time.perf_counter() - start) / 1e9)
            same = same and int(fields["crc"], 16) == zlib_crc
        ours, peer = median(ours_gbps), median(zlib_gbps)
        print(f"CRC-32 of {len(data)} bytes in memory (same value as zlib: {same})")
        row("CRC-32 in memory vs zlib", ours, peer, "GB/s", "at least as fast, same value",
            "met" if same and ours >= peer else "missed")
        results.append(same and ours >= peer)
    finally:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        server.wait()
        shutil.rmtree(WORK, ignore_errors=True)
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
