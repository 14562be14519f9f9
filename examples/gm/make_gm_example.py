#!/usr/bin/env python3
"""Writes GROOVE.mid, a General MIDI file as a sequencer would export it:
eight bars at 100 BPM in A minor, on the usual GM channels.

    python3 make_gm_example.py [OUT.mid]    (default: GROOVE.mid next to this file)

MIDI channel 1 is an electric piano (program 4), 2 a finger bass (33), 3 a
string ensemble (48), 4 a square lead (80), 10 the drums (kick 36, snare 38,
closed hat 42, open hat 46, crash 49, a low tom 45 and a ride 51, which the
song tool's kit does not have), and 16 a sawtooth lead (81), which the song
tool moves off the speech channel. It needs the mido module (Debian's
python3-mido); nothing is random.
"""
import os
import sys

try:
    import mido
except ImportError:
    sys.exit('make_gm_example.py needs the mido module (Debian: python3-mido)')

PPQN = 480
BAR = 4 * PPQN
BEAT = PPQN
EIGHTH = PPQN // 2
CHORDS = [(57, 60, 64), (53, 57, 60), (48, 52, 55), (55, 59, 62)]  # Am F C G
ROOTS = [45, 41, 36, 43]


def track(events, name):
    """events: (pulse, message) pairs; returns a track with delta times."""
    t = mido.MidiTrack()
    t.append(mido.MetaMessage('track_name', name=name, time=0))
    now = 0
    for pulse, msg in sorted(events, key=lambda e: (e[0], e[1].type == 'note_on')):
        t.append(msg.copy(time=pulse - now))
        now = pulse
    t.append(mido.MetaMessage('end_of_track', time=0))
    return t


def note(events, channel, start, length, pitch, velocity):
    events.append((start, mido.Message('note_on', channel=channel, note=pitch, velocity=velocity)))
    events.append((start + length, mido.Message('note_off', channel=channel, note=pitch, velocity=64)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'GROOVE.mid')
    song = mido.MidiFile(type=1, ticks_per_beat=PPQN)
    song.tracks.append(track([(0, mido.MetaMessage('set_tempo', tempo=600000)),
                              (0, mido.MetaMessage('time_signature', numerator=4, denominator=4))], 'tempo'))

    keys, bass, strings, lead, saw, drums = [], [], [], [], [], []
    keys.append((0, mido.Message('program_change', channel=0, program=4)))
    bass.append((0, mido.Message('program_change', channel=1, program=33)))
    strings.append((0, mido.Message('program_change', channel=2, program=48)))
    lead.append((0, mido.Message('program_change', channel=3, program=80)))
    saw.append((0, mido.Message('program_change', channel=15, program=81)))
    for bar in range(8):
        start = bar * BAR
        chord = CHORDS[bar % 4]
        for beat in (0, 2):
            for pitch in chord:
                note(keys, 0, start + beat * BEAT, 2 * BEAT - 60, pitch, 80)
        for i, step in enumerate((0, 3, 4, 6)):
            note(bass, 1, start + step * EIGHTH, EIGHTH - 20, ROOTS[bar % 4] - (0 if i != 2 else -12), 100)
        if bar >= 4:
            for pitch in chord:
                note(strings, 2, start, BAR - 30, pitch + 12, 70)
        # drums
        for beat in range(4):
            note(drums, 9, start + beat * BEAT, 60, 36 if beat % 2 == 0 else 38, 110 if beat % 2 == 0 else 100)
            note(drums, 9, start + beat * BEAT + EIGHTH, 60, 42 if beat != 3 else 46, 80)
            note(drums, 9, start + beat * BEAT, 60, 51, 60)
        if bar in (0, 4):
            note(drums, 9, start, 120, 49, 100)
        if bar == 7:
            for i, pitch in enumerate((45, 45, 43, 41)):
                note(drums, 9, start + 2 * BEAT + i * EIGHTH, 60, pitch, 100)
    melody = [(0, 2, 76), (2, 1, 74), (3, 1, 72), (4, 3, 69), (8, 2, 72), (10, 2, 74), (12, 4, 76)]
    for begin, length, pitch in melody:
        note(lead, 3, 4 * BAR + begin * EIGHTH, length * EIGHTH - 30, pitch, 96)
    for begin, length, pitch in [(0, 4, 81), (4, 4, 79), (8, 8, 76)]:
        note(saw, 15, 6 * BAR + begin * EIGHTH, length * EIGHTH - 30, pitch, 90)

    for events, name in ((keys, 'electric piano'), (bass, 'bass'), (strings, 'strings'), (lead, 'lead'),
                         (drums, 'drums'), (saw, 'saw lead')):
        song.tracks.append(track(events, name))
    song.save(out)


if __name__ == '__main__':
    main()
