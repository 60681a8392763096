#!/usr/bin/python3
"""End to end over SRT: a game clock set in the DSEG typeface counts down 140 seconds, each second
shown one second; the real `ffmpeg` encodes it with libx264 and sends it as SRT caller into the
program's SRT listener on 127.0.0.1; the program reads one clock zone, and its event stream tells
which clock values it published and when. Prints the values published right, wrong and missing, and
the latency of each tick: from the moment the clip shows the new time (the sender's start plus the
time's place in the clip) to the event that publishes it; it includes ffmpeg's start and the SRT
latency window, the same for every run.

    srt_clock.py PATH/TO/app/tessvark [--font DSEG7Classic-Regular.ttf] [--rate 4M]
                 [--blink dark-first|lit-first] [--start M:SS] [--blank-tens] [--switch-off S] [--score]
                 [--keep DIR]

--blink blinks the colon as many clocks do: dark in the half second after each tick (dark-first) or
in the half second before it (lit-first). --start sets the first time (14:59 by default; 140
values count down from it); --blank-tens shows a minute below ten with its tens place unlit, as most
boards do, where only the glow of its unlit segments stands (" 9:59"). "blanks" counts the times the
published clock went empty after its first value. --switch-off ends the clip with the clock switched
off for S seconds (only the glow of its unlit segments stands) and measures when the published clock
went empty, from the moment the clip shows it off. --score adds a home score below the clock in a zone
of its own, changed every 7 s at a tick: by a score's next points (1 to 3, which go on air at once)
or by a jump (a correction of 1 or 2 points down, a reset to 0, which wait for the next reading
that reads them alike), and prints the latency of each kind as for the ticks.

Starts the program on a temporary data folder and stops it with SIGTERM. Loopback only. Needs
python3-pil and ffmpeg built with libsrt. Not used by the tests."""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

from PIL import Image, ImageDraw, ImageFont

FONT_DIR = "/usr/share/fonts/truetype/dseg"

WIDTH, HEIGHT = 1280, 720
COUNT = 140
LEAD_S, TAIL_S = 6, 2  # the first value while the zone is drawn on it, the last after the count


def clock_text(seconds, blank_tens=False):
    """The time as the board draws it; in the DSEG typefaces "!" is a blank as wide as a digit."""
    if blank_tens and seconds < 600:
        return f"!{seconds // 60}:{seconds % 60:02d}"
    return f"{seconds // 60:02d}:{seconds % 60:02d}"


def published_text(seconds, blank_tens=False):
    """The time as the program publishes it."""
    return clock_text(seconds, blank_tens).lstrip("!")


def draw_board(text, font_file, height, colon_lit=True, switched_off=False):
    """The board as the typeface draws it: lit bars over the faint unlit ones ("88:88"); a dark colon
    shows only its unlit ghost, a clock switched off only the ghosts."""
    font = ImageFont.truetype(os.path.join(FONT_DIR, font_file), height)
    ghost = re.sub(r"[0-9!]", "8", text)
    margin = int(0.15 * height) + 2
    img = Image.new("RGB", (int(font.getlength(ghost)) + 1 + 2 * margin, height + 2 * margin), (18, 18, 22))
    d = ImageDraw.Draw(img)
    d.text((margin, margin), ghost, font=font, fill=(56, 56, 60))
    if switched_off:
        return img
    colon = text.find(":")
    for start, end in ((0, len(text)),) if colon_lit else ((0, colon), (colon + 1, len(text))):
        d.text((margin + font.getlength(text[:start]), margin), text[start:end], font=font, fill=(255, 60, 30))
    return img


# The score's changes, one every SCORE_EVERY seconds of the count, in turn: a point (the next points
# of a score), or a jump ("correction" down, "reset" to 0).
SCORE_START, SCORE_EVERY = 17, 7
SCORE_STEPS = [("point", 1), ("point", 2), ("correction", -2), ("point", 3), ("reset", 0), ("point", 2),
               ("point", 1), ("correction", -1), ("point", 3), ("reset", 0)]


def score_values():
    """The score at each second of the count, and each change: (second, kind, value)."""
    score, values, changes = SCORE_START, [], []
    for i in range(COUNT):
        if i > 0 and i % SCORE_EVERY == 0:
            kind, step = SCORE_STEPS[(i // SCORE_EVERY - 1) % len(SCORE_STEPS)]
            score = 0 if kind == "reset" else score + step
            changes.append((i, kind, score))
        values.append(score)
    return values, changes


def draw_score(score, font_file, height):
    """A two-digit score in the typeface, its tens place unlit below 10."""
    return draw_board(f"{score:2d}".replace(" ", "!"), font_file, height)


def draw_frames(folder, font, blink, start, blank_tens, switch_off=0, score=False):
    """The board in the middle of a dark frame, one picture per second, or one per half second with
    a blinking colon (lit while the zone is drawn); with `score`, a home score below it. Returns the
    pictures a second, the times shown and the zones as fractions of the frame (each board's box
    with its margin)."""
    values = [start - i for i in range(COUNT)]
    shown = [values[0]] * LEAD_S + values + [values[-1]] * TAIL_S + [None] * switch_off
    scores = score_values()[0]
    scores = [scores[0]] * LEAD_S + scores + [scores[-1]] * (TAIL_S + switch_off)
    phases = [True] if blink is None else [False, True] if blink == "dark-first" else [True, False]
    boxes = None
    n = 0
    for second, v in enumerate(shown):
        for lit in phases:
            board = draw_board(clock_text(values[-1] if v is None else v, blank_tens), font, 150,
                               lit or second < LEAD_S, v is None)
            frame = Image.new("RGB", (WIDTH, HEIGHT), (40, 44, 52))
            x, y = (WIDTH - board.size[0]) // 2, (HEIGHT - board.size[1]) // 2
            if score:
                y = HEIGHT // 2 - board.size[1] - 10
            frame.paste(board, (x, y))
            boxes = [(x / WIDTH, y / HEIGHT, board.size[0] / WIDTH, board.size[1] / HEIGHT)]
            if score:
                tally = draw_score(scores[second], font, 150)
                sx, sy = (WIDTH - tally.size[0]) // 2, HEIGHT // 2 + 10
                frame.paste(tally, (sx, sy))
                boxes.append((sx / WIDTH, sy / HEIGHT, tally.size[0] / WIDTH, tally.size[1] / HEIGHT))
            frame.save(os.path.join(folder, f"f{n:04d}.png"))
            n += 1
    return len(phases), [published_text(v, blank_tens) for v in values], boxes


def encode(folder, rate, per_second):
    clip = os.path.join(folder, "clock.ts")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-framerate", str(per_second), "-i",
                    os.path.join(folder, "f%04d.png"), "-vf", "fps=25", "-c:v", "libx264", "-b:v", rate,
                    "-maxrate", rate, "-bufsize", rate, "-g", "50", "-pix_fmt", "yuv420p",
                    "-f", "mpegts", clip], check=True)
    return clip


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Program:
    def __init__(self, path, work):
        os.makedirs(os.path.join(work, "runtime"), mode=0o700)
        os.makedirs(os.path.join(work, "data"), mode=0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(work, "runtime"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log = open(os.path.join(work, "program.log"), "w")
        self.proc = subprocess.Popen([path, "--no-browser", "--config", os.path.join(work, "data")],
                                     env=env, stderr=self.log, stdout=self.log)
        url_file = os.path.join(work, "data", "tessvark-url")
        deadline = time.time() + 60
        while not (os.path.exists(url_file) and os.path.getsize(url_file) > 0):
            if self.proc.poll() is not None or time.time() > deadline:
                raise SystemExit("the program did not start; see " + self.log.name)
            time.sleep(0.1)
        self.url = open(url_file).read().strip().rstrip("/")
        page = urllib.request.urlopen(self.url + "/").read().decode()
        self.token = re.search(r"const CSRF_TOKEN = '([A-Za-z0-9_-]{43})'", page).group(1)

    def request(self, method, route, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + route, data=data, method=method)
        req.add_header("Origin", self.url)
        req.add_header("X-Tessvark-CSRF", self.token)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(req) as r:
                return r.status, json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def must(self, method, route, body):
        status, reply = self.request(method, route, body)
        if status != 200:
            raise SystemExit(f"{method} {route}: {status} {reply}")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)


def follow_clock(url, published, stop, scores=None):
    """Notes each clock value of the event stream in order (a value once per change), with the
    monotonic time its event arrived; and each home score in `scores`, when given."""
    while not stop.is_set():
        try:
            with urllib.request.urlopen(url + "/api/ui/state/stream", timeout=5) as stream:
                for raw in stream:
                    if stop.is_set():
                        return
                    line = raw.decode().strip()
                    if not line.startswith("data:"):
                        continue
                    state = json.loads(line[5:])
                    clock = state.get("clock")
                    if isinstance(clock, dict):
                        clock = clock.get("display") or clock.get("text") or clock.get("value")
                    if not published or published[-1][0] != clock:
                        published.append((clock, time.monotonic()))
                    home = state.get("home")
                    if isinstance(home, dict):
                        home = home.get("display") or home.get("value")
                    if scores is not None and (not scores or scores[-1][0] != home):
                        scores.append((home, time.monotonic()))
        except (OSError, ValueError):
            time.sleep(0.2)  # 503 while no source gives values yet; try again


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--font", default="DSEG7Classic-Regular.ttf")
    ap.add_argument("--rate", default="4M")
    ap.add_argument("--blink", choices=["dark-first", "lit-first"])
    ap.add_argument("--start", default="14:59")
    ap.add_argument("--blank-tens", action="store_true")
    ap.add_argument("--switch-off", type=int, default=0)
    ap.add_argument("--score", action="store_true")
    ap.add_argument("--keep")
    args = ap.parse_args()
    minutes, seconds = args.start.split(":")
    start = int(minutes) * 60 + int(seconds)
    if start < COUNT - 1:
        raise SystemExit(f"--start must leave {COUNT} values to count down")

    work = tempfile.mkdtemp()
    try:
        per_second, expected, boxes = draw_frames(work, args.font, args.blink, start, args.blank_tens,
                                                  args.switch_off, args.score)
        clip = encode(work, args.rate, per_second)
        program = Program(os.path.abspath(args.program), work)
        try:
            port = free_udp_port()
            for method, route, body in [
                    ("PUT", "/api/source", {"type": "srt", "id": "srt"}),
                    ("PUT", "/api/source/srt", {"bind_address": "127.0.0.1", "port": port}),
                    ("POST", "/api/source/srt/listening", {"listening": True})]:
                program.must(method, route, body)
            published, scores, stop = [], [], threading.Event()
            follower = threading.Thread(target=follow_clock, args=(program.url, published, stop, scores),
                                        daemon=True)
            follower.start()
            sent_at = time.monotonic()
            sender = subprocess.Popen(["ffmpeg", "-loglevel", "error", "-re", "-i", clip, "-c", "copy", "-f",
                                       "mpegts", f"srt://127.0.0.1:{port}?mode=caller&latency=200000&pkt_size=1316"])
            # The zone is drawn on the first picture, as an operator would: its processing is
            # estimated from what it shows.
            deadline = time.time() + LEAD_S - 1
            while program.request("GET", "/api/status")[1]["srt"]["frames_published"] == 0:
                if time.time() > deadline:
                    raise SystemExit("no picture came over SRT")
                time.sleep(0.1)
            for (zone, role), box in zip([("clock", "clock"), ("home", "home_score")], boxes):
                program.must("POST", "/api/zones", {"id": zone, "role": role, "x": box[0], "y": box[1],
                                                    "width": box[2], "height": box[3]})
            if sender.wait() != 0:
                raise SystemExit("ffmpeg could not send the clip")
            time.sleep(2)  # the last pictures still in the listener's latency window
            stop.set()
            status = program.request("GET", "/api/status")
        finally:
            program.stop()
        values = [v for v, _ in published if v not in (None, "")]
        wanted = set(expected)
        wrong = [v for v in values if v not in wanted]
        right = [v for v in expected if v in values]
        missing = [v for v in expected if v not in values]
        first = next((i for i, (v, _) in enumerate(published) if v not in (None, "")), len(published))
        off_at = sent_at + LEAD_S + COUNT + TAIL_S  # the clip shows the clock switched off from here
        blanks = sum(1 for v, at in published[first:] if v in (None, "") and (not args.switch_off or at < off_at))
        # The clip shows expected[i] from LEAD_S + i seconds on; the first value is shown from the
        # start, before the zone is drawn, and has no tick.
        first_seen = {}
        for v, at in published:
            first_seen.setdefault(v, at)
        latencies = sorted(first_seen[v] - (sent_at + LEAD_S + i) for i, v in enumerate(expected)
                           if i > 0 and v in first_seen)
        print(f"program {args.program} font {args.font} rate {args.rate} colon {args.blink or 'steady'} "
              f"start {args.start}{' blank tens' if args.blank_tens else ''}")
        print(f"right {len(right)} / {len(expected)}, wrong {len(wrong)}, missing {len(missing)}, blanks {blanks}")
        print("wrong:", " ".join(map(str, wrong)) or "-")
        print("missing:", " ".join(missing) or "-")
        def spread(what, values):
            values = sorted(values)
            def at(q):
                return values[min(len(values) - 1, int(q * len(values)))]
            print(f"{what} over {len(values)}: median {at(0.5):.2f} s, p90 {at(0.9):.2f} s, "
                  f"least {values[0]:.2f} s, most {values[-1]:.2f} s")
        if latencies:
            spread("tick latency", latencies)
        if args.score:
            # Each change shows from LEAD_S + its second of the count on; a value the score shows
            # again (after a reset) is found after the change.
            truth = set(score_values()[0])
            seen = [v for v, _ in scores if v not in (None, "")]
            print(f"score: wrong {len([v for v in seen if v not in truth])} ({' '.join(str(v) for v in seen if v not in truth) or '-'})")
            by_kind, each = {}, []
            for second, kind, value in score_values()[1]:
                shown_at = sent_at + LEAD_S + second
                came = next((at for v, at in scores if v == value and at >= shown_at - 0.5), None)
                by_kind.setdefault("point" if kind == "point" else "jump", []).append(
                    None if came is None else came - shown_at)
                each.append(f"{kind} {value} {'-' if came is None else f'{came - shown_at:.2f}'}")
            print("score changes:", ", ".join(each))
            for kind, values in by_kind.items():
                missing = sum(1 for v in values if v is None)
                found = [v for v in values if v is not None]
                if found:
                    spread(f"score {kind} latency ({missing} missing)", found)
        if args.switch_off:
            gone = next((at for v, at in published if v in (None, "") and at >= off_at), None)
            print("switched off: " + (f"the clock left air {gone - off_at:.2f} s after the picture" if gone
                                      else "the clock never left air"))
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            with open(os.path.join(args.keep, "published.json"), "w") as f:
                json.dump({"published": published, "scores": scores, "sent_at": sent_at, "status": status}, f,
                          indent=1)
    finally:
        if args.keep:
            shutil.copy(os.path.join(work, "program.log"), os.path.join(args.keep, "program.log"))
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
