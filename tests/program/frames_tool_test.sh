#!/usr/bin/env bash
# zorvi-frames writes exactly the listed frames as PNG files (running itself
# under Xvfb when there is no display) and refuses bad arguments with one
# line on stderr and exit code 2, an unusable output folder with exit code 1.
set -u
tool=$1
out=$2
rm -rf "$out"
if ! "$tool" --config classic --frames 3,1,1-2 --out "$out/classic" >/dev/null; then
    echo "zorvi-frames failed" >&2
    exit 1
fi
expected="frame-00001.png frame-00002.png frame-00003.png"
actual=$(cd "$out/classic" && echo *)
if [ "$actual" != "$expected" ]; then
    echo "wrote \"$actual\", expected \"$expected\"" >&2
    exit 1
fi
for f in "$out"/classic/*.png; do
    if [ "$(head -c 8 "$f" | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
        echo "$f is not a PNG" >&2
        exit 1
    fi
done
for args in "--frames 0 --out $out/x" "--frames 2-1 --out $out/x" "--frames 1,,2 --out $out/x" \
    "--config square --frames 1 --out $out/x" "--frames 1" "--out $out/x" "--bogus"; do
    # shellcheck disable=SC2086
    err=$("$tool" $args 2>&1 >/dev/null)
    code=$?
    if [ "$code" -ne 2 ] || [ "$(printf '%s\n' "$err" | grep -c .)" -ne 1 ]; then
        echo "zorvi-frames $args: exit $code, stderr: $err" >&2
        exit 1
    fi
done
if [ -e "$out/x" ]; then
    echo "a refused command created its output folder" >&2
    exit 1
fi
touch "$out/file"
err=$("$tool" --frames 1 --out "$out/file" 2>&1 >/dev/null)
code=$?
if [ "$code" -ne 1 ] || [ "$(printf '%s\n' "$err" | grep -c .)" -ne 1 ] || ! grep -q "is not a folder" <<<"$err"; then
    echo "zorvi-frames --out onto a file: exit $code, stderr: $err" >&2
    exit 1
fi
if ! "$tool" --version | grep -q "^zorvi-frames [0-9]"; then
    echo "zorvi-frames --version: $("$tool" --version 2>&1)" >&2
    exit 1
fi
