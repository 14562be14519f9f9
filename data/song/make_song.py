#!/usr/bin/env python3
"""Writes SONG.mid, the notes of Zorvi's song; SONG.toml holds the sounds.

    python3 make_song.py [OUT.mid]      (default: SONG.mid next to this file)

It needs the mido module (Debian's python3-mido, for the system python3).
Nothing is random: the same script always writes the same file.

The piece is in A minor at 161.5 BPM (371519 us per quarter), 4/4, ppqn 128,
and rises to B minor for its finale. Its loudness is in the velocities:
every part's level and brightness follow them (see SONG.toml), so the form
below is also the song's dynamics (times as the player reaches the bars):

    bars  1-8   intro, 0.0 s: out of silence the pad fades in, dark and
                soft, and opens chord by chord over A minor and F; at bar 5
                the sub bass, a soft arpeggio and the second lead's distant
                call join, soft hats at bar 7 (about -27 to -20 LUFS)
    bars  9-16  build-up, 11.9 s: the kick comes in (on every beat from bar
                11), the bass starts to drive, snares from bar 13, the pad
                and the arpeggio open; in bars 15-16 the drums and the bass
                give way to the riser and a snare roll over the pad and the
                arpeggio, which stop an eighth before the theme
    bars 17-32  main theme, 23.8 s: the drop: the lead's hook over Am F C G,
                full drums, the bass on the off-beats (rolling from bar 25),
                the arpeggio an octave higher (about -13.5 LUFS)
    bars 33-40  break, 47.5 s: no drums; the pad soft, the bells and the
                second lead over Dm Am Bb F, all centred; the bass comes
                back at bar 37 under a four-bar riser and a snare roll
                (about -20 to -17 LUFS)
    bars 41-56  second theme, 59.4 s: the second drop: chord stabs, acid
                bass, a broken beat and the second lead over Dm Am F E;
                bars 55-56 turn through G and F# with the drums out, under
                a riser and a snare roll (about -13.5 LUFS, bars 55-56
                about -17)
    bars 57-72  finale, 83.2 s: the last drop, the loudest: the main theme
                a tone higher over Bm G D A, sixteenth hats
                (about -13 LUFS)
    bars 73-80  ending, 106.9 s: the drums thin out and the hook comes back
                once, softer; a fill over G and A from bar 77; a last B
                minor chord with a crash on bar 79 (115.8 s); the last
                event (pulse 42240, 122.5 s) comes after its tail

Each drop's first four bars are 3.5 to 5.5 LU louder than the two bars
before them; a riser never overlaps a kick on their shared channel, and the kick
channel changes program only when the previous sound has died away.

MIDI channels: 1 chords, 2 bass, 3 kick (and riser/crash), 4 snare and hats,
5 arpeggio, 6 lead. Programs are those of SONG.toml. The tonal instruments
transpose up an octave, so the note numbers here are the sounding pitches.
"""
import os
import sys

try:
    import mido
except ImportError:
    sys.exit('make_song.py needs the mido module (Debian: python3-mido; run it with /usr/bin/python3)')

PPQN = 128
TEMPO = 371519  # microseconds per quarter note
BAR = 4 * PPQN
STEP = PPQN // 4  # a sixteenth note

# Channels, counted from 0 as mido counts them (MIDI channels 1 to 6)
PAD, BASS, KICK, KIT, ARP, LEAD = range(6)

# Programs (see SONG.toml)
P_PAD, P_BASS, P_KICK, P_KIT, P_PLUCK, P_LEAD = 0, 1, 2, 3, 4, 5
P_KIT2, P_ACID, P_BELL, P_LEAD2, P_RISER, P_STAB = 6, 7, 8, 9, 10, 11

# Drum notes
KICK_NOTE = 40  # E: the kick falls to 41 Hz, the sub under the bass
SNARE = 38
HAT = 70
OPEN_HAT = 72
RISER = 48
CRASH = 100

# Pulse of the very last event: a program change on the silent kick channel,
# placed after the last chord's release and the reverb tail have died away.
END_PULSE = 42240

NAMES = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def pitch(name):
    """'A4' -> 69, 'C#5' -> 73, 'Bb3' -> 58."""
    n = NAMES[name[0]]
    rest = name[1:]
    while rest and rest[0] in '#b':
        n += 1 if rest[0] == '#' else -1
        rest = rest[1:]
    return 12 * (int(rest) + 1) + n


# Chords: pad voicing, bass root, the four tones of the arpeggio.
CHORDS = {
    'Am9':   (['A3', 'C4', 'E4', 'B4'], 'A1', ['A4', 'B4', 'C5', 'E5']),
    'Fmaj7': (['F3', 'A3', 'C4', 'E4'], 'F1', ['E4', 'F4', 'A4', 'C5']),
    'Am':    (['A3', 'C4', 'E4', 'A4'], 'A1', ['A4', 'C5', 'E5', 'A5']),
    'F':     (['A3', 'C4', 'F4', 'A4'], 'F1', ['F4', 'A4', 'C5', 'F5']),
    'C':     (['G3', 'C4', 'E4', 'G4'], 'C2', ['G4', 'C5', 'E5', 'G5']),
    'G':     (['G3', 'B3', 'D4', 'G4'], 'G1', ['G4', 'B4', 'D5', 'G5']),
    'Dm':    (['A3', 'D4', 'F4', 'A4'], 'D2', ['F4', 'A4', 'D5', 'F5']),
    'Bb':    (['Bb3', 'D4', 'F4', 'Bb4'], 'Bb1', ['F4', 'Bb4', 'D5', 'F5']),
    'E':     (['G#3', 'B3', 'E4', 'G#4'], 'E1', ['E4', 'G#4', 'B4', 'E5']),
    'F#':    (['A#3', 'C#4', 'F#4', 'A#4'], 'F#1', ['F#4', 'A#4', 'C#5', 'F#5']),
    'Bm':    (['B3', 'D4', 'F#4', 'B4'], 'B1', ['B4', 'D5', 'F#5', 'B5']),
    'G/B':   (['B3', 'D4', 'G4', 'B4'], 'G1', ['G4', 'B4', 'D5', 'G5']),
    'D':     (['A3', 'D4', 'F#4', 'A4'], 'D2', ['F#4', 'A4', 'D5', 'F#5']),
    'A':     (['A3', 'C#4', 'E4', 'A4'], 'A1', ['A4', 'C#5', 'E5', 'A5']),
}

THEME_A = ['Am', 'F', 'C', 'G']
BREAK = ['Dm', 'Am', 'Bb', 'F', 'Dm', 'Am', 'Bb', 'E']
THEME_B = ['Dm', 'Am', 'F', 'E', 'Dm', 'Am', 'F', 'E',
           'Dm', 'Am', 'Bb', 'F', 'Dm', 'Am', 'G', 'F#']
FINALE = ['Bm', 'G/B', 'D', 'A']


def bar(n, step=0):
    """Pulse of a sixteenth step within bar n (bars count from 1)."""
    return (n - 1) * BAR + step * STEP


class Song:
    def __init__(self):
        self.events = {c: [] for c in range(16)}
        self.markers = []

    def note(self, ch, start, length, note, velocity):
        assert 0 < length and 0 <= note < 128 and 0 < velocity < 128
        self.events[ch].append((start, 2, 'note_on', note, velocity))
        self.events[ch].append((start + length, 1, 'note_off', note, 0))

    def program(self, ch, pulse, program):
        self.events[ch].append((pulse, 0, 'program_change', program, 0))

    def marker(self, pulse, text):
        self.markers.append((pulse, text))

    def midi(self):
        mid = mido.MidiFile(type=1, ticks_per_beat=PPQN)
        meta = mido.MidiTrack()
        meta.append(mido.MetaMessage('track_name', name='Zorvi', time=0))
        meta.append(mido.MetaMessage('set_tempo', tempo=TEMPO, time=0))
        meta.append(mido.MetaMessage('time_signature', numerator=4, denominator=4,
                                     clocks_per_click=24, notated_32nd_notes_per_beat=8, time=0))
        now = 0
        for pulse, text in sorted(self.markers):
            meta.append(mido.MetaMessage('marker', text=text, time=pulse - now))
            now = pulse
        mid.tracks.append(meta)
        names = ['chords', 'bass', 'kick', 'snare and hats', 'arpeggio', 'lead']
        for ch in range(16):
            events = sorted(self.events[ch])
            if not events:
                continue
            track = mido.MidiTrack()
            track.append(mido.MetaMessage('track_name', name=names[ch], time=0))
            now = 0
            for pulse, _, kind, a, b in events:
                if kind == 'program_change':
                    msg = mido.Message(kind, channel=ch, program=a, time=pulse - now)
                elif kind == 'note_on':
                    msg = mido.Message(kind, channel=ch, note=a, velocity=b, time=pulse - now)
                else:
                    msg = mido.Message(kind, channel=ch, note=a, velocity=64, time=pulse - now)
                track.append(msg)
                now = pulse
            mid.tracks.append(track)
        return mid


def melody(song, ch, first_bar, phrase, velocity, transpose=0, gap=10, accents=True):
    """phrase: list of (note name or None, length in sixteenths), whole bars."""
    assert sum(steps for _, steps in phrase) % 16 == 0, 'a phrase must fill whole bars'
    t = bar(first_bar)
    for name, steps in phrase:
        length = steps * STEP
        if name is not None:
            v = velocity
            if accents and (t % PPQN) == 0:
                v = min(127, velocity + 8)  # notes on the beat a little stronger
            song.note(ch, t, length - gap, pitch(name) + transpose, v)
        t += length
    return t


def parse(text):
    """'A4 2 C5 2 r 4' -> [('A4', 2), ('C5', 2), (None, 4)]"""
    items = text.split()
    return [(None if items[i] == 'r' else items[i], int(items[i + 1])) for i in range(0, len(items), 2)]


# The lead's hook over Am F C G, sixteen bars.
HOOK = parse("""
A4 2 C5 2 E5 4 D5 2 C5 2 D5 4    C5 4 A4 4 F5 6 E5 2
E5 4 G5 4 C6 6 B5 2              B5 4 G5 2 D5 2 G5 8
A4 2 C5 2 E5 4 D5 2 C5 2 B4 2 C5 2   A4 6 C5 2 F5 4 A5 4
G5 4 E5 4 C5 4 E5 2 G5 2         B5 6 A5 2 G5 4 D5 4
E5 2 A5 2 C6 4 B5 2 A5 2 B5 4    A5 4 F5 4 C6 6 A5 2
G5 4 E5 4 G5 4 C6 4              D6 6 C6 2 B5 4 G5 4
A5 2 G5 2 E5 4 D5 2 C5 2 D5 2 E5 2   F5 4 E5 2 D5 2 C5 4 A4 4
G4 2 C5 2 E5 4 G5 4 E5 4         D5 4 B4 4 G4 4 r 4
""")

# The second lead's tune over the second theme, sixteen bars.
TUNE_B = parse("""
F5 6 E5 2 D5 4 A4 4     C5 6 B4 2 A4 4 E5 4     F5 4 A5 4 G5 4 F5 4     E5 6 G#5 2 B5 8
A5 6 G5 2 F5 4 D5 4     E5 6 D5 2 C5 4 A4 4     C5 4 F5 4 A5 4 C6 4     B5 8 G#5 4 E5 4
D6 4 A5 4 F5 4 A5 4     C6 6 B5 2 A5 4 E5 4     D6 4 F5 4 Bb5 4 D6 4    C6 8 A5 4 F5 4
F5 4 A5 4 D6 6 C6 2     C6 4 A5 4 E5 4 A5 4     B5 4 D6 4 G5 4 B5 4     A#5 4 C#6 4 F#5 4 r 4
""")

# The second lead in the break: a few long notes that hint at the tune.
BREAK_TUNE = parse("""
r 8 F5 4 E5 4   E5 12 r 4   r 8 D5 4 F5 4   C5 12 r 4
r 8 A5 4 G5 4   E5 8 C5 8   D5 16           r 16
""")

# The ending: the hook's start once more, then up to the last B.
OUTRO_TUNE = parse("""
B4 2 D5 2 F#5 4 E5 2 D5 2 E5 4   D5 4 B4 4 G5 6 F#5 2   F#5 16   E5 8 C#5 8
B5 8 D6 8   C#6 4 E6 4 C#6 4 A5 4
""")


def pad_chords(song, first_bar, chords, velocities, bars_each=1, length_steps=None):
    for i, name in enumerate(chords):
        start = bar(first_bar + i * bars_each)
        length = (length_steps * STEP) if length_steps else bars_each * BAR - 4
        v = velocities[i] if isinstance(velocities, list) else velocities
        for n in CHORDS[name][0]:
            song.note(PAD, start, length, pitch(n), v)


def stabs(song, first_bar, chords, velocity):
    # A syncopated figure: 1, the "a" of 1, the "and" of 2, the "and" of 3, 4.
    figure = [(0, 2), (3, 2), (6, 3), (10, 2), (12, 3)]
    for i, name in enumerate(chords):
        for step, steps in figure:
            accent = 10 if step == 6 else 0
            for n in CHORDS[name][0]:
                song.note(PAD, bar(first_bar + i, step), steps * STEP - 8, pitch(n), min(127, velocity + accent))


def arpeggio(song, first_bar, chords, velocities, octave=0, last_steps=16):
    # Up and down over four tones: a six-step cycle against the bar's
    # sixteen, restarted every bar.
    order = [0, 1, 2, 3, 2, 1]
    for i, name in enumerate(chords):
        tones = [pitch(n) + 12 * octave for n in CHORDS[name][2]]
        v0, v1 = velocities[i] if isinstance(velocities[0], (list, tuple)) else velocities
        for s in range(16 if i < len(chords) - 1 else last_steps):
            v = round(v0 + (v1 - v0) * s / 15)
            if s % 4 == 2:
                v = min(127, v + 10)  # accents on the off-beats, away from the kick
            song.note(ARP, bar(first_bar + i, s), STEP - 6, tones[order[s % 6]], v)


def bells(song, first_bar, chords, velocity, figure):
    for i, name in enumerate(chords):
        tones = [pitch(n) + 12 for n in CHORDS[name][0]]
        for k, (step, tone) in enumerate(figure):
            v = velocity + (8 if step % 8 == 4 else 0)
            song.note(ARP, bar(first_bar + i, step), 2 * STEP, tones[tone], min(127, v))


def bass_roots(song, first_bar, chords, velocity, length_steps=16, offset=0, last_steps=None):
    for i, name in enumerate(chords):
        steps = last_steps if last_steps and i == len(chords) - 1 else length_steps
        song.note(BASS, bar(first_bar + i, offset), (steps - offset) * STEP - 8,
                  pitch(CHORDS[name][1]), velocity)


# Bass figures: (step, interval, velocity offset, length in sixteenths).
# The kick takes the beats; the bass answers on the off-beats.
OFFBEAT = [(2, 0, 10, 2), (6, 0, 4, 2), (10, 0, 10, 2), (14, 12, 4, 2)]
ROLLING = [(2, 0, 10, 1), (3, 12, -10, 1), (6, 0, 4, 1), (7, 0, -12, 1),
           (10, 0, 10, 1), (11, 12, -10, 1), (14, 0, 4, 1), (15, 12, -6, 1)]


def bass_drive(song, first_bar, chords, velocity, figure=OFFBEAT):
    for i, name in enumerate(chords):
        root = pitch(CHORDS[name][1])
        for step, interval, accent, steps in figure:
            song.note(BASS, bar(first_bar + i, step), steps * STEP - 12, root + interval,
                      max(1, min(127, velocity + accent)))


# Acid line: (step, interval, velocity, length in sixteenths). It leaves
# the downbeat to the kick.
ACID = [(1, 0, 96, 1), (2, 12, 80, 1), (3, 0, 92, 1), (4, 0, 70, 1), (5, 12, 118, 1),
        (6, 0, 84, 2), (8, 0, 120, 1), (9, 0, 76, 1), (10, 12, 110, 2), (12, 0, 80, 1),
        (13, 12, 96, 1), (14, 0, 122, 1), (15, 10, 90, 1)]


def acid(song, first_bar, chords):
    for i, name in enumerate(chords):
        root = pitch(CHORDS[name][1]) + 12
        for step, interval, v, steps in ACID:
            song.note(BASS, bar(first_bar + i, step), steps * STEP - 8, root + interval, v)


def kick(song, b, steps, velocity=112):
    for s in steps:
        song.note(KICK, bar(b, s), 2 * STEP, KICK_NOTE, velocity)


def hit(song, b, step, note, velocity, steps=1):
    song.note(KIT, bar(b, step), steps * STEP - 4, note, velocity)


def groove_a(song, b, level=112, hats16=False, fill=False):
    """Four on the floor, snare on 2 and 4, open hats on the off-beats;
    level is the kick's and the snare's velocity, the hats follow it."""
    hats = level - 112
    kick(song, b, [0, 4, 8, 12], level)
    hit(song, b, 4, SNARE, min(level, 112), 3)
    hit(song, b, 12, SNARE, min(level, 112), 3)
    for s in (2, 6, 10, 14):
        hit(song, b, s, OPEN_HAT, 98 + hats, 2)
    for s in range(1, 16, 2) if not hats16 else range(16):
        if s % 4 == 2:
            continue
        if fill and s >= 13:
            continue
        hit(song, b, s, HAT, (64 if s % 2 else 52) + hats)
    if fill:
        for s, v in ((13, 80), (14, 96), (15, 112)):
            hit(song, b, s, SNARE, v + hats)


def groove_b(song, b, variant, level=116, last=False):
    """A broken beat: kick on 1, then the "and" of 2 and of 3, or the "a" of
    1, the "and" of 3 and the "e" of 4; ghost snares. The last bar before a
    riser leaves out the kicks after beat 3."""
    steps = [0, 6, 10] if variant == 0 else [0, 3, 10, 13]
    kick(song, b, [s for s in steps if not last or s <= 8], level)
    hit(song, b, 4, SNARE, level, 3)
    hit(song, b, 12, SNARE, level, 3)
    for s in (7, 9, 15):
        hit(song, b, s, SNARE, 54)
    for s in range(0, 16, 2):
        if s == 14 and variant == 1:
            hit(song, b, s, OPEN_HAT, 112, 2)
        else:
            hit(song, b, s, HAT, 86 if s % 4 == 2 else 68)
    hit(song, b, 11, HAT, 56)


def snare_roll(song, first_bar, bars, v0, v1, stop=16):
    # Eighths in the first bar(s), sixteenths in the last one up to step
    # stop, rising.
    hits = []
    for k in range(bars):
        every = 1 if k == bars - 1 else 2
        hits += [(first_bar + k, s) for s in range(0, 16 if k < bars - 1 else stop, every)]
    for i, (b, s) in enumerate(hits):
        hit(song, b, s, SNARE, round(v0 + (v1 - v0) * i / (len(hits) - 1)))


def riser(song, first_bar, bars, velocity):
    """The riser on the kick's channel, from the downbeat of first_bar to an
    eighth before the bar after it: the drop lands after a breath of
    silence, and the kick takes the channel back only once the riser is
    gone. The velocity sets the sweep's length: 127 two bars, 64 four."""
    song.program(KICK, bar(first_bar), P_RISER)
    song.note(KICK, bar(first_bar), bars * BAR - 2 * STEP, RISER, velocity)
    song.program(KICK, bar(first_bar + bars), P_KICK)


def compose():
    song = Song()
    for ch, p in ((PAD, P_PAD), (BASS, P_BASS), (KICK, P_KICK), (KIT, P_KIT), (ARP, P_PLUCK), (LEAD, P_LEAD2)):
        song.program(ch, 0, p)

    # Intro, bars 1-8: out of silence the pad fades in, dark and soft (the
    # velocity sets its level, cutoff and attack), and opens chord by chord;
    # the sub bass, the arpeggio and the second lead's distant call join at
    # bar 5, soft hats at bar 7.
    song.marker(bar(1), 'intro')
    intro = [('Am9', 2, 50), ('Fmaj7', 2, 56), ('Am9', 2, 62), ('Fmaj7', 1, 66), ('G', 1, 70)]
    b = 1
    for name, n, v in intro:
        pad_chords(song, b, [name], v, bars_each=n)
        b += n
    bass_roots(song, 5, ['Am9', 'Am9', 'Fmaj7', 'G'], 48)
    arpeggio(song, 5, ['Am9', 'Am9', 'Fmaj7', 'G'], [(34, 42), (42, 50), (50, 58), (58, 66)])
    for b in (7, 8):
        for s in range(0, 16, 2):
            hit(song, b, s, HAT, 30 + 6 * (b - 7) + (6 if s % 4 == 2 else 0))
    melody(song, LEAD, 5, parse("r 8 E5 4 A5 4   B5 12 r 4   r 8 C6 4 A5 4   B5 8 G5 8"), 60)

    # Build-up, bars 9-16: the kick comes in (on every beat from bar 11),
    # the bass starts to drive, the pad and the arpeggio open; in bars 15
    # and 16 the drums and the bass give way to the riser and a snare roll,
    # which stop an eighth before the theme, as the arpeggio does.
    song.marker(bar(9), 'build-up')
    build = THEME_A * 2
    pad_chords(song, 9, build, [62, 64, 66, 68, 70, 72, 74, 74])
    arpeggio(song, 9, build, [(52 + 4 * i, 56 + 4 * i) for i in range(8)], last_steps=14)
    bass_roots(song, 9, THEME_A, 66, 16, offset=2)
    bass_drive(song, 13, THEME_A[:2], 76)
    for b in range(9, 15):
        # The last kick before the riser falls on beat 3, so it has died
        # away when the riser takes the channel.
        kick(song, b, [0, 8] if b < 11 else [0, 4, 8] if b == 14 else [0, 4, 8, 12], 86 + 2 * (b - 9))
        for s in range(0, 16, 2):
            hit(song, b, s, OPEN_HAT if (s % 4 == 2 and b >= 13) else HAT,
                44 + 3 * (b - 9) + (10 if s % 4 == 2 else 0))
        if b >= 13:
            hit(song, b, 4, SNARE, 92, 3)
            hit(song, b, 12, SNARE, 92, 3)
    snare_roll(song, 15, 2, 40, 100, stop=14)
    riser(song, 15, 2, 127)
    song.program(LEAD, bar(16), P_LEAD)

    # Main theme, bars 17-32, the first drop: the lead's hook over Am F C G,
    # full drums, the arpeggio an octave higher, out of the lead's way.
    song.marker(bar(17), 'theme')
    theme = THEME_A * 4
    pad_chords(song, 17, theme, 76)
    arpeggio(song, 17, theme, [(56, 64)] * 16, octave=1, last_steps=12)
    for k in range(4):
        bass_drive(song, 17 + 4 * k, THEME_A, 96, ROLLING if k >= 2 else OFFBEAT)
    melody(song, LEAD, 17, HOOK, 100)
    for b in range(17, 33):
        groove_a(song, b, 112, hats16=b >= 25, fill=b in (24, 32))

    # Break, bars 33-40: no drums; the pad soft, the bells and the second
    # lead over Dm Am Bb F; the sub bass comes back at bar 37 under a
    # four-bar riser, and a snare roll leads into the second theme. The bass
    # stops an eighth early, before its channel takes the acid sound.
    song.marker(bar(33), 'break')
    song.program(ARP, bar(33), P_BELL)
    song.program(KIT, bar(35), P_KIT2)
    song.program(LEAD, bar(33, 8), P_LEAD2)
    pad_chords(song, 33, BREAK, [56, 56, 58, 60, 62, 64, 66, 68])
    bass_roots(song, 37, BREAK[4:], 52, last_steps=14)
    bells(song, 33, BREAK, 68, [(0, 0), (2, 2), (4, 3), (6, 1), (8, 2), (10, 3), (12, 1), (14, 2)])
    melody(song, LEAD, 33, BREAK_TUNE, 82)
    riser(song, 37, 4, 64)
    snare_roll(song, 39, 2, 24, 84, stop=14)

    # Second theme, bars 41-56, the second drop: chord stabs, acid bass, a
    # broken beat and the second lead over Dm Am F E; bars 55 and 56 turn
    # through G and F# with the drums out, under a riser and a snare roll.
    song.marker(bar(41), 'second theme')
    song.program(PAD, bar(41), P_STAB)
    song.program(BASS, bar(41), P_ACID)
    stabs(song, 41, THEME_B[:14], 96)
    stabs(song, 55, THEME_B[14:], 64)
    acid(song, 41, THEME_B[:14])
    song.note(BASS, bar(55), BAR - 8, pitch('G2'), 70)
    song.note(BASS, bar(56), BAR // 2, pitch('F#2'), 76)
    bells(song, 41, THEME_B[:15], 80, [(0, 0), (3, 2), (6, 3), (8, 1), (11, 2), (14, 3)])
    melody(song, LEAD, 41, TUNE_B, 108)
    for b in range(41, 55):
        groove_b(song, b, (b - 41) % 2, 116, last=b == 54)
    riser(song, 55, 2, 127)
    snare_roll(song, 55, 2, 36, 96, stop=14)

    # Finale, bars 57-72, the last and loudest drop: the main theme a tone
    # higher, over Bm G D A.
    song.marker(bar(57), 'finale')
    song.program(PAD, bar(57), P_PAD)
    song.program(BASS, bar(57), P_BASS)
    song.program(KIT, bar(57), P_KIT)
    song.program(ARP, bar(57), P_PLUCK)
    song.program(LEAD, bar(57), P_LEAD)
    finale = FINALE * 4
    pad_chords(song, 57, finale, 90)
    arpeggio(song, 57, finale, [(70, 78)] * 16, octave=1)
    for k in range(4):
        bass_drive(song, 57 + 4 * k, FINALE, 108, ROLLING)
    melody(song, LEAD, 57, HOOK, 112, transpose=2)
    for b in range(57, 73):
        groove_a(song, b, 120, hats16=True, fill=b in (64, 72))

    # Ending, bars 73-80: the drums thin out and the hook comes back once,
    # softer; a fill over G and A; a last B minor chord with a crash on bar
    # 79; the last event (pulse 42240) comes after its tail.
    song.marker(bar(73), 'ending')
    pad_chords(song, 73, FINALE, [78, 74, 70, 72])
    arpeggio(song, 73, FINALE, [(66, 60), (60, 54), (54, 50), (50, 58)], octave=1)
    bass_drive(song, 73, FINALE, 80, OFFBEAT)
    melody(song, LEAD, 73, OUTRO_TUNE, 100)
    for b in range(73, 77):
        kick(song, b, [0, 8], 92)
        for s in range(0, 16, 2):
            hit(song, b, s, HAT, 52 if s % 4 else 40)
    pad_chords(song, 77, ['G/B', 'A'], [76, 84])
    arpeggio(song, 77, ['G/B', 'A'], [(60, 74), (74, 88)], octave=1)
    bass_drive(song, 77, ['G/B', 'A'], 90, ROLLING)
    kick(song, 77, [0, 4, 8, 12], 100)
    kick(song, 78, [0, 4, 8], 104)
    snare_roll(song, 77, 2, 50, 110)
    song.program(KICK, bar(78, 14), P_RISER)
    # The last chord: everything on the downbeat of bar 79, held for a bar.
    final_chord = ['B2', 'F#3', 'B3', 'D4', 'F#4', 'B4']
    for n in final_chord:
        song.note(PAD, bar(79), BAR + PPQN, pitch(n), 96)
    song.note(BASS, bar(79), BAR + PPQN, pitch('B1'), 104)
    song.note(ARP, bar(79), 2 * STEP, pitch('B5'), 96)
    song.note(KICK, bar(79), BAR + PPQN, CRASH, 127)
    melody(song, LEAD, 79, parse("B5 20 r 12"), 104)

    song.marker(END_PULSE, 'end')
    song.program(KICK, END_PULSE, P_KICK)
    return song


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, 'SONG.mid')
    compose().midi().save(out)


if __name__ == '__main__':
    main()
