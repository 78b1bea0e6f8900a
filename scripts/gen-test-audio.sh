#!/usr/bin/env bash
# Writes the speech clips the local speech tests use (espeak-ng + sox, 16 kHz mono 16-bit):
#   speech.wav  1 s silence, a sentence, 1.5 s silence, a sentence, 1 s silence
#   clip10.wav  the first 10 s of speech.wav
#   speech.txt  the sample counts of the two sentences as spoken in speech.wav
# Usage: gen-test-audio.sh OUTDIR
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
espeak-ng -w "$tmp/a22.wav" "Hello world. This is a test of the speech recognition system."
espeak-ng -w "$tmp/b22.wav" "The quick brown fox jumps over the lazy dog."
for x in a b; do sox "$tmp/${x}22.wav" -r 16000 -c 1 -b 16 "$tmp/$x.wav"; done
sox -n -r 16000 -c 1 -b 16 "$tmp/s1.wav" trim 0 1.0
sox -n -r 16000 -c 1 -b 16 "$tmp/s15.wav" trim 0 1.5
sox "$tmp/s1.wav" "$tmp/a.wav" "$tmp/s15.wav" "$tmp/b.wav" "$tmp/s1.wav" "$tmp/speech.wav"
sox "$tmp/speech.wav" "$tmp/clip10.wav" trim 0 10.0
echo "$(soxi -s "$tmp/a.wav") $(soxi -s "$tmp/b.wav")" > "$tmp/speech.txt"
mv "$tmp/speech.txt" "$tmp/speech.wav" "$tmp/clip10.wav" "$out/"
