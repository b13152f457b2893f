"""National flags drawn as 64x64 squares.

The page shows them clipped to a small circle, so each flag is drawn to fill
the square with its main elements kept near the centre: the square is the
middle of the flag, not a squashed whole flag.
"""
import math

S = 64


def _svg(body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{S}" height="{S}" '
            f'viewBox="0 0 {S} {S}" shape-rendering="geometricPrecision">{body}</svg>')


def _hbands(*colors, weights=None):
    weights = weights or [1] * len(colors)
    total, y, out = sum(weights), 0.0, []
    for c, w in zip(colors, weights):
        h = S * w / total
        out.append(f'<rect x="0" y="{y:.3f}" width="{S}" height="{h + 0.02:.3f}" fill="{c}"/>')
        y += h
    return "".join(out)


def _vbands(*colors):
    w = S / len(colors)
    return "".join(f'<rect x="{i * w:.3f}" y="0" width="{w + 0.02:.3f}" height="{S}" fill="{c}"/>'
                   for i, c in enumerate(colors))


def _star(cx, cy, r, rot_deg, fill):
    pts = []
    for i in range(10):
        rr = r if i % 2 == 0 else r * 0.382
        a = math.radians(rot_deg + i * 36)
        pts.append(f"{cx + rr * math.cos(a):.3f},{cy + rr * math.sin(a):.3f}")
    return f'<polygon points="{" ".join(pts)}" fill="{fill}"/>'


def cz():
    return _hbands("#ffffff", "#d7141a") + f'<polygon points="0,0 32,32 0,64" fill="#11457e"/>'


def de():
    return _hbands("#000000", "#dd0000", "#ffce00")


def en():
    # Union flag with the saltire running corner to corner; the red diagonals
    # are counterchanged (offset clockwise) as on the real flag.
    w_sal, r_sal = 12.8, 4.3
    body = '<rect width="64" height="64" fill="#012169"/>'
    body += (f'<path d="M0,0 L64,64 M64,0 L0,64" stroke="#ffffff" stroke-width="{w_sal}"/>')
    clips = ('<clipPath id="q1"><polygon points="0,0 32,0 32,32 0,32"/></clipPath>'
             '<clipPath id="q2"><polygon points="32,0 64,0 64,32 32,32"/></clipPath>'
             '<clipPath id="q3"><polygon points="32,32 64,32 64,64 32,64"/></clipPath>'
             '<clipPath id="q4"><polygon points="0,32 32,32 32,64 0,64"/></clipPath>')
    o = r_sal / 2 * math.sqrt(2)  # shift perpendicular to a 45 degree line
    body += f"<defs>{clips}</defs>"
    # top-left quadrant: red below the diagonal; top-right: red left of it; etc.
    body += f'<path d="M{-o},{o} L{64 - o},{64 + o}" stroke="#c8102e" stroke-width="{r_sal}" clip-path="url(#q1)"/>'
    body += f'<path d="M{64 - o},{-o} L{-o},{64 - o}" stroke="#c8102e" stroke-width="{r_sal}" clip-path="url(#q2)"/>'
    body += f'<path d="M{o},{-o} L{64 + o},{64 - o}" stroke="#c8102e" stroke-width="{r_sal}" clip-path="url(#q3)"/>'
    body += f'<path d="M{64 + o},{o} L{o},{64 + o}" stroke="#c8102e" stroke-width="{r_sal}" clip-path="url(#q4)"/>'
    body += '<path d="M32,0 V64 M0,32 H64" stroke="#ffffff" stroke-width="21.3"/>'
    body += '<path d="M32,0 V64 M0,32 H64" stroke="#c8102e" stroke-width="12.8"/>'
    return body


def es():
    # Red-gold-red (1:2:1) and, toward the hoist, a simplified crowned shield.
    body = _hbands("#aa151b", "#f1bf00", "#aa151b", weights=[1, 2, 1])
    cx = 23
    # pillars either side of the shield
    for px in (cx - 11, cx + 11):
        body += f'<rect x="{px - 1.6}" y="24" width="3.2" height="17" fill="#c8c8c8" stroke="#8a6d1f" stroke-width="0.6"/>'
        body += f'<rect x="{px - 2.6}" y="22.4" width="5.2" height="2" fill="#c8a32b"/>'
        body += f'<rect x="{px - 2.6}" y="40.4" width="5.2" height="2" fill="#c8a32b"/>'
    # crown
    body += (f'<path d="M{cx - 7},22 L{cx - 7},16.5 L{cx - 3.5},19 L{cx},14.5 L{cx + 3.5},19 '
             f'L{cx + 7},16.5 L{cx + 7},22 Z" fill="#c8a32b" stroke="#8a6d1f" stroke-width="0.6"/>')
    body += f'<circle cx="{cx}" cy="13.6" r="1.3" fill="#c8a32b"/>'
    # quartered shield with a rounded base
    sh = f"M{cx - 7},23 H{cx + 7} V34 Q{cx + 7},42 {cx},43 Q{cx - 7},42 {cx - 7},34 Z"
    body += f'<defs><clipPath id="s"><path d="{sh}"/></clipPath></defs>'
    body += f'<g clip-path="url(#s)">'
    body += f'<rect x="{cx - 7}" y="23" width="7" height="10" fill="#c60b1e"/>'
    body += f'<rect x="{cx}" y="23" width="7" height="10" fill="#f5f5f5"/>'
    body += f'<rect x="{cx - 7}" y="33" width="7" height="10" fill="#f1bf00"/>'
    body += f'<rect x="{cx}" y="33" width="7" height="10" fill="#c60b1e"/>'
    body += f'<rect x="{cx - 4.8}" y="25.5" width="2.6" height="5" fill="#f1bf00"/>'
    body += f'<rect x="{cx + 2.2}" y="25.5" width="2.6" height="5" fill="#c60b1e"/>'
    body += f'<path d="M{cx - 5.5},34.5 h1.2 v6 h-1.2 z M{cx - 3.2},34.5 h1.2 v6 h-1.2 z" fill="#c60b1e"/>'
    body += f'<circle cx="{cx}" cy="33" r="2" fill="#0039f0"/>'
    body += '</g>'
    body += f'<path d="{sh}" fill="none" stroke="#8a6d1f" stroke-width="0.8"/>'
    return body


def fr():
    return _vbands("#0055a4", "#ffffff", "#ef4135")


def hu():
    return _hbands("#cd2a3e", "#ffffff", "#436f4d")


def it():
    return _vbands("#009246", "#ffffff", "#ce2b37")


def pl():
    return _hbands("#ffffff", "#dc143c")


def pt():
    # Green (2/5) and red (3/5) with the armillary sphere and shield on the seam.
    x = 25.6
    body = (f'<rect width="64" height="64" fill="#da291c"/>'
            f'<rect width="{x}" height="64" fill="#046a38"/>')
    cx, cy, r = x, 32, 13.5
    body += f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="#ffe900" stroke-width="2.4"/>'
    body += (f'<ellipse cx="{cx}" cy="{cy}" rx="{r}" ry="{r * 0.38}" fill="none" stroke="#ffe900" '
             f'stroke-width="1.4" transform="rotate(-18 {cx} {cy})"/>')
    body += (f'<ellipse cx="{cx}" cy="{cy}" rx="{r * 0.38}" ry="{r}" fill="none" stroke="#ffe900" '
             f'stroke-width="1.2"/>')
    body += f'<path d="M{cx - r},{cy} H{cx + r}" stroke="#ffe900" stroke-width="1.2"/>'
    sw, sh = 10.4, 12
    sx, sy = cx - sw / 2, cy - sh / 2 - 0.5
    shield = f"M{sx},{sy} h{sw} v{sh * 0.6} q0,{sh * 0.4} {-sw / 2},{sh * 0.4} q{-sw / 2},0 {-sw / 2},{-sh * 0.4} z"
    body += f'<path d="{shield}" fill="#da291c"/>'
    iw, ih = 6.8, 8.2
    ix, iy = cx - iw / 2, sy + 1.8
    inner = f"M{ix},{iy} h{iw} v{ih * 0.6} q0,{ih * 0.4} {-iw / 2},{ih * 0.4} q{-iw / 2},0 {-iw / 2},{-ih * 0.4} z"
    body += f'<path d="{inner}" fill="#ffffff"/>'
    for dx, dy in ((0, 0), (-2.2, 2.6), (2.2, 2.6), (0, 5.2), (0, 2.6)):
        body += f'<rect x="{cx + dx - 0.9}" y="{iy + 1.2 + dy}" width="1.8" height="2.2" fill="#0033a0"/>'
    return body


def ro():
    return _vbands("#002b7f", "#fcd116", "#ce1126")


def tr():
    # Crescent and star, moved right together so the pair sits in the middle.
    G = 64
    off = -8
    body = '<rect width="64" height="64" fill="#e30a17"/>'
    ox, r1 = 0.5 * G + off, 0.25 * G
    ix, r2 = ox + 0.0625 * G, 0.2 * G
    body += f'<circle cx="{ox}" cy="32" r="{r1}" fill="#ffffff"/>'
    body += f'<circle cx="{ix}" cy="32" r="{r2}" fill="#e30a17"/>'
    body += _star(0.875 * G + off, 32, 0.125 * G, 180, "#ffffff")
    return body


FLAGS = {"cz": cz, "de": de, "en": en, "es": es, "fr": fr, "hu": hu, "it": it,
         "pl": pl, "pt": pt, "ro": ro, "tr": tr}


def svgs():
    return {code: _svg(fn()) for code, fn in FLAGS.items()}
