#!/usr/bin/env bash
# vell-render's formats against the tools people check audio files with:
# each input format (made by ffmpeg and sox, not by us) rendered, and each
# output format read back by sndfile-info, sox and ffprobe, with whatever
# they warn about. A report, not a check: a reader's own notices (ffprobe
# estimates every PCM CAF's duration; Debian's sox has no Opus reader) are
# shown as they are.
#   scripts/format-table.sh [VELL_RENDER]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/install-deps.sh" libsox-fmt-mp3 > /dev/null
render=$(realpath "${1:-$build_dir/tools/vell-render}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sox -n -r 48000 -c 2 -b 24 source.wav synth 3 pluck 220 pluck 330 vol 0.5 fade 0 3 0.5
ffmpeg -v error -i source.wav -c:a libmp3lame -q:a 2 in.mp3
ffmpeg -v error -i source.wav -c:a libopus in.opus
ffmpeg -v error -i source.wav -c:a libvorbis in.ogg
ffmpeg -v error -i source.wav in.flac
ffmpeg -v error -i source.wav -c:a pcm_s24le in.w64
ffmpeg -v error -i source.wav -c:a pcm_f32be in.caf
ffmpeg -v error -i source.wav -c:a pcm_s16le -rf64 always in-rf64.wav
sox source.wav -b 16 in.aiff
sox source.wav -b 16 in.au

words() { tr '\n' ' ' | sed 's/  */ /g; s/ $//'; }
echo "| input | made by | vell-render | frames read |"
echo "|---|---|---|---|"
for input in in.mp3 in.opus in.ogg in.flac in.w64 in.caf in-rf64.wav in.aiff in.au; do
    maker=$([ "${input##*.}" = aiff ] || [ "${input##*.}" = au ] && echo sox || echo ffmpeg)
    if said=$("$render" "$input" -o "out-$input.wav" --tail 0 2>&1); then
        echo "| $input | $maker | exit 0 | $(echo "$said" | sed -n 's/.* \([0-9]*\) frames.*/\1/p') |"
    else
        echo "| $input | $maker | exit $? | $(echo "$said" | words) |"
    fi
done
if said=$(ffmpeg -v error -i source.wav -c:a pcm_s16le -f wav - | "$render" - -o piped.wav --tail 0 2>&1); then
    echo "| WAV, length unstated (0xFFFFFFFF), through a pipe | ffmpeg -f wav - | exit 0 | $(echo "$said" | sed -n 's/.* \([0-9]*\) frames.*/\1/p') |"
else
    echo "| WAV through a pipe | ffmpeg | failed | $(echo "$said" | words) |"
fi
echo "(the source: 3 s at 48 kHz = 144000 frames)"
echo

echo "| output | bytes | sndfile-info | sox --i | ffprobe -v warning |"
echo "|---|---|---|---|---|"
for output in "wav" "wav --bits 24" "wav --bits 16" "aiff" "flac" "w64" "caf" "ogg" "opus" "mp3"; do
    format=${output%% *}
    name="out-${output// /}.$format"
    name=${name//--/}
    # shellcheck disable=SC2086
    "$render" -q source.wav -o "$name" --tail 1 ${output#"$format"}
    info=$(sndfile-info "$name" 2>&1 | { grep -iE 'warn|error|\*\*\*|denied|unknown' || true; } | words)
    frames=$(sndfile-info "$name" 2>&1 | sed -n 's/^Frames *: //p' || true)
    soxsays=$(sox --i "$name" 2>&1 | { grep -iE 'warn|fail' || true; } | words || true)
    soxlength=$(sox --i -s "$name" 2>/dev/null || true)
    ffsays=$(ffprobe -v warning "$name" 2>&1 | words || true)
    echo "| $output | $(stat -c %s "$name") | ${frames} frames${info:+; $info} | ${soxlength:+$soxlength samples}${soxsays:+ $soxsays} | ${ffsays:-no warning} |"
done
