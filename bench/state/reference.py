# The plain reference: Python's json.loads plus json.dumps of the same file.
# With --time it prints the microseconds of that work alone and the peak
# resident memory in KiB.
import json, sys, time
path = sys.argv[1]
start = time.perf_counter()
with open(path, encoding="utf-8") as f:
    text = f.read()
out = json.dumps(json.loads(text), separators=(",", ":"))
elapsed = time.perf_counter() - start
if "--time" in sys.argv[2:]:
    import resource
    print(int(elapsed * 1e6), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
