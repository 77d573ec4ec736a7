// open_track over FFmpeg: our file handle, a custom AVIOContext, a probe by
// content alone among the listed containers, and the default track's decoder
// restricted to the listed codecs.
#include "ffmpeg_error.hpp"
#include "ffmpeg_handles.hpp"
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

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

namespace tarnelle {
namespace {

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

// Read-only, never created; opened without blocking so that a pipe cannot hang us.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) noexcept : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { reset(); }

    [[nodiscard]] int fd() const noexcept { return fd_; }

private:
    void reset() noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_ = -1;
};

std::expected<FileHandle, AnalysisError> open_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(AnalysisError(os_error_message(EINVAL)));
    }
    const std::string name(path);
    FileHandle file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd() < 0) {
        return std::unexpected(AnalysisError(os_error_message(errno)));
    }
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) {
        return std::unexpected(AnalysisError(os_error_message(errno)));
    }
    if (S_ISDIR(info.st_mode)) {
        return std::unexpected(AnalysisError(os_error_message(EISDIR)));
    }
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(AnalysisError(os_error_message(EINVAL)));
    }
    return file;
}

int read_file(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = static_cast<FileHandle*>(opaque)->fd();
    for (;;) {
        const ssize_t count = ::read(fd, buffer, static_cast<std::size_t>(size));
        if (count > 0) {
            return static_cast<int>(count);
        }
        if (count == 0) {
            return AVERROR_EOF;
        }
        if (errno != EINTR) {
            return AVERROR(errno);
        }
    }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<FileHandle*>(opaque)->fd();
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
}

// Demuxers that reach for other files (playlists, references) get nothing.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct TrackCore {
    // Released bottom to top: decoder, demuxer, byte stream, file.
    FileHandle file;
    av::IoContextPtr io;
    av::FormatContextPtr format;
    av::CodecContextPtr codec;
    av::FramePtr frame;
    AVStream* stream = nullptr;
};

class FfmpegPacketBody final : public PacketBody {
public:
    explicit FfmpegPacketBody(av::PacketPtr packet) noexcept : packet_(std::move(packet)) {}
    [[nodiscard]] const AVPacket* get() const noexcept { return packet_.get(); }

private:
    av::PacketPtr packet_;
};

std::int64_t stream_timestamp(SeekTime time, const AVStream& stream) {
    const AVRational base = stream.time_base;
    const long double units = (static_cast<long double>(time.seconds) + time.fraction) *
                              static_cast<long double>(base.den) / static_cast<long double>(base.num);
    // Frame 0 is the track's first timestamp. MPEG audio's start time counts
    // the encoder delay, which we keep as audio, so its frame 0 is timestamp 0.
    const bool mpeg_audio = stream.codecpar->codec_id == AV_CODEC_ID_MP1 ||
                            stream.codecpar->codec_id == AV_CODEC_ID_MP2 ||
                            stream.codecpar->codec_id == AV_CODEC_ID_MP3;
    const std::int64_t start = stream.start_time == AV_NOPTS_VALUE || mpeg_audio ? 0 : stream.start_time;
    if (units >= static_cast<long double>(INT64_MAX / 2)) {
        return INT64_MAX / 2;
    }
    return std::llround(units) + start;
}

class FfmpegDemuxer final : public Demuxer {
public:
    explicit FfmpegDemuxer(std::shared_ptr<TrackCore> core) noexcept : core_(std::move(core)) {}

    std::expected<Packet, DecodeError> next_packet() override {
        av::PacketPtr packet(av_packet_alloc());
        if (!packet) {
            return std::unexpected(av::decode_error_from(AVERROR(ENOMEM)));
        }
        const int status = av_read_frame(core_->format.get(), packet.get());
        if (status < 0) {
            return std::unexpected(av::decode_error_from(status));
        }
        const auto track_id = static_cast<std::uint32_t>(packet->stream_index);
        return Packet{track_id, std::make_unique<FfmpegPacketBody>(std::move(packet))};
    }

    std::expected<void, DecodeError> seek(SeekTime time, std::uint32_t track_id) override {
        AVFormatContext* format = core_->format.get();
        if (track_id >= format->nb_streams) {
            return std::unexpected(av::seek_error_from(AVERROR_STREAM_NOT_FOUND));
        }
        const AVStream& stream = *format->streams[track_id];
        const int status =
            av_seek_frame(format, static_cast<int>(track_id), stream_timestamp(time, stream), AVSEEK_FLAG_BACKWARD);
        if (status < 0) {
            return std::unexpected(av::seek_error_from(status));
        }
        return {};
    }

private:
    std::shared_ptr<TrackCore> core_;
};

std::optional<std::pair<SampleFormat, bool>> sample_format_of(int format) {
    switch (static_cast<AVSampleFormat>(format)) {
    case AV_SAMPLE_FMT_U8: return std::pair{SampleFormat::u8, false};
    case AV_SAMPLE_FMT_S16: return std::pair{SampleFormat::s16, false};
    case AV_SAMPLE_FMT_S32: return std::pair{SampleFormat::s32, false};
    case AV_SAMPLE_FMT_S64: return std::pair{SampleFormat::s64, false};
    case AV_SAMPLE_FMT_FLT: return std::pair{SampleFormat::f32, false};
    case AV_SAMPLE_FMT_DBL: return std::pair{SampleFormat::f64, false};
    case AV_SAMPLE_FMT_U8P: return std::pair{SampleFormat::u8, true};
    case AV_SAMPLE_FMT_S16P: return std::pair{SampleFormat::s16, true};
    case AV_SAMPLE_FMT_S32P: return std::pair{SampleFormat::s32, true};
    case AV_SAMPLE_FMT_S64P: return std::pair{SampleFormat::s64, true};
    case AV_SAMPLE_FMT_FLTP: return std::pair{SampleFormat::f32, true};
    case AV_SAMPLE_FMT_DBLP: return std::pair{SampleFormat::f64, true};
    default: return std::nullopt;
    }
}

class FfmpegDecoder final : public PacketDecoder {
public:
    explicit FfmpegDecoder(std::shared_ptr<TrackCore> core) noexcept : core_(std::move(core)) {}

    std::expected<DecodedBlock, DecodeError> decode(const Packet& packet) override {
        const auto* body = dynamic_cast<const FfmpegPacketBody*>(packet.body.get());
        if (body == nullptr) {
            throw AnalysisFault("packet from another demuxer");
        }
        AVCodecContext* codec = core_->codec.get();
        int status = avcodec_send_packet(codec, body->get());
        if (status < 0) {
            return std::unexpected(av::decode_error_from(status));
        }
        DecodedBlock block;
        bool shaped = false;
        AVFrame* frame = core_->frame.get();
        for (;;) {
            status = avcodec_receive_frame(codec, frame);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                break;
            }
            if (status < 0) {
                // Frames already given stand; the failure is the packet's leftover
                // (a truncated last packet, say).
                if (shaped && block.frame_count > 0) {
                    break;
                }
                return std::unexpected(av::decode_error_from(status));
            }
            const bool appended = append_frame(*frame, block, shaped);
            av_frame_unref(frame);
            if (!appended) {
                return std::unexpected(DecodeError::malformed("frames of one packet differ in layout"));
            }
        }
        if (!shaped) {
            // No frame yet: an empty block in the decoder's layout. It needs a
            // channel count to be a block at all, so an unknown one counts as one.
            const auto format = sample_format_of(codec->sample_fmt);
            block.format = format ? format->first : SampleFormat::f32;
            block.planar = format ? format->second : false;
            block.channel_count = static_cast<std::uint32_t>(std::max(codec->ch_layout.nb_channels, 1));
            block.planes.resize(block.planar ? block.channel_count : 1);
        }
        return block;
    }

private:
    static bool append_frame(const AVFrame& frame, DecodedBlock& block, bool& shaped) {
        const auto format = sample_format_of(frame.format);
        if (!format) {
            throw AnalysisFault("decoder gave a sample format without a conversion");
        }
        const auto channels = static_cast<std::uint32_t>(std::max(frame.ch_layout.nb_channels, 0));
        if (!shaped) {
            block.format = format->first;
            block.planar = format->second;
            block.channel_count = channels;
            block.planes.resize(block.planar ? channels : 1);
            shaped = true;
        } else if (block.format != format->first || block.planar != format->second ||
                   block.channel_count != channels) {
            return false;
        }
        const auto frames = static_cast<std::size_t>(std::max(frame.nb_samples, 0));
        const std::size_t width = bytes_per_sample(block.format);
        const std::size_t plane_bytes = block.planar ? frames * width : frames * width * channels;
        for (std::size_t p = 0; p < block.planes.size(); ++p) {
            const auto* data = reinterpret_cast<const std::byte*>(frame.extended_data[p]);
            block.planes[p].insert(block.planes[p].end(), data, data + plane_bytes);
        }
        block.frame_count += frames;
        return true;
    }

    std::shared_ptr<TrackCore> core_;
};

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
    AVIOContext* io = avio_alloc_context(buffer, static_cast<int>(READ_BUFFER_SIZE), 0, &core->file, read_file,
                                         nullptr, seek_file);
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

    OpenedTrack track;
    track.params = read_params(*raw, *stream);
    track.demuxer = std::make_unique<FfmpegDemuxer>(core);
    track.decoder = std::make_unique<FfmpegDecoder>(std::move(core));
    return track;
}

}  // namespace tarnelle
