import json, statistics, sys
rows = [json.loads(l) for l in sys.stdin if l.startswith("{")]
out = {}
for prog in ("minimal", "shell"):
    rs = [r for r in rows if r["program"] == prog]
    if not rs:
        continue
    out[prog] = {k: round(statistics.median(r[k] for r in rs), 1) for k in ("first_script_ms", "rss_mib", "web_rss_mib")}
    out[prog]["runs"] = len(rs)
for prog, m in out.items():
    print(f"{prog:8} first script {m['first_script_ms']:7.1f} ms  own {m['rss_mib']:6.1f} MiB  web {m['web_rss_mib']:6.1f} MiB  ({m['runs']} runs)")
if "minimal" in out and "shell" in out:
    for k in ("first_script_ms", "rss_mib", "web_rss_mib"):
        print(f"ratio {k}: {out['shell'][k] / out['minimal'][k]:.2f}")
