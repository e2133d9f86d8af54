#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/.  The files are committed; run this
again only to change them.  The FFmpeg seeds need the ffmpeg program."""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
RECORD = 2728


def put(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def record(path=b"a.wav", status=0, fill=0):
    r = bytearray([fill]) * RECORD
    r[1256:2280] = bytes(1024)
    r[2288:2548] = bytes(260)
    r[2288:2288 + len(path)] = path
    r[2548:2552] = struct.pack("<i", status)
    return bytes(r)


def batch(records, count=None):
    if count is None:
        count = len(records)
    return struct.pack("<I", count) + b"".join(records)


def batch_seeds():
    put("batch_file", "empty", b"")
    put("batch_file", "three_bytes", b"\x01\x00\x00")
    put("batch_file", "count_0", batch([], 0))
    put("batch_file", "count_51", batch([], 51))
    put("batch_file", "count_max", batch([], 0xFFFFFFFF))
    put("batch_file", "one_record", batch([record()]))
    put("batch_file", "half_record", batch([record()])[:4 + RECORD // 2])
    put("batch_file", "statuses", batch([record(b"x", 1, 0x11), record(b"music/b c.flac", 3, 0x22),
                                         record(b"y", -7, 0x33)]))
    no_nul = bytearray(record(fill=0x41))
    no_nul[2288:2548] = b"p" * 260
    put("batch_file", "path_without_nul", batch([bytes(no_nul)]))
    put("batch_file", "trailing_bytes", batch([record()]) + b"tail")


def exchange_seeds():
    words = [(i * 2654435761) & 0xFFFFFFFF for i in range(256)]
    put("exchange_line", "full", "%2C".join("%x" % w for w in words).encode())
    put("exchange_line", "one_value", b"1a")
    put("exchange_line", "zeros", b"0%2C0%2C0")
    put("exchange_line", "all_bits", b"ffffffff%2Cffffffff")
    put("exchange_line", "short_separator", b"12%2")
    put("exchange_line", "prefixes_and_signs", b" -1%2C0x10%2C+7%2C%2Cz%2C123456789abc")
    put("exchange_line", "line_ends", b"5%2C6\r\n7%2C8\n")
    put("exchange_line", "nul_inside", b"ab\x00cd%2C1")
    put("exchange_line", "too_long", b"1%2C" * 1100)


def wav(fmt_tag=1, channels=2, rate=44100, bits=16, frames=8, extra_chunks=b"", extensible_sub=None,
        data_size=None, odd_chunk=False):
    block = channels * bits // 8
    if extensible_sub is not None:
        fmt = struct.pack("<HHIIHH", 0xFFFE, channels, rate, rate * block, block, bits)
        guid = struct.pack("<H", extensible_sub) + bytes([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
        fmt += struct.pack("<HHI", 22, bits, 3) + guid
    else:
        fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    samples = bytes((i * 37) & 0xFF for i in range(frames * block))
    body = b"WAVE" + extra_chunks + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    if odd_chunk:
        body += b"junk" + struct.pack("<I", 3) + b"abc\x00"
    size = len(samples) if data_size is None else data_size
    body += b"data" + struct.pack("<I", size) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wav_seeds():
    for target in ("wav_header", "wav_plugin"):
        put(target, "s16_stereo.wav", wav())
        put(target, "u8_mono.wav", wav(channels=1, bits=8, rate=8000))
        put(target, "s24_stereo.wav", wav(bits=24, rate=48000))
        put(target, "s32_mono.wav", wav(channels=1, bits=32, rate=22050))
        put(target, "f32_stereo.wav", wav(fmt_tag=3, bits=32))
        put(target, "extensible.wav", wav(extensible_sub=1, bits=16))
        put(target, "list_before_fmt.wav", wav(extra_chunks=b"LIST" + struct.pack("<I", 6) + b"INFOab"))
        put(target, "odd_chunk.wav", wav(odd_chunk=True))
        put(target, "data_too_long.wav", wav(data_size=0x7FFFFFF0))
        put(target, "not_riff", b"RIFX\x00\x00\x00\x00WAVE")


def ffmpeg_seeds():
    if not shutil.which("ffmpeg"):
        sys.exit("ffmpeg not found")
    formats = [  # name, ffmpeg output arguments
        ("pcm.wav", ["-c:a", "pcm_s16le"]),
        ("flac.flac", ["-c:a", "flac"]),
        ("mp3.mp3", ["-c:a", "libmp3lame", "-b:a", "32k"]),
        ("vorbis.ogg", ["-c:a", "libvorbis", "-q:a", "0"]),
        ("opus.opus", ["-c:a", "libopus", "-b:a", "16k"]),
        ("aac.m4a", ["-c:a", "aac", "-b:a", "24k"]),
        ("adts.aac", ["-c:a", "aac", "-b:a", "24k", "-f", "adts"]),
        ("alac.m4a", ["-c:a", "alac"]),
        ("mp2.mp2", ["-c:a", "mp2", "-b:a", "32k"]),
        ("ac3.ac3", ["-c:a", "ac3", "-b:a", "32k"]),
        ("wma.wma", ["-c:a", "wmav2", "-b:a", "32k"]),
        ("aiff.aiff", ["-c:a", "pcm_s16be"]),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, args in formats:
            out = os.path.join(tmp, name)
            subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=8000:duration=0.05", "-ac", "1",
                            "-map_metadata", "-1", "-fflags", "+bitexact", "-flags:a", "+bitexact"]
                           + args + ["-y", out], check=True)
            with open(out, "rb") as f:
                put("ffmpeg_plugin", name, f.read())


if __name__ == "__main__":
    batch_seeds()
    exchange_seeds()
    wav_seeds()
    ffmpeg_seeds()
