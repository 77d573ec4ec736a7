// open_track over FFmpeg: our file handle, a custom AVIOContext, a probe by
// content alone among the listed containers, and the default track's decoder
// restricted to the listed codecs.
#include "ffmpeg_decoder.hpp"
#include "ffmpeg_demuxer.hpp"
#include "ffmpeg_error.hpp"
#include "ffmpeg_handles.hpp"
#include "ffmpeg_io.hpp"
#include "ffmpeg_track_core.hpp"
#include "track.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace tarnelle {
namespace {

using namespace ffmpeg_backend;

constexpr const char* PROBE_FAILURE = "core (probe): no suitable format reader found";
constexpr const char* CODEC_FAILURE = "core (codec):unsupported codec";

// FFmpeg's names of the container readers we know (WAV, AIFF, MP4/M4A, ADTS AAC,
// MPEG audio, CAF, Matroska/WebM, Ogg, FLAC).
constexpr const char* LISTED_CONTAINERS = "wav,aiff,mov,mp4,m4a,aac,mp3,caf,matroska,webm,ogg,flac";

bool is_listed_codec(AVCodecID id) {
    // FFmpeg numbers every PCM variant from 0x10000 and every ADPCM from 0x11000.
    if (id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_AMR_NB) {
        return true;
    }
    switch (id) {
    case AV_CODEC_ID_ALAC:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_VORBIS:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_FLAC: return true;
    default: return false;
    }
}

AVStream* default_audio_stream(const AVFormatContext& format) {
    AVStream* first = nullptr;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream* stream = format.streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        if (stream->disposition & AV_DISPOSITION_DEFAULT) {
            return stream;
        }
        if (first == nullptr) {
            first = stream;
        }
    }
    return first;
}

std::optional<std::uint64_t> stated_frames(const AVFormatContext& format, const AVStream& stream, int rate) {
    std::int64_t frames = 0;
    if (std::strcmp(format.iformat->name, "caf") == 0 && stream.nb_frames > 0) {
        // FFmpeg keeps CAF's stated length of constant-size packets as a frame count.
        frames = stream.nb_frames;
    } else if (format.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        // A length guessed from the bit rate is not one the container states.
        return std::nullopt;
    } else if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        frames = av_rescale_q(stream.duration, stream.time_base, AVRational{1, rate});
    } else if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
        // Matroska states the segment's length, not the track's.
        frames = av_rescale_q(format.duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate});
    }
    if (frames <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(frames);
}

TrackParams read_params(const AVFormatContext& format, const AVStream& stream) {
    TrackParams params;
    params.track_id = static_cast<std::uint32_t>(stream.index);
    const int rate = stream.codecpar->sample_rate;
    if (rate > 0) {
        params.sample_rate = static_cast<std::uint32_t>(rate);
        params.time_base = TimeBase{1, static_cast<std::uint32_t>(rate)};
        params.total_frames = stated_frames(format, stream, rate);
    }
    return params;
}

AnalysisError error_of(const DecodeError& error) { return AnalysisError(error.text); }

}  // namespace

std::expected<OpenedTrack, AnalysisError> open_track(std::string_view path) {
    // The native side keeps no log.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    auto file = open_file(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto core = std::make_shared<TrackCore>();
    core->file = std::move(*file);

    auto* buffer = static_cast<unsigned char*>(av_malloc(READ_BUFFER_SIZE));
    if (buffer == nullptr) {
        return std::unexpected(error_of(av::decode_error_from(AVERROR(ENOMEM))));
    }
    AVIOContext* io =
        avio_alloc_context(buffer, static_cast<int>(READ_BUFFER_SIZE), 0, &core->file, read_file, nullptr, seek_file);
    if (io == nullptr) {
        av_free(buffer);
        return std::unexpected(error_of(av::decode_error_from(AVERROR(ENOMEM))));
    }
    core->io.reset(io);

    // Content alone: no file name, no extension, no MIME type.
    const AVInputFormat* input_format = nullptr;
    const int score = av_probe_input_buffer2(io, &input_format, "", nullptr, 0, 0);
    if (score < 0 && score != AVERROR_INVALIDDATA && score != AVERROR_EOF) {
        return std::unexpected(error_of(av::decode_error_from(score)));
    }
    if (score < 0 || input_format == nullptr || av_match_list(input_format->name, LISTED_CONTAINERS, ',') <= 0) {
        return std::unexpected(error_of(DecodeError::unsupported(PROBE_FAILURE)));
    }

    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        return std::unexpected(error_of(av::decode_error_from(AVERROR(ENOMEM))));
    }
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = refuse_io_open;
    raw->format_whitelist = av_strdup(LISTED_CONTAINERS);
    AVDictionary* options = nullptr;
    // Gapless playback off: keep the frames an edit list would trim.
    av_dict_set(&options, "ignore_editlist", "1", 0);
    if (std::strcmp(input_format->name, "wav") == 0) {
        // FFmpeg checks whether 16-bit PCM is really a compressed stream by probing
        // every format over its first packets, again each time their bytes double;
        // over the default 32 packets that costs more than the whole summary.
        // Four packets (16 KiB) still show such a stream.
        av_dict_set(&options, "max_probe_packets", "4", 0);
    }
    const int opened = avformat_open_input(&raw, "", input_format, &options);
    av_dict_free(&options);
    if (opened < 0) {  // FFmpeg has freed the context already
        return std::unexpected(error_of(av::decode_error_from(opened)));
    }
    core->format.reset(raw);
    // Fills in what headers leave open and settles the durations; a failure
    // here leaves the stream as the header described it, which is enough.
    static_cast<void>(avformat_find_stream_info(raw, nullptr));

    AVStream* stream = default_audio_stream(*raw);
    if (stream == nullptr) {
        return std::unexpected(AnalysisError("No default track"));
    }
    core->stream = stream;
    const AVCodecParameters& parameters = *stream->codecpar;
    const AVCodec* codec = is_listed_codec(parameters.codec_id) ? avcodec_find_decoder(parameters.codec_id) : nullptr;
    if (codec == nullptr) {
        return std::unexpected(error_of(DecodeError::unsupported(CODEC_FAILURE)));
    }
    core->codec.reset(avcodec_alloc_context3(codec));
    core->frame.reset(av_frame_alloc());
    if (!core->codec || !core->frame) {
        return std::unexpected(error_of(av::decode_error_from(AVERROR(ENOMEM))));
    }
    AVCodecContext* context = core->codec.get();
    if (const int status = avcodec_parameters_to_context(context, &parameters); status < 0) {
        return std::unexpected(error_of(av::decode_error_from(status)));
    }
    context->pkt_timebase = stream->time_base;
    // Gapless playback off: encoder delay and padding come out as audio.
    context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    // Frame threads would hold frames back; one packet must give its own frames.
    context->thread_count = 1;
    if (const int status = avcodec_open2(context, codec, nullptr); status < 0) {
        return std::unexpected(error_of(av::decode_error_from(status)));
    }

    core->policy = seek_policy(*raw, *stream, *context);
    core->history = PacketHistory(core->policy.landing);
    // Opening leaves the demuxer at the start of the track.
    core->read_head = track_origin(*stream);
    core->history.restart(true);

    OpenedTrack track;
    track.params = read_params(*raw, *stream);
    track.demuxer = make_demuxer(core);
    track.decoder = make_decoder(std::move(core));
    return track;
}

}  // namespace tarnelle
