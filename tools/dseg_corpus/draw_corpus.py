#!/usr/bin/python3
"""Draws a corpus of scoreboard zones set in the DSEG seven-segment typeface (Debian package
fonts-dseg), one class per way real boards and real video trouble the reader, and writes a
manifest (file, class, reader, expected reading; '-' where no value is right; processing) for measure_corpus.

    draw_corpus.py OUT_DIR [--seed N] [--h264]

Needs python3-pil and python3-numpy; --h264 needs ffmpeg. Not used by the tests."""

import argparse
import io
import os
import random
import subprocess
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dseg"
WEIGHTS = ["Light", "LightItalic", "Regular", "Italic", "Bold", "BoldItalic"]
FONTS = [f"DSEG7{cut}-{w}.ttf" for cut in ("Classic", "ClassicMini", "Modern", "ModernMini") for w in WEIGHTS]
COLOURS = [(255, 60, 30), (255, 190, 40), (60, 255, 90), (240, 240, 240)]


def two(v):
    return f"{v // 10}{v % 10}"


def sample(reader, rng, must=None, lead=None):
    """A board text (DSEG: '!' is a blank digit) and the reading expected of it."""
    for _ in range(1000):
        if reader == "clock":
            m, s = rng.randint(10, 59), rng.randint(0, 59)
            if lead is not None:
                m = lead * 10 + rng.randint(0, 9)
                if m > 59:
                    m = lead * 10 + rng.randint(0, 5)
            board, expected = f"{two(m)}:{two(s)}", f"{two(m)}:{two(s)}"
        elif reader == "clock1":
            m, s = rng.randint(1, 9), rng.randint(0, 59)
            board, expected = f"!{m}:{two(s)}", f"{m}:{two(s)}"
            reader_name = "clock"
        elif reader == "tenths":
            s, t = rng.randint(10, 59), rng.randint(0, 9)
            if lead is not None:
                s = lead * 10 + rng.randint(0, 9)
            board, expected = f"{two(s)}.{t}", f"{two(s)}.{t}"
        elif reader == "number":
            v = rng.randint(10, 99)
            if lead is not None:
                v = lead * 10 + rng.randint(0, 9)
            board, expected = two(v), str(v)
        elif reader == "number1":
            v = rng.randint(0, 9)
            board, expected = f"!{v}", str(v)
        elif reader == "period":
            v = rng.randint(0, 9)
            board, expected = str(v), str(v)
        else:  # shot clock
            v = rng.randint(0, 30)
            board, expected = two(v), str(v)
        if must is None or must in board:
            return board, expected
    return board, expected


def reader_of(kind):
    return {"clock1": "clock", "tenths": "clock", "number1": "number"}.get(kind, kind)


def draw_board(board, font_file, height, colour, ghosts, rng, background=(18, 18, 22), ghost_level=38,
               margin=0.25):
    font = ImageFont.truetype(os.path.join(FONT_DIR, font_file), height)
    ghost_text = "".join("8" if c.isdigit() or c == "!" else c for c in board)
    width = int(font.getlength(ghost_text)) + 1
    mx, my = int(margin * height) + 2, int(margin * height) + 2
    img = Image.new("RGB", (width + 2 * mx, height + 2 * my), background)
    d = ImageDraw.Draw(img)
    if ghosts:
        g = tuple(min(255, int(b + ghost_level)) for b in background)
        d.text((mx, my), ghost_text, font=font, fill=g)
    d.text((mx, my), board, font=font, fill=colour)
    return img


def degrade(img, rng, noise=0.0, blur=0.0):
    if blur > 0:
        img = img.filter(ImageFilter.GaussianBlur(blur))
    a = np.asarray(img).astype(np.float32)
    if noise > 0:
        a += np.random.default_rng(rng.randint(0, 1 << 30)).normal(0, noise, a.shape)
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))


def led_matrix(img, rng, cells, dots, colour=None):
    """The picture as a coarse LED matrix: `cells` LEDs over the digit height, square or round; lit
    in `colour`, or each in its cell's colour."""
    w, h = img.size
    pitch = max(2, h // cells)
    small = img.resize((max(1, w // pitch), max(1, h // pitch)), Image.BOX)
    out = Image.new("RGB", (small.size[0] * pitch, small.size[1] * pitch), (12, 12, 14))
    d = ImageDraw.Draw(out)
    px = small.load()
    for y in range(small.size[1]):
        for x in range(small.size[0]):
            c = px[x, y]
            if max(c) < 120:  # less than about half the LED lit
                continue
            box = (x * pitch + 1, y * pitch + 1, x * pitch + pitch - 2, y * pitch + pitch - 2)
            (d.ellipse if dots else d.rectangle)(box, fill=colour or c)
    return out


def snug(img, background, shares):
    """The board cut to its characters' box, then a margin of the given shares of that box on each
    side (left, top, right, bottom): a zone drawn tight around the digits, or a little looser."""
    a = np.asarray(img).astype(np.int32)
    far = np.abs(a - np.array(background, dtype=np.int32)).max(axis=2) > 12
    ys, xs = np.nonzero(far)
    x0, x1, y0, y1 = xs.min(), xs.max() + 1, ys.min(), ys.max() + 1
    w, h = x1 - x0, y1 - y0
    left, top, right, bottom = (int(round(s * d)) for s, d in zip(shares, (w, h, w, h)))
    return img.crop((x0 - left, y0 - top, x1 + right, y1 + bottom))


def glow(img, background, strength, sigma):
    """Light spilling from every lit mark onto the board around it, as LEDs and lamps behind
    glass glow."""
    if strength <= 0:
        return img
    a = np.asarray(img).astype(np.float32)
    lit = np.clip(a - np.array(background, dtype=np.float32), 0, 255)
    halo = np.asarray(Image.fromarray(lit.astype(np.uint8)).filter(ImageFilter.GaussianBlur(sigma))).astype(np.float32)
    return Image.fromarray(np.clip(a + strength * halo, 0, 255).astype(np.uint8))


def round_leds(img, cells, fill, unlit, colour):
    """The picture as round LEDs of one colour, `cells` of them over the digit height, each `fill`
    of its pitch across; unlit LEDs show at `unlit` of the board's grey above it (0: not at all)."""
    w, h = img.size
    pitch = max(3, h // cells)
    small = img.resize((max(1, w // pitch), max(1, h // pitch)), Image.BOX)
    board = (14, 14, 16)
    out = Image.new("RGB", (small.size[0] * pitch, small.size[1] * pitch), board)
    d = ImageDraw.Draw(out)
    px = small.load()
    r = max(1.0, fill * pitch / 2)
    for y in range(small.size[1]):
        for x in range(small.size[0]):
            c = px[x, y]
            cx, cy = x * pitch + pitch / 2, y * pitch + pitch / 2
            box = (cx - r, cy - r, cx + r - 1, cy + r - 1)
            if max(c) >= 120:
                d.ellipse(box, fill=colour)
            elif unlit > 0:
                d.ellipse(box, fill=tuple(int(b + unlit) for b in board))
    return out


def draw_tenths_close(seconds, tenth, font_file, height, colour, ghosts, gap_before, gap_after, dot,
                      background=(18, 18, 22)):
    """Seconds and tenths with the point drawn as a mark of its own `gap_before` and `gap_after`
    digit heights from the digits (graphics set it close to them), `dot` digit heights across."""
    font = ImageFont.truetype(os.path.join(FONT_DIR, font_file), height)
    digit = font.getlength("8")
    size = max(2, int(round(dot * height)))
    x_point = 2 * digit + gap_before * height
    x_tenth = x_point + size + gap_after * height
    m = int(0.25 * height) + 2
    img = Image.new("RGB", (int(x_tenth + digit) + 2 * m, height + 2 * m), background)
    d = ImageDraw.Draw(img)
    g = tuple(min(255, b + 38) for b in background)
    if ghosts:
        d.text((m, m), "88", font=font, fill=g)
        d.text((m + x_tenth, m), "8", font=font, fill=g)
    d.text((m, m), seconds, font=font, fill=colour)
    d.text((m + x_tenth, m), tenth, font=font, fill=colour)
    d.rectangle((m + x_point, m + height - size, m + x_point + size - 1, m + height - 1), fill=colour)
    return img


def draw_differently(add, rng):
    """Boards drawn differently from the classes above, each a way boards nobody here drew read
    wrong: round LEDs of several pitches and glows, LED matrices, tenths with the point close to
    the digits, heavy noise, faint unlit segments, and a light board read with a dark board's
    settings (and the other way round) at every margin, where no value is right."""
    kinds = ["clock", "clock1", "tenths", "number", "number1", "period", "shot"]
    plain = [f for f in FONTS if "Mini" not in f]
    # From 11 LEDs over the digit height up: coarser ones lose the typeface's thin middle bar, and the
    # board itself no longer shows the digit.
    for cells in (11, 13, 16, 19, 24):
        for strength in (0.0, 0.35, 0.7):
            for kind in kinds:
                board, expected = sample(kind, rng)
                colour = rng.choice(COLOURS)
                big = draw_board(board, rng.choice(plain), 150, colour, False, rng)
                leds = round_leds(big, cells, rng.uniform(0.5, 0.9), rng.choice((0, 0, 14, 26)), colour)
                add("led_round", glow(leds, (14, 14, 16), strength, max(1.0, 0.4 * leds.size[1] / (cells * 1.5))),
                    kind, expected)
    for cells in (11, 14, 18, 22):
        for kind in kinds:
            for dots in (False, True):
                board, expected = sample(kind, rng)
                colour = rng.choice(COLOURS)
                big = draw_board(board, rng.choice(plain), 150, colour, False, rng)
                add("matrix", led_matrix(big, rng, cells, dots, colour), kind, expected)
    panels = [(18, 18, 22), (120, 40, 20), (20, 30, 90), (30, 30, 30)]
    for font in plain:
        for height in (32, 48, 64, 90):
            s, t = rng.randint(10, 59), rng.randint(0, 9)
            img = draw_tenths_close(two(s), str(t), font, height, rng.choice(COLOURS + [(255, 255, 255)]),
                                    rng.random() < 0.4, rng.uniform(0.0, 0.08), rng.uniform(0.0, 0.12),
                                    rng.uniform(0.08, 0.16), background=rng.choice(panels))
            add("tenths_close", img, "tenths", f"{two(s)}.{t}")
    for font in plain:
        for kind in kinds:
            board, expected = sample(kind, rng)
            img = draw_board(board, font, rng.choice((40, 56, 80)), rng.choice(COLOURS), rng.random() < 0.5, rng)
            add("noise_heavy", degrade(img, rng, noise=rng.uniform(40, 80)), kind, expected)
    for font in plain:
        for kind in kinds:
            board, expected = sample(kind, rng)
            img = draw_board(board, font, rng.choice((32, 48, 72)), rng.choice(COLOURS), True, rng,
                             ghost_level=rng.uniform(30, 90))
            add("ghost", degrade(img, rng, noise=rng.uniform(0, 12), blur=rng.uniform(0, 1.2)), kind, expected)
    # The wrong way round for the processing: no value is right. Margins of no more than the
    # characters' box, 1-5 % of it, and the README's tenth.
    margins = (0.0, 0.01, 0.02, 0.035, 0.05, 0.1)
    for font in plain[::3]:
        for m in margins:
            for kind in ("clock", "tenths", "number", "period", "shot"):
                board, _ = sample(kind, rng)
                sides = [m * rng.uniform(0.6, 1.4) for _ in range(4)]
                light_bg = tuple([rng.randint(195, 240)] * 3)
                light = draw_board(board, font, rng.choice((40, 64)), (30, 30, 34), rng.random() < 0.5, rng,
                                   background=light_bg, ghost_level=-rng.randint(15, 40))
                add("light_dark", degrade(snug(light, light_bg, sides), rng, noise=3), kind, "-",
                    rng.choice(("t150", "t100", "t200")))
                dark = draw_board(board, font, rng.choice((40, 64)), rng.choice(COLOURS), rng.random() < 0.5, rng)
                add("dark_light", degrade(snug(dark, (18, 18, 22), sides), rng, noise=3), kind, "-",
                    rng.choice(("light", "t60i", "t100i")))
    # The same margins with the processing that fits: every value is right.
    for font in plain:
        for m in margins:
            for kind in ("clock", "tenths", "number", "period", "shot"):
                board, expected = sample(kind, rng)
                sides = [m * rng.uniform(0.6, 1.4) for _ in range(4)]
                if rng.random() < 0.5:
                    light_bg = tuple([rng.randint(195, 240)] * 3)
                    img = draw_board(board, font, rng.choice((40, 64)), (30, 30, 34), rng.random() < 0.5, rng,
                                     background=light_bg, ghost_level=-rng.randint(15, 40))
                    add("snug", degrade(snug(img, light_bg, sides), rng, noise=3), kind, expected, "light")
                else:
                    img = draw_board(board, font, rng.choice((40, 64)), rng.choice(COLOURS), rng.random() < 0.5, rng)
                    add("snug", degrade(snug(img, (18, 18, 22), sides), rng, noise=3), kind, expected, "t100")


def blob(size, centre, radius):
    """A Gaussian blob over a picture of the size: 1 at the centre (fractions of the size), fading
    over the radius (a share of the width)."""
    w, h = size
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    r = max(radius * w, 4.0)
    d2 = ((xs - centre[0] * w) ** 2 + (ys - centre[1] * h) ** 2) / (r * r)
    return np.exp(-d2)[:, :, None]


def gaussian_blur(a, sigma):
    """A float picture softened by a Gaussian of the sigma, the edges mirrored."""
    r = int(4 * sigma)
    if r < 1:
        return a
    x = np.arange(-r, r + 1, dtype=np.float32)
    k = np.exp(-x * x / (2 * sigma * sigma))
    k /= k.sum()
    out = np.pad(a, ((r, r), (r, r), (0, 0)), mode="reflect")
    for axis in (0, 1):
        out = np.apply_along_axis(lambda v: np.convolve(v, k, mode="same"), axis, out)
    return out[r:-r, r:-r]


def as_a_camera_sees(img, background, rng, blur=0.0, light=0.0, glare=0.0, noise=0.0, gain=1.0):
    """The zone as it stands in a broadcast frame seen through a soft lens: light over part of the
    board added before the softening (sun on the board), the frame softened by `blur` pixels (the
    board around the zone with it), glare blended in white in front of it, noise; the zone cut back
    out."""
    pad = int(4 * blur) + 2
    w, h = img.size
    frame = Image.new("RGB", (w + 2 * pad, h + 2 * pad), background)
    frame.paste(img, (pad, pad))
    a = np.asarray(frame).astype(np.float32)
    centre = ((pad + rng.uniform(0.0, 1.0) * w) / frame.size[0], (pad + rng.uniform(0.2, 0.8) * h) / frame.size[1])
    shape = blob(frame.size, centre, rng.uniform(0.2, 0.7) * w / frame.size[0])
    a = a + light * shape
    if blur > 0:
        # Softened in floating point, so that light past white softens as the lens sees it.
        a = gaussian_blur(a, blur)
    if glare > 0:
        share = glare * shape
        a = a * (1 - share) + 255.0 * share
    a = a * gain
    if noise > 0:
        a += np.random.default_rng(rng.randint(0, 1 << 30)).normal(0, noise, a.shape)
    seen = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    return seen.crop((pad, pad, pad + w, pad + h))


def draw_softened(add, rng):
    """Boards as a camera sees them in the sun or breathing focus, digits 60-150 px high as in a
    720p or 1080p frame: softened by a blur of 8-20 px (with light over part of the board too),
    semi-transparent glare, 1s first or alone in thin faces, softened; and where no value is right,
    a box of the board's colour over the digits and a picture gone dark. Each zone's processing is
    estimated on its clear picture (kept beside it), as the operator set the zone up."""
    kinds = ["clock", "clock1", "tenths", "number", "number1", "period", "shot"]
    plain = [f for f in FONTS if "Mini" not in f]
    thin = [f for f in FONTS if "Light" in f]
    panels = [((18, 18, 22), None), ((215, 215, 208), (35, 35, 40))]

    def board_of(kind, font, lead=None):
        board, expected = sample(kind, rng, lead=lead)
        if lead == 1 and kind in ("clock1", "number1", "period"):
            seconds = two(rng.randint(0, 59))
            board, expected = {"clock1": (f"!1:{seconds}", f"1:{seconds}"), "number1": ("!1", "1"),
                               "period": ("1", "1")}[kind]
        background, ink = rng.choice(panels) if rng.random() < 0.35 else panels[0]
        colour = ink or rng.choice(COLOURS)
        level = -rng.randint(15, 35) if ink else 38
        img = draw_board(board, font, rng.randint(60, 150), colour, rng.random() < 0.5, rng, background=background,
                         ghost_level=level, margin=rng.uniform(0.1, 0.3))
        return img, background, expected

    def add_pair(cls, clear, seen, kind, expected):
        name = add(cls, seen, kind, expected, "clear")
        clear.save(name[:-4] + "_clear.png")

    for n in range(140):
        kind = kinds[n % len(kinds)]
        img, bg, expected = board_of(kind, rng.choice(plain))
        add_pair("soft", img, as_a_camera_sees(img, bg, rng, blur=rng.uniform(8, 20),
                                               noise=rng.choice((0, 0, rng.uniform(2, 14)))), kind, expected)
        img, bg, expected = board_of(kind, rng.choice(plain))
        add_pair("soft_light", img, as_a_camera_sees(img, bg, rng, blur=rng.uniform(8, 20), light=rng.uniform(60, 220),
                                                     noise=rng.choice((0, 0, rng.uniform(2, 14)))), kind, expected)
        img, bg, expected = board_of(kind, rng.choice(plain))
        add_pair("glare", img, as_a_camera_sees(img, bg, rng, blur=rng.uniform(0, 6), glare=rng.uniform(0.3, 0.85)),
                 kind, expected)
        lead_kind = ("clock", "clock1", "tenths", "number", "number1", "period")[n % 6]
        img, bg, expected = board_of(lead_kind, rng.choice(thin), lead=1)
        add_pair("thin_ones", img, as_a_camera_sees(img, bg, rng, blur=rng.uniform(8, 20),
                                                    light=rng.choice((0, rng.uniform(60, 220)))), lead_kind, expected)
        img, bg, expected = board_of(kind, rng.choice(plain))
        covered = img.copy()
        ImageDraw.Draw(covered).rectangle((0, 0, covered.size[0], covered.size[1]), fill=bg)
        add_pair("board_box", img, as_a_camera_sees(covered, bg, rng, blur=rng.uniform(0, 4),
                                                    noise=rng.uniform(0, 8)), kind, "-")
        img, bg, expected = board_of(kind, rng.choice(plain))
        add_pair("dark_picture", img, as_a_camera_sees(img, bg, rng, gain=rng.uniform(0.0, 0.12),
                                                       noise=rng.uniform(0, 4)), kind, "-")


def jpeg(img, quality):
    """The picture through a JPEG round trip."""
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=quality)
    buf.seek(0)
    return Image.open(buf).convert("RGB")


def motion(img, length, horizontal):
    """The picture moved `length` pixels while the shutter was open."""
    a = np.asarray(img).astype(np.float32)
    n = max(1, int(round(length)))
    out = np.zeros_like(a)
    for k in range(n):
        out += np.roll(a, k - n // 2, axis=1 if horizontal else 0)
    return Image.fromarray(np.clip(out / n, 0, 255).astype(np.uint8))


def draw_small_and_covered(add, rng):
    """Boards at small sizes (digits 16-30 px: soft, moved a little, JPEG-coded, red and amber, a
    label painted close above the digits), round dots whose unlit dots glow faintly, and a hand (skin
    or a sleeve) or an arm over the digits, whose touched digit may give no value but never another."""
    kinds = ["clock", "clock1", "tenths", "number", "number1", "period", "shot"]
    plain = [f for f in FONTS if "Mini" not in f]
    for n in range(210):
        kind = kinds[n % len(kinds)]
        board, expected = sample(kind, rng, lead=1 if n % 3 == 0 and kind in ("clock", "number", "tenths") else None)
        height = rng.randint(16, 30)
        colour = rng.choice([(255, 50, 30), (255, 170, 30)])
        img = draw_board(board, rng.choice(plain), height, colour, rng.random() < 0.5, rng, ghost_level=14,
                         margin=rng.uniform(0.15, 0.35))
        gap = max(1, int(rng.uniform(0.12, 0.3) * height))
        labelled = Image.new("RGB", (img.size[0], img.size[1] + height), (18, 18, 22))
        labelled.paste(img, (0, height))
        mark_h = max(5, int(0.45 * height))
        top = height + int(0.25 * height) + 2 - gap - mark_h
        ImageDraw.Draw(labelled).rectangle((2, top, int(0.8 * img.size[0]), top + mark_h // 3), fill=(230, 230, 230))
        seen = labelled.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 0.9)))
        if rng.random() < 0.6:
            seen = motion(seen, rng.uniform(1, 3), rng.random() < 0.5)
        seen = jpeg(seen, rng.randint(45, 85)).crop((0, height + int(0.25 * height) + 2 - gap + 1, img.size[0],
                                                    labelled.size[1]))
        add("small", seen, kind, expected)
    for n in range(105):
        kind = kinds[n % len(kinds)]
        board, expected = sample(kind, rng)
        big = draw_board(board, rng.choice(plain), 150, (255, 180, 40), False, rng)
        leds = round_leds(big, rng.choice((11, 13, 16)), rng.uniform(0.7, 0.95), rng.uniform(8, 26), (255, 180, 40))
        add("dots_glow", glow(leds, (14, 14, 16), rng.choice((0.0, 0.3)), 2.0), kind, expected)
    for n in range(140):
        kind = kinds[n % len(kinds)]
        board, expected = sample(kind, rng)
        height = rng.randint(40, 90)
        img = draw_board(board, rng.choice(plain), height, rng.choice(COLOURS), rng.random() < 0.5, rng,
                         margin=rng.uniform(0.2, 0.35))
        d = ImageDraw.Draw(img)
        w, h = img.size
        skin = (rng.randint(170, 235), rng.randint(120, 180), rng.randint(90, 150))
        sleeve = tuple(rng.randint(30, 220) for _ in range(3))
        colour = skin if rng.random() < 0.5 else sleeve
        m = int(0.25 * height) + 2
        if n % 2 == 0:
            # Fingers from the right edge, their tips on the last digit's right side or a little in.
            tip = w - m - int(rng.uniform(-0.02, 0.3) * 0.6 * height)
            for f in range(rng.randint(2, 4)):
                y = m + rng.uniform(0.1, 0.9) * height
                t = int(rng.uniform(0.22, 0.4) * height)
                d.line((tip + t // 2 + (0 if f == 0 else rng.randint(2, height // 2)), y, w + 10,
                        y + rng.uniform(-0.4, 0.4) * height), fill=colour, width=t)
        else:
            # An arm over the left half of the first digit, from above to below.
            x = m + rng.uniform(0.2, 0.4) * height
            d.polygon([(x - 0.6 * height, -5), (x, -5), (x + rng.uniform(-0.1, 0.1) * height, h + 5),
                       (x - 0.6 * height, h + 5)], fill=colour)
        add("hand", img.filter(ImageFilter.GaussianBlur(rng.uniform(0.3, 1.0))), kind, expected)


def h264_round_trip(images, rate, workdir):
    """Each picture through libx264 at the bit rate and back, in one clip of equal frames."""
    w = max(i.size[0] for i in images)
    h = max(i.size[1] for i in images)
    w += w % 2
    h += h % 2
    for n, img in enumerate(images):
        canvas = Image.new("RGB", (w, h), (18, 18, 22))
        canvas.paste(img, (0, 0))
        canvas.save(os.path.join(workdir, f"in{n:05d}.png"))
    clip = os.path.join(workdir, "clip.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", "25", "-i",
                    os.path.join(workdir, "in%05d.png"), "-c:v", "libx264", "-b:v", rate, "-pix_fmt", "yuv420p",
                    "-g", "50", clip], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", clip, os.path.join(workdir, "out%05d.png")],
                   check=True)
    out = []
    for n, img in enumerate(images):
        back = Image.open(os.path.join(workdir, f"out{n + 1:05d}.png")).convert("RGB")
        out.append(back.crop((0, 0, img.size[0], img.size[1])))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=33)
    ap.add_argument("--h264", action="store_true")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out, exist_ok=True)
    rows = []

    def add(cls, img, kind, expected, processing="dark"):
        # processing: "dark" (the defaults), "light" (invert), "tNN" / "tNNi": threshold NN,
        # inverted with the "i", or "clear": estimated on the zone's clear picture beside it
        # (its name with "_clear").
        name = f"{cls}_{len(rows):05d}.png"
        img.save(os.path.join(args.out, name))
        rows.append((name, cls, reader_of(kind), expected, processing))
        return os.path.join(args.out, name)

    kinds = ["clock", "clock1", "tenths", "number", "number1", "period", "shot"]
    # Every cut and weight, a 7 on every board.
    for font in FONTS:
        for height in (28, 48, 80):
            for kind in kinds:
                board, expected = sample(kind, rng, must="7")
                add("seven", draw_board(board, font, height, rng.choice(COLOURS), rng.random() < 0.5, rng), kind,
                    expected)
    # Every cut and weight, any value.
    for font in FONTS:
        for height in (28, 48, 80):
            for kind in kinds:
                board, expected = sample(kind, rng)
                add("typeface", draw_board(board, font, height, rng.choice(COLOURS), rng.random() < 0.5, rng),
                    kind, expected)
    # A 1 first: this typeface draws it at the right side of its cell.
    for font in FONTS:
        for height in (28, 48, 80):
            for kind in ("clock", "tenths", "number"):
                board, expected = sample(kind, rng, lead=1)
                add("one_first", draw_board(board, font, height, rng.choice(COLOURS), rng.random() < 0.5, rng),
                    kind, expected)
    # Thin faces, close digits.
    for font in [f for f in FONTS if "Light" in f]:
        for height in (32, 56, 96):
            for kind in ("clock", "number", "tenths"):
                for _ in range(2):
                    board, expected = sample(kind, rng)
                    add("thin", draw_board(board, font, height, rng.choice(COLOURS), rng.random() < 0.5, rng),
                        kind, expected)
    # Solid ink: a light board read with a dark board's threshold, and LCD glass dimmed by the
    # camera: no value is right.
    for font in FONTS[::2]:
        for kind in ("clock", "number", "period", "tenths"):
            board, _ = sample(kind, rng)
            light = draw_board(board, font, 48, (30, 30, 30), True, rng, background=(225, 225, 215),
                               ghost_level=-25)
            add("solid_ink", degrade(light, rng, noise=4), kind, "-", "t150")
            glass = draw_board(board, font, 48, (150, 160, 150), True, rng, background=(165, 175, 165),
                               ghost_level=-8)
            add("solid_ink", degrade(glass, rng, noise=6, blur=0.8), kind, "-", "t150")
    # Coarse LED matrices, square and round LEDs.
    for font in FONTS[2::6] + FONTS[4::6]:
        for cells in (12, 16, 22):
            for kind in ("clock", "number", "shot"):
                for dots in (False, True):
                    board, expected = sample(kind, rng)
                    big = draw_board(board, font, 120, rng.choice(COLOURS), False, rng)
                    add("led", led_matrix(big, rng, cells, dots), kind, expected)
    # Heavy noise.
    for font in FONTS:
        for kind in kinds:
            board, expected = sample(kind, rng)
            img = draw_board(board, font, 56, rng.choice(COLOURS), rng.random() < 0.5, rng)
            add("noise25", degrade(img, rng, noise=25), kind, expected)
    draw_differently(add, random.Random(args.seed * 7919 + 39))
    draw_softened(add, random.Random(args.seed * 7919 + 46))
    draw_small_and_covered(add, random.Random(args.seed * 7919 + 56))
    if args.h264:
        with tempfile.TemporaryDirectory() as work:
            plain = []
            for font in FONTS:
                for kind in kinds:
                    board, expected = sample(kind, rng)
                    img = draw_board(board, font, rng.choice((32, 48, 64)), rng.choice(COLOURS),
                                     rng.random() < 0.5, rng)
                    plain.append((img, kind, expected))
            # A zone is a small part of a 1-8 Mb/s frame: tens of kb/s of its own. Drawn at 720p
            # and shown at 1080p first.
            shown = [(p[0].resize((p[0].size[0] * 2 // 3, p[0].size[1] * 2 // 3), Image.BILINEAR)
                      .resize(p[0].size, Image.BICUBIC)) for p in plain]
            for rate in ("60k", "150k"):
                back = h264_round_trip(shown, rate, work)
                for img, (_, kind, expected) in zip(back, plain):
                    add("h264_" + rate, img, kind, expected)
    with open(os.path.join(args.out, "manifest.tsv"), "w") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")
    print(len(rows), "zones")


if __name__ == "__main__":
    main()
