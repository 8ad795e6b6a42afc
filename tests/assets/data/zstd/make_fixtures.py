#!/usr/bin/env python3
"""Writes the Zstandard decoder's round-trip fixtures with Debian's zstd command (run once by hand;
the tests never call zstd). Only the compressed frames are kept, with MANIFEST.txt giving, per
frame, the decoded size and SHA-256: the inputs are regenerated here from fixed seeds.

    usage: tests/assets/data/zstd/make_fixtures.py   (from the repository root)
"""
import hashlib, os, random, struct, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

WORDS = ("the brush stroke paper colour light shadow water pigment canvas layer edge soft hard "
         "wet dry blend mix tone hue value line ink pencil sketch wash glaze dab mark texture "
         "grain fibre bristle palette knife oil pastel gouache acrylic charcoal chalk sepia umber "
         "ochre sienna cobalt ultramarine viridian crimson carmine cadmium zinc titanium white "
         "black grey warm cool bright dull thick thin quick slow broad fine round flat fan filbert "
         "rigger liner mop sword dagger stipple hatch crosshatch scumble impasto sgraffito").split()


def text_corpus(n, seed, words=WORDS):
    rng = random.Random(seed)
    out, line = [], 0
    while sum(map(len, out)) < n:
        w = rng.choice(words)
        if rng.random() < 0.08:
            w = w.capitalize()
        w += "." if rng.random() < 0.06 else ("," if rng.random() < 0.05 else "")
        out.append(w)
        line += len(w) + 1
        if line > 72:
            out.append("\n")
            line = 0
        else:
            out.append(" ")
    return "".join(out).encode()[:n]


def random_corpus(n, seed):
    # Random bytes mixed with copies of earlier stretches at random distances and short runs,
    # so every kind of sequence and literal mode turns up.
    rng = random.Random(seed)
    b = bytearray()
    while len(b) < n:
        r = rng.random()
        if r < 0.4 or len(b) < 64:
            b += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 200)))
        elif r < 0.8:
            d = rng.randrange(1, len(b) + 1)
            k = rng.randrange(3, 300)
            for _ in range(k):
                b.append(b[-d])
        else:
            b += bytes([rng.randrange(256)]) * rng.randrange(1, 100)
    return bytes(b[:n])


def zstd(data, *args):
    with tempfile.TemporaryDirectory() as t:
        src = os.path.join(t, "in")
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["zstd", "-q", "-f", *args, src, "-o", src + ".zst"], check=True)
        with open(src + ".zst", "rb") as f:
            return f.read()


def main():
    os.chdir(HERE)
    for f in os.listdir("."):
        if f.endswith(".zst"):
            os.remove(f)
    manifest = []

    def emit(name, frame, content):
        with open(name, "wb") as f:
            f.write(frame)
        manifest.append(f"{name} {len(content)} {hashlib.sha256(content).hexdigest()}")

    corpora = {"text": text_corpus(20000, 1), "random": random_corpus(8000, 2)}
    for cname, data in corpora.items():
        for level in (1, 3, 9, 19):
            for check in ("--check", "--no-check"):
                for size in ("--content-size", "--no-content-size"):
                    name = f"{cname}-l{level}{'-sum' if check == '--check' else ''}{'-size' if size == '--content-size' else ''}.zst"
                    emit(name, zstd(data, f"-{level}", check, size), data)

    # Several blocks, the later ones reusing the earlier ones' tables.
    big = text_corpus(200000, 3, WORDS[:24])
    emit("text-multiblock-l3.zst", zstd(big, "-3", "--check"), big)
    # A match 9 MiB back, beyond the default window: a long-distance frame with a large window.
    blob = random_corpus(6000, 4)
    far = blob + bytes(9 * 1024 * 1024) + blob
    emit("long-window.zst", zstd(far, "-19", "--long=27", "--check"), far)
    # Short contents with checksums (the hash's tail paths).
    for n in (0, 5, 31):
        t = text_corpus(n, 5 + n)
        emit(f"short-{n}-sum.zst", zstd(t, "-3", "--check"), t)

    # Concatenated frames, and skippable frames before, between and after them.
    a, b = corpora["text"], corpora["random"]
    fa = zstd(a, "-3", "--check")
    fb = zstd(b, "-19", "--no-content-size")
    emit("concat.zst", fa + fb, a + b)
    skip1 = struct.pack("<II", 0x184D2A50, 5) + b"brush"
    skip2 = struct.pack("<II", 0x184D2A5F, 0)
    emit("skippable.zst", skip1 + fa + skip2 + fb + skip1, a + b)
    emit("skippable-only.zst", skip1 + skip2, b"")

    with open("MANIFEST.txt", "w") as f:
        f.write("# frame decoded-size sha256, written by make_fixtures.py with "
                + subprocess.run(["zstd", "-V"], capture_output=True, text=True).stdout.strip() + "\n")
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    sys.exit(main())
