#!/usr/bin/python3
"""zorvi-song render's loudness report against FFmpeg's EBU R128 meter on the
same file: integrated loudness, loudness range, true peak and the loudest
short-term window must agree.

    loudness_report_test.py ZORVI_SONG IMAGE WORKDIR
"""
import os
import re
import subprocess
import sys


def number(pattern, text, what):
    m = re.search(pattern, text)
    if not m:
        sys.exit(f'no {what} in:\n{text}')
    return float(m.group(1))


def main():
    tool, image, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    wav = os.path.join(work, 'dynamics.wav')
    ours = subprocess.run([tool, 'render', image, '-o', wav, '--tail', '0'], capture_output=True, text=True,
                          check=True).stdout
    meter = subprocess.run(['ffmpeg', '-nostdin', '-hide_banner', '-nostats', '-i', wav, '-af', 'ebur128=peak=true',
                            '-f', 'null', '-'], capture_output=True, text=True, check=True).stderr
    summary = meter[meter.rindex('Summary:'):]
    short_terms = [float(v) for v in re.findall(r'\bS:\s*(-?[0-9.]+)', meter[:meter.rindex('Summary:')])]

    pairs = [
        ('integrated loudness', number(r'loudness (-?[0-9.]+) LUFS', ours, 'loudness'),
         number(r'I:\s*(-?[0-9.]+) LUFS', summary, 'integrated loudness'), 0.15),
        # FFmpeg's range comes from a histogram of 0.1 LU steps.
        ('loudness range', number(r'loudness range ([0-9.]+) LU', ours, 'loudness range'),
         number(r'LRA:\s*([0-9.]+) LU', summary, 'loudness range'), 0.25),
        # Both oversample four times, with different interpolation filters.
        ('true peak', number(r'true peak (-?[0-9.]+) dBFS', ours, 'true peak'),
         number(r'Peak:\s*(-?[0-9.]+) dBFS', summary, 'true peak'), 0.3),
        ('short-term max', number(r'short-term max (-?[0-9.]+) LUFS', ours, 'short-term max'),
         max(short_terms), 0.15),
    ]
    failed = False
    for what, mine, theirs, tolerance in pairs:
        ok = abs(mine - theirs) <= tolerance
        failed |= not ok
        print(f'{what}: {mine:.2f} here, {theirs:.2f} by FFmpeg{"" if ok else f", more than {tolerance} apart"}')
    # The song changes its level by 10 dB and more: a range that says
    # otherwise measures something else.
    if not 8.0 <= pairs[1][1] <= 16.0:
        print(f'loudness range {pairs[1][1]} LU is not that of the test song')
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == '__main__':
    main()
