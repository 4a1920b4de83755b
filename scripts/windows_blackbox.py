#!/usr/bin/env python3
"""One black-box run of the Windows kalvora-dashboard.exe under Wine against
the Linux platform simulator, with piped answers: sign-in, collection,
checks and dashboards, then an Excel-only export in the same folder. The
same run is made with the Linux program in a second folder, and the two
JSON files must be the same.

    scripts/windows_blackbox.py --exe build-windows/src/app/kalvora-dashboard.exe \
        --linux-build build

Wine must be ready (scripts/test-windows starts it). Exits non-zero on the
first failed check."""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
ANSWERS = "\n\n\n\n"  # user, password, threads, final Enter
JSON_FILES = ("kalvora_inclusions.json", "kalvora_organizations.json")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def load_harness(linux_build):
    """The black-box tests' harness (simulator, study, user, environment),
    on the Linux programs of `linux_build`."""
    os.environ["KALVORA_BUILD_DIR_ABS"] = linux_build
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    import harness
    return harness


def windows_path(path):
    """The Wine (Windows) form of a Linux path, e.g. Z:\\work\\main\\config."""
    return subprocess.run(["winepath", "-w", path], check=True, capture_output=True,
                          text=True).stdout.strip()


def settings(harness, url):
    return "".join(f'{key} = "{value}"\n' for key, value in (
        ("IAM_URL", url), ("RC_URL", url), ("GDD_URL", url), ("RC_APP_ID", harness.CLIENT_ID),
        ("DEFAULT_USER_NAME", harness.USER)))


def run(command, folder, answers, env, what, timeout):
    start = time.monotonic()
    result = subprocess.run(command, cwd=folder, input=answers.encode(), capture_output=True,
                            env=env, timeout=timeout)
    seconds = time.monotonic() - start
    out = result.stdout.decode("utf-8", errors="replace")
    with open(os.path.join(folder, f"{what}.stdout.txt"), "w", encoding="utf-8") as f:
        f.write(out)
    print(f"  {what}: exit {result.returncode}, {seconds:.1f}s")
    if result.returncode != 0:
        sys.stdout.write(out[-3000:])
        sys.stdout.write(result.stderr.decode("utf-8", errors="replace")[-2000:])
    check(result.returncode == 0, f"{what}: exit code {result.returncode}")
    return out


def log_problems(folder):
    path = os.path.join(folder, "dashboard.log")
    check(os.path.exists(path), "dashboard.log was not written")
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line for line in f if " - CRITICAL - " in line]


def dashboards(folder):
    return {os.path.basename(p): os.path.getmtime(p)
            for p in glob.glob(os.path.join(folder, "Kalvora_*.xlsx"))}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(ROOT, "build-windows", "src", "app",
                                                      "kalvora-dashboard.exe"))
    parser.add_argument("--linux-build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--keep", action="store_true", help="keep the working folders")
    args = parser.parse_args()
    args.exe = os.path.abspath(args.exe)
    args.linux_build = os.path.abspath(args.linux_build)

    harness = load_harness(args.linux_build)
    linux_dashboard = harness.DASHBOARD
    check(os.path.exists(args.exe), f"missing {args.exe}")
    check(os.path.exists(harness.SIMULATOR), f"missing {harness.SIMULATOR} (the Linux build)")

    top = tempfile.mkdtemp(prefix="kalvora-windows-blackbox-")
    # An accented folder name, as a French user's Documents may have.
    windows_dir = os.path.join(top, "Études Anaïs")
    linux_dir = os.path.join(top, "linux")
    os.makedirs(windows_dir)
    os.makedirs(linux_dir)
    total = time.monotonic()
    failed = None
    try:
        study = os.path.join(top, "study.json")
        harness.generate_study(study, "--seed", "11", "--organizations", "6", "--patients", "120",
                               "--excluded-centers", "1")
        with harness.Simulator(study) as simulator:
            for folder in (windows_dir, linux_dir):
                with open(os.path.join(folder, "dashboard.toml"), "w", encoding="utf-8") as f:
                    f.write(settings(harness, simulator.url))
            exe = ["wine", args.exe]
            win_env = harness.base_env(
                KALVORA_CONFIG_DIR=windows_path(os.path.join(ROOT, "config")))
            out = run(exe, windows_dir, ANSWERS, win_env, "windows-normal-run", 900)
            if os.path.exists(linux_dashboard):
                run([linux_dashboard], linux_dir, ANSWERS, harness.base_env(), "linux-normal-run",
                    900)

        check("Press Enter to exit..." in out, "the run did not reach its final prompt")
        for name in JSON_FILES:
            path = os.path.join(windows_dir, name)
            check(os.path.exists(path), f"{name} was not written")
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
            check(len(data) > 0, f"{name} is empty")
            linux_path = os.path.join(linux_dir, name)
            if os.path.exists(linux_path):
                with open(linux_path, encoding="utf-8") as f:
                    check(data == json.load(f), f"{name} differs from the Linux run's")
                with open(path, "rb") as a, open(linux_path, "rb") as b:
                    if a.read().replace(b"\r\n", b"\n") != b.read():
                        print(f"  note: {name} has the same data as Linux's but other bytes")
        made = dashboards(windows_dir)
        check(made, "no dashboard workbook was written")
        if os.path.exists(linux_dashboard):
            check(sorted(made) == sorted(dashboards(linux_dir)),
                  f"dashboards differ from the Linux run's: {sorted(made)} / "
                  f"{sorted(dashboards(linux_dir))}")
        critical = log_problems(windows_dir)
        check(not critical, "CRITICAL in dashboard.log: " + "".join(critical[:3]))
        check(harness.PASSWORD not in out, "the password reached the console")
        with open(os.path.join(windows_dir, "dashboard.log"), encoding="utf-8",
                  errors="replace") as f:
            check(harness.PASSWORD not in f.read(), "the password reached the log")
        print(f"  normal run: {len(made)} dashboards, JSON files written"
              + (" and equal to Linux's" if os.path.exists(linux_dashboard) else ""))

        time.sleep(1.1)  # a rewritten workbook gets a later time
        run(exe + ["--excel-only"], windows_dir, "\n\n\n", win_env, "windows-excel-only", 600)
        again = dashboards(windows_dir)
        rewritten = [n for n in made if n in again and again[n] > made[n]]
        check(rewritten or len(again) > len(made), "the Excel-only run wrote no dashboard")
        critical = log_problems(windows_dir)
        check(not critical, "CRITICAL in dashboard.log after --excel-only: " + "".join(critical[:3]))
        print(f"  excel-only: {len(again)} dashboards ({len(rewritten)} rewritten)")
    except Failure as e:
        failed = str(e)
    finally:
        if failed or args.keep:
            print(f"  working folders kept in {top}")
        else:
            shutil.rmtree(top, ignore_errors=True)
    print(f"black-box run: {time.monotonic() - total:.1f}s")
    if failed:
        print("FAILED: " + failed)
        return 1
    print("black-box run passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
