import json, statistics, sys
KEYS = ("first_script_ms", "first_paint_ms", "rss_mib", "peak_rss_mib", "web_rss_mib")
rows = [json.loads(l) for l in sys.stdin if l.startswith("{")]
out = {}
for prog in ("minimal", "minimal_page", "shell"):
    rs = [r for r in rows if r["program"] == prog]
    if not rs:
        continue
    out[prog] = {k: round(statistics.median(r[k] for r in rs), 1) for k in KEYS}
    out[prog]["runs"] = len(rs)
for prog, m in out.items():
    print(f"{prog:12} first script {m['first_script_ms']:7.1f} ms  first paint {m['first_paint_ms']:7.1f} ms  "
          f"own {m['rss_mib']:6.1f} MiB (peak {m['peak_rss_mib']:6.1f})  web {m['web_rss_mib']:6.1f} MiB  ({m['runs']} runs)")
for base in ("minimal", "minimal_page"):
    if base in out and "shell" in out:
        ratios = []
        for k in KEYS:
            b = out[base][k]
            ratios.append(f"{k} {out['shell'][k] / b:.2f}" if b > 0 else f"{k} n/a")
        print(f"shell / {base}: " + ", ".join(ratios))
