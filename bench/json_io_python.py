"""The comparison baseline: json.load, then json.dump(indent=4, ensure_ascii=False)."""
import json
import resource
import sys
import time

path, out = sys.argv[1], sys.argv[2]
start = time.perf_counter()
with open(path, encoding="utf-8") as f:
    data = json.load(f)
read_s = time.perf_counter() - start
start = time.perf_counter()
with open(out, "w", encoding="utf-8") as f:
    json.dump(data, f, indent=4, ensure_ascii=False)
write_s = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024
print(f"python read {read_s:.3f} s, write {write_s:.3f} s, peak RSS {peak} MB")
