#!/usr/bin/env bash
# Writes one small file per audio format the FFmpeg plugin decodes into DIR,
# encoded with Debian's encoders from one test signal (tones, sweeps and
# noise, repeatable; 8 s at 44.1 and 48 kHz, longer at the lower rates, as
# the worker reads 294246 frames whatever the rate), and DIR/formats.txt: "<file> <kind>" per line,
# kind "lossless" (decodes to the source's samples) or "lossy".  Each
# encoder runs only when installed; a format whose encoder is missing is
# left out of formats.txt.
#   tests/formats/make_fixtures.sh DIR
set -euo pipefail
dir=${1:?usage: make_fixtures.sh DIR}
mkdir -p "$dir"
cd "$dir"
rm -f ./*.* 2>/dev/null || true

have() { command -v "$1" >/dev/null 2>&1; }
list=formats.txt.tmp
: > "$list"
add() { echo "$1 $2" >> "$list"; }
ff() { ffmpeg -v error -nostdin -y -bitexact "$@"; }

# The source: 8 s, 44.1 kHz stereo, 16 bits.  -R: sox's noise is repeatable.
sox -R -n -r 44100 -c 2 -b 16 src.wav synth 8 sine 220-3520 sine 330 pinknoise \
  remix 1,2v0.3,3v0.2 2,3v0.3 gain -6
sox -R -n -r 48000 -c 2 -b 16 src48.wav synth 8 sine 300-2000 sine 500 pinknoise \
  remix 1,3v0.2 2,3v0.2 gain -6

# PCM in its containers.
cp src.wav pcm_s16.wav;                                   add pcm_s16.wav lossless
ff -i src.wav -c:a pcm_s24le pcm_s24.wav;                 add pcm_s24.wav lossless
ff -i src.wav -c:a pcm_f32le pcm_f32.wav;                 add pcm_f32.wav lossless
ff -i src.wav -c:a pcm_u8 pcm_u8.wav;                     add pcm_u8.wav lossy
ff -i src.wav -c:a pcm_alaw alaw.wav;                     add alaw.wav lossy
ff -i src.wav -c:a pcm_mulaw mulaw.wav;                   add mulaw.wav lossy
ff -i src.wav -rf64 always rf64.wav;                      add rf64.wav lossless
ff -i src.wav w64.w64;                                    add w64.w64 lossless
ff -i src.wav -c:a pcm_s16be aiff.aiff;                   add aiff.aiff lossless
ff -i src.wav -c:a pcm_s16le caf.caf;                     add caf.caf lossless
ff -i src.wav -c:a pcm_mulaw au_mulaw.au;                 add au_mulaw.au lossy
ff -i src.wav -ar 88200 -af aresample=resampler=soxr hi88200.wav 2>/dev/null ||
  sox -R src.wav -r 88200 hi88200.wav
add hi88200.wav lossy
sox -R src.wav five_ch.wav remix 1 2 1,2 1 2;             add five_ch.wav lossy

# Lossless codecs.
if have flac; then
  flac -s -f -o flac16.flac src.wav;                      add flac16.flac lossless
  sox -R src.wav -b 24 src24.wav
  flac -s -f -o flac24.flac src24.wav 2>/dev/null;        add flac24.flac lossless
  flac -s -f --ogg -o flac_ogg.oga src.wav;               add flac_ogg.oga lossless
fi
ff -i src.wav -c:a alac alac.m4a;                         add alac.m4a lossless
ff -i src.wav -c:a alac alac.caf;                         add alac.caf lossless
ff -i src.wav -c:a flac flac.mka;                         add flac.mka lossless
ff -i src.wav -c:a wavpack wavpack.wv;                    add wavpack.wv lossless

# MPEG audio: layer 3 at MPEG-1, 2 and 2.5 rates, layer 2.
if have lame; then
  lame --quiet -b 128 src.wav mp3_44100.mp3;              add mp3_44100.mp3 lossy
  sox -R -n -r 22050 -c 2 -b 16 src22.wav synth 14 sine 200-3000 pinknoise remix 1,2v0.3 2 gain -6
  lame --quiet -b 64 src22.wav mp3_22050.mp3;             add mp3_22050.mp3 lossy
  sox -R -n -r 11025 -c 1 -b 16 src11.wav synth 27 sine 200-3000 pinknoise remix 1,2v0.3 gain -6
  lame --quiet -b 32 src11.wav mp3_11025.mp3;             add mp3_11025.mp3 lossy
fi
if have twolame; then
  twolame --quiet -b 192 src.wav mp2_44100.mp2;           add mp2_44100.mp2 lossy
else
  ff -i src.wav -c:a mp2 -b:a 192k mp2_44100.mp2;         add mp2_44100.mp2 lossy
fi

# AAC: MP4/M4A, ADTS, LATM.
ff -i src.wav -c:a aac -b:a 128k aac.m4a;                 add aac.m4a lossy
ff -i src.wav -c:a aac -b:a 128k aac_adts.aac;            add aac_adts.aac lossy
ff -i src.wav -c:a aac -b:a 128k -f latm aac_latm.latm;   add aac_latm.latm lossy

# Vorbis and Opus in Ogg and Matroska/WebM.
if have oggenc; then
  oggenc -Q -q 4 -o vorbis.ogg src.wav;                   add vorbis.ogg lossy
fi
ff -i src.wav -c:a libvorbis -q:a 4 vorbis.mka;           add vorbis.mka lossy
if have opusenc; then
  opusenc --quiet --bitrate 96 src48.wav opus.opus;       add opus.opus lossy
fi
ff -i src48.wav -c:a libopus -b:a 96k opus.webm;          add opus.webm lossy

# WMA v1 and v2 in ASF.
ff -i src.wav -c:a wmav1 -b:a 128k wmav1.wma;             add wmav1.wma lossy
ff -i src.wav -c:a wmav2 -b:a 128k wmav2.wma;             add wmav2.wma lossy

# Musepack (SV8).
if have mpcenc; then
  mpcenc --silent --overwrite --standard src.wav musepack.mpc; add musepack.mpc lossy
fi

mv "$list" formats.txt
