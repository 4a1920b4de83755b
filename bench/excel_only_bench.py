"""The Excel-only mode on 100,000 inclusion records, beside its baselines.

Data: the real kalvora-dashboard is run once against the simulator on a
generated study (30 centres, 2,000 patients, seed 2026, the centre-mapping
workbook beside it); its records are then replicated to --records with
distinct Patient_Id and Pseudo values (centre spread, statuses and faulty
records kept) and written as the program writes them (indent 4, UTF-8 kept).
The files are kept in the work folder for later runs.

Each round then runs, one after the other in fresh processes (each round
starting one step further on, the first with (d)):
  (d) excel_export_bench: the export of the delivered configuration split
      into loading, shaping, filling and saving, per workbook; it also tells
      how many rows each inclusions table receives;
  (a) json_io read of the two files: merely parsing them (the baseline);
  (b) workbook_engine_bench, ours only, one repeat per inclusions table the
      export fills, with that table's rows, summed: the engine's fill and save;
  (c) kalvora-dashboard --excel-only in a folder holding the two files (hard
      links), earlier outputs removed: wall time, CPU and peak RSS of that
      child (wait4).
Best of the rounds for times, largest peak kept. (a), (b) and (d) run with
GLIBC_TUNABLES=glibc.malloc.hugetlb=1, the heap setting the program gives
itself at start; (c) sets it for itself.

A child's peak from wait4 starts from this process's own peak: Python
starts its children with vfork, whose exec hands the parent's high-water
mark to the child. Generating the data takes this process past 1 GB, so
the data are made in a child of their own, and this process's peak is
printed beside the children's.

Targets: (c) wall at most 1.5 x ((a) + (b)); (c) peak RSS under 3 x the
inclusions file.

    python3 bench/excel_only_bench.py [--records 100000] [--rounds 3]

KALVORA_BUILD_DIR_ABS names the build tree (default build/, Release advised),
KALVORA_BENCH_DIR the work folder (default $TMPDIR/kalvora-excel-only-bench).
"""

import argparse
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("KALVORA_BUILD_DIR_ABS", os.path.join(ROOT, "build"))
DASHBOARD = os.path.join(BUILD, "src", "app", "kalvora-dashboard")
SIMULATOR = os.path.join(BUILD, "tools", "simulator", "kalvora-simulator")
JSON_IO = os.path.join(BUILD, "bench", "json_io")
ENGINE_BENCH = os.path.join(BUILD, "bench", "workbook_engine_bench")
EXPORT_BENCH = os.path.join(BUILD, "bench", "excel_export_bench")
CONFIG_DIR = os.path.join(ROOT, "config")
CLIENT_ID = "0b6c3f52-7d3e-4a1e-9a55-2f1d8c9e4b70"
INCLUSIONS = "kalvora_inclusions.json"
ORGANIZATIONS = "kalvora_organizations.json"
HUGE_PAGE_HEAP = "glibc.malloc.hugetlb=1"
# Distinct ids for the copies, the same from one generation to the next.
COPY_NAMESPACE = uuid.UUID("5f0b3a52-95c6-4f35-9a1e-6c1d2b7e8a40")
DATA_VERSION = 2


def own_peak_mib():
    """This process's peak RSS (VmHWM): the floor of every child's peak."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def prepare_data_apart(work, records, organizations, patients):
    """prepare_data in a child process: the replication holds every record
    as Python objects, and this process's peak would become the floor of
    every later child's."""
    context = multiprocessing.get_context("fork")
    child = context.Process(target=prepare_data, args=(work, records, organizations, patients))
    child.start()
    child.join()
    if child.exitcode != 0:
        sys.exit(f"preparing the data failed (exit {child.exitcode})")
    return prepare_data(work, records, organizations, patients)


def load_average():
    with open("/proc/loadavg") as f:
        return [float(x) for x in f.read().split()[:3]]


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("KALVORA_") and k != "GLIBC_TUNABLES"}
    env.update(extra)
    return env


# ---- Data ----

def collect_seed_records(seed_dir, organizations, patients):
    """One real run against the simulator; returns the two files' paths."""
    os.makedirs(seed_dir, exist_ok=True)
    study = os.path.join(seed_dir, "study.json")
    subprocess.run([SIMULATOR, "--generate", study, "--seed", "2026", "--organizations",
                    str(organizations), "--patients", str(patients), "--username", "datamanager",
                    "--password", "kalvora"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([SIMULATOR, "--fixture", study, "--center-mapping",
                    os.path.join(seed_dir, "kv_org_center_mapping.xlsx")],
                   check=True, stdout=subprocess.DEVNULL)
    port_file = os.path.join(seed_dir, "port.txt")
    with open(port_file, "w") as out:
        sim = subprocess.Popen([SIMULATOR, "--fixture", study, "--port", "0", "--client-id",
                                CLIENT_ID, "--max-seconds", "600"],
                               stdout=out, stderr=subprocess.DEVNULL)
    try:
        text = ""
        for _ in range(600):
            text = open(port_file).read()
            if text.startswith("PORT "):
                break
            time.sleep(0.1)
        port = int(text.split()[1])
        url = f"http://127.0.0.1:{port}"
        with open(os.path.join(seed_dir, "dashboard.toml"), "w") as f:
            f.write(f'IAM_URL = "{url}"\nRC_URL = "{url}"\nGDD_URL = "{url}"\n'
                    f'RC_APP_ID = "{CLIENT_ID}"\nDEFAULT_USER_NAME = "datamanager"\n')
        env = clean_env(KALVORA_DEFAULT_PASSWORD="kalvora", KALVORA_CONFIG_DIR=CONFIG_DIR)
        with open(os.path.join(seed_dir, "console.txt"), "w") as out:
            # user, password, threads, the final Enter
            subprocess.run([DASHBOARD], cwd=seed_dir, input=b"\n\n\n\n", stdout=out,
                           stderr=subprocess.STDOUT, env=env, check=True, timeout=600)
    finally:
        sim.terminate()
        sim.wait()
    paths = [os.path.join(seed_dir, name) for name in (INCLUSIONS, ORGANIZATIONS)]
    for path in paths:
        if not os.path.exists(path):
            sys.exit(f"the seed run wrote no {path}; see {seed_dir}/console.txt")
    return paths


def renumbered_pseudo(pseudo, copy):
    """KV-BRE-0004, copy 3 -> KV-BRE-30004: the same form, still distinct.
    A marker of a faulty record ("undefined", "N/A", "$$$$ ...") stays."""
    match = re.match(r"^(.*?)(\d+)$", pseudo)
    if not match:
        return pseudo
    digits = match.group(2)
    return match.group(1) + str(int(digits) + copy * 10 ** len(digits)).zfill(len(digits))


def replicate(base, count):
    """`count` records: copy k of base record i for k * len(base) + i < count,
    in the order of the base records (copies of a record side by side)."""
    pairs = sorted(((i, k) for k in range(-(-count // len(base))) for i in range(len(base))
                    if k * len(base) + i < count))
    out = []
    for i, k in pairs:
        record = base[i]
        if k > 0:
            record = json.loads(json.dumps(record))
            ident = record.get("Patient_Identification")
            if isinstance(ident, dict):
                if isinstance(ident.get("Patient_Id"), str):
                    ident["Patient_Id"] = str(
                        uuid.uuid5(COPY_NAMESPACE, f"{ident['Patient_Id']}/{k}"))
                if isinstance(ident.get("Pseudo"), str):
                    ident["Pseudo"] = renumbered_pseudo(ident["Pseudo"], k)
        out.append(record)
    return out


def organization_of(record):
    ident = record.get("Patient_Identification")
    return ident.get("Organisation_Id") if isinstance(ident, dict) else None


def scale_organizations(organizations, base, records):
    """The counters of each centre grown as its records were."""
    before, after = {}, {}
    for r in base:
        before[organization_of(r)] = before.get(organization_of(r), 0) + 1
    for r in records:
        after[organization_of(r)] = after.get(organization_of(r), 0) + 1
    for org in organizations:
        key = org.get("id")
        factor = after.get(key, 0) / before[key] if before.get(key) else 1
        for key in ("patients_count", "preincluded_count", "included_count",
                    "prematurely_terminated_count"):
            if isinstance(org.get(key), int):
                org[key] = round(org[key] * factor)
    return organizations


def dump(value, path):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=4, ensure_ascii=False)
    os.replace(tmp, path)


def prepare_data(work, records, organizations, patients):
    data = os.path.join(work, f"data-{records}")
    meta_path = os.path.join(data, "meta.json")
    wanted = {"version": DATA_VERSION, "records": records, "organizations": organizations,
              "patients": patients}
    if os.path.exists(meta_path):
        meta = json.load(open(meta_path))
        if {k: meta.get(k) for k in wanted} == wanted:
            return data, meta
    seed_dir = os.path.join(work, f"seed-{organizations}-{patients}")
    inclusions_path = os.path.join(seed_dir, INCLUSIONS)
    organizations_path = os.path.join(seed_dir, ORGANIZATIONS)
    if not (os.path.exists(inclusions_path) and os.path.exists(organizations_path)):
        print(f"collecting {patients} real records from the simulator into {seed_dir}")
        inclusions_path, organizations_path = collect_seed_records(
            seed_dir, organizations, patients)
    base = json.load(open(inclusions_path, encoding="utf-8"))
    orgs = json.load(open(organizations_path, encoding="utf-8"))
    print(f"replicating {len(base)} records to {records}")
    out = replicate(base, records)
    os.makedirs(data, exist_ok=True)
    dump(out, os.path.join(data, INCLUSIONS))
    dump(scale_organizations(orgs, base, out), os.path.join(data, ORGANIZATIONS))
    statuses = {}
    for r in out:
        inclusion = r.get("Inclusion")
        status = inclusion.get("Platform_Status") if isinstance(inclusion, dict) else None
        statuses[str(status)] = statuses.get(str(status), 0) + 1
    meta = dict(wanted, base_records=len(base), statuses=statuses,
                centres=len({organization_of(r) for r in out}))
    with open(meta_path, "w") as f:
        json.dump(meta, f, indent=2, ensure_ascii=False)
    return data, meta


# ---- Child processes ----

def run_child(argv, cwd, env, stdin=b""):
    """Wall seconds, CPU seconds, peak RSS MiB and the output of one child."""
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        child = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=out,
                                 stderr=subprocess.STDOUT)
        try:
            child.stdin.write(stdin)
            child.stdin.close()
        except BrokenPipeError:
            pass
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.monotonic() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        text = out.read().decode("utf-8", errors="replace")
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "user": usage.ru_utime,
            "system": usage.ru_stime, "peak_mib": usage.ru_maxrss / 1024,
            "status": child.returncode, "output": text}


def parse_only(data):
    """(a): both files parsed into values, as the export's loader does."""
    env = clean_env(GLIBC_TUNABLES=HUGE_PAGE_HEAP)
    total = {"parse": 0.0, "parse_cpu": 0.0, "wall": 0.0, "peak_mib": 0.0}
    for name in (INCLUSIONS, ORGANIZATIONS):
        r = run_child([JSON_IO, "read", os.path.join(data, name)], data, env)
        m = re.search(r"read ([\d.]+) MB in ([\d.]+) s \(([\d.]+) s CPU\)", r["output"])
        if r["status"] != 0 or not m:
            sys.exit("json_io read failed:\n" + r["output"])
        total["parse"] += float(m.group(2))
        total["parse_cpu"] += float(m.group(3))
        total["wall"] += r["wall"]
        total["peak_mib"] = max(total["peak_mib"], r["peak_mib"])
    return total


def engine_fill(rows):
    """(b): the engine benchmark's fill and save of `rows` rows, ours only."""
    env = clean_env(GLIBC_TUNABLES=HUGE_PAGE_HEAP, KALVORA_BENCH_ONLY="ours")
    r = run_child([ENGINE_BENCH, str(rows), "1"], ROOT, env)
    m = re.search(r"ours \(file engine\)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)", r["output"])
    if r["status"] != 0 or not m:
        sys.exit("workbook_engine_bench failed:\n" + r["output"])
    steps = re.search(r"ours, best of each step: (.*)", r["output"])
    return {"wall": float(m.group(1)), "cpu": float(m.group(2)), "peak_mib": float(m.group(3)),
            "steps": steps.group(1) if steps else ""}


def engine_fills(table_rows):
    """(b) for every inclusions table the export fills, summed."""
    runs = [engine_fill(rows) for rows in table_rows]
    return {"wall": sum(r["wall"] for r in runs), "cpu": sum(r["cpu"] for r in runs),
            "peak_mib": max(r["peak_mib"] for r in runs),
            "steps": " | ".join(r["steps"] for r in runs)}


def inclusion_tables(phases):
    """Rows of every inclusions table target, as the export shaped them."""
    return [t["rows"] for book in phases["workbooks"] for t in book.get("targets", [])
            if t["source_type"] == "Inclusions"]


def whole_mode(data, run_dir):
    """(c): kalvora-dashboard --excel-only in a folder holding the two files."""
    shutil.rmtree(run_dir, ignore_errors=True)
    os.makedirs(run_dir)
    for name in (INCLUSIONS, ORGANIZATIONS):
        os.link(os.path.join(data, name), os.path.join(run_dir, name))
    env = clean_env(KALVORA_CONFIG_DIR=CONFIG_DIR, TZ="Europe/Paris", NO_COLOR="1")
    r = run_child([DASHBOARD, "--excel-only"], run_dir, env, stdin=b"\n")
    outputs = sorted(f for f in os.listdir(run_dir) if f.endswith(".xlsx"))
    created = r["output"].count("Created:")
    if (r["status"] != 0 or not outputs or "Press Enter to exit" not in r["output"]
            or "Excel export completed successfully" not in r["output"]):
        sys.exit("the Excel-only mode failed:\n" + r["output"][-3000:])
    r["outputs"] = {f: os.path.getsize(os.path.join(run_dir, f)) for f in outputs}
    r["created"] = created
    return r


def export_phases(data, out_dir):
    """(d): the export's phases, timed inside one child."""
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    env = clean_env(GLIBC_TUNABLES=HUGE_PAGE_HEAP, TZ="Europe/Paris")
    r = run_child([EXPORT_BENCH, data, CONFIG_DIR, out_dir], data, env)
    m = re.search(r"^RESULT (\{.*\})$", r["output"], re.M)
    if r["status"] != 0 or not m:
        sys.exit("excel_export_bench failed:\n" + r["output"][-3000:])
    result = json.loads(m.group(1))
    result["child_wall"], result["child_peak_mib"] = r["wall"], r["peak_mib"]
    result["text"] = r["output"]
    return result


def best(rounds, key):
    return min(r[key] for r in rounds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--organizations", type=int, default=30)
    parser.add_argument("--patients", type=int, default=2000)
    args = parser.parse_args()
    for program in (DASHBOARD, SIMULATOR, JSON_IO, ENGINE_BENCH, EXPORT_BENCH):
        if not os.path.exists(program):
            sys.exit(f"missing {program}: build it first "
                     "(KALVORA_BUILD_DIR_ABS names the build tree)")
    work = os.environ.get("KALVORA_BENCH_DIR",
                          os.path.join(tempfile.gettempdir(), "kalvora-excel-only-bench"))
    os.makedirs(work, exist_ok=True)
    data, meta = prepare_data_apart(work, args.records, args.organizations, args.patients)
    inclusions_mb = os.path.getsize(os.path.join(data, INCLUSIONS)) / 2**20
    organizations_mb = os.path.getsize(os.path.join(data, ORGANIZATIONS)) / 2**20
    print(f"{meta['records']} records ({meta['base_records']} collected, replicated), "
          f"{meta['centres']} centres, statuses {meta['statuses']}; "
          f"inclusions file {inclusions_mb:.1f} MiB, organizations {organizations_mb:.3f} MiB")
    load_before = load_average()
    a, b, c, d = [], [], [], []
    table_rows = None

    def run_d():
        nonlocal table_rows
        d.append(export_phases(data, os.path.join(work, "phases")))
        # The rows each inclusions table receives: the rows the engine
        # benchmark fills.
        table_rows = inclusion_tables(d[-1])

    steps = [run_d, lambda: a.append(parse_only(data)), lambda: b.append(engine_fills(table_rows)),
             lambda: c.append(whole_mode(data, os.path.join(work, "run")))]
    for round_ in range(1, args.rounds + 1):
        load = load_average()[0]
        # Each round starts one step further on (the first with the split,
        # which gives the rows): on this virtual machine a process that
        # follows a smaller one pays more for its fresh pages, so no step
        # keeps the same place.
        shift = (round_ - 1) % len(steps)
        for step in steps[shift:] + steps[:shift]:
            step()
        print(f"round {round_} (load {load:.1f} -> {load_average()[0]:.1f}): "
              f"parse {a[-1]['parse']:.2f} s, engine {b[-1]['wall']:.2f} s "
              f"({len(table_rows)} tables), whole mode {c[-1]['wall']:.2f} s / "
              f"{c[-1]['user']:.2f} + {c[-1]['system']:.2f} s CPU / {c[-1]['peak_mib']:.0f} MiB, "
              f"phases total {d[-1]['total']['wall']:.2f} s")
        sys.stdout.flush()
    load_after = load_average()

    parse, parse_cpu = best(a, "parse"), best(a, "parse_cpu")
    engine, engine_cpu = best(b, "wall"), best(b, "cpu")
    whole, whole_cpu = best(c, "wall"), best(c, "cpu")
    peak = max(r["peak_mib"] for r in c)
    print()
    print(f"best of {args.rounds}; load {load_before[0]:.1f} {load_before[1]:.1f} "
          f"{load_before[2]:.1f} before, {load_after[0]:.1f} {load_after[1]:.1f} "
          f"{load_after[2]:.1f} after; {os.cpu_count()} cores")
    print(f"  {'':44} {'wall s':>8} {'CPU s':>8} {'peak MiB':>9}")
    print(f"  {'(a) parsing the two files (json_io read)':44} {parse:>8.2f} {parse_cpu:>8.2f} "
          f"{max(r['peak_mib'] for r in a):>9.0f}")
    print(f"  {'    the same, whole child processes':44} {best(a, 'wall'):>8.2f}")
    label_b = "(b) engine fill + save, " + " + ".join(map(str, table_rows)) + " rows"
    print(f"  {label_b:44} {engine:>8.2f} {engine_cpu:>8.2f} "
          f"{max(r['peak_mib'] for r in b):>9.0f}")
    print(f"  {'(c) kalvora-dashboard --excel-only':44} {whole:>8.2f} {whole_cpu:>8.2f} "
          f"{peak:>9.0f}")
    print(f"      user / system CPU (best): {best(c, 'user'):.2f} / {best(c, 'system'):.2f} s")
    print(f"      engine steps (best round): {min(b, key=lambda r: r['wall'])['steps']}")
    print(f"      outputs: {c[-1]['outputs']} ({c[-1]['created']} 'Created:' lines)")
    print_phases(d)
    ratio = whole / (parse + engine)
    ratio_cpu = whole_cpu / (parse_cpu + engine_cpu)
    print()
    print(f"whole mode / (parse + engine): {ratio:.2f}x wall, {ratio_cpu:.2f}x CPU "
          f"(target at most 1.5x: {'met' if ratio <= 1.5 else 'MISSED'})")
    print(f"this script's own peak RSS (the floor of the children's peaks): {own_peak_mib():.0f} MiB")
    print(f"peak memory / inclusions file: {peak:.0f} / {inclusions_mb:.0f} MiB = "
          f"{peak / inclusions_mb:.2f}x (target under 3x: "
          f"{'met' if peak < 3 * inclusions_mb else 'MISSED'})")


def print_phases(d):
    """The split of (d): the best of each phase over the rounds."""
    phases = [p for p in ["open", "records", "shape", "fill", "view", "save"]
              if p in d[0]["workbooks"][0]]
    print("  (d) the export's phases (excel_export_bench; best of each, wall / CPU s):")
    total = d[0]["total"]
    print("      configuration read and checked: "
          f"{min(r['total']['config']['wall'] for r in d):.2f} / "
          f"{min(r['total']['config']['cpu'] for r in d):.2f}")
    print(f"      load the two files: {min(r['total']['load']['wall'] for r in d):.2f} / "
          f"{min(r['total']['load']['cpu'] for r in d):.2f}; peak RSS after it "
          f"{max(r['peak_after_load_mib'] for r in d):.0f} MiB")
    for i, book in enumerate(d[0]["workbooks"]):
        parts = [f"{p} {min(r['workbooks'][i][p]['wall'] for r in d):.2f} / "
                 f"{min(r['workbooks'][i][p]['cpu'] for r in d):.2f}" for p in phases]
        print(f"      {book['id']} ({book['rows']}): " + ", ".join(parts)
              + f"; peak RSS once saved {max(r['workbooks'][i]['peak_mib'] for r in d):.0f} MiB")
    parts = [f"{p} {min(r['total'][p]['wall'] for r in d):.2f} / "
             f"{min(r['total'][p]['cpu'] for r in d):.2f}"
             for p in ["config", "load"] + phases + ["release"] if p in total]
    print("      total: " + ", ".join(parts)
          + f"; all {min(r['total']['wall'] for r in d):.2f} / "
          f"{min(r['total']['cpu'] for r in d):.2f}"
          + f"; peak RSS {max(r['peak_mib'] for r in d):.0f} MiB")


if __name__ == "__main__":
    main()
