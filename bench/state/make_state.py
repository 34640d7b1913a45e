# Writes a state.json of N file records, shaped as the sync agent writes them.
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
files = {}
for i in range(n):
    files[f"Projects/Team {i % 50}/folder-{i % 997}/document-{i}.md"] = {
        "size": 1000 + i, "mtime": 1700000000.25 + i, "hash": f"{i:040x}", "doc_id": f"d{i}", "group_id": f"g{i % 50}",
    }
state = {"files": files, "groups": {f"g{i}": f"Projects/Team {i}" for i in range(50)}, "tasks": {},
         "agent": {"status": "idle"}, "activities": [{"id": "a1", "type": "edit", "ts": 1700000000}]}
with open(out, "w") as f:
    json.dump(state, f, indent=2, sort_keys=True)
