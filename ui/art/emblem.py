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


def _cone(x0, x1, y, tip, over):
    return f"M{x0 - over},{y} L{(x0 + x1) / 2},{tip} L{x1 + over},{y} Z"


def _rect(x0, y0, x1, y1):
    return f"M{x0},{y0} L{x1},{y0} L{x1},{y1} L{x0},{y1} Z"


# The keep, drawn like the castle on the poster: a tall centre tower with a
# conical roof and a pennant, two flanking towers with roofs, crenellated
# curtain walls between them, all on a rock.
KEEP_PARTS = [
    _rect(206, 152, 274, 340),                 # centre tower
    _cone(206, 274, 156, 88, 10),              # its roof
    "M238,92 L238,60 L242,60 L242,92 Z",       # flag pole
    "M242,60 L282,68 L270,75 L282,82 L242,84 Z",  # pennant
    _rect(128, 204, 178, 340),                 # left tower
    _cone(128, 178, 208, 146, 8),
    _rect(302, 204, 352, 340),                 # right tower
    _cone(302, 352, 208, 146, 8),
    _crenel(176, 208, 262, 2, 12, 340),        # left wall
    _crenel(272, 304, 262, 2, 12, 340),        # right wall
    # rock under the castle
    "M96,352 Q170,330 240,336 Q310,330 384,352 Q330,362 240,366 Q150,362 96,352 Z",
    "M112,336 L368,336 L372,346 L108,346 Z",
]

# Openings cut out of the keep (gate, windows, arrow slits) and the dark
# lines that set the roofs off from the walls.
KEEP_HOLES = [
    "M222,340 L222,296 Q240,274 258,296 L258,340 Z",   # gate
    "M233,200 L233,180 Q240,170 247,180 L247,200 Z",   # upper window
    "M222,246 L222,228 Q227,221 232,228 L232,246 Z",   # lower windows
    "M248,246 L248,228 Q253,221 258,228 L258,246 Z",
    "M149,260 L149,238 Q153,231 157,238 L157,260 Z",   # tower slits
    "M323,260 L323,238 Q327,231 331,238 L331,260 Z",
    _rect(206, 160, 274, 164), _rect(128, 212, 178, 216), _rect(302, 212, 352, 216),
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
    ang = np.arctan2(yy - (pad + 200 * s), xx - W / 2)
    rays = (np.cos(ang * 14) > 0.35).astype(np.float32)
    rays = fx.blur(rays, 0.8 * s + 0.3) * np.clip(1 - r * 1.1, 0, 1)
    enamel = enamel + fx.hex_rgb("#62c2a1") * (0.10 * rays)[..., None]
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
