"""End-to-end collection against the simulator with a fixed latency per request.

For each study and thread count N it runs the real kalvora-dashboard twice on
the same generated study, one run right after the other: once as shipped
(idle organization workers help the others) and once with
KALVORA_WORK_SHARING=off (each organization's inclusions walked by the one
worker that took it). It reports the wall time of each run's timed part (the
"Elapsed time" line: organizations, counters, collection, sorting, writing),
the lower bound that the latency and the request graph allow with and
without sharing, the ratios, the speed-up that sharing brings, the client's
CPU time per request and its peak memory. The two runs must write the same
kalvora_inclusions.json and kalvora_organizations.json, byte for byte: the
script says so per row and exits with status 1 when they differ.

Lower bounds, with L the latency. The run always pays the organization list
(L), then the counters (one request per organization on N threads:
ceil(orgs / N) L), then the collection. In the collection an organization
holding n inclusions costs its inclusion pages ((n // 1000 + 1) L, one after
the other) and then 2 L per inclusion: the record, then the longer of the
lab request and the questionnaires (the visit search runs beside them).

- Without sharing an organization's work is one worker's: the collection
  lasts at least the largest organization's work, and at least all the work
  spread over the N workers.
- With sharing an inclusion may go to any idle worker, but only once its
  organization's pages have arrived, and one inclusion is still 2 L on one
  worker. The collection lasts at least the longest of:
  * the longest chain: an organization's pages, then one inclusion
    ((n // 1000 + 1) L + 2 L; the largest organization is taken first);
  * all the work (pages and inclusions) spread over the N workers;
  * the first page (L): no inclusion can start before some organization's
    first page has arrived, then every inclusion's 2 L spread over the N
    workers; this is the longer one when N exceeds the organizations, as
    workers with no organization of their own wait for one to be fetched;
  * the same first page, then the visit searches and lab requests (L each
    per inclusion) spread over the 40 threads of the sub-task pool; it only
    counts beyond 40 workers.
  The bound ignores that an organization beyond the first N in the sort can
  only start once a worker is free, and that inclusions are whole 2 L
  pieces: a few L at most on these studies.

    python3 bench/collection_bench.py [--studies standard,dominant]
        [--threads 1,12,40] [--latency-ms 20] [--markdown] [--keep]
"""

import argparse
import datetime
import filecmp
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("KALVORA_BUILD_DIR_ABS", os.path.join(ROOT, "build"))
DASHBOARD = os.path.join(BUILD, "src", "app", "kalvora-dashboard")
SIMULATOR = os.path.join(BUILD, "tools", "simulator", "kalvora-simulator")
CLIENT_ID = "0b6c3f52-7d3e-4a1e-9a55-2f1d8c9e4b70"
# The test centres the dashboard leaves out; the generator puts them in the
# organization list (--excluded-centers, 3 by default) with a few inclusions.
EXCLUDED = {"e18e7487-60d5-4110-b465-b4156fe0e7f3", "5582bd75-12fd-4d8e-bfd6-d63c43667a99",
            "e053512f-d989-4564-8a73-b3d2d1b38fec"}
PAGE_SIZE = 1000
SUBTASK_THREADS = 40
COMPARED_FILES = ("kalvora_inclusions.json", "kalvora_organizations.json")

# Generator options of each study; both with seed 2026 and no faulty records.
STUDIES = {
    "standard": {
        "title": "30 organizations, 2,000 patients",
        "options": ["--organizations", "30", "--patients", "2000"],
    },
    # One centre of exactly 1,000 inclusions beside 29 regular ones sharing 870
    # patients (the generator's usual skew: the largest of them holds 286).
    "dominant": {
        "title": "1 organization of 1,000 + 29 sharing 870 patients",
        "options": ["--organizations", "29", "--patients", "870", "--big-organization", "1000"],
    },
}


def organization_sizes(study):
    return [len(study["inclusions"].get(o["id"], [])) for o in study["organizations"]
            if o["id"] not in EXCLUDED]


def pages(n):
    return n // PAGE_SIZE + 1


def bounds(sizes, threads, latency):
    """(with sharing, without sharing) in seconds, for N = threads."""
    before = latency + math.ceil(len(sizes) / threads) * latency
    work = [pages(n) * latency + n * 2 * latency for n in sizes]
    spread = sum(work) / threads
    without = max(max(work), spread)
    inclusions = sum(sizes)
    first_page = min(pages(n) for n in sizes) * latency
    chain = max(pages(n) * latency + (2 * latency if n else 0) for n in sizes)
    with_sharing = max(chain, spread, first_page + inclusions * 2 * latency / threads,
                       first_page + inclusions * 2 * latency / SUBTASK_THREADS)
    return before + with_sharing, before + without


def parse_elapsed(text):
    match = re.search(r"Elapsed time : (?:(\d+) days?, )?(\d+):(\d+):(\d+(?:\.\d+)?)", text)
    if not match:
        raise RuntimeError("no elapsed time in the output:\n" + text[-2000:])
    days = int(match.group(1) or 0)
    return days * 86400 + int(match.group(2)) * 3600 + int(match.group(3)) * 60 + float(match.group(4))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_once(study_path, threads, latency_ms, work, sharing):
    port_file = os.path.join(work, "port.txt")
    log = os.path.join(work, "requests.jsonl")
    with open(port_file, "w") as out:
        sim = subprocess.Popen([SIMULATOR, "--fixture", study_path, "--port", "0", "--client-id",
                                CLIENT_ID, "--latency-ms", str(latency_ms), "--threads", "256",
                                "--request-log", log], stdout=out, stderr=subprocess.DEVNULL)
    try:
        for _ in range(600):
            text = open(port_file).read()
            if text.startswith("PORT "):
                break
            time.sleep(0.1)
        port = int(text.split()[1])
        url = f"http://127.0.0.1:{port}"
        with open(os.path.join(work, "dashboard.toml"), "w") as f:
            f.write(f'IAM_URL = "{url}"\nRC_URL = "{url}"\nGDD_URL = "{url}"\n'
                    f'RC_APP_ID = "{CLIENT_ID}"\nDEFAULT_USER_NAME = "datamanager"\n')
        env = dict(os.environ, KALVORA_DEFAULT_PASSWORD="kalvora",
                   KALVORA_CONFIG_DIR=os.path.join(ROOT, "config"))
        env.pop("KALVORA_WORK_SHARING", None)
        if not sharing:
            env["KALVORA_WORK_SHARING"] = "off"
        load = os.getloadavg()[0]
        sim_cpu_before = cpu_seconds(sim.pid)
        console = os.path.join(work, "console.txt")
        with open(console, "w") as out:
            client = subprocess.Popen([DASHBOARD], cwd=work, stdin=subprocess.PIPE, stdout=out,
                                      stderr=subprocess.STDOUT, env=env)
            client.stdin.write(f"\n\n{threads}\n\n".encode())
            client.stdin.close()
            # wait4 gives this one child's own CPU time and peak memory.
            _, status, usage = os.wait4(client.pid, 0)
            client.returncode = os.waitstatus_to_exitcode(status)
        sim_cpu = cpu_seconds(sim.pid) - sim_cpu_before
        output = open(console, encoding="utf-8").read()
    finally:
        sim.terminate()
        sim.wait()
    if client.returncode != 0:
        raise RuntimeError(f"the dashboard ended with status {client.returncode}:\n"
                           + output[-2000:])
    # Make sure the setting reached the program: its log names it when off.
    said_off = "KALVORA_WORK_SHARING=off" in open(os.path.join(work, "dashboard.log"),
                                                   encoding="utf-8", errors="replace").read()
    if said_off == sharing:
        raise RuntimeError(f"the run {'with' if sharing else 'without'} sharing logged "
                           f"{'that it was off' if said_off else 'nothing about it'}")
    requests = sum(1 for _ in open(log))
    collection, in_flight = request_timeline(log)
    client_cpu = usage.ru_utime + usage.ru_stime
    return {
        "elapsed": parse_elapsed(output),
        "requests": requests,
        "client_cpu": client_cpu,
        "simulator_cpu": sim_cpu,
        "peak_rss_mb": usage.ru_maxrss / 1024,
        "inclusions_mb": os.path.getsize(os.path.join(work, "kalvora_inclusions.json")) / 1e6,
        "load": load,
        "collection": collection,
        "in_flight": in_flight,
    }


def request_timeline(log):
    """(collection seconds, mean requests in flight during it) from the request log.

    The collection runs from the first inclusion page asked to the last answer
    sent; the requests in flight are their summed service times over that span.
    An inclusion is 4 requests of L in 2 L, so N busy workers keep 2 N in
    flight (at most 40 of them on the sub-task pool)."""
    start, end, busy = math.inf, 0.0, 0.0
    entries = []
    for line in open(log):
        entry = json.loads(line)
        arrived = datetime.datetime.fromisoformat(entry["time"].replace("Z", "+00:00")).timestamp()
        entries.append((arrived, entry["ms"] / 1000))
        if entry["path"] == "/api/inclusions/search":
            start = min(start, arrived)
    for arrived, seconds in entries:
        if arrived >= start:
            end = max(end, arrived + seconds)
            busy += seconds
    span = end - start
    return (span, busy / span) if span > 0 else (math.nan, math.nan)


def same_files(first, second):
    """The names of the compared files that differ between two run folders."""
    return [name for name in COMPARED_FILES
            if not filecmp.cmp(os.path.join(first, name), os.path.join(second, name),
                               shallow=False)]


def shown(value, form, suffix=""):
    """`value` in `form`, or blank when there is nothing to show (no latency, no run)."""
    return "" if math.isnan(value) else format(value, form) + suffix


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--studies", default="standard,dominant",
                        help="comma-separated: " + ", ".join(STUDIES))
    parser.add_argument("--threads", default="1,12,40")
    parser.add_argument("--latency-ms", type=int, default=20)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--only-sharing", action="store_true",
                        help="skip the runs without sharing (and the file comparison)")
    parser.add_argument("--markdown", action="store_true", help="also print the table rows "
                        "in Markdown")
    parser.add_argument("--keep", action="store_true", help="keep the run folders (console, "
                        "request logs, files) and print where")
    args = parser.parse_args()
    names = args.studies.split(",")
    for name in names:
        if name not in STUDIES:
            parser.error(f"unknown study {name!r}; known: {', '.join(STUDIES)}")
    thread_counts = [int(t) for t in args.threads.split(",")]
    latency = args.latency_ms / 1000
    base = tempfile.mkdtemp(prefix="kalvora-collection-bench-")
    differing = []
    rows = []
    header = (f"{'N':>3} {'wall s':>7} {'bound s':>7} {'ratio':>5} | {'off s':>7} "
              f"{'bound s':>7} {'ratio':>5} | {'speed-up':>8} {'req':>5} {'req/s':>6} "
              f"{'cpu ms/req':>10} {'sim cpu s':>9} {'peak MB':>7} {'file MB':>7} {'coll s':>6} "
              f"{'flight':>6} {'load':>5} {'files':>6}")
    for name in names:
        study_path = os.path.join(base, f"{name}.json")
        subprocess.run([SIMULATOR, "--generate", study_path, "--seed", str(args.seed),
                        *STUDIES[name]["options"], "--defect-rate", "0",
                        "--username", "datamanager", "--password", "kalvora"],
                       check=True, stdout=subprocess.DEVNULL)
        study = json.load(open(study_path, encoding="utf-8"))
        sizes = organization_sizes(study)
        del study
        print(f"\nstudy {name}: {STUDIES[name]['title']} (collected: {len(sizes)} organizations, "
              f"{sum(sizes)} inclusions, largest {max(sizes)}); latency {args.latency_ms} ms")
        print("N: threads; wall/bound/ratio with sharing | off: the same without sharing | "
              "speed-up: off / with; the rest from the run with sharing")
        print(header)
        for threads in thread_counts:
            runs = {}
            for sharing in ([True] if args.only_sharing else [True, False]):
                work = os.path.join(base, name, f"n{threads}-{'shared' if sharing else 'off'}")
                os.makedirs(work)
                runs[sharing] = (work, run_once(study_path, threads, args.latency_ms, work,
                                                sharing))
            work, r = runs[True]
            bound, bound_off = bounds(sizes, threads, latency) if latency > 0 else (math.nan,) * 2
            rate = r["requests"] / r["elapsed"]
            cpu_per_req = r["client_cpu"] / r["requests"]
            if False in runs:
                off_work, off = runs[False]
                off_wall = off["elapsed"]
                differ = same_files(work, off_work)
                if off["requests"] != r["requests"]:
                    differ.append(f"requests {r['requests']} / {off['requests']}")
                files = "same" if not differ else "DIFFER"
                if differ:
                    differing.append(f"{name} N={threads}: {', '.join(differ)}")
            else:
                off_wall, files = math.nan, "-"
            row = {
                "study": name, "N": threads, "wall": r["elapsed"], "bound": bound,
                "ratio": r["elapsed"] / bound, "off": off_wall, "bound_off": bound_off,
                "ratio_off": off_wall / bound_off, "speedup": off_wall / r["elapsed"],
                "requests": r["requests"], "rate": rate, "cpu_ms": cpu_per_req * 1000,
                "sim_cpu": r["simulator_cpu"], "peak": r["peak_rss_mb"],
                "file": r["inclusions_mb"], "collection": r["collection"],
                "in_flight": r["in_flight"], "load": r["load"], "files": files,
            }
            rows.append(row)
            print(f"{threads:>3} {row['wall']:>7.2f} {shown(bound, '.2f'):>7} "
                  f"{shown(row['ratio'], '.2f'):>5} | {shown(off_wall, '.2f'):>7} "
                  f"{shown(bound_off, '.2f'):>7} {shown(row['ratio_off'], '.2f'):>5} | "
                  f"{shown(row['speedup'], '.2f', 'x'):>8} {row['requests']:>5} {rate:>6.0f} "
                  f"{row['cpu_ms']:>10.3f} {row['sim_cpu']:>9.2f} {row['peak']:>7.0f} "
                  f"{row['file']:>7.1f} {row['collection']:>6.2f} {row['in_flight']:>6.1f} "
                  f"{row['load']:>5.1f} {files:>6}")
            sys.stdout.flush()
    if args.markdown:
        print("\n| study | N | wall s | bound s | ratio | wall s, no sharing | bound s, no sharing "
              "| ratio, no sharing | speed-up | requests | req/s | client CPU ms/req "
              "| simulator CPU s | peak MB | file MB | collection s | in flight | load | files |")
        print("|" + "---|" * 19)
        for w in rows:
            print(f"| {w['study']} | {w['N']} | {w['wall']:.2f} | {shown(w['bound'], '.2f')} | "
                  f"{shown(w['ratio'], '.2f')} | {shown(w['off'], '.2f')} | "
                  f"{shown(w['bound_off'], '.2f')} | {shown(w['ratio_off'], '.2f')} | "
                  f"{shown(w['speedup'], '.2f', 'x')} | {w['requests']} | "
                  f"{w['rate']:.0f} | {w['cpu_ms']:.3f} | {w['sim_cpu']:.2f} | {w['peak']:.0f} | "
                  f"{w['file']:.1f} | {w['collection']:.2f} | {shown(w['in_flight'], '.0f')} | "
                  f"{w['load']:.1f} | {w['files']} |")
    if args.keep:
        print(f"\nrun folders kept in {base}")
    else:
        shutil.rmtree(base, ignore_errors=True)
    if differing:
        print("\nFILES DIFFER between the runs with and without sharing:\n  "
              + "\n  ".join(differing), file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
