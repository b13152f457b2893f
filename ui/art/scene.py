"""The dusk landscape: poster, hero video frames and the default news picture.

Everything is placed in one world of 2400x590 units (the poster's pixels), so
any view of it - the whole poster, the video's crop around the keep, the news
picture - shows the same scene. Layers from back to front: sky with clouds
and the low sun's glow, far range, mist, middle range, mist, the crag with
the keep, mist, foreground hills with pines; embers float in front.

Every moving part is periodic in the loop length, and at t=0 the frames equal
the poster, so the page can swap the poster for the video without a jump.
"""
import math

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

import fx

WORLD_W, WORLD_H = 2400.0, 590.0
SUN = (1650.0, 318.0)
KEEP_X = 1584.0


def smoothstep(a, b, x):
    t = np.clip((x - a) / (b - a), 0, 1)
    return t * t * (3 - 2 * t)


def fft_noise(h, w, beta, seed, sx=1.0, sy=1.0, lo=0.0):
    """Tileable noise with a 1/f^beta spectrum, std 1; sx>sy stretches it along x;
    lo cuts the waves longer than about 1/lo texels."""
    rng = np.random.default_rng(seed)
    ky = np.fft.fftfreq(h)[:, None] * sy
    kx = np.fft.rfftfreq(w)[None, :] * sx
    k = np.sqrt(kx * kx + ky * ky)
    k[0, 0] = 1.0
    amp = k ** (-beta)
    if lo > 0:
        amp *= 1 - np.exp(-(k / lo) ** 2)
    amp[0, 0] = 0.0
    spec = amp * (rng.standard_normal(amp.shape) + 1j * rng.standard_normal(amp.shape))
    n = np.fft.irfft2(spec, s=(h, w)).astype(np.float32)
    return (n - n.mean()) / (n.std() + 1e-9)


def noise1d(n, beta, seed):
    rng = np.random.default_rng(seed)
    k = np.fft.rfftfreq(n)
    k[0] = 1.0
    amp = k ** (-beta)
    amp[0] = 0
    spec = amp * (rng.standard_normal(amp.shape) + 1j * rng.standard_normal(amp.shape))
    x = np.fft.irfft(spec, n=n)
    return (x - x.mean()) / x.std()


class View:
    """Maps world units to the pixels of an output image (with a side margin)."""

    def __init__(self, x0, x1, width, height, margin=0):
        self.x0, self.x1, self.w, self.h, self.m = x0, x1, width, height, margin
        self.s = width / (x1 - x0)
        self.sy = height / WORLD_H
        self.W = width + 2 * margin
        self.X = x0 + (np.arange(self.W, dtype=np.float32) + 0.5 - margin) / self.s
        self.Y = (np.arange(height, dtype=np.float32) + 0.5) / self.sy

    def px(self, X, Y):
        return (X - self.x0) * self.s + self.m, Y * self.sy


# ---------------------------------------------------------------- shapes

def ridge(seed, base, amp, bumps, detail, beta=1.7):
    """A ridge line Y(X) over the whole world (1 unit steps): big shapes from
    placed bumps (x, height, half-width), detail from noise."""
    X = np.arange(int(WORLD_W) + 400, dtype=np.float32) - 200
    lift = np.zeros_like(X)
    for bx, bh, bw in bumps:
        t = np.abs(X - bx) / bw
        lift = np.maximum(lift, bh * np.clip(1 - t, 0, 1) ** 1.15)
    env = np.clip(lift / max(1.0, max(b[1] for b in bumps)), 0, 1)
    n = (noise1d(len(X), beta, seed) + 0.35 * noise1d(len(X), 1.0, seed + 1000)
         + 0.12 * noise1d(len(X), 0.6, seed + 2000))
    y = base - lift - detail * n * amp * (0.3 + 0.7 * env)
    return X, y


def ridge_at(ridge_xy, X):
    rx, ry = ridge_xy
    return np.interp(X, rx, ry)


def raster_polys(view, polys, ss=3):
    """Antialiased mask (h, W) of polygons given in world units."""
    W, H = view.W * ss, view.h * ss
    img = Image.new("L", (W, H), 0)
    d = ImageDraw.Draw(img)
    for poly, val in polys:
        pts = [((x - view.x0) * view.s * ss + view.m * ss, y * view.sy * ss) for x, y in poly]
        d.polygon(pts, fill=val)
    img = img.resize((view.W, view.h), Image.BOX)
    return np.asarray(img, np.float32) / 255.0


def ridge_mask(view, ridge_xy, soft=0.8):
    Yr = ridge_at(ridge_xy, view.X)[None, :] * view.sy
    y = (np.arange(view.h, dtype=np.float32) + 0.5)[:, None]
    return np.clip((y - Yr) / soft + 0.5, 0, 1), Yr


def _edge(y0, y1, x_top, x_bot, seed, jag, ledges):
    """One side of a rock face: x as a function of y, with strata and ledges."""
    ys = np.arange(y0, y1 + 0.1, 3.0)
    t = (ys - y0) / (y1 - y0)
    x = x_top + (x_bot - x_top) * t ** 1.6
    n = noise1d(len(ys) * 4, 1.2, seed)[:len(ys)]
    x = x + jag * n
    for ly, dx in ledges:  # a ledge steps the face out below ly
        x = x + dx * smoothstep(ly, ly + 6, ys)
    return list(zip(x.tolist(), ys.tolist()))


def crag_outline():
    left = _edge(304, 570, 1508, 1395, 301, 9.0, [(330, -9), (372, -14), (410, 6), (452, -16), (505, -18)])
    right = _edge(306, 570, 1686, 1740, 302, 7.0, [(340, 8), (386, -5), (420, 12), (470, 9)])
    top = [(1508, 304), (1530, 301), (1560, 299), (1600, 297), (1640, 299), (1670, 301), (1686, 306)]
    return left[::-1] + top + right


def shoulder_outline():
    left = _edge(368, 560, 1718, 1700, 303, 4.0, [(400, -4)])
    right = _edge(366, 560, 1800, 1850, 304, 6.0, [(392, 8), (440, 10), (500, 8)])
    return left[::-1] + [(1718, 368), (1735, 360), (1760, 356), (1785, 360), (1800, 366)] + right


def keep_polys():
    """The castle on the crag: walls, towers with conical roofs, a tall keep."""
    P = []

    def rect(x0, y0, x1, y1):
        P.append(([(x0, y1), (x0, y0), (x1, y0), (x1, y1)], 255))

    def crenels(x0, x1, y, n, h):
        w = (x1 - x0) / (2 * n - 1)
        for i in range(n):
            a = x0 + 2 * i * w
            rect(a, y - h, a + w, y + 0.5)

    def cone(x0, x1, y, tip, over=2.5):
        P.append(([(x0 - over, y), ((x0 + x1) / 2, tip), (x1 + over, y)], 255))

    def spire(x, y, h):
        P.append(([(x - 0.8, y), (x, y - h), (x + 0.8, y)], 255))

    # crag: a rock column rising out of the mist, steep on the right
    P.append((crag_outline(), 255))
    # lower shoulder to the right with an outpost tower
    P.append((shoulder_outline(), 255))
    rect(1736, 326, 1758, 362)
    crenels(1734, 1760, 326, 3, 4)
    cone(1736, 1758, 326, 294, 2.5)
    spire(1747, 294, 9)
    rect(1758, 340, 1784, 362)
    crenels(1758, 1784, 340, 4, 3)

    # curtain wall
    rect(1512, 268, 1676, 306)
    crenels(1512, 1676, 268, 17, 5)
    # left tower
    rect(1516, 236, 1544, 306)
    cone(1516, 1544, 236, 196)
    spire(1530, 196, 10)
    # keep
    rect(1566, 200, 1618, 300)
    crenels(1564, 1620, 200, 6, 6)
    rect(1574, 170, 1610, 202)
    cone(1574, 1610, 170, 118, 3)
    spire(1592, 118, 16)
    # side turret on the keep
    rect(1612, 214, 1626, 250)
    cone(1612, 1626, 214, 196, 1.5)
    # right tower
    rect(1638, 222, 1664, 304)
    cone(1638, 1664, 222, 186)
    spire(1651, 186, 10)
    # hall roof between keep and right tower
    P.append(([(1618, 268), (1628, 252), (1638, 252), (1638, 268)], 255))
    return P


WINDOWS = [  # (x, y, w, h) of lit windows on the keep, in world units
    (1589, 180, 3, 6), (1580, 214, 3, 5), (1600, 214, 3, 5), (1590, 236, 3, 6),
    (1528, 250, 2.5, 5), (1650, 240, 2.5, 5), (1650, 262, 2.5, 4), (1579, 262, 2.5, 4),
    (1604, 262, 2.5, 4), (1540, 286, 2.5, 3), (1620, 286, 2.5, 3), (1560, 286, 2, 3),
    (1746, 336, 2.5, 5), (1618, 228, 2, 4), (1770, 350, 2, 3),
]


def pine(x, base, h, w, rng):
    """A pine silhouette as one polygon: a trunk and tiers of branches."""
    tiers = int(5 + h / 14)
    left, right = [], []
    for i in range(tiers + 1):
        t = i / tiers
        y = base - h * (0.08 + 0.92 * t)
        half = w * (1 - t) ** 1.1 * (0.55 + 0.45 * rng.random())
        left.append((x - half, y + h * 0.04))
        left.append((x - half * 0.35, y - h * 0.02))
        right.append((x + half, y + h * 0.04))
        right.append((x + half * 0.35, y - h * 0.02))
    top = (x, base - h)
    return [(x - w * 0.08, base)] + left + [top] + right[::-1] + [(x + w * 0.08, base)]


def foreground_polys(rng):
    P = []
    # rolling dark ground: left side higher
    X = np.arange(-200, 2601, 8, dtype=np.float32)
    n = noise1d(len(X), 1.8, 77)
    g = (540 - 70 * np.exp(-((X - 150) / 420) ** 2) - 45 * np.exp(-((X - 2250) / 380) ** 2)
         + 8 * n + 18 * smoothstep(800, 1300, X) - 18 * smoothstep(1900, 2200, X))
    ground = list(zip(X.tolist(), g.tolist())) + [(2600, 700), (-200, 700)]
    P.append((ground, 255))
    gx = lambda x: float(np.interp(x, X, g))
    for x in np.concatenate([rng.uniform(-60, 620, 34), rng.uniform(1880, 2460, 22)]):
        h = rng.uniform(60, 150) * (1.25 if x < 300 or x > 2250 else 1.0) * (0.6 if 1880 < x < 2000 else 1.0)
        P.append((pine(x, gx(x) + 6, h, h * 0.23, rng), 255))
    for x in rng.uniform(620, 900, 6):  # a few small ones trailing off
        h = rng.uniform(30, 60)
        P.append((pine(x, gx(x) + 4, h, h * 0.25, rng), 255))
    return P


# ---------------------------------------------------------------- layers

SKY_STOPS = [(0, "#030c0c"), (140, "#071c1c"), (260, "#0e302e"), (350, "#1a443f"), (420, "#24483f")]


def sky_color(view):
    Y = view.Y
    col = np.zeros((view.h, 3), np.float32)
    for (y0, c0), (y1, c1) in zip(SKY_STOPS, SKY_STOPS[1:]):
        t = np.clip((Y - y0) / (y1 - y0), 0, 1)[:, None]
        sel = ((Y >= y0) & (Y <= y1))[:, None]
        col = np.where(sel, fx.hex_rgb(c0) + (fx.hex_rgb(c1) - fx.hex_rgb(c0)) * t, col)
    col = np.where((Y > SKY_STOPS[-1][0])[:, None], fx.hex_rgb(SKY_STOPS[-1][1]), col)
    return np.broadcast_to(col[:, None, :], (view.h, view.W, 3)).copy()


def glow_field(view):
    """The low sun behind the keep: a tight core and a broad warm haze."""
    X, Y = np.meshgrid(view.X, view.Y)
    dx, dy = (X - SUN[0]), (Y - SUN[1])
    core = np.exp(-(dx * dx / (2 * 60 ** 2) + dy * dy / (2 * 38 ** 2)))
    mid = np.exp(-(dx * dx / (2 * 210 ** 2) + dy * dy / (2 * 95 ** 2)))
    wide = np.exp(-(dx * dx / (2 * 600 ** 2) + dy * dy / (2 * 120 ** 2)))
    c = (fx.hex_rgb("#fff1c4")[None, None] * core[..., None] * 1.0
         + fx.hex_rgb("#f2a455")[None, None] * mid[..., None] * 0.6
         + fx.hex_rgb("#b86a3a")[None, None] * wide[..., None] * 0.3)
    return c.astype(np.float32), (0.6 * core + 0.5 * mid + 0.35 * wide).astype(np.float32)


def sample_world_tex(tex, view, scale_x=1.0, scale_y=1.0, x_shift=0.0):
    """Samples a tileable texture laid over the world (1 texel = 1/scale units)."""
    th, tw = tex.shape
    ys = (view.Y * scale_y) % th
    y0 = np.floor(ys).astype(int)
    fy = (ys - y0)[:, None]
    rows = tex[y0 % th] * (1 - fy) + tex[(y0 + 1) % th] * fy
    xs = ((view.X - x_shift) * scale_x) % tw
    x0 = np.floor(xs).astype(int)
    fxx = (xs - x0)[None, :]
    return rows[:, x0 % tw] * (1 - fxx) + rows[:, (x0 + 1) % tw] * fxx


def god_rays(view):
    """Faint shafts of light fanning out from the sun, in the sky only."""
    X, Y = np.meshgrid(view.X, view.Y)
    ang = np.arctan2(Y - SUN[1], X - SUN[0])
    r = np.hypot(X - SUN[0], (Y - SUN[1]) * 1.6)
    rays = noise1d(720, 0.9, 61)
    idx = ((ang + math.pi) / (2 * math.pi) * 720).astype(int) % 720
    a = np.clip(rays[idx] * 0.5 + 0.2, 0, 1)
    fall = np.exp(-r / 520) * smoothstep(30, 120, r)
    return (a * fall * 0.10).astype(np.float32)


def face_light(ridge_xy, view, Yr, rock, falloff):
    """Sun-facing slopes of a range: lit near the crest, fading downhill,
    broken up by rock streaks so the faces read as painted strokes."""
    rx, ry = ridge_xy

    def slope(sigma):
        k = np.exp(-0.5 * (np.arange(-3 * sigma, 3 * sigma + 1) / sigma) ** 2)
        return np.gradient(np.convolve(ry, k / k.sum(), mode="same"))

    fine, coarse = slope(5), slope(28)
    depth = np.clip((np.arange(view.h, dtype=np.float32)[:, None] + 0.5 - Yr) / (falloff * view.sy), 0, 4)
    Xj = view.X[None, :] + 14 * rock
    w = np.clip(depth, 0, 1)
    sl = np.interp(Xj, rx, fine) * (1 - w) + np.interp(Xj, rx, coarse) * w
    face = smoothstep(0.0, 0.5, sl * np.sign(SUN[0] - view.X)[None, :])
    streak = np.clip(0.75 + 0.4 * rock, 0, 1.2)
    return (face * np.exp(-depth * 1.1) * streak).astype(np.float32)


def rim_light(mask, view, width_px, strength):
    """Brightens the edges of a silhouette that face the sun."""
    sx = np.sign(SUN[0] - view.X)[None, :]
    k = max(1, int(round(width_px)))
    up = np.roll(mask, k, axis=0)  # what lies k px above each pixel
    side_l = np.roll(mask, -k, axis=1)
    side_r = np.roll(mask, k, axis=1)
    side = np.where(sx > 0, side_l, side_r)
    # edges facing the sun get the full rim, others only a trace of it
    edge = np.clip(mask - (0.3 * up + 0.7 * side), 0, 1)
    return fx.blur(edge, 0.6) * strength


class Scene:
    def __init__(self, view):
        self.v = v = view
        rng = np.random.default_rng(20261227)
        sky = sky_color(v)
        glow_rgb, glow_amt = glow_field(v)
        self.glow_rgb = glow_rgb
        # clouds: long streaks, lit from below near the sun
        ctex = fft_noise(256, 2048, 1.4, 11, sx=6.0, sy=1.0, lo=1 / 60)
        c = sample_world_tex(ctex, v, scale_x=0.45, scale_y=0.55)
        c2 = sample_world_tex(fft_noise(128, 1024, 2.0, 12, sx=4.0, sy=1.0, lo=1 / 80), v, 0.5, 0.6)
        band = smoothstep(30, 140, v.Y) * (1 - smoothstep(270, 345, v.Y))
        dens = smoothstep(0.5, 1.9, c * 0.8 + c2 * 0.5) * band[:, None] * 0.8
        lit = np.clip(glow_amt * 1.7, 0, 1)
        under = np.clip(fx.blur(dens, 3) - np.roll(fx.blur(dens, 3), 4, axis=0), 0, 1)
        cloud_col = (fx.hex_rgb("#173b39")[None, None] * (1 - lit[..., None])
                     + fx.hex_rgb("#d89a60")[None, None] * lit[..., None] * 0.9)
        cloud_col = cloud_col + fx.hex_rgb("#ffd89a") * (under * np.clip(lit * 1.5, 0, 1) * 3.0)[..., None]
        sky = sky * (1 - 0.9 * dens[..., None]) + cloud_col * 0.9 * dens[..., None]
        sky = sky + god_rays(v)[..., None] * fx.hex_rgb("#f3c07a")
        self.sky = sky
        # the glow is kept apart so it can breathe in the video
        self.glow = glow_rgb * (1 - 0.55 * dens[..., None])

        def haze_mix(base_hex, haze, mask, shade):
            col = fx.hex_rgb(base_hex)[None, None] * shade[..., None]
            atm = sky + glow_rgb
            col = col * (1 - haze) + atm * haze
            return col

        X, Y = np.meshgrid(v.X, v.Y)
        rock = sample_world_tex(fft_noise(512, 512, 1.4, 21, sx=3.0, sy=1.0), v, 1.0, 1.0)
        rock2 = sample_world_tex(fft_noise(256, 256, 1.9, 22), v, 0.6, 0.6)

        self.layers = []
        # far range: pale, high peaks either side of the sun, a saddle behind the keep
        far = ridge(31, 372, 1.0, [(1180, 150, 300), (1300, 110, 160), (1020, 80, 140),
                                   (1960, 140, 260), (2240, 120, 230), (2080, 70, 120),
                                   (700, 80, 340), (1620, 30, 120)], 14, 1.5)
        m, Yr = ridge_mask(v, far)
        lit = face_light(far, v, Yr, rock, 70)
        warm = np.clip(glow_amt * 2.2, 0, 1)
        shade = (0.78 + 0.08 * rock2) * (1 - 0.25 * warm) + lit * warm * 0.5
        col = haze_mix("#1e3d37", 0.5, m, shade)
        col += fx.hex_rgb("#ffc27a") * (lit * warm * 0.45)[..., None]
        col += fx.hex_rgb("#ffd38f") * rim_light(m, v, 1.4 * v.sy, 0.3)[..., None] * warm[..., None]
        self.layers.append(("far", self._layer(col, m)))

        mid = ridge(41, 440, 1.0, [(1000, 150, 280), (1230, 100, 170), (820, 90, 160),
                                   (2120, 170, 300), (1920, 80, 150), (2330, 90, 140),
                                   (420, 110, 360)], 12, 1.5)
        m, Yr = ridge_mask(v, mid)
        lit = face_light(mid, v, Yr, rock, 90)
        warm = np.clip(glow_amt * 2.0, 0, 1)
        shade = (0.7 + 0.1 * rock2) + lit * warm * 0.6
        col = haze_mix("#0f2823", 0.22, m, shade)
        col += fx.hex_rgb("#f0aa5e") * (lit * warm * 0.3)[..., None]
        col += fx.hex_rgb("#f4c27a") * rim_light(m, v, 1.4 * v.sy, 0.35)[..., None] * warm[..., None]
        self.layers.append(("mid", self._layer(col, m)))

        km = raster_polys(v, keep_polys())
        strata = sample_world_tex(fft_noise(256, 256, 1.3, 23, sx=4.0, sy=1.0), v, 1.0, 1.0)
        cracks = sample_world_tex(fft_noise(256, 256, 1.3, 24, sx=1.0, sy=4.0), v, 1.0, 1.0)
        strata, cracks = fx.blur(strata, 1.0 * v.sy), fx.blur(cracks, 1.0 * v.sy)
        shade = 0.85 + 0.05 * strata + 0.06 * cracks + 0.08 * rock2
        col = haze_mix("#091719", 0.05, km, shade * 0.8)
        col += fx.hex_rgb("#ffcf85") * rim_light(km, v, 1.6 * v.sy, 0.95)[..., None] * np.clip(glow_amt * 3, 0, 1)[..., None]
        self.layers.append(("keep", self._layer(col, km)))
        self.windows = self._windows()

        fm = raster_polys(v, foreground_polys(np.random.default_rng(5)))
        col = fx.hex_rgb("#050d0c")[None, None] * (0.85 + 0.15 * rock2[..., None])
        col += fx.hex_rgb("#d9a86a") * rim_light(fm, v, 1.2 * v.sy, 0.25)[..., None] * np.clip(glow_amt * 2, 0, 1)[..., None]
        self.layers.append(("fg", self._layer(col, fm)))

        # mist textures (tileable in x so they can drift for ever)
        self.mist_tex = [fft_noise(128, 1024, 1.7, 51 + i, sx=2.5, sy=1.0, lo=1 / 140) for i in range(3)]
        self.mist_spec = [  # (centre Y, half height, density, tint haze, drift units per loop, tex)
            (392, 36, 0.55, 0.7, 70.0, 0),
            (462, 44, 0.55, 0.5, -90.0, 1),
            (532, 50, 0.6, 0.35, 120.0, 2),
        ]
        self.mist_rows = []
        for cy, hh, dens_, haze, drift, ti in self.mist_spec:
            prof = np.exp(-((v.Y - cy) / hh) ** 2)[:, None]
            self.mist_rows.append(prof)
        self.atm = sky + glow_rgb
        self.grade = self._grade()

    def _layer(self, col, mask):
        out = np.zeros((self.v.h, self.v.W, 4), np.float32)
        out[..., :3] = np.clip(col, 0, 4) * mask[..., None]
        out[..., 3] = mask
        return out

    def _windows(self):
        v = self.v
        out = []
        for i, (x, y, w, h) in enumerate(WINDOWS):
            poly = [(x, y + h), (x, y), (x + w, y), (x + w, y + h)]
            m = raster_polys(v, [(poly, 255)], ss=4)
            ys, xs = np.nonzero(m > 0.002)
            if len(ys) == 0:
                continue
            y0, y1, x0, x1 = ys.min() - 6, ys.max() + 7, xs.min() - 6, xs.max() + 7
            y0, x0 = max(0, y0), max(0, x0)
            sub = m[y0:y1, x0:x1]
            glow = fx.blur(sub, 2.2 * v.sy) * 0.9 + sub
            out.append((y0, x0, glow, i))
        return out

    def _grade(self):
        """Darkens the left, where the page sets its text, and the edges."""
        v = self.v
        left = 0.2 + 0.8 * smoothstep(250, 1500, v.X) ** 1.5
        right = 1 - 0.25 * smoothstep(2150, 2400, v.X)
        top = 0.75 + 0.25 * smoothstep(0, 160, v.Y)
        bot = 1 - 0.3 * smoothstep(480, 590, v.Y)
        return (left * right)[None, :] * (top * bot)[:, None]

    # ------------------------------------------------------------ frames

    def mist(self, i, t, T):
        """Mist layer i at time t; two drifting copies cross-fade to loop."""
        cy, hh, dens, haze, drift, ti = self.mist_spec[i]
        tex = self.mist_tex[ti]
        ph = (t / T) if T else 0.0
        a = sample_world_tex(tex, self.v, 0.55, 1.2, x_shift=drift * ph)
        if ph > 0:
            b = sample_world_tex(tex, self.v, 0.55, 1.2, x_shift=drift * (ph - 1))
            w = ph
            n = (a * (1 - w) + b * w) / math.sqrt((1 - w) ** 2 + w ** 2)
        else:
            n = a
        d = smoothstep(-1.6, 2.4, n) ** 1.2 * self.mist_rows[i] * dens
        col = (fx.hex_rgb("#35615a")[None, None] * (1 - haze) + self.atm * haze) * 1.1
        # tops of the banks catch the sunset
        col = col + self.glow_rgb * 0.25 * smoothstep(0.3, 2.0, n)[..., None]
        out = np.zeros((self.v.h, self.v.W, 4), np.float32)
        out[..., :3] = col * d[..., None]
        out[..., 3] = d
        return out

    def frame(self, t=0.0, T=0.0, embers=None):
        v = self.v
        ph = 2 * math.pi * (t / T) if T else 0.0
        breathe = 1 + 0.07 * math.sin(ph) + 0.03 * math.sin(2 * ph + 1.3)
        img = self.sky + self.glow * breathe
        img = np.dstack([img, np.ones((v.h, v.W), np.float32)])
        sway = math.sin(ph)
        shifts = {"far": 0.6, "mid": 1.6, "keep": 2.6, "fg": 6.0}
        order = [("far", None), ("mist", 0), ("mid", None), ("mist", 1), ("keep", None),
                 ("mist", 2), ("fg", None)]
        layers = dict(self.layers)
        for name, idx in order:
            if name == "mist":
                img = fx.over(img, self.mist(idx, t, T))
                continue
            lay = shift_x(layers[name], shifts[name] * v.s * sway)
            if name == "keep":
                lay = lay.copy()
                for (y0, x0, g, i) in self.windows:
                    fl = 0.85 + 0.15 * math.sin(ph * (1 + i % 3) + i * 1.7)
                    h, w = g.shape
                    h, w = min(h, v.h - y0), min(w, v.W - x0)
                    win = np.clip(g[:h, :w], 0, 1.5) * fl
                    lay[y0:y0 + h, x0:x0 + w, :3] += fx.hex_rgb("#ffc96b") * win[..., None] * lay[y0:y0 + h, x0:x0 + w, 3:4]
            img = fx.over(img, lay)
        rgb = img[..., :3]
        # bloom: the sun's light spills over the edges of the silhouettes
        hi = np.clip(rgb - 0.55, 0, None)
        small = hi[::4, ::4]
        bl = ndimage.gaussian_filter(small, (5 * v.sy, 5 * v.sy, 0), mode="nearest")
        bl = ndimage.zoom(bl, (rgb.shape[0] / bl.shape[0], rgb.shape[1] / bl.shape[1], 1), order=1)
        rgb = rgb + 0.6 * bl[:rgb.shape[0], :rgb.shape[1]]
        if embers is not None:
            rgb = rgb + embers.render(v, t, T)
        rgb = rgb * self.grade[..., None]
        rgb = tone(rgb)
        return rgb[:, v.m:v.m + v.w]


def shift_x(layer, dx):
    if abs(dx) < 1e-3:
        return layer
    n = math.floor(dx)
    f = dx - n
    a = np.roll(layer, n, axis=1)
    b = np.roll(layer, n + 1, axis=1)
    return a * (1 - f) + b * f


def tone(rgb):
    """Soft shoulder so the glow does not clip, then a slight warm lift."""
    x = np.clip(rgb, 0, None)
    y = 1 - np.exp(-x * 1.15)
    y = y / (1 - math.exp(-1.15))
    # split tone: highlights lean gold, shadows stay teal
    lum = y @ np.array([0.3, 0.59, 0.11], np.float32)
    w = smoothstep(0.3, 0.85, lum)[..., None]
    y = y * (1 + w * np.array([0.07, -0.005, -0.12], np.float32))
    return np.clip(y ** 1.02, 0, 1)


class Embers:
    """Sparks rising from the keep's side of the valley, periodic in the loop."""

    def __init__(self, n=48, seed=7):
        r = np.random.default_rng(seed)
        self.x = np.concatenate([r.normal(1600, 200, int(n * 0.8)), r.uniform(1000, 2200, n - int(n * 0.8))])
        self.rise = r.choice([1, 1, 2], n)          # loop lengths travelled per loop
        self.phase = r.random(n)
        self.wob_a = r.uniform(4, 18, n)
        self.wob_k = r.integers(1, 3, n)
        self.wob_p = r.random(n) * 2 * math.pi
        self.drift = r.uniform(10, 60, n)
        self.size = r.uniform(0.6, 1.6, n) ** 1.5
        self.bright = r.uniform(0.5, 1.0, n)
        self.flk = r.integers(2, 6, n)
        self.y0, self.y1 = 600.0, 120.0

    def render(self, view, t, T):
        ph = (t / T) if T else 0.0
        out = np.zeros((view.h, view.W, 3), np.float32)
        col = fx.hex_rgb("#ffb45a")
        hot = fx.hex_rgb("#fff0c0")
        for i in range(len(self.x)):
            p = (self.phase[i] + self.rise[i] * ph) % 1.0
            Y = self.y0 + (self.y1 - self.y0) * p
            X = (self.x[i] + self.drift[i] * p
                 + self.wob_a[i] * math.sin(2 * math.pi * self.wob_k[i] * ph + self.wob_p[i] + 6 * p))
            life = math.sin(math.pi * p) ** 0.7
            fl = 0.75 + 0.25 * math.sin(2 * math.pi * self.flk[i] * ph + i)
            a = self.bright[i] * life * fl
            px, py = view.px(X, Y)
            r = self.size[i] * view.sy * 1.2 + 0.4
            R = int(r * 4 + 2)
            ix, iy = int(px), int(py)
            if ix < -R or iy < -R or ix >= view.W + R or iy >= view.h + R:
                continue
            ys = np.arange(iy - R, iy + R + 1)
            xs = np.arange(ix - R, ix + R + 1)
            yy, xx = np.meshgrid(ys + 0.5 - py, xs + 0.5 - px, indexing="ij")
            d2 = xx * xx + yy * yy
            core = np.exp(-d2 / (2 * (r * 0.55) ** 2))
            halo = np.exp(-d2 / (2 * (r * 1.8) ** 2)) * 0.25
            k = (core[..., None] * hot * 0.6 + (core + halo)[..., None] * col) * a
            y0, y1 = max(0, ys[0]), min(view.h, ys[-1] + 1)
            x0, x1 = max(0, xs[0]), min(view.W, xs[-1] + 1)
            if y0 >= y1 or x0 >= x1:
                continue
            out[y0:y1, x0:x1] += k[y0 - ys[0]:y1 - ys[0], x0 - xs[0]:x1 - xs[0]]
        return out
