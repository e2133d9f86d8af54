// in_ffaudio on FFmpeg: decodes any audio stream libavformat and libavcodec
// understand and delivers it as interleaved signed 16-bit little-endian PCM.
//
// - The best audio stream is decoded (cover art and other streams are
//   discarded), with one decoder thread.
// - The plugin's own converter (pcm_convert.h) turns every frame into s16:
//   the same PCM on every processor and build, as it uses no SIMD chosen at
//   run time and no library transcendental function.  More than two
//   channels are mixed down to stereo with fixed gains by channel role; a
//   frame without a known channel layout gets FFmpeg's default layout for
//   its channel count.  A frame whose rate, sample format or layout differs
//   from the previous one rebuilds the converter.
// - Rates the fingerprinter analyses (ANALYSED_RATES: 8000 to 48000 Hz in
//   two families) pass through untouched; any other rate is
//   resampled to 44100 Hz when it is a multiple of 11025, else to 48000 Hz.
// - The decoders run with SSE2 and nothing above it on every processor
//   (DECODER_CPU_FLAGS): FFmpeg's SSE3 to AVX2 and FMA code gives other
//   samples for Opus and WMA.
//   Opus, always decoded at 48 kHz, is delivered at the input rate its
//   header records when that is an analysed rate, so a copy is analysed
//   like its original.
// - Encoder delay and padding are removed by libavformat and libavcodec
//   themselves (skip-samples side data from LAME/Xing headers, MP4 edit
//   lists, Ogg pre-skip and end granules); stream_delay.h corrects the start
//   of the formats where they drop too little or too much.
// - A pass over frames (the frame skipper) demuxes ahead without decoding
//   where the packets' durations (in ASF and Matroska their times) can show
//   that the stream holds the frames (see stream_holds); it decodes and
//   drops them otherwise, and always where a count could come out wrong.
// - Undecodable packets are skipped; a stream that breaks off just ends, and
//   so does one that yields no audio for MAX_INPUT_WITHOUT_AUDIO bytes.
// - Only regular files are opened, so a pipe or device fails at once, and
//   only the file named: the demuxers and decoders are those of
//   FPW_FFMPEG_DEMUXERS and FPW_FFMPEG_DECODERS (cmake/ffmpeg/components.txt,
//   no playlists or manifests), and any further file a demuxer would open
//   is refused.
// - On Windows the path, in the ANSI code page, is converted to UTF-8 for
//   FFmpeg's file protocol.
// - Nothing is logged.
//
// open's second argument is accepted and ignored.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/cpu.h>
}

#include "common/plugin_exports.h"
#include "common/rate_limits.h"
#include "common/whole_frames.h"
#include "ffmpeg/pcm_convert.h"
#include "ffmpeg/stream_delay.h"
#include "fingerprint/analysed_rates.h"
#include "platform/regular_file.h"
#include "ffmpeg/file_url.h"

namespace {

// Consecutive failures of the demuxer or decoder after which the stream is
// taken to have ended.
constexpr int MAX_CONSECUTIVE_ERRORS = 64;

// Bytes of input read without one decoded sample after which the stream is
// taken to have ended: a large file holding no audio (zeros named .mp3, a
// video without sound) would otherwise be read to its end, for longer than
// the batch's time budget.  Far above the largest gap between audio frames
// in real files (video interleaved with the sound, metadata blocks).
constexpr std::int64_t MAX_INPUT_WITHOUT_AUDIO = 16 << 20;

// The same while the container's header is read, which holds tags and
// pictures read whole (an ID3v2 tag, a scanned cover, can reach 256 MiB):
// only a bound on a header that never ends.
constexpr std::int64_t MAX_HEADER_INPUT = (256 << 20) + MAX_INPUT_WITHOUT_AUDIO;

// The processor features FFmpeg's decoders may use: those every processor
// the builds run on has (x86-64, and the Windows build needs SSE2), so that
// they run the same code everywhere.  Measured on the format table's
// fixtures without this limit (tests/formats/decoder_cpu_flags_test.cpp,
// which holds the plugin to it now): the Opus decoder
// gives other samples with AVX and with FMA3, WMA with AVX, and AAC's C
// code (no SIMD at all) rounds differently from its SSE code.
constexpr int DECODER_CPU_FLAGS =
    AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_CMOV | AV_CPU_FLAG_SSE | AV_CPU_FLAG_SSE2;

struct FfReader {
    char* url = nullptr;        // the file's URL (file_url), for a second look at it
    AVIOContext* io = nullptr;  // the file, opened by the plugin itself
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;

    // Output format, fixed at open.
    int out_rate = 0;
    int out_channels = 0;

    // Converter (pcm_convert.h) and the input format it was built for.
    bool converter_built = false;
    int in_rate = 0;
    int in_format = -1;
    AVChannelLayout in_layout{};
    SampleType in_type = SampleType::s16;
    bool in_planar = false;
    bool direct = false;     // neither mixed nor resampled: to_s16
    bool resampling = false;
    MixMatrix mix;
    RateConverter resampler;
    double* mixed = nullptr;  // a frame's mixed samples, interleaved
    std::size_t mixed_capacity = 0;  // doubles

    // Converted PCM not yet delivered: bytes [pending_begin, pending_end).
    std::uint8_t* pending = nullptr;
    std::size_t pending_capacity = 0;
    std::size_t pending_begin = 0;
    std::size_t pending_end = 0;

    // Samples the stream holds after the encoder delay, when the container
    // says so and the decoder does not cut the padding itself (MP4 edit
    // lists); -1 when unknown.  Counted at the rate of the decoded frames.
    std::int64_t length = -1;
    AVRational length_time_base{0, 1};
    std::int64_t decoded = 0;  // samples per channel decoded so far

    // Start of the stream (stream_delay.h).  With skip_manual libavcodec
    // leaves its own skip to the plugin, reported as frame side data.
    DelayFacts delay;
    bool skip_manual = false;
    bool skip_known = false;       // skip_left has been worked out
    std::int64_t skip_left = 0;    // samples still to drop at the start
    bool packet_seen = false;      // first packet of the stream sent
    std::int64_t packet_skip = 0;  // skip that packet asked libavcodec for

    // io->bytes_read when the last decoded samples came out, or when the
    // header had been read (0 before), and how far reading may go beyond.
    std::int64_t input_at_last_audio = 0;
    std::int64_t input_limit = MAX_HEADER_INPUT;

    // Packets a pass over frames demuxed ahead without decoding them:
    // [ahead_next, ahead_count) of ahead, taken before the demuxer's next
    // ones, and then ahead_error, the demuxer's result that stopped the
    // pass (0 when none).  owed_frames: frames passed over that have not
    // been decoded yet, dropped before anything more is delivered.
    AVPacket** ahead = nullptr;
    std::size_t ahead_capacity = 0;
    std::size_t ahead_next = 0;
    std::size_t ahead_count = 0;
    std::int64_t ahead_bytes = 0;
    int ahead_error = 0;
    std::uint64_t owed_frames = 0;

    bool demuxer_done = false;  // flush packet sent to the decoder
    bool decoder_done = false;  // decoder drained and converter flushed
    std::uint64_t delivered = 0;
};

FfReader reader;

void reader_close()
{
    for (std::size_t i = 0; i < reader.ahead_capacity; ++i) av_packet_free(&reader.ahead[i]);
    std::free(reader.ahead);
    rate_converter_free(&reader.resampler);
    std::free(reader.mixed);
    av_frame_free(&reader.frame);
    av_packet_free(&reader.packet);
    avcodec_free_context(&reader.codec);
    avformat_close_input(&reader.format);  // leaves reader.io open
    avio_closep(&reader.io);
    av_channel_layout_uninit(&reader.in_layout);
    std::free(reader.pending);
    std::free(reader.url);
    reader = FfReader{};
}

// Input rates decoded at all (see common/rate_limits.h).
bool decodable_rate(int rate)
{
    return rate >= static_cast<int>(PLUGIN_MIN_RATE) && rate <= static_cast<int>(PLUGIN_MAX_RATE);
}

int output_rate(int rate)
{
    if (is_analysed_rate(rate)) return rate;
    return rate % 11025 == 0 ? 44100 : 48000;
}

// Makes room for `bytes` more bytes after pending_end.
bool reserve_pending(std::size_t bytes)
{
    if (reader.pending_begin == reader.pending_end) reader.pending_begin = reader.pending_end = 0;
    if (reader.pending_begin > 0) {
        std::memmove(reader.pending, reader.pending + reader.pending_begin,
                     reader.pending_end - reader.pending_begin);
        reader.pending_end -= reader.pending_begin;
        reader.pending_begin = 0;
    }
    if (reader.pending_end + bytes <= reader.pending_capacity) return true;
    std::size_t capacity = reader.pending_end + bytes;
    std::uint8_t* grown = static_cast<std::uint8_t*>(std::realloc(reader.pending, capacity));
    if (!grown) return false;
    reader.pending = grown;
    reader.pending_capacity = capacity;
    return true;
}

// Bytes of one delivered frame.
std::size_t output_frame_bytes()
{
    return 2u * static_cast<std::size_t>(reader.out_channels);
}

// Appends what the rate converter can give now to the pending bytes.
bool drain_resampler()
{
    const std::size_t ready = rate_converter_ready(&reader.resampler);
    if (ready == 0) return true;
    if (!reserve_pending(ready * output_frame_bytes())) return false;
    std::int16_t* out = reinterpret_cast<std::int16_t*>(reader.pending + reader.pending_end);
    const std::size_t got = rate_converter_pull(&reader.resampler, out, ready);
    reader.pending_end += got * output_frame_bytes();
    return true;
}

// Converts `block` and appends the result to the pending bytes.
bool convert(const SampleBlock& block)
{
    if (reader.direct) {
        if (!reserve_pending(block.count * output_frame_bytes())) return false;
        to_s16(block, reinterpret_cast<std::int16_t*>(reader.pending + reader.pending_end));
        reader.pending_end += block.count * output_frame_bytes();
        return true;
    }
    const std::size_t values = block.count * static_cast<std::size_t>(reader.out_channels);
    if (values > reader.mixed_capacity) {
        double* grown = static_cast<double*>(std::realloc(reader.mixed, values * sizeof(double)));
        if (!grown) return false;
        reader.mixed = grown;
        reader.mixed_capacity = values;
    }
    mix(block, reader.mix, reader.mixed);
    if (reader.resampling) {
        return rate_converter_push(&reader.resampler, reader.mixed, block.count) && drain_resampler();
    }
    if (!reserve_pending(block.count * output_frame_bytes())) return false;
    std::int16_t* out = reinterpret_cast<std::int16_t*>(reader.pending + reader.pending_end);
    quantise_all(reader.mixed, values, out);
    reader.pending_end += block.count * output_frame_bytes();
    return true;
}

// Drains what the converter still holds back (the rate converter's last
// outputs, which reach past the last input).
bool flush_converter()
{
    if (!reader.converter_built || !reader.resampling) return true;
    return rate_converter_flush(&reader.resampler) && drain_resampler();
}

bool sample_type(AVSampleFormat format, SampleType* type)
{
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: *type = SampleType::u8; return true;
    case AV_SAMPLE_FMT_S16: *type = SampleType::s16; return true;
    case AV_SAMPLE_FMT_S32: *type = SampleType::s32; return true;
    case AV_SAMPLE_FMT_S64: *type = SampleType::s64; return true;
    case AV_SAMPLE_FMT_FLT: *type = SampleType::f32; return true;
    case AV_SAMPLE_FMT_DBL: *type = SampleType::f64; return true;
    default: return false;
    }
}

ChannelRole channel_role(AVChannel channel)
{
    switch (channel) {
    case AV_CHAN_FRONT_LEFT: case AV_CHAN_FRONT_LEFT_OF_CENTER: case AV_CHAN_TOP_FRONT_LEFT:
    case AV_CHAN_STEREO_LEFT: case AV_CHAN_WIDE_LEFT: case AV_CHAN_BOTTOM_FRONT_LEFT:
        return ChannelRole::left;
    case AV_CHAN_FRONT_RIGHT: case AV_CHAN_FRONT_RIGHT_OF_CENTER: case AV_CHAN_TOP_FRONT_RIGHT:
    case AV_CHAN_STEREO_RIGHT: case AV_CHAN_WIDE_RIGHT: case AV_CHAN_BOTTOM_FRONT_RIGHT:
        return ChannelRole::right;
    case AV_CHAN_LOW_FREQUENCY: case AV_CHAN_LOW_FREQUENCY_2:
        return ChannelRole::lfe;
    case AV_CHAN_BACK_LEFT: case AV_CHAN_SIDE_LEFT: case AV_CHAN_TOP_BACK_LEFT:
    case AV_CHAN_SURROUND_DIRECT_LEFT: case AV_CHAN_TOP_SIDE_LEFT:
        return ChannelRole::left_surround;
    case AV_CHAN_BACK_RIGHT: case AV_CHAN_SIDE_RIGHT: case AV_CHAN_TOP_BACK_RIGHT:
    case AV_CHAN_SURROUND_DIRECT_RIGHT: case AV_CHAN_TOP_SIDE_RIGHT:
        return ChannelRole::right_surround;
    case AV_CHAN_BACK_CENTER: case AV_CHAN_TOP_BACK_CENTER:
        return ChannelRole::back_centre;
    default:
        return ChannelRole::centre;  // front, top or bottom centre; unknown places
    }
}

// Builds the converter for the format of `frame` unless it already fits.
bool configure_converter(const AVFrame* frame)
{
    AVChannelLayout layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0) {
        int channels = frame->ch_layout.nb_channels;
        if (channels <= 0) return false;
        av_channel_layout_default(&layout, channels);
    } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
        return false;
    }

    if (reader.converter_built && frame->sample_rate == reader.in_rate && frame->format == reader.in_format &&
        av_channel_layout_compare(&layout, &reader.in_layout) == 0) {
        av_channel_layout_uninit(&layout);
        return true;
    }

    bool ok = flush_converter();
    rate_converter_free(&reader.resampler);
    reader.converter_built = false;
    av_channel_layout_uninit(&reader.in_layout);
    reader.in_layout = layout;  // takes over the copy
    reader.in_rate = frame->sample_rate;
    reader.in_format = frame->format;
    const int channels = layout.nb_channels;
    if (!ok || !decodable_rate(frame->sample_rate) || channels < 1 || channels > MAX_INPUT_CHANNELS)
        return false;
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    if (!sample_type(format, &reader.in_type)) return false;
    reader.in_planar = av_sample_fmt_is_planar(format) != 0;

    ChannelRole roles[MAX_INPUT_CHANNELS];
    for (int c = 0; c < channels; ++c) roles[c] = channel_role(av_channel_layout_channel_from_index(&layout, c));
    if (!mix_matrix(roles, channels, reader.out_channels, &reader.mix)) return false;
    reader.resampling = frame->sample_rate != reader.out_rate;
    reader.direct = !reader.resampling && channels == reader.out_channels && channels <= 2;
    if (reader.resampling &&
        !rate_converter_init(&reader.resampler, frame->sample_rate, reader.out_rate, reader.out_channels))
        return false;
    reader.converter_built = true;
    return true;
}

// Cuts a frame at the end of the stream's stated length.
void trim_end(AVFrame* frame)
{
    if (reader.length < 0 || frame->sample_rate <= 0) return;
    const std::int64_t end =
        av_rescale_q(reader.length, reader.length_time_base, AVRational{1, frame->sample_rate});
    std::int64_t keep = end - reader.decoded;
    if (keep < 0) keep = 0;
    if (keep < frame->nb_samples) frame->nb_samples = static_cast<int>(keep);
    reader.decoded += frame->nb_samples;
}

// Start skip a packet's side data asks for (LAME/Xing header, edit list,
// pre-skip), 0 when none.
std::int64_t packet_start_skip(const AVPacket* packet)
{
    std::size_t size = 0;
    const std::uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    if (!data || size < 4) return 0;
    return static_cast<std::int64_t>(AV_RL32(data));
}

DelayCodec delay_codec(AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MP1: case AV_CODEC_ID_MP2: return DelayCodec::mpeg_layer_1_2;
    case AV_CODEC_ID_MP3: return DelayCodec::mpeg_layer_3;
    case AV_CODEC_ID_WMAV1: return DelayCodec::wma_v1;
    case AV_CODEC_ID_WMAV2: return DelayCodec::wma_v2;
    case AV_CODEC_ID_AAC: case AV_CODEC_ID_AAC_LATM: return DelayCodec::aac_lc;
    default: return DelayCodec::other;
    }
}

// Codecs whose decoder's own skip is taken over (AV_CODEC_FLAG2_SKIP_MANUAL)
// because it is wrong (WMA) or cannot be told apart from none (AAC, whose
// decoder skips a frame by itself for one encoder).
bool takes_over_skip(DelayCodec codec)
{
    return codec == DelayCodec::wma_v1 || codec == DelayCodec::wma_v2 ||
           codec == DelayCodec::aac_lc;
}

// Applies the start skip to `frame`: returns the number of samples to leave
// out at its head, and shortens it by the padding libavcodec reports at its
// end when the plugin does the skipping.
std::int64_t frame_start_skip(AVFrame* frame)
{
    std::int64_t reported_start = 0;
    if (reader.skip_manual) {
        const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_SKIP_SAMPLES);
        if (side && side->size >= 8) {
            reported_start = AV_RL32(side->data);
            const std::int64_t end = AV_RL32(side->data + 4);
            frame->nb_samples = end >= frame->nb_samples ? 0 : frame->nb_samples - static_cast<int>(end);
        }
    }
    if (!reader.skip_known) {
        reader.skip_known = true;
        DelayFacts& f = reader.delay;
        f.sample_rate = frame->sample_rate;
        f.frame_length = frame->nb_samples;
        if (f.codec == DelayCodec::aac_lc && frame->nb_samples != 1024 && frame->nb_samples != 960)
            f.codec = DelayCodec::other;  // SBR or a low-delay profile: FFmpeg's skip stands
        // What FFmpeg skips by itself: the packet's request, and with
        // skip_manual whatever the decoder adds to it (reported, not done).
        f.ffmpeg_skip = reader.skip_manual ? reported_start : reader.packet_skip;
        const std::int64_t wanted = start_skip(f);
        const std::int64_t done = reader.skip_manual ? 0 : reader.packet_skip;
        reader.skip_left = wanted > done ? wanted - done : 0;
    } else {
        reader.skip_left += reported_start;  // a later request stands as it is
    }
    std::int64_t skip = reader.skip_left < frame->nb_samples ? reader.skip_left : frame->nb_samples;
    reader.skip_left -= skip;
    return skip;
}

// The demuxer's next packet: those demuxed ahead first, then the result
// that stopped demuxing ahead, then the demuxer's own.
int read_packet(AVPacket* packet)
{
    if (reader.ahead_next < reader.ahead_count) {
        av_packet_move_ref(packet, reader.ahead[reader.ahead_next++]);
        return 0;
    }
    reader.ahead_next = reader.ahead_count = 0;
    reader.ahead_bytes = 0;
    if (reader.ahead_error != 0) {
        const int error = reader.ahead_error;
        reader.ahead_error = 0;
        return error;
    }
    return av_read_frame(reader.format, packet);
}

// Fetches the next decoded frame into reader.frame.  False at the end of
// the stream.
bool next_frame()
{
    int errors = 0;
    while (!reader.decoder_done) {
        int ret = avcodec_receive_frame(reader.codec, reader.frame);
        if (ret == 0) {
            if (reader.frame->nb_samples > 0) reader.input_at_last_audio = reader.io->bytes_read;
            return true;
        }
        if (ret == AVERROR_EOF) {
            reader.decoder_done = true;
            break;
        }
        if (ret != AVERROR(EAGAIN)) {
            // A frame that failed to decode: carry on with the next one.
            if (++errors >= MAX_CONSECUTIVE_ERRORS) reader.decoder_done = true;
            continue;
        }
        if (reader.demuxer_done) {
            // Drained yet asking for input: nothing more will come.
            reader.decoder_done = true;
            break;
        }

        ret = read_packet(reader.packet);
        if (ret < 0) {
            const bool ended = ret == AVERROR_EOF || !reader.format->pb ||
                               avio_feof(reader.format->pb) || reader.format->pb->error;
            if (ended || ++errors >= MAX_CONSECUTIVE_ERRORS) {
                reader.demuxer_done = true;
                avcodec_send_packet(reader.codec, nullptr);
            }
            continue;
        }
        if (reader.packet->stream_index == reader.stream) {
            if (!reader.packet_seen) {
                reader.packet_seen = true;
                reader.packet_skip = packet_start_skip(reader.packet);
            }
            ret = avcodec_send_packet(reader.codec, reader.packet);
            // A corrupt packet is dropped by the decoder; go on reading.
            if (ret < 0 && ret != AVERROR(EAGAIN) && ++errors >= MAX_CONSECUTIVE_ERRORS) {
                reader.demuxer_done = true;
                avcodec_send_packet(reader.codec, nullptr);
            }
        }
        av_packet_unref(reader.packet);
    }
    return false;
}

// Converts reader.frame into pending PCM and releases it.
bool take_frame()
{
    AVFrame* frame = reader.frame;
    const std::int64_t skip = frame_start_skip(frame);
    frame->nb_samples -= static_cast<int>(skip);
    trim_end(frame);
    bool ok = configure_converter(frame);
    if (ok && frame->nb_samples > 0) {
        SampleBlock block;
        block.planes = frame->extended_data;
        block.type = reader.in_type;
        block.planar = reader.in_planar;
        block.channels = reader.in_layout.nb_channels;
        block.first = static_cast<std::size_t>(skip);
        block.count = static_cast<std::size_t>(frame->nb_samples);
        ok = convert(block);
    }
    av_frame_unref(frame);
    return ok;
}

// Decodes until some PCM is pending or the stream has ended.  False on a
// failure that ends the stream with an error.
bool decode_more()
{
    while (reader.pending_begin == reader.pending_end) {
        if (!next_frame()) return flush_converter();
        if (!take_frame()) return false;
    }
    return true;
}

// Frames passed over by counting are checked with this much to spare, in
// frames of the output: what the decoder still holds back and the rate
// converter's lag are well inside it, and demuxing it costs next to
// nothing.
constexpr std::int64_t COUNT_MARGIN_MS = 100;

// Packets and bytes a pass over frames may demux ahead before it stops
// counting and decodes instead.
constexpr std::size_t MAX_PACKETS_AHEAD = 1 << 16;
constexpr std::int64_t MAX_BYTES_AHEAD = 64 << 20;

// Whether the stream's packets say how long they are in whole samples: a
// time base of whole samples at the stream's rate (Matroska and ASF count
// in milliseconds, Musepack in blocks).  A packet without a duration stops
// the count where it comes.
bool durations_in_samples()
{
    const AVStream* stream = reader.format->streams[reader.stream];
    const int rate = stream->codecpar->sample_rate;
    return stream->time_base.num == 1 && rate > 0 && stream->time_base.den % rate == 0;
}

// ASF gives each packet a time in whole milliseconds (the payload's
// presentation time) and a duration that libavformat works out from the
// codec's frame length, rounded to the nearest millisecond; neither is
// exact in samples.  Matroska and WebM (at their usual time scale of a
// millisecond) likewise: block times and block or track durations in
// milliseconds, and laced frames after the first of a block without a
// track duration have no time at all (then the stream is decoded).  Such a
// stream is counted by the steps from each packet's time to the next one's,
// each taken at most as long as the packet's duration (a jump in the times
// is not audio), less half a millisecond for its rounding where the packet
// is shorter than ROUNDING_ALLOWED_MS, and TIME_MARGIN_MS is kept to spare:
// far beyond what the rounding of the times (1 ms in all) and of the longer
// packets' durations (at most 1/64 of them, 0.3 s over the longest pass,
// 18 s at 8000 Hz) can add up to.
constexpr std::int64_t TIME_MARGIN_MS = 1000;
constexpr std::int64_t ROUNDING_ALLOWED_MS = 32;

bool counted_by_times()
{
    const AVStream* stream = reader.format->streams[reader.stream];
    const char* name = reader.format->iformat->name;
    return (std::strcmp(name, "asf") == 0 || std::strcmp(name, "matroska,webm") == 0) &&
           stream->time_base.num == 1 && stream->time_base.den == 1000;
}

// Frames of the output that `samples` samples at the decoded rate give
// at least, or at most when `up`.
std::int64_t output_frames(std::int64_t samples, bool up)
{
    const int rate = reader.in_rate > 0 ? reader.in_rate : reader.out_rate;
    return av_rescale_rnd(samples, reader.out_rate, rate, up ? AV_ROUND_UP : AV_ROUND_DOWN);
}

// True when the stream certainly holds `need` more frames of output beyond
// those pending, shown by the durations of the packets still to be decoded
// (in ASF and Matroska by their times, see TIME_MARGIN_MS), which are
// demuxed ahead and kept for decoding.  The packets counted are followed by
// more than COUNT_MARGIN_MS of others, so none of them is near the end,
// where the demuxer and decoder cut the stream short; what their side data
// cuts (encoder delay and padding, pre-skip, end trimming), the plugin's
// own start skip and an MP4 edit list's end are taken off.  False whenever
// that cannot be shown: the stream ends or fails first, a packet has no
// duration, or too much would be held.  Frames of damaged packets that
// would not decode are counted all the same.
bool stream_holds(std::int64_t need)
{
    const bool by_times = !durations_in_samples() && counted_by_times();
    if ((!durations_in_samples() && !by_times) || reader.demuxer_done || reader.decoder_done ||
        !reader.converter_built)
        return false;
    const AVStream* stream = reader.format->streams[reader.stream];
    const AVRational time_base = stream->time_base;
    const int stream_rate = stream->codecpar->sample_rate;

    // Durations of the packets ahead (time base units), the samples their
    // side data cuts (at the stream's rate, taken at the decoded rate when
    // that is higher, as with SBR), and the longest packet.
    std::int64_t duration = 0, cut = 0, longest = 0;
    // By times: the half milliseconds stepped from packet to packet, up to
    // the start of the last one counted (whose own length is not taken).
    std::int64_t stepped_halves = 0;
    const AVPacket* previous = nullptr;
    std::size_t counted = reader.ahead_next;
    const std::int64_t cut_scale = (reader.in_rate + stream_rate - 1) / stream_rate > 1
                                       ? (reader.in_rate + stream_rate - 1) / stream_rate
                                       : 1;
    std::int64_t margin_frames = reader.out_rate * COUNT_MARGIN_MS / 1000;
    if (reader.resampling) margin_frames += output_frames(reader.resampler.taps, true);
    for (;;) {
        for (; counted < reader.ahead_count; ++counted) {
            const AVPacket* packet = reader.ahead[counted];
            if (packet->duration <= 0) return false;
            if (by_times) {
                // The step from the previous packet, which ends there.
                if (packet->pts == AV_NOPTS_VALUE) return false;
                if (previous) {
                    if (packet->pts < previous->pts) return false;
                    const std::int64_t step = 2 * (packet->pts - previous->pts);
                    const std::int64_t bound =
                        2 * previous->duration - (previous->duration < ROUNDING_ALLOWED_MS ? 1 : 0);
                    stepped_halves += step < bound ? step : bound;
                }
                previous = packet;
            }
            duration += packet->duration;
            if (packet->duration > longest) longest = packet->duration;
            std::size_t size = 0;
            const std::uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (data && size >= 8) cut += static_cast<std::int64_t>(AV_RL32(data)) + AV_RL32(data + 4);
        }
        std::int64_t in_samples = 0;
        if (by_times) {
            const std::int64_t ms = stepped_halves / 2 - TIME_MARGIN_MS;
            in_samples = ms > 0 ? av_rescale_rnd(ms, reader.in_rate, 1000, AV_ROUND_DOWN) : 0;
        } else {
            in_samples = av_rescale_q_rnd(duration, time_base, AVRational{1, reader.in_rate}, AV_ROUND_DOWN);
        }
        std::int64_t held = output_frames(in_samples - reader.skip_left, false) -
                            output_frames(cut * cut_scale, true) -
                            output_frames(av_rescale_q_rnd(2 * longest, time_base,
                                                           AVRational{1, reader.in_rate}, AV_ROUND_UP),
                                          true) -
                            margin_frames;
        if (reader.length >= 0) {
            const std::int64_t end = av_rescale_q(reader.length, reader.length_time_base,
                                                  AVRational{1, reader.in_rate});
            const std::int64_t by_length =
                output_frames(end - reader.decoded - reader.skip_left, false) - margin_frames;
            if (by_length < held) held = by_length;
        }
        if (held >= need) return true;

        if (reader.ahead_error != 0 || reader.ahead_count >= MAX_PACKETS_AHEAD ||
            reader.ahead_bytes >= MAX_BYTES_AHEAD)
            return false;
        if (reader.ahead_count == reader.ahead_capacity) {
            const std::size_t capacity = reader.ahead_capacity ? 2 * reader.ahead_capacity : 64;
            AVPacket** grown = static_cast<AVPacket**>(std::realloc(reader.ahead, capacity * sizeof(AVPacket*)));
            if (!grown) return false;
            reader.ahead = grown;
            for (std::size_t k = reader.ahead_capacity; k < capacity; ++k) grown[k] = nullptr;
            reader.ahead_capacity = capacity;
        }
        AVPacket*& slot = reader.ahead[reader.ahead_count];
        if (!slot && !(slot = av_packet_alloc())) return false;
        const int ret = av_read_frame(reader.format, slot);
        if (ret < 0) {
            reader.ahead_error = ret;
            return false;
        }
        if (slot->stream_index != reader.stream) {
            av_packet_unref(slot);
            continue;
        }
        // A packet that holds audio, as far as reading ahead can tell.
        reader.input_at_last_audio = reader.io->bytes_read;
        reader.ahead_bytes += slot->size;
        ++reader.ahead_count;
    }
}

// Decodes up to `frames` frames and drops them as a read would; returns
// how many, or -1 on a failure while frames were still wanted.
std::int64_t drop_decoded(std::uint64_t frames)
{
    const std::uint64_t frame_bytes = output_frame_bytes();
    std::uint64_t left = frames * frame_bytes;
    std::uint64_t passed = 0;
    while (left > 0) {
        if (!decode_more()) return -1;
        std::uint64_t bytes = reader.pending_end - reader.pending_begin;
        if (bytes == 0) break;  // the end of the stream
        if (bytes > left) bytes = left;
        reader.pending_begin += static_cast<std::size_t>(bytes);
        passed += bytes;
        left -= bytes;
    }
    return static_cast<std::int64_t>(passed / frame_bytes);
}

// Decodes and drops the frames an earlier pass counted, so that reading
// goes on where it ended.  False on a failure.
bool settle_owed()
{
    if (reader.owed_frames == 0) return true;
    const std::uint64_t owed = reader.owed_frames;
    reader.owed_frames = 0;
    return drop_decoded(owed) >= 0;
}

// Nested opens (playlist entries, concat lists, manifests, external data
// references) are refused: the plugin reads the file it was given and no
// other.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

// The decoder of the accepted ones (FPW_FFMPEG_DECODERS) for `id`: by name,
// so that a shared FFmpeg with several decoders for one codec (mp3 and
// mp3float) decodes with the same one as the static build.
const AVCodec* accepted_decoder(AVCodecID id)
{
    const char* names = FPW_FFMPEG_DECODERS;
    char name[64];
    while (*names) {
        std::size_t n = std::strcspn(names, ",");
        if (n < sizeof name) {
            std::memcpy(name, names, n);
            name[n] = '\0';
            const AVCodec* codec = avcodec_find_decoder_by_name(name);
            if (codec && codec->id == id) return codec;
        }
        names += n;
        if (*names == ',') ++names;
    }
    return nullptr;
}

// The file protocol's interrupt check, made before every read: reading
// stops (with AVERROR_EXIT) once MAX_INPUT_WITHOUT_AUDIO bytes have come in
// since the header or the last decoded samples (MAX_HEADER_INPUT in the
// header).  Demuxing and probing read through it
// too: the MP3 parser, fed zeros, would scan a whole file inside one call of
// avformat_find_stream_info.
int input_without_audio_exhausted(void*)
{
    return reader.io && reader.io->bytes_read - reader.input_at_last_audio > reader.input_limit;
}

bool open_file(const char* path)
{
    char* url = file_url(path);
    if (!url) return false;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const AVIOInterruptCB interrupt = {input_without_audio_exhausted, nullptr};
    int ret = avio_open2(&reader.io, url, AVIO_FLAG_READ, &interrupt, &options);
    av_dict_free(&options);
    if (ret < 0) {
        std::free(url);
        return false;
    }

    // The demuxer reads through reader.io; anything else it would open
    // goes through refuse_nested_open.  Formats outside the accepted list
    // (on a shared FFmpeg: hls, concat, dash, ...) fail when probed.
    reader.format = avformat_alloc_context();
    if (!reader.format) {
        std::free(url);
        return false;
    }
    reader.format->pb = reader.io;
    reader.format->io_open = refuse_nested_open;
    av_dict_set(&options, "format_whitelist", FPW_FFMPEG_DEMUXERS, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    ret = avformat_open_input(&reader.format, url, nullptr, &options);
    av_dict_free(&options);
    reader.url = url;
    if (ret < 0) return false;
    reader.input_at_last_audio = reader.io->bytes_read;
    reader.input_limit = MAX_INPUT_WITHOUT_AUDIO;
    if (avformat_find_stream_info(reader.format, nullptr) < 0) return false;

    reader.stream = av_find_best_stream(reader.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (reader.stream < 0) return false;
    const AVCodec* decoder = accepted_decoder(reader.format->streams[reader.stream]->codecpar->codec_id);
    if (!decoder) return false;
    for (unsigned i = 0; i < reader.format->nb_streams; ++i)
        if (static_cast<int>(i) != reader.stream) reader.format->streams[i]->discard = AVDISCARD_ALL;
    const AVCodecParameters* par = reader.format->streams[reader.stream]->codecpar;
    if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return false;

    reader.codec = avcodec_alloc_context3(decoder);
    if (!reader.codec || avcodec_parameters_to_context(reader.codec, par) < 0) return false;
    reader.codec->thread_count = 1;
    reader.codec->pkt_timebase = reader.format->streams[reader.stream]->time_base;
    reader.delay.codec = delay_codec(par->codec_id);
    reader.skip_manual = takes_over_skip(reader.delay.codec);
    if (reader.skip_manual) reader.codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (reader.delay.codec == DelayCodec::aac_lc) {
        const AVDictionaryEntry* smpb = av_dict_get(reader.format->metadata, "iTunSMPB", nullptr, 0);
        if (!smpb) smpb = av_dict_get(reader.format->streams[reader.stream]->metadata, "iTunSMPB", nullptr, 0);
        reader.delay.itunes_delay = itunes_encoder_delay(smpb ? smpb->value : nullptr);
    }
    if (avcodec_open2(reader.codec, decoder, nullptr) < 0) return false;

    reader.packet = av_packet_alloc();
    reader.frame = av_frame_alloc();
    if (!reader.packet || !reader.frame) return false;

    // libavformat applies an MP4 edit list's start (the encoder delay) but
    // not its end, so the padding of the last packet is cut here.
    const AVStream* stream = reader.format->streams[reader.stream];
    if (std::strncmp(reader.format->iformat->name, "mov,", 4) == 0 && stream->duration > 0) {
        reader.length = stream->duration;
        reader.length_time_base = stream->time_base;
    }

    // The format reported is that of the first decoded frame: container
    // parameters can describe a later part of the stream.  A file without
    // one decodable frame fails here.
    if (!next_frame()) return false;
    const AVFrame* first = reader.frame;
    if (!decodable_rate(first->sample_rate) || first->ch_layout.nb_channels <= 0) return false;
    reader.out_rate = output_rate(first->sample_rate);
    if (par->codec_id == AV_CODEC_ID_OPUS) {
        const std::int32_t input = opus_input_rate(par->extradata, par->extradata_size);
        if (is_analysed_rate(input)) reader.out_rate = input;
    }
    reader.out_channels = first->ch_layout.nb_channels > 1 ? 2 : 1;
    return take_frame();
}

} // namespace

std::int32_t PLATFORM_CDECL plugin_open(const char* path, std::int32_t)
{
    reader_close();
    av_log_set_level(AV_LOG_QUIET);
    // Of the features found, the ones above; decoders read them when opened.
    av_force_cpu_flags(av_get_cpu_flags() & DECODER_CPU_FLAGS);
    if (!path || !regular_file_size(path, nullptr)) return -1;
    if (!open_file(path)) {
        reader_close();
        return -1;
    }
    return 0;
}

std::int32_t PLATFORM_CDECL plugin_read(void* dest, std::int32_t wanted)
{
    if (!reader.codec || !dest || wanted < 0) return -1;
    if (!settle_owed() || !decode_more()) return -1;
    const std::uint64_t frame_bytes = output_frame_bytes();

    const std::uint64_t bytes = whole_frames_bytes(wanted, reader.pending_end - reader.pending_begin,
                                                   reader.delivered, frame_bytes);

    if (bytes > 0)
        std::memcpy(dest, reader.pending + reader.pending_begin, static_cast<std::size_t>(bytes));
    reader.pending_begin += static_cast<std::size_t>(bytes);
    reader.delivered += bytes;
    return static_cast<std::int32_t>(bytes);
}

// Passes over frames by counting the packets ahead where stream_holds can
// show they are there, and by decoding and dropping them otherwise: at the
// end of the stream, and wherever a count might not be exact.  The frames
// counted are owed, and decoded only if anything is read after them (the
// worker closes the file instead).  A failure while frames are still
// wanted fails the pass, as the read there would have.
std::int32_t PLATFORM_CDECL plugin_skip(std::int32_t frames)
{
    if (!reader.codec || frames < 0 || !settle_owed()) return -1;
    const std::uint64_t frame_bytes = output_frame_bytes();
    const std::uint64_t pending = (reader.pending_end - reader.pending_begin) / frame_bytes;
    const std::uint64_t wanted = static_cast<std::uint64_t>(frames);
    if (wanted > pending && stream_holds(static_cast<std::int64_t>(wanted - pending))) {
        reader.pending_begin = reader.pending_end = 0;
        reader.owed_frames = wanted - pending;
        reader.delivered += wanted * frame_bytes;
        return frames;
    }
    const std::int64_t passed = drop_decoded(wanted);
    if (passed < 0) return -1;
    reader.delivered += static_cast<std::uint64_t>(passed) * frame_bytes;
    return static_cast<std::int32_t>(passed);
}

bool plugin_format(std::int32_t* rate, std::int32_t* channels)
{
    if (!reader.codec) return false;
    *rate = reader.out_rate;
    *channels = reader.out_channels;
    return true;
}

// A second demuxer on the open file (packets only, no stream info read),
// so that what it reads leaves the open stream as it is; null when the file
// cannot be opened so again.  Its input is its own: second_demuxer_close
// closes both.
AVFormatContext* second_demuxer()
{
    AVIOContext* io = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int ret = avio_open2(&io, reader.url, AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) return nullptr;
    AVFormatContext* format = avformat_alloc_context();
    if (!format) {
        avio_closep(&io);
        return nullptr;
    }
    format->pb = io;
    format->io_open = refuse_nested_open;
    // A seek near the end need not be exact: an MP3 file's table of
    // contents, or its bit rate where it has none, is enough, where the
    // exact seek would read the file from its start.
    format->flags |= AVFMT_FLAG_FAST_SEEK;
    av_dict_set(&options, "usetoc", "1", 0);
    av_dict_set(&options, "format_whitelist", FPW_FFMPEG_DEMUXERS, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    ret = avformat_open_input(&format, reader.url, reader.format->iformat, &options);
    av_dict_free(&options);
    if (ret < 0) {  // the context is freed
        avio_closep(&io);
        return nullptr;
    }
    if (reader.stream >= static_cast<int>(format->nb_streams)) {
        avformat_close_input(&format);
        avio_closep(&io);
        return nullptr;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != reader.stream) format->streams[i]->discard = AVDISCARD_ALL;
    return format;
}

void second_demuxer_close(AVFormatContext* format)
{
    AVIOContext* io = format->pb;
    avformat_close_input(&format);  // leaves io open
    avio_closep(&io);
}

// The most the search for a cut file's end reads of it (about 40 minutes
// of FLAC at CD quality), so that one large file stays within the time
// the rate probe gives a file; a longer cut file's end is not known.
constexpr std::int64_t DECODABLE_MAX_INPUT = 256 << 20;

// The end (in the stream's time base) of the last packet of the open
// stream that format delivers from where it stands and that the file holds
// whole; AV_NOPTS_VALUE when it delivers none, or when it reads more than
// DECODABLE_MAX_INPUT before the end.
std::int64_t last_packet_end(AVFormatContext* format, AVPacket* packet)
{
    const std::int64_t file_size = avio_size(format->pb);
    std::int64_t end = AV_NOPTS_VALUE;
    while (av_read_frame(format, packet) >= 0) {
        if (format->pb->bytes_read > DECODABLE_MAX_INPUT) {
            av_packet_unref(packet);
            return AV_NOPTS_VALUE;
        }
        const bool ours = packet->stream_index == reader.stream;
        const bool cut = packet->pos >= 0 && file_size > 0 && packet->pos + packet->size > file_size;
        const std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const std::int64_t packet_end =
            at == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : at + std::max<std::int64_t>(packet->duration, 0);
        const bool corrupt = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
        av_packet_unref(packet);
        if (!ours) continue;
        if (cut || corrupt) break;
        if (packet_end != AV_NOPTS_VALUE && (end == AV_NOPTS_VALUE || packet_end > end)) end = packet_end;
    }
    return end;
}

// How much of its claimed length (ms) the open stream holds: the end of its
// last whole packet, demuxed, not decoded.  First only the last
// DECODABLE_TAIL_MS before the claimed end are read, after a seek, which is
// all a whole file costs; where that finds no packet near the claimed end
// (the file is cut short, or the seek cannot be trusted) the stream is
// demuxed from its start, which costs about a read of the file.  -1 when
// not found.
constexpr std::int64_t DECODABLE_TAIL_MS = 5000;
constexpr std::int64_t DECODABLE_SLACK_MS = 500;

std::int64_t decodable_ms(std::int64_t claimed_ms)
{
    if (!reader.url || claimed_ms <= 0) return -1;
    const AVStream* stream = reader.format->streams[reader.stream];
    const AVRational tb = stream->time_base;
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    auto to_ms = [&](std::int64_t end) { return av_rescale_q(end - start, tb, AVRational{1, 1000}); };
    AVPacket* packet = av_packet_alloc();
    if (!packet) return -1;
    std::int64_t found = -1;
    if (AVFormatContext* tail = second_demuxer()) {
        const std::int64_t from = start + av_rescale_q(std::max<std::int64_t>(claimed_ms - DECODABLE_TAIL_MS, 0),
                                                       AVRational{1, 1000}, tb);
        if (claimed_ms > DECODABLE_TAIL_MS && av_seek_frame(tail, reader.stream, from, AVSEEK_FLAG_BACKWARD) >= 0) {
            const std::int64_t end = last_packet_end(tail, packet);
            if (end != AV_NOPTS_VALUE && to_ms(end) >= claimed_ms - DECODABLE_SLACK_MS) found = to_ms(end);
        }
        second_demuxer_close(tail);
    }
    if (found < 0) {
        if (AVFormatContext* whole = second_demuxer()) {
            const std::int64_t end = last_packet_end(whole, packet);
            if (end != AV_NOPTS_VALUE) found = std::max<std::int64_t>(to_ms(end), 0);
            second_demuxer_close(whole);
        }
    }
    av_packet_free(&packet);
    return found;
}

// The length (ms) a RIFF/WAVE file's header claims for its samples, which
// libavformat bounds by the file's size; -1 for another format, or where
// the header claims none (a data size of 0 or 0xFFFFFFFF, as programs that
// write the file as a stream leave it).
std::int64_t wav_claimed_ms(const AVCodecParameters* par)
{
    if (std::strcmp(reader.format->iformat->name, "wav") != 0 || par->block_align <= 0 || par->sample_rate <= 0)
        return -1;
    AVIOContext* io = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int ret = avio_open2(&io, reader.url, AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) return -1;
    std::int64_t claimed = -1;
    unsigned char riff[12];
    if (avio_read(io, riff, 12) == 12 && std::memcmp(riff, "RIFF", 4) == 0 && std::memcmp(riff + 8, "WAVE", 4) == 0) {
        // The chunks before the samples: a format, perhaps a list of tags
        // or padding; a few dozen at most.
        for (int chunk = 0; chunk < 64; ++chunk) {
            unsigned char head[8];
            if (avio_read(io, head, 8) != 8) break;
            const std::uint32_t size = AV_RL32(head + 4);
            if (std::memcmp(head, "data", 4) == 0) {
                if (size != 0 && size != 0xFFFFFFFFu)
                    claimed = static_cast<std::int64_t>(size / static_cast<std::uint32_t>(par->block_align)) * 1000 /
                              par->sample_rate;
                break;
            }
            if (avio_skip(io, static_cast<std::int64_t>(size) + (size & 1)) < 0) break;
        }
    }
    avio_closep(&io);
    return claimed;
}

// A tag of the file (its own metadata, then its audio stream's), as the
// structure carries it: at most STREAM_FACTS_TAG_BYTES, cut at a character
// of UTF-8, leading and trailing spaces dropped; "" when there is none.
void copy_tag(char* out, const char* key)
{
    const AVDictionaryEntry* e = av_dict_get(reader.format->metadata, key, nullptr, 0);
    if (!e || !*e->value) e = av_dict_get(reader.format->streams[reader.stream]->metadata, key, nullptr, 0);
    out[0] = '\0';
    if (!e) return;
    const char* v = e->value;
    while (*v == ' ') ++v;
    std::size_t n = std::strlen(v);
    if (n > STREAM_FACTS_TAG_BYTES) {
        n = STREAM_FACTS_TAG_BYTES;
        while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0) == 0x80) --n;
    }
    while (n > 0 && v[n - 1] == ' ') --n;
    std::memcpy(out, v, n);
    out[n] = '\0';
}

// The track number of a "track" tag ("3", "3/12"); 0 when there is none.
std::int32_t track_number()
{
    const AVDictionaryEntry* e = av_dict_get(reader.format->metadata, "track", nullptr, 0);
    if (!e) e = av_dict_get(reader.format->streams[reader.stream]->metadata, "track", nullptr, 0);
    if (!e) return 0;
    std::int32_t n = 0;
    const char* p = e->value;
    while (*p == ' ') ++p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        if (n > 1000000) return 0;
    }
    return n;
}

bool plugin_facts(StreamFacts* facts)
{
    if (!reader.codec) return false;
    const AVStream* stream = reader.format->streams[reader.stream];
    const AVCodecParameters* par = stream->codecpar;
    facts->sample_rate = par->sample_rate;
    facts->channels = par->ch_layout.nb_channels;
    // The stream's own length where the container gives it, else the
    // container's (which libavformat may have estimated from the bit rate).
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        facts->duration_ms = av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000});
    else if (reader.format->duration > 0 && reader.format->duration != AV_NOPTS_VALUE)
        facts->duration_ms = av_rescale_q(reader.format->duration, AV_TIME_BASE_Q, AVRational{1, 1000});
    if (par->bit_rate > 0) facts->bit_rate = par->bit_rate;
    else if (reader.format->bit_rate > 0) facts->bit_rate = reader.format->bit_rate;
    std::snprintf(facts->codec, sizeof facts->codec, "%s", avcodec_get_name(par->codec_id));
    if (facts->size == sizeof(StreamFacts)) {
        copy_tag(facts->artist, "artist");
        copy_tag(facts->title, "title");
        copy_tag(facts->album, "album");
        facts->track = track_number();
        // A WAV file's length as libavformat gives it is what the file
        // holds; its header says what it should.
        const std::int64_t wav_ms = wav_claimed_ms(par);
        if (wav_ms > facts->duration_ms && facts->duration_ms >= 0) {
            facts->decodable_ms = facts->duration_ms;
            facts->duration_ms = wav_ms;
        } else {
            facts->decodable_ms = decodable_ms(facts->duration_ms);
        }
    }
    return true;
}

void plugin_close()
{
    reader_close();
}
