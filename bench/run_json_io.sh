#!/usr/bin/env bash
# Reads and writes the inclusions file with our code and with Python's json
# module in the same run, one after the other, and prints seconds, MB/s, peak
# RSS and the ratios. The machine is shared, so only ratios taken in one run
# mean anything. Figures and method: bench/README.md.
#
# Usage: bench/run_json_io.sh [ROUNDS]
#   KALVORA_BUILD_DIR  build tree holding bench/json_io (default: build)
#   RECORDS            records in the generated file (default: 100000, ~830 MB)
#   BENCH_DIR          where the file is generated once and kept
#                      (default: $TMPDIR/kalvora-json-bench)
#   WITH_NLOHMANN=1    also time the former reader (whole text + nlohmann)
#   WITH_THP=1         also time our read with glibc's heap on transparent huge
#                      pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
json_io=$root/${KALVORA_BUILD_DIR:-build}/bench/json_io
rounds=${1:-1}
records=${RECORDS:-100000}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}/kalvora-json-bench}

[ -x "$json_io" ] || { echo "build the json_io target first: $json_io" >&2; exit 2; }
mkdir -p "$dir"
input=$dir/inclusions-$records.json
if [ ! -f "$input" ]; then
  echo "generating $input ($records records)"
  "$json_io" generate "$input" "$records"
fi
trap 'rm -f "$dir/ours-out.json" "$dir/python-out.json"' EXIT
mb=$(awk -v b="$(stat -L -c %s "$input")" 'BEGIN { printf "%.1f", b / 1e6 }')
echo "file: $input, $mb MB; $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"

# "read 833.3 MB in 8.1 s (6.2 s CPU): ..., peak RSS 1819 MB"  -> "8.1 6.2 1819"
seconds_and_peak() { sed -E 's/.* in ([0-9.]+) s \(([0-9.]+) s CPU\).*peak RSS ([0-9]+) MB.*/\1 \2 \3/'; }

for ((round = 1; round <= rounds; ++round)); do
  echo "round $round"
  # Neither side should pay for deleting the previous round's output.
  rm -f "$dir/ours-out.json" "$dir/python-out.json"
  read -r ours_read ours_read_cpu ours_read_peak < <("$json_io" read "$input" | seconds_and_peak)
  # Whole-process CPU (read, write, teardown) of both sides, from time(1).
  write_line=$(/usr/bin/time -f "process CPU %U %S" "$json_io" write "$input" "$dir/ours-out.json" 2>&1)
  ours_cpu=$(sed -nE 's/process CPU ([0-9.]+) ([0-9.]+)/\1 \2/p' <<<"$write_line" | awk '{ print $1 + $2 }')
  ours_write=$(sed -nE 's/^write .* in ([0-9.]+) s.*/\1/p' <<<"$write_line")
  ours_write_cpu=$(sed -nE 's/^write .* \(([0-9.]+) s CPU\).*/\1/p' <<<"$write_line")
  ours_peak=$(sed -nE 's/.*, ([0-9]+) MB after.*/\1/p' <<<"$write_line")
  rm -f "$dir/ours-out.json"
  # "python read 15.4 s, write 14.5 s, peak RSS 1900 MB"
  py_lines=$(/usr/bin/time -f "process CPU %U %S" python3 "$root/bench/json_io_python.py" \
      "$input" "$dir/python-out.json" 2>&1)
  read -r py_read py_write py_peak < <(sed -nE \
      's/python read ([0-9.]+) s, write ([0-9.]+) s, peak RSS ([0-9]+) MB/\1 \2 \3/p' <<<"$py_lines")
  py_cpu=$(sed -nE 's/process CPU ([0-9.]+) ([0-9.]+)/\1 \2/p' <<<"$py_lines" | awk '{ print $1 + $2 }')
  rm -f "$dir/ours-out.json" "$dir/python-out.json"
  if [ "${WITH_THP:-0}" = 1 ]; then
    read -r thp_read thp_cpu thp_peak < <(GLIBC_TUNABLES=glibc.malloc.hugetlb=1 \
        "$json_io" read "$input" | seconds_and_peak)
  fi
  if [ "${WITH_NLOHMANN:-0}" = 1 ]; then
    read -r nl_read nl_cpu nl_peak < <("$json_io" read-nlohmann "$input" | seconds_and_peak)
  fi
  awk -v mb="$mb" -v ord="$ours_read" -v orc="$ours_read_cpu" -v orp="$ours_read_peak" \
      -v ow="$ours_write" -v owc="$ours_write_cpu" -v op="$ours_peak" -v pr="$py_read" \
      -v pw="$py_write" -v pp="$py_peak" -v nr="${nl_read:-}" -v nc="${nl_cpu:-}" \
      -v np="${nl_peak:-}" -v oc="$ours_cpu" -v pc="$py_cpu" -v tr="${thp_read:-}" \
      -v tc="${thp_cpu:-}" -v tp="${thp_peak:-}" 'BEGIN {
    printf "  %-26s %8s %8s %8s %12s\n", "", "seconds", "CPU s", "MB/s", "peak RSS MB"
    printf "  %-26s %8.2f %8.2f %8.1f %12d  (%.2fx the file)\n", "ours read", ord, orc, mb / ord, orp, orp / mb
    printf "  %-26s %8.2f %8.2f %8.1f %12d  (read + write)\n", "ours write", ow, owc, mb / ow, op
    printf "  %-26s %8.2f %8s %8.1f\n", "python json.load", pr, "", mb / pr
    printf "  %-26s %8.2f %8s %8.1f %12d  (read + write)\n", "python json.dump", pw, "", mb / pw, pp
    if (tr != "") printf "  %-26s %8.2f %8.2f %8.1f %12d\n", "ours read, huge-page heap", tr, tc, mb / tr, tp
    if (nr != "") printf "  %-26s %8.2f %8.2f %8.1f %12d\n", "former read (nlohmann)", nr, nc, mb / nr, np
    printf "  read: ours %.2fx faster than python (goal 2x); peak %.2fx the file (goal < 3x)\n", pr / ord, orp / mb
    printf "  write: ours %.2fx faster than python (goal 5x)\n", pw / ow
    printf "  whole process CPU (read, write, teardown): ours %.2f s, python %.2f s: %.2fx\n", oc, pc, pc / oc
    if (tr != "") printf "  read with a huge-page heap: %.2fx faster than python\n", pr / tr
    if (nr != "") printf "  read: ours %.2fx faster than the former reader\n", nr / ord
  }'
done
