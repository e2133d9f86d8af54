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

# Rates the worker does not analyse, converted by the plugin: high rates
# to 44100 or 48000 Hz, an odd rate (37800 Hz, of CD-ROM XA) to 48000 Hz.
sox -R src48.wav -r 96000 hi96000.wav;                    add hi96000.wav lossy
sox -R src48.wav -r 192000 -b 24 hi192000.wav;            add hi192000.wav lossy
sox -R src.wav -r 37800 odd37800.wav;                     add odd37800.wav lossy
ff -i src.wav -c:a pcm_f32le -ar 176400 hi176400_f32.wav; add hi176400_f32.wav lossy

# 5.1 and 7.1, mixed down to stereo by the plugin: six and eight distinct
# channels (the source's two, their mix, and tones on the others).
sox -R -n -r 44100 -c 1 -b 16 tone_a.wav synth 8 sine 660 gain -12
sox -R -n -r 44100 -c 1 -b 16 tone_b.wav synth 8 sine 90 gain -12
sox -R -n -r 44100 -c 1 -b 16 tone_c.wav synth 8 sine 1250-900 gain -12
sox -R -M src.wav tone_a.wav tone_b.wav tone_c.wav surround51.wav remix 1 2 1,2 4 3 5
sox -R -M src.wav tone_a.wav tone_b.wav tone_c.wav surround71.wav remix 1 2 1,2 4 3 5 3v0.5 5v0.5
ff -i surround51.wav -c:a pcm_s16le -channel_layout 5.1 pcm_51.wav; add pcm_51.wav lossy
ff -i surround51.wav -c:a aac -b:a 256k -channel_layout 5.1 aac_51.m4a; add aac_51.m4a lossy
ff -i surround71.wav -c:a aac -b:a 320k -channel_layout 7.1 aac_71.m4a; add aac_71.m4a lossy

# Lossless codecs.
if have flac; then
  flac -s -f -o flac16.flac src.wav;                      add flac16.flac lossless
  sox -R src.wav -b 24 src24.wav
  flac -s -f -o flac24.flac src24.wav 2>/dev/null;        add flac24.flac lossless
  flac -s -f --ogg -o flac_ogg.oga src.wav;               add flac_ogg.oga lossless
  flac -s -f --channel-map=none -o flac_51.flac surround51.wav 2>/dev/null; add flac_51.flac lossy
  flac -s -f --channel-map=none -o flac_71.flac surround71.wav 2>/dev/null; add flac_71.flac lossy
fi
ff -i src.wav -c:a alac alac.m4a;                         add alac.m4a lossless
ff -i src.wav -c:a alac alac.caf;                         add alac.caf lossless
ff -i src.wav -c:a flac flac.mka;                         add flac.mka lossless
ff -i src.wav -c:a wavpack wavpack.wv;                    add wavpack.wv lossless

# MPEG audio: layer 3 at MPEG-1, 2 and 2.5 rates, layer 2.
sox -R -n -r 22050 -c 2 -b 16 src22.wav synth 14 sine 200-3000 pinknoise remix 1,2v0.3 2 gain -6
sox -R -n -r 32000 -c 2 -b 16 src32.wav synth 10 sine 250-2500 sine 440 pinknoise \
  remix 1,3v0.2 2,3v0.3 gain -6
if have lame; then
  lame --quiet -b 128 src.wav mp3_44100.mp3;              add mp3_44100.mp3 lossy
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
  # Decoded at 48 kHz and delivered at the source's rate, converted.
  opusenc --quiet --bitrate 64 src22.wav opus_22050.opus; add opus_22050.opus lossy
  opusenc --quiet --bitrate 80 src32.wav opus_32000.opus; add opus_32000.opus lossy
  opusenc --quiet --bitrate 96 src.wav opus_44100.opus;   add opus_44100.opus lossy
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
