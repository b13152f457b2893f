"""The wordmark logos: the page header logo and the splash logo."""
import numpy as np

import emblem
import fx

TAGLINE = "ONLINE FANTASY RPG"


def styled(mask, bevel, outline_w, glow_sigma, glow_alpha=0.28, shadow=3):
    """Gold metal over a dark outline, a drop shadow and a warm glow."""
    p = int(glow_sigma * 3 + outline_w + shadow + 2)
    m = np.pad(mask, p)
    H, W = m.shape
    out = np.zeros((H, W, 4), np.float32)
    glow = fx.blur(m, glow_sigma)
    out = fx.over(out, fx.solid(np.clip(glow * 1.6, 0, 1), fx.hex_rgb("#f0c868"), glow_alpha))
    ring = fx.outline(m, outline_w)
    drop = np.roll(fx.blur(ring, shadow * 0.9 + 0.5), shadow, 0)
    out = fx.over(out, fx.solid(drop, (0, 0, 0), 0.8))
    out = fx.over(out, fx.solid(ring, fx.hex_rgb("#07110f"), 0.95))
    out = fx.over(out, fx.metal(m, bevel=bevel, strength=1.2))
    return out, p


def wordmark_mask(font, width, height_cap):
    """'BRIMHOLT' with a larger first letter and a larger '2', fitted to width."""
    # size the letters so that the cap height is height_cap
    big = fx.text_mask("B", font, 200)
    scale = height_cap / big.shape[0]
    size = int(200 * scale)
    parts = [("B", 1.16), ("RIMHOLT", 1.0), ("2", 1.16)]
    masks = []
    for text, k in parts:
        masks.append(fx.text_mask(text, font, int(size * k), tracking=int(size * 0.06)))
    gap = int(size * 0.06)
    total = sum(mk.shape[1] for mk in masks) + gap * (len(masks) - 1)
    H = max(mk.shape[0] for mk in masks)
    out = np.zeros((H, total), np.float32)
    x = 0
    for mk in masks:
        out[H - mk.shape[0]:, x:x + mk.shape[1]] = np.maximum(out[H - mk.shape[0]:, x:x + mk.shape[1]], mk)
        x += mk.shape[1] + gap
    if out.shape[1] > width:  # shrink to fit
        from PIL import Image
        img = Image.fromarray((out * 255).astype(np.uint8))
        nh = int(H * width / out.shape[1])
        out = np.asarray(img.resize((width, nh), Image.LANCZOS), np.float32) / 255.0
    return out


def ribbon(width, height, font, tracking=0.16):
    """A dark green banner with gold edges carrying the tagline."""
    notch = height * 0.45
    w, h = width, height
    body = (f"M0,0 L{w},0 L{w - notch},{h / 2} L{w},{h} L0,{h} L{notch},{h / 2} Z")
    mask = fx.svg_mask(f'<path d="{body}" fill="#fff"/>', w, h, w, h)
    inner = fx.inset(mask, 2.2)
    edge = np.clip(mask - inner, 0, 1)
    out = np.zeros((h, w, 4), np.float32)
    t = np.linspace(0, 1, h, dtype=np.float32)[:, None, None]
    col = fx.GREEN_A * (1 - t) + fx.hex_rgb("#0d2620") * t
    band = np.zeros((h, w, 4), np.float32)
    band[..., :3] = col * inner[..., None]
    band[..., 3] = inner * 0.92
    out = fx.over(out, band)
    out = fx.over(out, fx.metal(edge, bevel=0.8, strength=0.5))
    tm = fx.text_mask(TAGLINE, font, int(h * 0.62), tracking=int(h * tracking))
    if tm.shape[1] > w - 2.6 * notch:
        from PIL import Image
        nw = int(w - 2.6 * notch)
        nh = max(1, int(tm.shape[0] * nw / tm.shape[1]))
        tm = np.asarray(Image.fromarray((tm * 255).astype(np.uint8)).resize((nw, nh), Image.LANCZOS),
                        np.float32) / 255.0
    tx = (w - tm.shape[1]) // 2
    ty = (h - tm.shape[0]) // 2
    out = fx.place(out, fx.solid(tm, fx.GOLD_LIGHT, 1.0), tx, ty)
    return out


# The page draws the header logo 46 % size from 38 px left of the stage's edge,
# and the header's navigation starts at stage x 196: everything visible has
# to stay within this box (stage x 2..194, inside the 92 px header band).
HEADER_BOX = (88, 14, 504, 186)  # left, top, right, bottom (exclusive)


def visible_box(layer):
    """(left, top, right, bottom) of what survives 8-bit alpha, exclusive ends."""
    ys, xs = np.nonzero(layer[..., 3] >= 0.5 / 255)
    return xs.min(), ys.min(), xs.max() + 1, ys.max() + 1


def header_logo(font_bold, font_tag, path):
    """600x228: crest on the left, wordmark and tagline ribbon to its right."""
    W, H = 600, 228
    L, T, R, B = HEADER_BOX
    canvas = np.zeros((H, W, 4), np.float32)

    crest, _ = emblem.crest(138)
    cl, ct, cr, cb = visible_box(crest)
    cy = (T + B) // 2
    canvas = fx.place(canvas, crest, L - cl, cy - (cb - ct) // 2 - ct)
    gap = 10
    left = L + (cr - cl) + gap

    # A tighter glow than the splash's, so the wordmark can use the width; the
    # mask is fitted once, then refitted by what the glow adds around it.
    def styled_wordmark(width):
        wm = wordmark_mask(font_bold, width, 60)
        img, wp = styled(wm, bevel=1.8, outline_w=2.2, glow_sigma=5, glow_alpha=0.3, shadow=2)
        return wm, img, wp
    wm, wm_img, wp = styled_wordmark(R - left)
    wl, wt, wr, wb = visible_box(wm_img)
    wm, wm_img, wp = styled_wordmark((R - left) - ((wr - wl) - wm.shape[1]))
    wl, wt, wr, wb = visible_box(wm_img)

    rib = ribbon(wm.shape[1] - 8, 30, font_tag, tracking=0.05)
    rib_gap = 9
    block_h = wm.shape[0] + rib_gap + rib.shape[0]
    y0 = cy - block_h // 2
    x0 = left + (wp - wl)  # the mask's left edge, so the glow starts at `left`
    canvas = fx.place(canvas, wm_img, x0 - wp, y0 - wp)
    canvas = fx.place(canvas, rib, x0 + (wm.shape[1] - rib.shape[1]) // 2, y0 + wm.shape[0] + rib_gap)

    vl, vt, vr, vb = visible_box(canvas)
    assert L <= vl and T <= vt and vr <= R and vb <= B, ("header logo leaves its box", (vl, vt, vr, vb))
    fx.save_rgba(canvas, path)


def splash_logo(font_bold, font_tag, path):
    """~490x244: crest above a wide wordmark, a soft warm glow behind."""
    W, H = 490, 244
    canvas = np.zeros((H, W, 4), np.float32)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    r = np.sqrt(((xx - W / 2) / (W * 0.45)) ** 2 + ((yy - H * 0.45) / (H * 0.5)) ** 2)
    glow = np.clip(1 - r, 0, 1) ** 2 * 0.22
    canvas = fx.over(canvas, fx.solid(glow, fx.hex_rgb("#e9b75a"), 1.0))

    crest, cpad = emblem.crest(118)
    cw = crest.shape[1] - 2 * cpad
    canvas = fx.place(canvas, crest, (W - cw) // 2 - cpad, 6 - cpad)

    wm = wordmark_mask(font_bold, 452, 58)
    wm_img, wp = styled(wm, bevel=2.0, outline_w=2.4, glow_sigma=9)
    y = 6 + (crest.shape[0] - 2 * cpad) + 8
    canvas = fx.place(canvas, wm_img, (W - wm.shape[1]) // 2 - wp, y - wp)
    rib = ribbon(300, 24, font_tag)
    canvas = fx.place(canvas, rib, (W - rib.shape[1]) // 2, y + wm.shape[0] + 9)
    fx.save_rgba(canvas, path)
