#!/usr/bin/python3
"""Renders the key-evaluation material: music in all 24 keys, several styles
and timbres, each under several recording conditions.

Writes WAV files (44.1 kHz, mono, 16-bit) and manifest.tsv (file, key index
0-23 in the engine's order, condition, style, timbre) into the output folder.
Needs fluidsynth, the GM soundfont, sox and ffmpeg (scripts/deps/base.apt).

    /usr/bin/python3 tools/keyeval/make_data.py OUT_DIR [--quick] [--holdout]

--quick renders clean cadences only; --holdout renders the same kinds of music
with other timbres, another tempo and other random choices, to check that
what was chosen on the main set holds on material it was not chosen on.
"""

import multiprocessing
import os
import random
import struct
import subprocess
import sys

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
TPQ = 480  # MIDI ticks per quarter note
NAMES = ["A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"]

MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11]
MINOR_SCALE = [0, 2, 3, 5, 7, 8, 10]
HARMONIC_MINOR = [0, 2, 3, 5, 7, 8, 11]

# Progressions as (root above the tonic, chord intervals), one chord a bar.
PROGRESSIONS = {
    ("cadence", False): [(0, [0, 4, 7]), (5, [0, 4, 7]), (7, [0, 4, 7, 10]), (0, [0, 4, 7])],
    ("cadence", True): [(0, [0, 3, 7]), (5, [0, 3, 7]), (7, [0, 4, 7, 10]), (0, [0, 3, 7])],
    ("pop", False): [(0, [0, 4, 7]), (7, [0, 4, 7]), (9, [0, 3, 7]), (5, [0, 4, 7])],
    ("pop", True): [(0, [0, 3, 7]), (8, [0, 4, 7]), (3, [0, 4, 7]), (10, [0, 4, 7])],
    ("jazz", False): [(2, [0, 3, 7, 10]), (7, [0, 4, 7, 10]), (0, [0, 4, 7, 11]), (9, [0, 3, 7, 10])],
    ("jazz", True): [(2, [0, 3, 6, 10]), (7, [0, 4, 7, 10]), (0, [0, 3, 7, 10]), (8, [0, 4, 7, 11])],
    ("arpeggio", False): [(0, [0, 4, 7]), (9, [0, 3, 7]), (2, [0, 3, 7]), (7, [0, 4, 7])],
    ("arpeggio", True): [(0, [0, 3, 7]), (8, [0, 4, 7]), (5, [0, 3, 7]), (7, [0, 4, 7])],
}
STYLES = ["cadence", "pop", "jazz", "arpeggio", "melody"]
# GM programs: piano, electric piano, steel guitar, strings, organ, flute.
TIMBRES = {"piano": 0, "epiano": 4, "guitar": 25, "strings": 48, "organ": 19, "flute": 73}
HOLDOUT_TIMBRES = {"harp": 46, "choir": 52, "brass": 61, "sax": 65, "marimba": 12, "accordion": 21}
BASS_PROGRAM = 32
CONDITIONS = ["clean", "drums", "noise", "detune", "8bit", "mp3", "ogg"]
BARS = 8
TEMPO_BPM = 96


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, events, programs):
    """events: (tick, channel, note, velocity, duration_ticks); programs: {channel: program}."""
    raw = [(0, 0, bytes([0xFF, 0x51, 3]) + (60_000_000 // TEMPO_BPM).to_bytes(3, "big"))]
    for channel, program in programs.items():
        raw.append((0, 1, bytes([0xC0 | channel, program])))
    for tick, channel, note, velocity, duration in events:
        raw.append((tick, 3, bytes([0x90 | channel, note, velocity])))
        raw.append((tick + duration, 2, bytes([0x80 | channel, note, 0])))
    raw.sort(key=lambda e: (e[0], e[1]))
    track = bytearray()
    now = 0
    for tick, _, data in raw:
        track += vlq(tick - now) + data
        now = tick
    track += vlq(TPQ) + bytes([0xFF, 0x2F, 0])  # a beat of tail for the release
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def voice(tonic_midi, root, intervals):
    """Close voicing of a chord between MIDI 53 and 76."""
    notes = []
    for i in intervals:
        n = tonic_midi + root + i
        while n < 53:
            n += 12
        while n > 76:
            n -= 12
        notes.append(n)
    return sorted(set(notes))


def compose(key, style, rng, drums):
    tonic_pc = key // 2
    minor = key % 2 == 1
    tonic_midi = 57 + tonic_pc  # A3 upwards
    if tonic_midi > 62:
        tonic_midi -= 12
    bar = 4 * TPQ
    events = []
    if style == "melody":
        scale = MINOR_SCALE if minor else MAJOR_SCALE
        degree = 7  # tonic, an octave up in scale steps
        for b in range(BARS):
            last_bar = b == BARS - 1
            bass_root = 0 if b % 2 == 0 or last_bar else 7
            events.append((b * bar, 1, tonic_midi - 24 + bass_root, 80, bar - 20))
            for q in range(8):  # eighth notes
                if last_bar and q >= 4:
                    degree = 7
                elif rng.random() < 0.35:
                    degree += rng.choice([-2, 2])
                else:
                    degree += rng.choice([-1, 1])
                degree = max(3, min(13, degree))
                steps = HARMONIC_MINOR if minor and b % 2 == 1 and rng.random() < 0.5 else scale
                note = tonic_midi + 12 * (degree // 7) + steps[degree % 7]
                events.append((b * bar + q * TPQ // 2, 0, note, rng.randint(70, 100), TPQ // 2 - 10))
    else:
        progression = PROGRESSIONS[(style, minor)]
        for b in range(BARS):
            root, intervals = progression[b % len(progression)]
            if b == BARS - 1:
                root, intervals = 0, progression[0][1] if style != "jazz" else ([0, 3, 7] if minor else [0, 4, 7])
            chord = voice(tonic_midi, root, intervals)
            bass = tonic_midi - 24 + root
            while bass > 47:
                bass -= 12
            while bass < 33:
                bass += 12
            if style == "cadence":
                events += [(b * bar, 0, n, rng.randint(70, 90), bar - 30) for n in chord]
                events.append((b * bar, 1, bass, 85, bar - 30))
            elif style == "pop":
                for e in range(8):
                    v = 95 if e % 2 == 0 else 65
                    events += [(b * bar + e * TPQ // 2, 0, n, v, TPQ // 2 - 20) for n in chord]
                events += [(b * bar + q * TPQ, 1, bass, 90, TPQ - 20) for q in range(4)]
            elif style == "jazz":
                for hit in (0, 3 * TPQ // 2, 5 * TPQ // 2):
                    events += [(b * bar + hit, 0, n, rng.randint(60, 85), TPQ) for n in chord]
                walk = [0, 2 if not minor else 3, 7, 5]
                events += [(b * bar + q * TPQ, 1, bass + walk[q] if q else bass, 85, TPQ - 20) for q in range(4)]
            else:  # arpeggio
                pattern = chord + [chord[0] + 12] + list(reversed(chord))[1:]
                for e in range(8):
                    n = pattern[e % len(pattern)]
                    events.append((b * bar + e * TPQ // 2, 0, n, rng.randint(65, 95), TPQ))
                events.append((b * bar, 1, bass, 85, bar - 30))
    if drums:
        for b in range(BARS):
            for e in range(8):
                t = b * bar + e * TPQ // 2
                events.append((t, 9, 42, 70, TPQ // 4))  # closed hi-hat
                if e in (0, 4):
                    events.append((t, 9, 36, 110, TPQ // 4))  # kick
                if e in (2, 6):
                    events.append((t, 9, 38, 100, TPQ // 4))  # snare
    return events


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def render(task):
    out_dir, key, style, timbre, drums, name = task
    rng = random.Random(f"{key}-{style}-{timbre}-{drums}")
    midi = os.path.join(out_dir, "tmp", name + ".mid")
    stereo = os.path.join(out_dir, "tmp", name + ".stereo.wav")
    final = os.path.join(out_dir, "tmp", name + ".wav")
    write_midi(midi, compose(key, style, rng, drums), {0: TIMBRES[timbre], 1: BASS_PROGRAM})
    run("fluidsynth", "-ni", "-q", "-g", "0.7", "-r", str(RATE), "-F", stereo, SOUNDFONT, midi)
    run("sox", stereo, "-c", "1", "-b", "16", final, "gain", "-n", "-3")
    os.remove(midi)
    os.remove(stereo)
    return final


def degrade(task):
    out_dir, source, condition, name, seed = task
    rng = random.Random(seed)
    out = os.path.join(out_dir, name + ".wav")
    tmp = os.path.join(out_dir, "tmp", name)
    if condition in ("clean", "drums"):
        run("cp", source, out)
    elif condition == "noise":
        # Pink noise about 12 dB below the music.
        run("sox", source, tmp + ".noise.wav", "synth", "pinknoise", "vol", "0.06")
        run("sox", "-m", source, tmp + ".noise.wav", "-b", "16", out)
        os.remove(tmp + ".noise.wav")
        return out, 0.0
    elif condition == "detune":
        cents = rng.choice([-1, 1]) * rng.uniform(15.0, 40.0)
        run("sox", source, out, "pitch", f"{cents:.1f}")
        return out, cents
    elif condition == "8bit":
        run("sox", source, "-b", "8", tmp + ".8.wav")
        run("sox", tmp + ".8.wav", "-b", "16", out)
        os.remove(tmp + ".8.wav")
    elif condition == "mp3":
        run("ffmpeg", "-y", "-i", source, "-c:a", "libmp3lame", "-b:a", "64k", tmp + ".mp3")
        run("ffmpeg", "-y", "-i", tmp + ".mp3", "-ac", "1", "-c:a", "pcm_s16le", out)
        os.remove(tmp + ".mp3")
    elif condition == "ogg":
        run("ffmpeg", "-y", "-i", source, "-c:a", "libvorbis", "-q:a", "0", tmp + ".ogg")
        run("ffmpeg", "-y", "-i", tmp + ".ogg", "-ac", "1", "-c:a", "pcm_s16le", out)
        os.remove(tmp + ".ogg")
    return out, 0.0


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    if "--holdout" in sys.argv[2:]:
        global TEMPO_BPM
        TEMPO_BPM = 120
        TIMBRES.clear()
        TIMBRES.update(HOLDOUT_TIMBRES)
    os.makedirs(os.path.join(out_dir, "tmp"), exist_ok=True)
    timbre_names = list(TIMBRES)
    renders = []
    pieces = []
    for key in range(24):
        for s, style in enumerate(STYLES):
            if quick and style != "cadence":
                continue
            # Two timbres per key and style, rotating so that each is used evenly.
            for t in range(1 if quick else 2):
                timbre = timbre_names[(key + 2 * s + 3 * t) % len(timbre_names)]
                base = f"{NAMES[key // 2].replace('#', 's')}{'m' if key % 2 else ''}_{style}_{timbre}"
                for drums in (False, True):
                    if quick and drums:
                        continue
                    renders.append((out_dir, key, style, timbre, drums, base + ("_drums" if drums else "")))
                pieces.append((key, style, timbre, base))
    with multiprocessing.Pool() as pool:
        pool.map(render, renders)
        jobs = []
        rows = []
        conditions = ["clean"] if quick else CONDITIONS
        for key, style, timbre, base in pieces:
            for condition in conditions:
                source = os.path.join(out_dir, "tmp", base + ("_drums" if condition == "drums" else "") + ".wav")
                name = f"{base}_{condition}"
                jobs.append((out_dir, source, condition, name, name))
                rows.append((name + ".wav", key, condition, style, timbre))
        results = pool.map(degrade, jobs)
    with open(os.path.join(out_dir, "manifest.tsv"), "w") as f:
        f.write("file\tkey\tcondition\tstyle\ttimbre\tcents\n")
        for row, (_, cents) in zip(rows, results):
            f.write("\t".join(str(v) for v in row) + f"\t{cents:.1f}\n")
    for name in os.listdir(os.path.join(out_dir, "tmp")):
        os.remove(os.path.join(out_dir, "tmp", name))
    os.rmdir(os.path.join(out_dir, "tmp"))
    print(f"{len(rows)} files in {out_dir}")


if __name__ == "__main__":
    main()
