"""The Brimholt crest: a heater shield holding a gold keep.

The geometry is written once, in a 480x460 box (ten times the favicon), and
used both for the vector favicon and for the raster masks of the logos.
"""
import numpy as np

import fx

VIEW_W, VIEW_H = 480, 460

SHIELD = ("M40,30 Q240,70 440,30 L436,196 C436,326 344,404 240,454 "
          "C136,404 44,326 44,196 Z")


def _crenel(x0, x1, y, merlons, h, body_bottom):
    """Tower body from x0..x1, top at y, with merlons notched into its top."""
    w = (x1 - x0) / (2 * merlons - 1)
    pts = [(x0, body_bottom), (x0, y)]
    for i in range(merlons):
        a = x0 + 2 * i * w
        pts += [(a, y), (a + w, y)]
        if i < merlons - 1:
            pts += [(a + w, y + h), (a + 2 * w, y + h)]
    pts += [(x1, y), (x1, body_bottom)]
    return "M" + " L".join(f"{px:.1f},{py:.1f}" for px, py in pts) + " Z"


# The keep: a tall centre tower, two lower flanking towers, curtain walls
# between them, and a rock the whole castle stands on.
KEEP_PARTS = [
    _crenel(196, 284, 128, 4, 16, 340),      # centre tower
    _crenel(118, 180, 200, 3, 14, 340),      # left tower
    _crenel(300, 362, 200, 3, 14, 340),      # right tower
    _crenel(176, 200, 250, 2, 10, 340),      # left wall
    _crenel(280, 304, 250, 2, 10, 340),      # right wall
    "M206,128 L206,112 L274,112 L274,128 Z",  # corbel course under the merlons
    "M236,112 L236,62 L244,62 L244,112 Z",    # flag pole
    "M244,64 L292,76 L280,86 L292,96 L244,98 Z",  # pennant
    # rock under the castle
    "M96,352 Q170,330 240,336 Q310,330 384,352 Q330,362 240,366 Q150,362 96,352 Z",
    "M112,336 L368,336 L372,346 L108,346 Z",
]

# Openings cut out of the keep (gate, windows, arrow slits).
KEEP_HOLES = [
    "M222,340 L222,292 Q240,268 258,292 L258,340 Z",   # gate
    "M232,170 L232,150 Q240,140 248,150 L248,170 Z",   # upper window
    "M234,230 L234,206 Q240,198 246,206 L246,230 Z",   # middle window
    "M145,240 L145,222 Q149,216 153,222 L153,240 Z",   # left tower slit
    "M327,240 L327,222 Q331,216 335,222 L335,240 Z",   # right tower slit
]

# A small diamond low in the shield's point.
JEWEL = "M240,382 L256,400 L240,418 L224,400 Z"


def paths(ds, fill="#fff"):
    return "".join(f'<path d="{d}" fill="{fill}"/>' for d in ds)


def favicon_svg():
    """48x46 vector: gold shield rim, deep green field, gold keep."""
    keep = " ".join(KEEP_PARTS)
    holes = " ".join(KEEP_HOLES)
    return f'''<svg xmlns="http://www.w3.org/2000/svg" width="48" height="46" viewBox="0 0 480 460">
<defs>
<linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#fff3cd"/><stop offset=".5" stop-color="#dbc68b"/><stop offset="1" stop-color="#a9843f"/>
</linearGradient>
<radialGradient id="f" cx=".5" cy=".35" r=".7">
<stop offset="0" stop-color="#2e7d66"/><stop offset=".6" stop-color="#1f5c4a"/><stop offset="1" stop-color="#0f2b24"/>
</radialGradient>
</defs>
<path d="{SHIELD}" fill="url(#f)" stroke="url(#g)" stroke-width="30" stroke-linejoin="round"/>
<path d="{keep} {holes}" fill="url(#g)" fill-rule="evenodd"/>
<path d="{JEWEL}" fill="url(#g)"/>
</svg>
'''


def crest(width):
    """Raster crest, premultiplied RGBA, `width` px wide, with margin for glow."""
    s = width / VIEW_W
    h = int(round(VIEW_H * s))
    pad = int(round(width * 0.08))
    W, H = width + 2 * pad, h + 2 * pad

    def m(body):
        return np.pad(fx.svg_mask(body, VIEW_W, VIEW_H, width, h), pad)

    shield = m(paths([SHIELD]))
    keep = np.clip(m(paths(KEEP_PARTS)) - m(paths(KEEP_HOLES)), 0, 1)
    jewel = m(paths([JEWEL]))

    rim_w = 17 * s
    field = fx.inset(shield, rim_w)
    rim = np.clip(shield - field, 0, 1)
    inner_line = np.clip(fx.inset(shield, rim_w + 9 * s) - fx.inset(shield, rim_w + 13 * s), 0, 1)

    out = np.zeros((H, W, 4), np.float32)
    # soft dark halo so the crest separates from a busy background
    halo = fx.blur(fx.outline(shield, 3 * s), 9 * s)
    out = fx.over(out, fx.solid(halo, fx.hex_rgb("#020807"), 0.75))

    # enamel field: deep green, lighter behind the keep, darker at the rim
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    cx, cy = W / 2, pad + h * 0.42
    r = np.sqrt(((xx - cx) / (width * 0.55)) ** 2 + ((yy - cy) / (h * 0.6)) ** 2)
    t = np.clip(r, 0, 1)[..., None]
    enamel = fx.GREEN_B * (1 - t) * 0.9 + fx.hex_rgb("#0c2620") * t
    depth = fx.blur(field, 6 * s)
    enamel = enamel * (0.55 + 0.45 * depth[..., None])
    f = np.zeros((H, W, 4), np.float32)
    f[..., :3] = enamel * field[..., None]
    f[..., 3] = field
    out = fx.over(out, f)

    # the keep casts a faint shadow onto the enamel
    sh = np.roll(np.roll(fx.blur(keep, 4 * s), int(6 * s), 0), int(4 * s), 1) * field
    out = fx.over(out, fx.solid(sh, (0, 0, 0), 0.45))

    out = fx.over(out, fx.metal(inner_line, bevel=1.0 * s + 0.4, strength=0.6))
    out = fx.over(out, fx.metal(rim, bevel=5 * s, strength=1.2))
    out = fx.over(out, fx.metal(keep, bevel=3.5 * s, strength=1.1))
    out = fx.over(out, fx.metal(jewel, bevel=3 * s, strength=1.0))
    return out, pad
