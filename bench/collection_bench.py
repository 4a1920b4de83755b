"""End-to-end collection against the simulator with a fixed latency per request.

For each thread count it runs the real kalvora-dashboard on a generated study
and reports the wall time of the run's timed part (the "Elapsed time" line:
organizations, counters, collection, sorting, writing), the lower bound that
the latency and the request graph allow, their ratio, the client's CPU time
per request and its peak memory.

Lower bound, with L the latency: the organization list (L), then the counters
phase (ceil(orgs / N) * L), then the collection phase, at least the longer of
the largest organization alone (its pages, then per patient the record and
then the longer of the lab request and the questionnaires: 2 L) and all
organizations' work spread over N workers.

    python3 bench/collection_bench.py [--latency-ms 20] [--threads 1,12,40]
"""

import argparse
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
EXCLUDED = {"e18e7487-60d5-4110-b465-b4156fe0e7f3", "5582bd75-12fd-4d8e-bfd6-d63c43667a99",
            "e053512f-d989-4564-8a73-b3d2d1b38fec"}


def lower_bound(study, threads, latency):
    sizes = [len(study["inclusions"].get(o["id"], [])) for o in study["organizations"]
             if o["id"] not in EXCLUDED]
    work = [(n // 1000 + 1) * latency + n * 2 * latency for n in sizes]
    collection = max(max(work), sum(work) / threads)
    return latency + math.ceil(len(sizes) / threads) * latency + collection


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


def run_once(study_path, threads, latency_ms, work):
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
        sim_cpu_before = cpu_seconds(sim.pid)
        console = os.path.join(work, "console.txt")
        with open(console, "w") as out:
            client = subprocess.Popen([DASHBOARD], cwd=work, stdin=subprocess.PIPE, stdout=out,
                                      stderr=subprocess.STDOUT, env=env)
            client.stdin.write(f"\n\n{threads}\n\n".encode())
            client.stdin.close()
            # wait4 gives this one child's own CPU time and peak memory.
            _, _, usage = os.wait4(client.pid, 0)
            client.returncode = 0
        sim_cpu = cpu_seconds(sim.pid) - sim_cpu_before
        output = open(console, encoding="utf-8").read()
    finally:
        sim.terminate()
        sim.wait()
    requests = sum(1 for _ in open(log))
    client_cpu = usage.ru_utime + usage.ru_stime
    return {
        "elapsed": parse_elapsed(output),
        "requests": requests,
        "client_cpu": client_cpu,
        "simulator_cpu": sim_cpu,
        "peak_rss_mb": usage.ru_maxrss / 1024,
        "inclusions_mb": os.path.getsize(os.path.join(work, "kalvora_inclusions.json")) / 1e6,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--latency-ms", type=int, default=20)
    parser.add_argument("--threads", default="1,12,40")
    parser.add_argument("--organizations", type=int, default=30)
    parser.add_argument("--patients", type=int, default=2000)
    args = parser.parse_args()
    base = tempfile.mkdtemp(prefix="kalvora-collection-bench-")
    study_path = os.path.join(base, "study.json")
    subprocess.run([SIMULATOR, "--generate", study_path, "--seed", "2026", "--organizations",
                    str(args.organizations), "--patients", str(args.patients), "--defect-rate", "0",
                    "--username", "datamanager", "--password", "kalvora"],
                   check=True, stdout=subprocess.DEVNULL)
    study = json.load(open(study_path, encoding="utf-8"))
    latency = args.latency_ms / 1000
    print(f"study: {args.organizations} organizations, {args.patients} patients; "
          f"latency {args.latency_ms} ms")
    print(f"{'N':>3} {'wall s':>8} {'bound s':>8} {'ratio':>6} {'req':>6} {'req/s':>7} "
          f"{'cpu ms/req':>10} {'cpu %/100req/s':>14} {'sim cpu s':>9} {'peak MB':>8} {'file MB':>8}")
    for threads in [int(t) for t in args.threads.split(",")]:
        work = os.path.join(base, f"n{threads}")
        os.makedirs(work)
        r = run_once(study_path, threads, args.latency_ms, work)
        bound = lower_bound(study, threads, latency) if latency > 0 else float("nan")
        rate = r["requests"] / r["elapsed"]
        cpu_per_req = r["client_cpu"] / r["requests"]
        # CPU share of one core per 100 requests/s.
        share = cpu_per_req * 100 * 100
        print(f"{threads:>3} {r['elapsed']:>8.2f} {bound:>8.2f} {r['elapsed'] / bound:>6.2f} "
              f"{r['requests']:>6} {rate:>7.0f} {cpu_per_req * 1000:>10.3f} {share:>13.1f}% "
              f"{r['simulator_cpu']:>9.2f} {r['peak_rss_mb']:>8.0f} {r['inclusions_mb']:>8.1f}")
        sys.stdout.flush()
    shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
