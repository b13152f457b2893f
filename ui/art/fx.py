"""Raster helpers shared by the art programs.

Images are float32 numpy arrays, premultiplied RGBA (H, W, 4) in 0..1, so that
layers can be stacked with plain "over" and blurred without dark fringes.
"""
import subprocess

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage


def hex_rgb(h):
    h = h.lstrip("#")
    return np.array([int(h[i:i + 2], 16) / 255.0 for i in (0, 2, 4)], np.float32)


BG = hex_rgb("#0a1514")
GOLD = hex_rgb("#dbc68b")
GOLD_LIGHT = hex_rgb("#fff3cd")
TEAL = hex_rgb("#62c2a1")
GREEN_A = hex_rgb("#1f5c4a")
GREEN_B = hex_rgb("#2e7d66")
GREEN_C = hex_rgb("#173f34")


def svg_mask(svg_body, view_w, view_h, out_w, out_h):
    """Renders white shapes given as SVG markup into an alpha mask (H, W) 0..1."""
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{out_w}" height="{out_h}" '
           f'viewBox="0 0 {view_w} {view_h}">{svg_body}</svg>')
    png = subprocess.run(["rsvg-convert", "-w", str(out_w), "-h", str(out_h)],
                         input=svg.encode(), capture_output=True, check=True).stdout
    import io
    img = Image.open(io.BytesIO(png)).convert("RGBA")
    return np.asarray(img, np.float32)[..., 3] / 255.0


def svg_to_png(svg_text, path, w, h):
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", str(path)],
                   input=svg_text.encode(), check=True)


def text_mask(text, font_path, size, tracking=0, pad=40):
    """Alpha mask of a line of text with extra letter spacing; returns (mask, ascent-box)."""
    font = ImageFont.truetype(str(font_path), size)
    widths = [font.getlength(c) for c in text]
    total = sum(widths) + tracking * (len(text) - 1)
    asc, desc = font.getmetrics()
    w, h = int(total + 2 * pad), int(asc + desc + 2 * pad)
    img = Image.new("L", (w, h), 0)
    d = ImageDraw.Draw(img)
    x = pad
    for c, cw in zip(text, widths):
        d.text((x, pad), c, font=font, fill=255)
        x += cw + tracking
    m = np.asarray(img, np.float32) / 255.0
    ys, xs = np.nonzero(m > 0.01)
    return m[ys.min():ys.max() + 1, xs.min():xs.max() + 1]


def blur(a, sigma):
    if sigma <= 0:
        return a
    if a.ndim == 2:
        return ndimage.gaussian_filter(a, sigma, mode="constant")
    return ndimage.gaussian_filter(a, (sigma, sigma, 0), mode="constant")


def solid(mask, rgb, alpha=1.0):
    out = np.zeros(mask.shape + (4,), np.float32)
    a = mask * alpha
    out[..., :3] = np.asarray(rgb, np.float32) * a[..., None]
    out[..., 3] = a
    return out


def over(dst, src):
    """src over dst, both premultiplied."""
    return src + dst * (1.0 - src[..., 3:4])


def place(canvas, layer, x, y):
    """Stacks layer over canvas with its top-left at (x, y), clipped."""
    H, W = canvas.shape[:2]
    h, w = layer.shape[:2]
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(W, x + w), min(H, y + h)
    if x0 >= x1 or y0 >= y1:
        return canvas
    sub = layer[y0 - y:y1 - y, x0 - x:x1 - x]
    canvas[y0:y1, x0:x1] = over(canvas[y0:y1, x0:x1], sub)
    return canvas


def pad_mask(m, p):
    return np.pad(m, p)


def metal(mask, light=(-0.6, -0.8), bevel=3.0, strength=1.0, palette="gold"):
    """Gold (or teal-steel) material with a bevel lit from the top-left.

    The fill runs through a metallic ramp from top to bottom of the shape's
    bounding box; the bevel comes from the slope of the blurred alpha.
    """
    H, W = mask.shape
    ys = np.nonzero(mask.max(axis=1) > 0.01)[0]
    top, bot = (ys.min(), ys.max()) if len(ys) else (0, H - 1)
    t = np.clip((np.arange(H, dtype=np.float32) - top) / max(1, bot - top), 0, 1)[:, None]
    if palette == "gold":
        stops = [(0.0, GOLD_LIGHT), (0.38, hex_rgb("#e8d49c")), (0.52, hex_rgb("#b8944f")),
                 (0.62, hex_rgb("#c9a968")), (1.0, hex_rgb("#f3e2ad"))]
    else:
        stops = [(0.0, hex_rgb("#3e9c80")), (0.5, GREEN_B), (1.0, GREEN_C)]
    base = np.zeros((H, 1, 3), np.float32)
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        k = np.clip((t - t0) / (t1 - t0), 0, 1)
        sel = (t >= t0) & (t <= t1)
        base = np.where(sel[..., None], c0 + (c1 - c0) * k[..., None], base)
    base = np.broadcast_to(base, (H, W, 3)).copy()
    soft = blur(mask, bevel)
    gy, gx = np.gradient(soft)
    lx, ly = light
    shade = -(gx * lx + gy * ly) * (bevel * 2.2) * strength
    shade = np.clip(shade, -1, 1)
    hi = np.clip(shade, 0, 1)[..., None]
    lo = np.clip(-shade, 0, 1)[..., None]
    col = base * (1 - 0.55 * lo) + (1 - base) * 0.75 * hi
    # darker rim right on the edge so the letter shape stays crisp
    edge = np.clip((1 - soft) * 2.0, 0, 1) * mask
    col = col * (1 - 0.35 * edge[..., None])
    out = np.zeros((H, W, 4), np.float32)
    out[..., :3] = np.clip(col, 0, 1) * mask[..., None]
    out[..., 3] = mask
    return out


def outline(mask, width):
    """A mask grown by width pixels (soft)."""
    d = ndimage.distance_transform_edt(mask < 0.5)
    return np.clip(width + 0.5 - d, 0, 1).astype(np.float32)


def inset(mask, width):
    d = ndimage.distance_transform_edt(mask >= 0.5)
    return np.clip(d - width + 0.5, 0, 1).astype(np.float32)


def save_rgba(arr, path):
    a = np.clip(arr[..., 3], 0, 1)
    rgb = np.where(a[..., None] > 1e-4, arr[..., :3] / np.maximum(a[..., None], 1e-4), 0)
    out = np.dstack([np.clip(rgb, 0, 1), a])
    Image.fromarray((out * 255 + 0.5).astype(np.uint8), "RGBA").save(path, optimize=True)


def save_rgb(arr, path, quality=82):
    rgb = arr[..., :3] if arr.shape[-1] >= 3 else arr
    img = Image.fromarray((np.clip(rgb, 0, 1) * 255 + 0.5).astype(np.uint8), "RGB")
    if str(path).endswith(".jpg"):
        img.save(path, quality=quality, optimize=True, progressive=True, subsampling="4:2:0")
    else:
        img.save(path, optimize=True)
