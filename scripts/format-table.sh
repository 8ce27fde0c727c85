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

# Audio as users have it: streams, containers, chains, damage. Frames read
# against what FFmpeg's own decoder counts in the same bytes.
ffprobe_frames() {
    ffprobe -v error -select_streams a:0 -show_entries frame=nb_samples -of csv=p=0 "$1" 2> /dev/null | paste -sd+ | bc
}
sox -V1 source.wav -r 44100 -b 16 source44.wav
sox -V1 source.wav half1.wav trim 0 1.5; sox -V1 source.wav half2.wav trim 1.5
ffmpeg -v error -i half1.wav half1.ogg; ffmpeg -v error -i half2.wav half2.ogg
ffmpeg -v error -i source44.wav -c:a libvorbis rate44.ogg
ffmpeg -v error -i source44.wav -c:a libmp3lame -b:a 128k cbr.mp3
dd if=/dev/zero of=cbr.mp3 bs=1 count=600 seek=$(( $(stat -c %s cbr.mp3) / 2 )) conv=notrunc 2> /dev/null
ffmpeg -v error -i source.wav -c:a libopus whole.opus; head -c $(( $(stat -c %s whole.opus) * 6 / 10 )) whole.opus > cut.opus
ffmpeg -v error -f lavfi -t 3 -i testsrc=size=160x120:rate=10 -i source.wav -shortest -c:v libx264 -c:a aac video.mp4
ffmpeg -v error -f lavfi -t 3 -i testsrc=size=160x120:rate=10 -i source.wav -shortest -c:v libvpx -c:a libopus video.webm
cat half1.ogg half2.ogg > chained.ogg
cat half1.ogg rate44.ogg > chained-rates.ogg
ffmpeg -v error -i source.wav -c:a libmp3lame -q:a 2 -f mp3 - < /dev/null > piped.mp3
ffmpeg -v error -i source.wav -f flac - < /dev/null > piped.flac
ffmpeg -v error -i source.wav -f caf - < /dev/null > piped.caf
sox -V1 source.wav -b 16 -t wav - tempo 1.1 > piped-sox.wav
ffmpeg -v error -i source44.wav -c:a aac aac.m4a
ffmpeg -v error -i source44.wav -c:a alac alac.m4a
echo "| input as users have it | vell-render | frames read | FFmpeg decodes | message |"
echo "|---|---|---|---|---|"
for row in "VBR MP3, no length header, piped|<piped.mp3" "MP3 with a damaged frame|cbr.mp3" "chained Ogg|chained.ogg" \
           "chained Ogg, links at two rates|chained-rates.ogg" "FLAC streamed by ffmpeg, piped|<piped.flac" \
           "CAF streamed by ffmpeg, piped|<piped.caf" "WAV streamed by sox, piped|<piped-sox.wav" "AAC in M4A|aac.m4a" \
           "ALAC in M4A|alac.m4a" "MP4 video (H.264 + AAC)|video.mp4" "WebM video (VP8 + Opus)|video.webm" "a cut Opus|cut.opus"; do
    what=${row%%|*} input=${row#*|}
    if [ "${input:0:1}" = "<" ]; then file=${input:1}; said=$("$render" - -o row.wav --tail 0 < "$file" 2>&1) && code=0 || code=$?
    else file=$input; said=$("$render" "$file" -o row.wav --tail 0 2>&1) && code=0 || code=$?; fi
    frames=$(echo "$said" | sed -n 's/.* \([0-9]*\) frames.*/\1/p')
    echo "| $what | exit $code | ${frames:--} | $(ffprobe_frames "$file") | $(echo "$said" | grep -v '^wrote' | words) |"
done
echo "(chained Ogg: FFmpeg's command line runs the first link's decoder into the second; each link alone decodes $(ffprobe_frames half1.ogg) + $(ffprobe_frames half2.ogg))"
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
