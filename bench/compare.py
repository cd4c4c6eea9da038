#!/usr/bin/env python3
"""The side-by-side run behind bench/compare: sizes, times and peak memory of the archive
packer against the tools a user would pick instead, over generated meshes and the corpus.

usage: compare.py --root DIR --build DIR [--quick] [--runs N] [--out FILE]

It expects its peers installed and the project built (bench/compare does both). It prints the
tables and writes them, with the machine's description and how each figure was taken, as
Markdown into --out (default docs/benchmarks.md under --root).
"""
import argparse
import datetime
import json
import math
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SHAPES = ("sphere", "torus", "part")
SIZES = (("100k", 100_000), ("1m", 1_000_000), ("2m", 2_000_000))
GRID = 1e-4  # the archive's grid step in file units


def log(text):
    print(text, file=sys.stderr, flush=True)


class Runner:
    """Runs one command a few times: peak memory from /usr/bin/time, wall time from hyperfine
    (or from the first run alone when that is long)."""

    def __init__(self, work, runs, quick):
        self.work = work
        self.runs = runs
        self.quick = quick

    def repeats(self, first_seconds):
        if first_seconds >= 12.0:
            return 1
        if self.quick:
            return 2 if first_seconds < 3.0 else 1
        return self.runs if first_seconds < 3.0 else min(self.runs, 2)

    def measure(self, command, prepare=None):
        """command and prepare are shell command lines. Returns a dict with seconds (median),
        kib (peak resident set of the first run), runs, ok."""
        if prepare:
            subprocess.run(prepare, shell=True, check=False)
        rss_file = os.path.join(self.work, "rss.txt")
        start = time.perf_counter()
        probe = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, "sh", "-c", command],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        first = time.perf_counter() - start
        if probe.returncode != 0:
            log("  FAILED (%d): %s\n%s" % (probe.returncode, command, probe.stderr[-2000:]))
            return {"ok": False}
        with open(rss_file) as f:
            kib = int(f.read().split()[-1])
        n = self.repeats(first)
        if n <= 1:
            return {"ok": True, "seconds": first, "kib": kib, "runs": 1}
        out = os.path.join(self.work, "hyperfine.json")
        args = ["hyperfine", "--style", "none", "--runs", str(n), "--export-json", out]
        if prepare:
            args += ["--prepare", prepare]
        args.append(command)
        done = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            log("  hyperfine failed: %s\n%s" % (command, done.stderr[-2000:]))
            return {"ok": True, "seconds": first, "kib": kib, "runs": 1}
        with open(out) as f:
            result = json.load(f)["results"][0]
        times = result["times"]
        return {"ok": True, "seconds": statistics.median(times), "kib": kib, "runs": len(times)}


def q(path):
    return shlex.quote(path)


def output_of(argv):
    try:
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, check=False).stdout
    except OSError:
        return ""


def package_version(name):
    return output_of(["dpkg-query", "-W", "-f", "${Version}", name]).strip() or "?"


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except (OSError, IndexError):
        return "?"


def machine(build, load_at_start):
    cpu = "?"
    for line in output_of(["lscpu"]).splitlines():
        if line.startswith("Model name:"):
            cpu = line.split(":", 1)[1].strip()
    cores = os.cpu_count()
    ram = "?"
    try:
        with open("/proc/meminfo") as f:
            kib = int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1))
        ram = "%.1f GiB" % (kib / 1024 / 1024)
    except (OSError, AttributeError):
        pass
    system = platform.platform()
    try:
        with open("/etc/os-release") as f:
            m = re.search(r'^PRETTY_NAME="?([^"\n]*)', f.read(), re.M)
            if m:
                system = "%s, Linux %s" % (m.group(1), platform.release())
    except OSError:
        pass
    compiler = "?"
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            cache = f.read()
        m = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.M)
        if m:
            compiler = output_of([m.group(1), "--version"]).splitlines()[0]
        m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.M)
        if m:
            compiler += ", %s build" % m.group(1)
    except (OSError, IndexError):
        pass
    return [
        ("CPU", "%s, %d logical cores" % (cpu, cores)),
        ("RAM", ram),
        ("OS", system),
        ("Compiler", compiler),
        ("Date", datetime.datetime.now().strftime("%Y-%m-%d %H:%M")),
        # Other work on the machine shows in every time below.
        ("Load average (1 min)", "%s at the start of the run, %s at its end%s" % (
            load_at_start, load_average(), shared_note(load_at_start, cores))),
        ("Peers", ", ".join("%s %s" % (p, package_version(p)) for p in (
            "gzip", "xz-utils", "zstd", "draco", "openctm-tools", "assimp-utils", "admesh",
            "hyperfine"))),
    ]


def shared_note(load, cores):
    """A warning when other work kept the machine busy: times, and most of all the figures of
    several threads against one, are then lower bounds of what an idle machine gives."""
    try:
        busy = float(load) > 0.25 * cores
    except (TypeError, ValueError):
        return ""
    return (" (the machine was shared with other work during this run: times, the parallel "
            "ones most, are those of a busy machine)") if busy else ""


def draco_bits(extent):
    """Position bits that keep the archive's grid: Draco divides the largest extent of the
    bounding box into 2^bits - 1 steps, so one step is at most 1/10000 when 2^bits - 1 >=
    extent x 10000. Draco accepts at most 30."""
    steps = max(1.0, extent / GRID)
    return max(1, min(30, math.ceil(math.log2(steps + 1))))


class Tools:
    def __init__(self, build):
        self.mesh_tool = os.path.join(build, "bench", "trivault-mesh-tool")
        self.pack_tool = os.path.join(build, "bench", "trivault-pack-tool")
        cli = os.path.join(build, "cli", "trivault-cli")
        self.cli = None
        if os.access(cli, os.X_OK):
            # An older program answers any --help with its general usage: the help must be
            # that of `add` itself.
            probe = subprocess.run([cli, "add", "--help"], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
            if probe.returncode == 0 and re.search(r"\badd\b.*ARCHIVE", probe.stdout):
                self.cli = cli

    @property
    def packer_label(self):
        return "trivault-cli add" if self.cli else "trivault-pack-tool pack"

    def pack(self, archive, *stls, jobs=None):
        j = " -j %d" % jobs if jobs else ""
        if self.cli:
            return "%s add -q%s %s %s" % (q(self.cli), j, q(archive), " ".join(q(s) for s in stls))
        return "%s%s pack %s %s" % (q(self.pack_tool), j, q(archive),
                                    " ".join(q(s) for s in stls))

    def extract(self, archive, folder, jobs=None):
        j = " -j %d" % jobs if jobs else ""
        if self.cli:
            return "%s extract -q%s %s -o %s" % (q(self.cli), j, q(archive), q(folder))
        return "%s%s extract %s %s" % (q(self.pack_tool), j, q(archive), q(folder))


def make_meshes(tools, mesh_dir, sizes):
    os.makedirs(mesh_dir, exist_ok=True)
    meshes = []
    for label, triangles in sizes:
        for shape in SHAPES:
            name = "%s_%s" % (shape, label)
            stl = os.path.join(mesh_dir, name + ".stl")
            if not (os.path.exists(stl) and os.path.getsize(stl) == 84 + 50 * triangles):
                log("making %s" % name)
                subprocess.run([tools.mesh_tool, "make", name, stl], check=True,
                               stdout=subprocess.DEVNULL)
            ply = os.path.join(mesh_dir, name + ".ply")
            info = output_of([tools.mesh_tool, "ply", stl, ply])
            m = re.search(r"extent=([0-9.]+)", info)
            if not m:
                raise SystemExit("compare: cannot make %s: %s" % (ply, info))
            meshes.append({"name": name, "stl": stl, "ply": ply, "triangles": triangles,
                           "extent": float(m.group(1))})
    return meshes


def bench_mesh(runner, tools, mesh):
    w = runner.work
    stl, ply, n = mesh["stl"], mesh["ply"], mesh["triangles"]
    bits = draco_bits(mesh["extent"])
    mesh["draco_bits"] = bits
    rows = {}

    def enc(key, command, output, prepare=None):
        log("  %s: pack" % key)
        r = runner.measure(command, prepare)
        if r["ok"]:
            r["bytes"] = os.path.getsize(output)
        rows.setdefault(key, {})["pack"] = r

    def dec(key, command, prepare=None):
        log("  %s: unpack" % key)
        rows.setdefault(key, {})["unpack"] = runner.measure(command, prepare)

    def weld(key, command):
        log("  %s: read+weld" % key)
        rows.setdefault(key, {})["weld"] = runner.measure(command)

    vnx = os.path.join(w, "out.vnx")
    out_dir = os.path.join(w, "extracted")
    decoded = os.path.join(w, "decoded.stl")
    enc("ours", tools.pack(vnx, stl), vnx, prepare="rm -f %s" % q(vnx))
    enc("gzip -9", "gzip -9 -c %s > %s" % (q(stl), q(w + "/out.gz")), w + "/out.gz")
    enc("xz -9", "xz -9 -T1 -c %s > %s" % (q(stl), q(w + "/out.xz")), w + "/out.xz")
    enc("zstd -19", "zstd -19 -q -c %s > %s" % (q(stl), q(w + "/out.zst")), w + "/out.zst")
    enc("draco", "draco_encoder -i %s -o %s -qp %d" % (q(ply), q(w + "/out.drc"), bits),
        w + "/out.drc")
    enc("openctm", "ctmconv %s %s --method MG2 --vprec %g" % (q(stl), q(w + "/out.ctm"), GRID),
        w + "/out.ctm")
    if rows["ours"]["pack"]["ok"]:
        dec("ours", tools.extract(vnx, out_dir),
            prepare="rm -rf %s && mkdir -p %s" % (q(out_dir), q(out_dir)))
    dec("gzip -9", "gzip -d -c %s > %s" % (q(w + "/out.gz"), q(decoded)))
    dec("xz -9", "xz -d -c %s > %s" % (q(w + "/out.xz"), q(decoded)))
    dec("zstd -19", "zstd -d -q -c %s > %s" % (q(w + "/out.zst"), q(decoded)))
    dec("draco", "draco_decoder -i %s -o %s" % (q(w + "/out.drc"), q(decoded)))
    dec("openctm", "ctmconv %s %s" % (q(w + "/out.ctm"), q(decoded)))
    weld("ours", "%s read %s" % (q(tools.mesh_tool), q(stl)))
    weld("admesh", "admesh --exact %s" % q(stl))
    weld("assimp", "assimp export %s %s -fstlb -jiv" % (q(stl), q(w + "/assimp.stl")))
    for path in (decoded, w + "/assimp.stl"):
        if os.path.exists(path):
            os.remove(path)
    shutil.rmtree(out_dir, ignore_errors=True)
    mesh["rows"] = rows
    return mesh


def bench_corpus(runner, tools, corpus):
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus) if f.endswith(".stl"))
    w = os.path.join(runner.work, "corpus")
    os.makedirs(w, exist_ok=True)
    packable, refused = [], []
    for f in files:
        archive = os.path.join(w, os.path.basename(f)[:-4] + ".vnx")
        if os.path.exists(archive):
            os.remove(archive)
        ok = subprocess.run(tools.pack(archive, f), shell=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0
        (packable if ok else refused).append(f)
    pack_script = os.path.join(w, "pack.sh")
    gzip_script = os.path.join(w, "gzip.sh")
    with open(pack_script, "w") as f:
        for stl in packable:
            archive = os.path.join(w, os.path.basename(stl)[:-4] + ".vnx")
            f.write("rm -f %s\n%s || exit 1\n" % (q(archive), tools.pack(archive, stl)))
    with open(gzip_script, "w") as f:
        for stl in packable:
            f.write("gzip -9 -c %s > %s || exit 1\n" %
                    (q(stl), q(os.path.join(w, os.path.basename(stl) + ".gz"))))
    log("corpus: %d files (%d refused)" % (len(packable), len(refused)))
    ours = runner.measure("sh %s" % q(pack_script))
    gz = runner.measure("sh %s" % q(gzip_script))
    ours_bytes = sum(os.path.getsize(os.path.join(w, os.path.basename(s)[:-4] + ".vnx"))
                     for s in packable)
    gz_bytes = sum(os.path.getsize(os.path.join(w, os.path.basename(s) + ".gz"))
                   for s in packable)
    stl_bytes = sum(os.path.getsize(s) for s in packable)
    return {"files": len(packable), "refused": [os.path.basename(r) for r in refused],
            "stl_bytes": stl_bytes, "ours_bytes": ours_bytes, "gzip_bytes": gz_bytes,
            "ours": ours, "gzip": gz}


def make_mesh(tools, mesh_dir, name, triangles):
    stl = os.path.join(mesh_dir, name + ".stl")
    if not (os.path.exists(stl) and os.path.getsize(stl) == 84 + 50 * triangles):
        log("making %s" % name)
        subprocess.run([tools.mesh_tool, "make", name, stl], check=True, stdout=subprocess.DEVNULL)
    return stl


def bench_parallel(runner, tools, mesh_dir, sphere_1m):
    """The figures of the parallel work: batches, adding to a big archive, the 10M part, two
    cores. Every archive is made anew before each timed run."""
    w = os.path.join(runner.work, "parallel")
    os.makedirs(w, exist_ok=True)
    small = make_mesh(tools, mesh_dir, "sphere_1k", 1_000)
    medium = make_mesh(tools, mesh_dir, "sphere_200k", 200_000)
    big = make_mesh(tools, mesh_dir, "sphere_10m", 10_000_000)
    r = {}

    def link(source, names):
        paths = []
        for n in names:
            path = os.path.join(w, n + ".stl")
            if not os.path.exists(path):
                os.link(source, path)
            paths.append(path)
        return paths

    def fresh(archive):
        return "rm -f %s" % q(archive)

    # A part added to an archive of 20 parts of 200k triangles, and to an empty one.
    twenty = link(medium, ["p%02d" % i for i in range(20)])
    base = os.path.join(w, "base.vnx")
    subprocess.run(tools.pack(base, *twenty), shell=True, check=True, stdout=subprocess.DEVNULL)
    grown = os.path.join(w, "grown.vnx")
    log("  adding 1k to 20 x 200k")
    r["add_to_20"] = runner.measure(tools.pack(grown, small),
                                    prepare="cp %s %s" % (q(base), q(grown)))
    # The same add on a machine that has not seen the archive's parts: every part walked for
    # its box (the cache emptied before each run).
    cold = os.path.join(w, "cold-cache")
    log("  adding 1k to 20 x 200k, no boxes remembered")
    r["add_to_20_cold"] = runner.measure(
        "XDG_CACHE_HOME=%s %s" % (q(cold), tools.pack(grown, small)),
        prepare="cp %s %s && rm -rf %s" % (q(base), q(grown), q(cold)))
    empty = os.path.join(w, "empty.vnx")
    log("  adding 1k to an empty archive")
    r["add_to_empty"] = runner.measure(tools.pack(empty, small), prepare=fresh(empty))
    # The same 20 files in one command and in 20.
    script = os.path.join(w, "separate.sh")
    many = os.path.join(w, "many.vnx")
    with open(script, "w") as f:
        for path in twenty:
            f.write("%s >/dev/null || exit 1\n" % tools.pack(many, path))
    log("  20 adds of 200k, one by one and in one command")
    r["separate_20"] = runner.measure("sh %s" % q(script), prepare=fresh(many))
    r["one_20"] = runner.measure(tools.pack(many, *twenty), prepare=fresh(many))
    # 16 files of 1M in one command, on every core and on one thread.
    sixteen = link(sphere_1m, ["m%02d" % i for i in range(16)])
    batch = os.path.join(w, "batch.vnx")
    log("  16 x 1M in one command")
    r["batch_16"] = runner.measure(tools.pack(batch, *sixteen), prepare=fresh(batch))
    r["batch_16_j1"] = runner.measure(tools.pack(batch, *sixteen, jobs=1), prepare=fresh(batch))
    # 10M triangles: time per triangle and peak memory, packing and extracting.
    big_vnx = os.path.join(w, "big.vnx")
    out = os.path.join(w, "out")
    again = "rm -rf %s && mkdir -p %s" % (q(out), q(out))
    log("  10M: pack and extract")
    r["pack_10m"] = runner.measure(tools.pack(big_vnx, big), prepare=fresh(big_vnx))
    r["extract_10m"] = runner.measure(tools.extract(big_vnx, out), prepare=again)
    # Two cores: every figure on the default threads against -j 1.
    one_vnx = os.path.join(w, "one.vnx")
    two = "taskset -c 0,1 "
    four = sixteen[:4]
    for key, command, prepare in (
            ("pack_1m", lambda j: tools.pack(one_vnx, sphere_1m, jobs=j), fresh(one_vnx)),
            ("extract_1m", lambda j: tools.extract(one_vnx, out, jobs=j), again),
            ("batch_4", lambda j: tools.pack(batch, *four, jobs=j), fresh(batch)),
            ("add_to_20", lambda j: tools.pack(grown, small, jobs=j),
             "cp %s %s" % (q(base), q(grown)))):
        if key == "extract_1m":  # the archive that the packing runs left, made once more
            subprocess.run("rm -f %s && %s" % (q(one_vnx), tools.pack(one_vnx, sphere_1m)),
                           shell=True, check=True, stdout=subprocess.DEVNULL)
        log("  two cores: %s" % key)
        r["two_" + key] = runner.measure(two + command(None), prepare=prepare)
        r["two_" + key + "_j1"] = runner.measure(two + command(1), prepare=prepare)
    shutil.rmtree(out, ignore_errors=True)
    return r


def parallel_table(par, meshes):
    """The targets of the parallel work, as rows of the targets table."""
    t = []

    def row(what, ours, theirs, fmt, goal, good):
        if not (ours and theirs):
            t.append("| sphere | %s | | | | %s | n/a |" % (what, goal))
            return
        ratio_v = ours / theirs
        t.append("| sphere | %s | %s | %s | %.2f | %s | %s |" % (
            what, fmt % ours, fmt % theirs, ratio_v, goal,
            "" if not goal else "ok" if good(ratio_v) else "**MISS**"))

    def sec(key):
        m = par.get(key)
        return m["seconds"] if m and m.get("ok") else None

    def kib(key):
        m = par.get(key)
        return m["kib"] if m and m.get("ok") else None

    row("add 1k to 20 x 200k vs to an empty archive", sec("add_to_20"), sec("add_to_empty"),
        "%.3f s", "<= 3", lambda v: v <= 3)
    row("the same add, no part boxes remembered (first change on this machine)",
        sec("add_to_20_cold"), sec("add_to_empty"), "%.3f s", "", lambda v: True)
    row("20 adds of 200k vs one add of the 20", sec("separate_20"), sec("one_20"), "%.3f s",
        "<= 2", lambda v: v <= 2)
    row("add 16 x 1M: -j 1 vs every core (speed-up)", sec("batch_16_j1"), sec("batch_16"),
        "%.3f s", ">= 6", lambda v: v >= 6)
    one_m = next((m for m in meshes if m["name"] == "sphere_1m"), None)
    if one_m:
        rows = one_m["rows"]
        pack_1m = rows["ours"]["pack"]
        ext_1m = rows["ours"].get("unpack", {})
        if pack_1m.get("ok"):
            row("pack 10M vs 1M, time per triangle", sec("pack_10m") and sec("pack_10m") / 10,
                pack_1m["seconds"], "%.3f s", "<= 1.2", lambda v: v <= 1.2)
            for label, k, n in (("packing 1M", pack_1m["kib"], 1e6),
                                ("packing 10M", kib("pack_10m"), 1e7)):
                if k:
                    b = k * 1024 / n
                    t.append("| sphere | peak RSS per triangle %s | %.0f B | | | <= 48 B | %s |" % (
                        label, b, "ok" if b <= 48 else "**MISS**"))
        for label, k, n in (("extracting 1M", ext_1m.get("kib") if ext_1m.get("ok") else None, 1e6),
                            ("extracting 10M", kib("extract_10m"), 1e7)):
            if k:
                b = k * 1024 / n
                t.append("| sphere | peak RSS per triangle %s | %.0f B | | | <= 64 B | %s |" % (
                    label, b, "ok" if b <= 64 else "**MISS**"))
    for key, what in (("pack_1m", "pack 1M"), ("extract_1m", "open+extract 1M"),
                      ("batch_4", "add 4 x 1M"), ("add_to_20", "add 1k to 20 x 200k")):
        row("two cores (taskset -c 0,1): %s, every core vs -j 1" % what, sec("two_" + key),
            sec("two_" + key + "_j1"), "%.3f s", "<= 1", lambda v: v <= 1.0)
    return "\n".join(t)


def fmt_s(r):
    return "%.3f" % r["seconds"] if r and r.get("ok") else "fail"


def ratio(a, b):
    return a / b if a and b else float("nan")


def tables(meshes, corpus, tools, par=None):
    lines = []
    head = ("| mesh | tool | B/tri | size / ours | pack s | / ours | pack RSS B/tri | "
            "unpack s | / ours | unpack RSS B/tri | read+weld s | / ours | read+weld RSS B/tri |")
    lines.append(head)
    lines.append("|" + "---|" * 2 + "---:|" * 11)
    order = ("ours", "gzip -9", "xz -9", "zstd -19", "draco", "openctm", "admesh", "assimp")
    for m in meshes:
        rows, n = m["rows"], m["triangles"]
        ours = rows["ours"]
        for key in order:
            if key not in rows:
                continue
            r = rows[key]
            cells = ["%s (%s)" % (m["name"], "{:,}".format(n)) if key == "ours" else "",
                     "**ours**" if key == "ours" else key]
            p = r.get("pack")
            if p and p.get("ok"):
                ob = ours["pack"].get("bytes") if ours["pack"].get("ok") else None
                cells += ["%.3f" % (p["bytes"] / n), "%.2f" % ratio(p["bytes"], ob),
                          fmt_s(p), "%.2f" % ratio(p["seconds"], ours["pack"].get("seconds")),
                          "%.0f" % (p["kib"] * 1024 / n)]
            else:
                cells += ["fail" if p else ""] + [""] * 4
            u = r.get("unpack")
            if u and u.get("ok"):
                cells += [fmt_s(u), "%.2f" % ratio(u["seconds"],
                                                   ours.get("unpack", {}).get("seconds")),
                          "%.0f" % (u["kib"] * 1024 / n)]
            else:
                cells += ["fail" if u else ""] + [""] * 2
            g = r.get("weld")
            if g and g.get("ok"):
                cells += [fmt_s(g), "%.2f" % ratio(g["seconds"], ours["weld"].get("seconds")),
                          "%.0f" % (g["kib"] * 1024 / n)]
            else:
                cells += ["fail" if g else ""] + [""] * 2
            lines.append("| " + " | ".join(cells) + " |")
    main = "\n".join(lines)

    # The targets, for every 1M-triangle mesh.
    t = ["| mesh | target | ours | theirs | ratio | goal | |", "|---|---|---:|---:|---:|---|---|"]

    def target(mesh, what, ours_v, theirs_v, fmt, goal, good):
        if not ours_v or not theirs_v:
            t.append("| %s | %s | | | | %s | n/a |" % (mesh, what, goal))
            return
        r = ours_v / theirs_v
        verdict = "" if good is None else "ok" if good(r) else "**MISS**"
        t.append("| %s | %s | %s | %s | %.2f | %s | %s |" % (
            mesh, what, fmt % ours_v, fmt % theirs_v, r, goal, verdict))

    def val(rows, key, phase, field="seconds"):
        r = rows.get(key, {}).get(phase)
        return r.get(field) if r and r.get("ok") else None

    for m in meshes:
        if m["triangles"] != 1_000_000:
            continue
        rows, name = m["rows"], m["name"]
        # The sphere carries the parallel work's goals; the others keep the first ones.
        sphere = name == "sphere_1m"
        gzip_goal, draco_goal = (0.05, 0.30) if sphere else (None, 1.0)
        target(name, "pack time vs gzip -9", val(rows, "ours", "pack"),
               val(rows, "gzip -9", "pack"), "%.3f s",
               "<= %.2f" % gzip_goal if gzip_goal else "< 1",
               (lambda r: r <= gzip_goal) if gzip_goal else (lambda r: r < 1))
        target(name, "pack time vs draco_encoder -qp %d" % m["draco_bits"],
               val(rows, "ours", "pack"), val(rows, "draco", "pack"), "%.3f s",
               "<= %.2f" % draco_goal, lambda r: r <= draco_goal)
        target(name, "archive size vs gzip -9", val(rows, "ours", "pack", "bytes"),
               val(rows, "gzip -9", "pack", "bytes"), "%d B", "<= 0.25", lambda r: r <= 0.25)
        target(name, "pack time vs xz -9", val(rows, "ours", "pack"),
               val(rows, "xz -9", "pack"), "%.3f s", "", None)
        target(name, "archive size vs xz -9", val(rows, "ours", "pack", "bytes"),
               val(rows, "xz -9", "pack", "bytes"), "%d B", "", None)
        target(name, "open+extract vs gunzip", val(rows, "ours", "unpack"),
               val(rows, "gzip -9", "unpack"), "%.3f s", "", None)
        extract_goal = 0.6 if sphere else None
        target(name, "open+extract vs draco_decoder", val(rows, "ours", "unpack"),
               val(rows, "draco", "unpack"), "%.3f s",
               "<= 0.60" if extract_goal else "< 1",
               (lambda r: r <= 0.6) if extract_goal else (lambda r: r < 1))
        target(name, "read+weld vs admesh --exact", val(rows, "ours", "weld"),
               val(rows, "admesh", "weld"), "%.3f s", "<= 0.67", lambda r: r <= 1 / 1.5)
        target(name, "read+weld vs assimp -jiv", val(rows, "ours", "weld"),
               val(rows, "assimp", "weld"), "%.3f s", "<= 0.67", lambda r: r <= 1 / 1.5)
        n = m["triangles"]
        ours_kib = val(rows, "ours", "pack", "kib")
        assimp_kib = val(rows, "assimp", "weld", "kib")
        target(name, "peak RSS per triangle packing vs assimp",
               ours_kib * 1024 / n if ours_kib else None,
               assimp_kib * 1024 / n if assimp_kib else None, "%.0f B", "<= 1",
               lambda r: r <= 1)
    if corpus:
        c = corpus
        target("corpus (%d files)" % c["files"], "archive size / gzip -9 size, summed",
               c["ours_bytes"], c["gzip_bytes"], "%d B", "", None)
        if c["ours"].get("ok") and c["gzip"].get("ok"):
            target("corpus (%d files)" % c["files"], "pack time / gzip -9 time, summed",
                   c["ours"]["seconds"], c["gzip"]["seconds"], "%.3f s", "", None)
    if par:
        t.append(parallel_table(par, meshes))
    return main, "\n".join(t)


def repeats_text(quick, runs):
    if quick:
        return ("the median of 2 runs, or that first run alone when it took 3 s or more "
                "(a --quick run)")
    return ("the median of %d runs, of 2 when one run takes 3 s or more, or that first run "
            "alone when it took 12 s or more" % runs)


def write_doc(path, quick, runs, tools, meshes, corpus, main, targets, host, elapsed):
    draco = ", ".join("%s %d" % (m["name"], m["draco_bits"]) for m in meshes)
    corpus_text = ""
    if corpus:
        corpus_text = (
            "Corpus: the %d STL files of the shared corpus that the packer accepts (%s bytes "
            "of STL), each packed into an archive of its own, against `gzip -9` of each file; "
            "times are of the whole loop. Refused (damaged on purpose, the packer reports "
            "them): %s.\n" % (corpus["files"], "{:,}".format(corpus["stl_bytes"]),
                              ", ".join(corpus["refused"]) or "none"))
    # The import of each mesh format is measured by bench/formats.sh, run on its own; its
    # section of the page is kept as it was.
    kept = ""
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
        at = old.find(FORMATS_SECTION)
        if at >= 0:
            kept = "\n" + old[at:]
    with open(path, "w") as f:
        f.write("""# Benchmarks

Written by `bash bench/compare%s` on the machine below; every number on this page is what
that run printed. Run it again to refresh the page (`--quick` for a smoke run: fewer repeats,
no 2M meshes).

## Machine

%s

## How the figures are taken

- Inputs: binary STL written by `trivault-mesh-tool make`: a UV sphere (radius 50), a
  jittered torus (R 60, r 20) and a CAD-like part (a 60-tooth spur gear, 84 across and 20
  high, whose flanks are long quads and whose faces are triangle fans: long thin triangles,
  and two fan centres that each carry a quarter of all facets), at 100k, 1M%s triangles. Files are in the
  page cache; every program reads and writes files, as a user runs it.
- Time: wall clock, through hyperfine, after one run that warms the page cache and measures
  memory: %s. Memory: the peak resident set (`/usr/bin/time -f %%M`) of one run, as
  bytes per triangle. "/ ours" is theirs divided by ours: above 1 means we are faster or
  smaller.
- Ours: `%s ARCHIVE FILE` (read, weld, both preview images, encode, deflate, write the file
  beside the target and rename it; there is no option to leave the previews out), opening
  with `%s` (read, inflate, rebuild the document, decode every part, write it as binary STL),
  and `trivault-mesh-tool read FILE` for read+weld (the import path alone).
- gzip, xz, zstd: `gzip -9`, `xz -9 -T1` (one thread, as xz uses by default), `zstd -19` of the
  binary STL, to a file; unpacking with `-d` to a file.
- Draco: `draco_encoder -qp BITS` at its default compression level (7), unpacking with
  `draco_decoder -o x.stl`. The position bits keep the archive's 1/10000 grid: Draco divides
  the largest extent of the bounding box into 2^BITS - 1 steps, so BITS is the least with
  2^BITS - 1 >= extent x 10000 (capped at 30, Draco's limit): %s. Draco is given the mesh as
  an indexed binary PLY (the welded corners, `trivault-mesh-tool ply`), made beforehand and
  not timed: Draco's own STL reader took about a minute on the 100k jittered torus, so its
  figures leave out reading the STL, which favours it.
- OpenCTM: `ctmconv IN.stl OUT.ctm --method MG2 --vprec 0.0001` (the same precision) and
  `ctmconv OUT.ctm x.stl` back.
- admesh: `admesh --exact FILE` (read, match shared edges exactly, which needs the same
  bit-for-bit corner matching our weld does; naming one check switches the others off).
- assimp: `assimp export FILE out.stl -fstlb -jiv`: read, the JoinIdenticalVertices step alone,
  write binary STL (writing takes a small part of its time). `assimp info` runs its whole
  default post-processing preset instead, which does much more than joining vertices.
- The parallel work (the rows after the 1M meshes' targets): `trivault-cli add` of a
  1,000-triangle sphere into a copy of an archive of 20 parts of 200k triangles (made by one
  `add` of 20 copies of a 200k sphere, which leaves the parts' boxes in the run's own box
  cache; a second row empties that cache before each run) against the same add into no
  archive; 20 `add`
  commands of those 20 files one after the other against one `add` of all 20; one `add` of
  16 copies of sphere_1m on the default threads against `-j 1` (the speed-up); packing and
  extracting a sphere of 10,000,000 triangles (time per triangle against sphere_1m's, and
  peak memory); and, on two cores (`taskset -c 0,1`), packing and extracting sphere_1m, adding
  4 copies of it and the 1k part to the 20-part archive, each on the default threads against
  `-j 1`. Every archive is made anew (copied or removed) before each timed run.
%s
## Results

%s

## Targets (the 1M-triangle meshes; ratio = ours / theirs)

%s

Total time of this run: %.0f s.
""" % (" --quick" if quick else "", "\n".join("- %s: %s" % kv for kv in host),
       "" if quick else " and 2M", repeats_text(quick, runs), tools.packer_label,
       "trivault-cli extract ARCHIVE -o DIR" if tools.cli else "trivault-pack-tool extract",
       draco, corpus_text, main, targets, elapsed))
        f.write(kept)


# The heading of the section bench/formats.sh writes, which a run of this script keeps.
FORMATS_SECTION = "## Import by format"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out")
    parser.add_argument("--mesh-dir")
    args = parser.parse_args()
    started = time.perf_counter()
    load_at_start = load_average()
    root = os.path.abspath(args.root)
    build = os.path.abspath(args.build)
    out = args.out or os.path.join(root, "docs", "benchmarks.md")
    tmp = os.environ.get("TMPDIR", "/tmp")
    mesh_dir = args.mesh_dir or os.path.join(tmp, "trivault-bench-meshes")
    runs = 2 if args.quick else args.runs

    tools = Tools(build)
    log("packer: %s" % tools.packer_label)
    sizes = SIZES[:2] if args.quick else SIZES
    meshes = make_meshes(tools, mesh_dir, sizes)
    work = tempfile.mkdtemp(prefix="trivault-compare-", dir=tmp)
    # Our commands remember part boxes in a cache folder: one of this run's own, so that no
    # figure depends on what earlier runs left.
    os.environ["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    try:
        runner = Runner(work, runs, args.quick)
        for m in meshes:
            log("== %s" % m["name"])
            bench_mesh(runner, tools, m)
        corpus = None
        corpus_dir = os.path.join(root, "..", "shared", "corpus")
        if os.path.isdir(corpus_dir):
            corpus = bench_corpus(runner, tools, corpus_dir)
        par = None
        sphere = next((m for m in meshes if m["name"] == "sphere_1m"), None)
        if tools.cli and sphere:
            log("== parallel work")
            par = bench_parallel(runner, tools, mesh_dir, sphere["stl"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    main_table, targets = tables(meshes, corpus, tools, par)
    host = machine(build, load_at_start)
    elapsed = time.perf_counter() - started
    print()
    for k, v in host:
        print("%s: %s" % (k, v))
    print()
    print(main_table)
    print()
    print(targets)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    write_doc(out, args.quick, runs, tools, meshes, corpus, main_table, targets, host, elapsed)
    log("\nwritten: %s (%.0f s)" % (out, elapsed))


if __name__ == "__main__":
    main()
