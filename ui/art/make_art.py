"""Draws every picture of the page; make-art.sh runs it and encodes the video.

usage: make_art.py FONT_DIR OUT_DIR FRAMES_FILE
  FONT_DIR     holds cinzel-latin-{600,700}-normal.ttf
  OUT_DIR      the page's public folder (ui/public)
  FRAMES_FILE  where the hero loop's raw RGB24 frames are written
"""
import multiprocessing as mp
import sys
from pathlib import Path

import numpy as np

import emblem
import flags
import fx
import logos
import scene

VIDEO_W, VIDEO_H = 1280, 720
FPS, SECONDS = 25, 8
# The stage shows the poster at its full height, anchored 66 % across; the
# video covers the same part of the scene at a 1280x720 stage.
POSTER_W, POSTER_H = 2400, 590
_vis_w = VIDEO_W * POSTER_H / VIDEO_H
VIDEO_X0 = 0.66 * (POSTER_W - _vis_w)
VIDEO_X1 = VIDEO_X0 + _vis_w

_scene = None
_embers = None


def _frame(k):
    T = float(SECONDS)
    img = _scene.frame(k / FPS, T, _embers)
    return (np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8).tobytes()


def hero_frames(path):
    global _scene, _embers
    _scene = scene.Scene(scene.View(VIDEO_X0, VIDEO_X1, VIDEO_W, VIDEO_H, margin=24))
    _embers = scene.Embers()
    n = FPS * SECONDS
    with open(path, "wb") as f, mp.get_context("fork").Pool(6) as pool:
        for buf in pool.imap(_frame, range(n), chunksize=4):
            f.write(buf)


def news_default(path):
    """640x360: the keep at dusk, a little wider than the hero's view."""
    v = scene.View(1180, 2020, 640, int(round(640 * POSTER_H / 840)))
    img = scene.Scene(v).frame(0, 0, scene.Embers())
    top = 44
    fx.save_rgb(img[top:top + 360], path, quality=84)


def main():
    font_dir, out, frames = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    bold = font_dir / "cinzel-latin-700-normal.ttf"
    semi = font_dir / "cinzel-latin-600-normal.ttf"
    (out / "brimholt" / "flags").mkdir(parents=True, exist_ok=True)

    (out / "favicon.svg").write_text(emblem.favicon_svg())
    logos.header_logo(bold, semi, out / "brimholt" / "logo.png")
    logos.splash_logo(bold, semi, out / "logo_design.png")
    for code, svg in flags.svgs().items():
        fx.svg_to_png(svg, out / "brimholt" / "flags" / f"{code}.png", 64, 64)

    poster = scene.Scene(scene.View(0, POSTER_W, POSTER_W, POSTER_H))
    fx.save_rgb(poster.frame(0, 0, scene.Embers()), out / "brimholt" / "poster.jpg", quality=82)
    del poster
    news_default(out / "brimholt" / "news_default.jpg")
    hero_frames(frames)


if __name__ == "__main__":
    main()
