import json, statistics, sys
KEYS = ("first_script_ms", "first_paint_ms", "rss_mib", "peak_rss_mib", "web_rss_mib")
rows = [json.loads(l) for l in sys.stdin if l.startswith("{")]
out = {}
for prog in ("minimal", "shell"):
    rs = [r for r in rows if r["program"] == prog]
    if not rs:
        continue
    out[prog] = {k: round(statistics.median(r[k] for r in rs), 1) for k in KEYS}
    out[prog]["runs"] = len(rs)
for prog, m in out.items():
    print(f"{prog:8} first script {m['first_script_ms']:7.1f} ms  first paint {m['first_paint_ms']:7.1f} ms  "
          f"own {m['rss_mib']:6.1f} MiB (peak {m['peak_rss_mib']:6.1f})  web {m['web_rss_mib']:6.1f} MiB  ({m['runs']} runs)")
if "minimal" in out and "shell" in out:
    for k in KEYS:
        base = out["minimal"][k]
        print(f"ratio {k}: {out['shell'][k] / base:.2f}" if base > 0 else f"ratio {k}: n/a")
