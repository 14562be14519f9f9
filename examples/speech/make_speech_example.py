#!/usr/bin/env python3
"""Writes SPEECH.mid: channel 16 (the speech channel) sings the text of
SPEECH.toml. Every "!" of the text waits for a note on and every "_" for a
note off, so the melody below has one note per "!" and ends each word with
the note off its "_" waits for.

Run it from anywhere: python3 make_speech_example.py
"""
import os

import mido

PPQN = 128
TEMPO = 600000  # 100 BPM
CHANNEL = 15    # MIDI channel 16

# One entry per word of the text: the notes of its syllables (one per "!")
# and the word's sung length in quarter notes. A note on that comes before
# the voice has reached its "!" is missed (the voice then waits for the next
# one), so every word is followed by a beat of rest in which the sounds after
# its "_" are spoken.
WORDS = [
    ("DHAX", [57], 1),
    ("kwIHk", [60], 1),
    ("br4AHUHn", [62], 2),
    ("fAAks", [64], 2),
    ("jAHmps", [62], 1),
    ("OWvER", [60, 64], 2),
    ("DHAX", [62], 1),
    ("lEYzIY", [60, 57], 2),
    ("dAAg", [55], 3),
]
REST = PPQN


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    mid = mido.MidiFile(type=1, ticks_per_beat=PPQN)
    tempo = mido.MidiTrack()
    tempo.append(mido.MetaMessage("set_tempo", tempo=TEMPO, time=0))
    tempo.append(mido.MetaMessage("time_signature", numerator=4, denominator=4,
                                  clocks_per_click=24, notated_32nd_notes_per_beat=8, time=0))
    mid.tracks.append(tempo)

    voice = mido.MidiTrack()
    events = []  # (pulse, order, message)
    pulse = PPQN  # a beat of silence first
    for _, notes, quarters in WORDS:
        length = quarters * PPQN
        step = length // len(notes)
        for i, note in enumerate(notes):
            start = pulse + i * step
            # Syllables of one word are legato: the next one starts as the
            # previous one ends.
            end = start + step
            events.append((start, 1, mido.Message("note_on", channel=CHANNEL, note=note, velocity=100)))
            events.append((end, 0, mido.Message("note_off", channel=CHANNEL, note=note, velocity=64)))
        pulse += length + REST
    # The last event, after the release and the reverb have died away.
    events.append((pulse + 3 * PPQN, 0, mido.Message("program_change", channel=CHANNEL, program=0)))
    events.sort(key=lambda e: (e[0], e[1]))
    last = 0
    for at, _, message in events:
        voice.append(message.copy(time=at - last))
        last = at
    mid.tracks.append(voice)
    mid.save(os.path.join(here, "SPEECH.mid"))


if __name__ == "__main__":
    main()
