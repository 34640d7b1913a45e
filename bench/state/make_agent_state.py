# Writes a state.json of N file records as the sync agent writes it: full
# path keys in the order its walk finds them, each record with size, mtime,
# document_id and hash in that order, one-line text (json.dump's own
# separators). TIMES is "int" (whole seconds), "float" or "mixed".
#   python3 make_agent_state.py N OUT [TIMES]
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
times = sys.argv[3] if len(sys.argv) > 3 else "int"
files = {}
for i in range(n):
    mtime = 1700000000 + i
    if times == "float" or (times == "mixed" and i % 2):
        mtime += 0.123456 + (i % 7) / 8
    files[f"/home/u/Velorin/dir{i // 100}/file{i}.md"] = {
        "size": 1000 + i * 7 % 90000, "mtime": mtime, "document_id": f"doc-{i}", "hash": f"{i * 2654435761 % 2**64:040x}",
    }
groups = {f"g{i}": f"/home/u/Velorin/dir{i}" for i in range(50)}
state = {"files": files, "groups": groups, "tasks": {}, "agent": {"status": "idle", "pid": 4242},
         "pending_remote_deletes": [], "activities": [{"id": "a1", "type": "edit", "ts": 1700000000}]}
with open(out, "w") as f:
    json.dump(state, f)
