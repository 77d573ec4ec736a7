// open_track over FFmpeg: our file handle, a custom AVIOContext, a probe by
// content alone among the listed containers, and the default track's decoder
// restricted to the listed codecs.
#include "ffmpeg_error.hpp"
#include "ffmpeg_handles.hpp"
#include "layer3_frame.hpp"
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

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <mutex>
#include <utility>
#include <vector>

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

// How a coarse seek lands, settled per container and codec when the track opens.
struct SeekPolicy {
    // Reach a target a little ahead by reading packets forward, without decoding,
    // instead of asking the container (whose seek may be a binary search over the file).
    bool read_forward = false;
    // How far ahead reading forward is still cheaper than the container's seek.
    std::int64_t forward_window = 0;
    // Packets decoded inside the seek, just before the target, for codecs whose
    // first block would otherwise come from state of another place in the song:
    // at least lead_in_packets, and more (up to MAX_LEAD_IN_PACKETS) until the
    // packets before the last of them hold lead_in_bytes.
    std::size_t lead_in_packets = 0;
    std::int64_t lead_in_bytes = 0;
    // Layer III: the reservoir the lead-in reaches back into comes from one
    // silent frame that carries its bytes, not from decoding more frames.
    bool rebuild_reservoir = false;
    // How far before the target the container seek aims, so the lead-in is read.
    std::int64_t lead_window = 0;
};

// A packet of the default track that the demuxer keeps a reference to: the
// last few it read, so that a seek to a target it has just passed can serve
// them again, and what a seek read ahead for the caller.
struct HeldPacket {
    av::PacketPtr packet;
    std::int64_t start = 0;  // stream time base
    std::int64_t end = 0;    // start + duration; equal to start when the duration is unknown
    std::uint64_t serial = 0;  // counts the default track's packets in the order they were read
};

struct TrackCore {
    // Released bottom to top: decoder, demuxer, byte stream, file.
    FileHandle file;
    av::IoContextPtr io;
    av::FormatContextPtr format;
    av::CodecContextPtr codec;
    av::FramePtr frame;
    AVStream* stream = nullptr;
    SeekPolicy policy;

    // held[0, cursor) were handed out or skipped; held[cursor, end) wait for the caller.
    std::deque<HeldPacket> held;
    std::size_t cursor = 0;
    // End of the last default-track packet read from the container, when known.
    std::optional<std::int64_t> read_head;
    // The failure that ended a seek's reading, left for the caller's next read.
    int pending_error = 0;
    // The default-track packet the decoder was fed last, so that a landing
    // keeps the decoder when it already stands right before the target: its
    // serial, and across a container seek (which reads it anew) the packet.
    std::optional<std::uint64_t> last_fed;
    av::PacketPtr last_fed_before_seek;
    std::uint64_t next_serial = 0;
    // Serial of the track's first packet when reading since opening or the
    // last container seek began there, so that a lead-in may start there.
    std::optional<std::uint64_t> track_start;
    // Serial of the packet the last landing made next while every packet
    // handed out since then failed to decode: those stay held, so that the
    // next target among them is served again instead of sought backward.
    std::optional<std::uint64_t> failing_since;
    // Since the decoder's last reset: the last packet fed that failed to
    // decode, and while the state is not the stream's, the first packet fed.
    std::optional<std::uint64_t> failed_feed;
    std::optional<std::uint64_t> untrue_from;
};

std::int64_t start_of(const AVPacket& packet, std::int64_t fallback) {
    if (packet.pts != AV_NOPTS_VALUE) {
        return packet.pts;
    }
    if (packet.dts != AV_NOPTS_VALUE) {
        return packet.dts;
    }
    return fallback;
}

// Two reads of the same packet: the same bytes from the same place. Ogg gives
// every packet of a page the page's position, and a damaged page may give
// several the same timestamp, so neither tells packets apart on its own.
bool same_packet(const AVPacket& a, const AVPacket& b) {
    return a.size == b.size && a.pos == b.pos && a.pts == b.pts && a.dts == b.dts &&
           (a.data == b.data || a.size == 0 || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.size)) == 0);
}

// A Vorbis packet that starts like an identification header but is none: the
// decoder would drop its setup for it and refuse every packet after, so it is
// a packet that fails to decode. Real headers (a chained stream) pass.
bool false_vorbis_header(const AVCodecContext& codec, const AVPacket& packet) {
    return codec.codec_id == AV_CODEC_ID_VORBIS && packet.size > 7 && packet.data[0] == 1 &&
           std::memcmp(packet.data + 1, "vorbis", 6) != 0;
}

void remember_fed(TrackCore& core, std::optional<std::uint64_t> serial) {
    core.last_fed = serial;
    core.last_fed_before_seek.reset();
}

class FfmpegPacketBody final : public PacketBody {
public:
    FfmpegPacketBody(av::PacketPtr packet, std::optional<std::uint64_t> serial) noexcept
        : packet_(std::move(packet)), serial_(serial) {}
    [[nodiscard]] const AVPacket* get() const noexcept { return packet_.get(); }
    // Set for packets of the default track.
    [[nodiscard]] std::optional<std::uint64_t> serial() const noexcept { return serial_; }

private:
    av::PacketPtr packet_;
    std::optional<std::uint64_t> serial_;
};

bool is_mpeg_audio(AVCodecID id) { return id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3; }

// The stream timestamp of frame 0. MPEG audio's start time counts the encoder
// delay, which we keep as audio, so there frame 0 is timestamp 0.
std::int64_t track_origin(const AVStream& stream) {
    if (stream.start_time == AV_NOPTS_VALUE || is_mpeg_audio(stream.codecpar->codec_id)) {
        return 0;
    }
    return stream.start_time;
}

SeekPolicy seek_policy(const AVFormatContext& format, const AVStream& stream, const AVCodecContext& codec) {
    SeekPolicy policy;
    const AVRational per_frame{1, std::max(codec.sample_rate, 1)};
    // FLAC and Ogg seek by binary search, Matroska from coarse cues, MPEG audio
    // by guessing from the bytes; WAV, AIFF, CAF and MP4 seek exactly and cheaply.
    policy.read_forward = av_match_list(format.iformat->name, "flac,ogg,matroska,mp3,aac", ',') > 0;
    policy.forward_window = av_rescale_q(std::int64_t{10} * per_frame.den, per_frame, stream.time_base);
    const AVCodecID id = codec.codec_id;
    // MPEG audio reaches back into earlier frames (its bit reservoir); Vorbis and
    // AAC overlap each block with the one before.
    if (is_mpeg_audio(id) || id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_AAC) {
        policy.lead_in_packets = 1;
        // A layer III frame may begin its data up to 511 bytes before its header:
        // the packet before the target must itself be decoded from real bytes.
        policy.lead_in_bytes = id == AV_CODEC_ID_MP3 ? 511 : 0;
        policy.rebuild_reservoir = id == AV_CODEC_ID_MP3;
        const int frames = codec.frame_size > 0 ? codec.frame_size : 2048;
        policy.lead_window = av_rescale_q(static_cast<std::int64_t>(policy.lead_in_packets) * frames + 1, per_frame,
                                          stream.time_base);
    }
    return policy;
}

std::int64_t stream_timestamp(SeekTime time, const AVStream& stream) {
    const AVRational base = stream.time_base;
    const long double units = (static_cast<long double>(time.seconds) + time.fraction) *
                              static_cast<long double>(base.den) / static_cast<long double>(base.num);
    if (units >= static_cast<long double>(INT64_MAX / 4)) {
        return INT64_MAX / 4;
    }
    return std::llround(units) + track_origin(stream);
}

// Most packets a seek reads forward before it settles where it is.
constexpr int MAX_FORWARD_PACKETS = 4096;
// Most packets a lead-in decodes (tiny MPEG audio frames reach back over several).
constexpr std::size_t MAX_LEAD_IN_PACKETS = 12;
// Packets kept for a Layer III reservoir: it reaches back 511 bytes (255 in
// MPEG-2), and the smallest MPEG-2 frames carry 3 bytes of data each.
constexpr std::size_t RESERVOIR_PACKETS = 128;
// Most packets kept past a landing whose packets all failed to decode.
constexpr std::size_t MAX_FAILING_RUN = 16;

// Landing: the decoder's state at a seek's target.
//
// A decoder that reads the stream straight through carries state from packet
// to packet (overlaps, Layer III's bit reservoir). After a seek the target's
// block must be the one that decoder would give there. So a decoder that does
// not stand right after the packet before the target is reset and fed a
// lead-in, the packets before the target that decide that state. When the
// stream does not give such a lead-in (too few packets before the target, a
// lead-in packet that fails, a Layer III reservoir that does not add up),
// packets decode as failures until the state is the stream's again.

// The packet's Layer III frame, when the packet is exactly one frame.
std::optional<Layer3Frame> one_frame(const AVPacket& packet) {
    const auto frame = parse_layer3({packet.data, static_cast<std::size_t>(std::max(packet.size, 0))});
    if (!frame || frame->size != static_cast<std::size_t>(packet.size)) {
        return std::nullopt;
    }
    return frame;
}

// The held index of the packet read as `serial`, when it is still held.
std::optional<std::size_t> held_index(const TrackCore& core, std::uint64_t serial) {
    if (core.held.empty() || serial < core.held.front().serial || serial - core.held.front().serial >= core.held.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(serial - core.held.front().serial);
}

// Real Layer III frames a block depends on before its own: one in MPEG-1, two
// in MPEG-2 and 2.5 (the two granules of overlap and synthesis state).
std::optional<std::size_t> frames_before(const AVPacket& packet) {
    const auto frame = one_frame(packet);
    if (!frame) {
        return std::nullopt;
    }
    return 2 / frame->granules;
}

// The most a Layer III decoder keeps of a frame for the next one to reach
// back into: the frame's last bytes.
constexpr std::size_t MAX_RESERVOIR = 512;

// Layer III: whether a decoder that holds `carried` bytes of the stream's main
// data before held[first] and is fed the frames from there on has what a
// straight read has for the frames that decide held[index]'s block (the `real`
// frames before it, and itself): each of them reaches back only into bytes the
// decoder was given, and no further than the frame before it leaves, so that
// a straight read has those bytes too.
bool reservoir_holds(const TrackCore& core, std::size_t first, std::size_t index, std::size_t real,
                     std::size_t carried) {
    std::size_t fed = carried;
    for (std::size_t i = first; i <= index; ++i) {
        const auto frame = one_frame(*core.held[i].packet);
        if (!frame) {
            return false;
        }
        if (i + real >= index && frame->main_data_begin > 0) {
            const auto before = i > 0 ? one_frame(*core.held[i - 1].packet) : std::nullopt;
            const auto left = before ? before->reservoir_after() : std::nullopt;
            if (frame->main_data_begin > fed || !left || std::min(*left, MAX_RESERVOIR) < frame->main_data_begin) {
                return false;
            }
        }
        fed += frame->data_size();
    }
    return true;
}

// Whether a decoder reset before held[first] and fed every packet from there
// up to held[index] holds the stream's state for held[index].
bool lead_in_holds(const TrackCore& core, std::size_t first, std::size_t index) {
    if (core.track_start == core.held[first].serial) {
        return true;  // a decoder that starts at the track's start is the straight one
    }
    // What a packet that failed to decode left behind is unknown: count from after it.
    if (core.failed_feed && *core.failed_feed >= core.held[first].serial) {
        const auto failed = held_index(core, *core.failed_feed);
        if (!failed || *failed >= index) {
            return false;
        }
        first = *failed + 1;
    }
    if (core.policy.rebuild_reservoir) {
        const auto real = frames_before(*core.held[index].packet);
        return real && first + *real <= index && reservoir_holds(core, first, index, *real, 0);
    }
    return index - first >= core.policy.lead_in_packets;
}

// Feeds a packet to the decoder and drops what it gives (a lead-in packet).
// False when it fails to decode; `serial` is that of a default-track packet.
bool decode_and_discard(TrackCore& core, const AVPacket& packet, std::optional<std::uint64_t> serial) {
    remember_fed(core, serial);
    bool decoded = !false_vorbis_header(*core.codec, packet) && avcodec_send_packet(core.codec.get(), &packet) >= 0;
    while (decoded) {
        const int status = avcodec_receive_frame(core.codec.get(), core.frame.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            break;
        }
        decoded = status >= 0;
        av_frame_unref(core.frame.get());
    }
    if (!decoded && serial) {
        core.failed_feed = serial;
    }
    return decoded;
}

// How many held packets before held[index] the decoded lead-in takes: at
// least lead_in_packets, and more until the ones before the last of them
// hold lead_in_bytes of frame data.
std::size_t lead_in_length(const TrackCore& core, std::size_t index) {
    std::size_t lead_in = std::min(core.policy.lead_in_packets, index);
    std::int64_t bytes = 0;
    while (lead_in < std::min(index, MAX_LEAD_IN_PACKETS) && bytes < core.policy.lead_in_bytes) {
        // Only the data after a frame's header and side information (at most
        // 38 bytes) can be reached back into.
        bytes += std::max(core.held[index - lead_in - 1].packet->size - 38, 0);
        ++lead_in;
    }
    return lead_in;
}

// Feeds the decoder a silent frame ending in the bytes of the frames before
// held[index] that its data begins in. False when those bytes are not held
// or the frame does not decode.
bool rebuild_reservoir(TrackCore& core, std::size_t index) {
    const auto frame = one_frame(*core.held[index].packet);
    if (!frame) {
        return false;
    }
    std::vector<std::uint8_t> reservoir(frame->main_data_begin);
    std::size_t missing = reservoir.size();
    for (std::size_t i = index; missing > 0 && i-- > 0;) {
        const AVPacket& packet = *core.held[i].packet;
        const auto before = one_frame(packet);
        if (!before) {
            return false;
        }
        const std::size_t take = std::min(missing, before->data_size());
        std::copy_n(packet.data + before->size - take, take, reservoir.begin() + static_cast<std::ptrdiff_t>(missing - take));
        missing -= take;
    }
    if (missing > 0) {
        return false;
    }
    const std::vector<std::uint8_t> bytes = reservoir_frame(*frame, reservoir);
    if (bytes.empty()) {
        return false;
    }
    av::PacketPtr silent(av_packet_alloc());
    if (!silent || av_new_packet(silent.get(), static_cast<int>(bytes.size())) < 0) {
        throw std::bad_alloc();
    }
    std::copy(bytes.begin(), bytes.end(), silent->data);
    silent->stream_index = core.stream->index;
    silent->pts = core.held[index].packet->pts;
    return decode_and_discard(core, *silent, std::nullopt);
}

// Layer III output depends on the two granules before it (overlap and
// synthesis state), and their data on the bit reservoir before them. So the
// lead-in of held[index] is a silent frame that carries that reservoir, then
// the real frames that hold the two granules. That costs one cheap frame
// instead of the two or more real ones it would take to fill the reservoir by
// decoding. It serves only where it gives the reservoir that a straight read has.
bool rebuild_reservoir_before(TrackCore& core, std::size_t index) {
    const auto real = frames_before(*core.held[index].packet);
    if (!real || index < *real) {
        return false;
    }
    const std::size_t first = index - *real;
    const auto carried = one_frame(*core.held[first].packet);
    if (!carried || !reservoir_holds(core, first, index, *real, carried->main_data_begin) ||
        !rebuild_reservoir(core, first)) {
        return false;
    }
    for (std::size_t i = first; i < index; ++i) {
        if (!decode_and_discard(core, *core.held[i].packet, core.held[i].serial)) {
            core.untrue_from = core.held[first].serial;
            return true;
        }
    }
    return true;
}

// Readies the decoder for held[index], the next packet handed out. A decoder
// that already stands right after the packet before it goes on as it is.
void land_decoder(TrackCore& core, std::size_t index) {
    if (core.policy.lead_in_packets == 0) {
        return;  // every packet decodes on its own
    }
    if (index > 0) {
        const HeldPacket& previous = core.held[index - 1];
        if (core.last_fed == previous.serial ||
            (core.last_fed_before_seek && same_packet(*core.last_fed_before_seek, *previous.packet))) {
            return;
        }
    }
    avcodec_flush_buffers(core.codec.get());
    remember_fed(core, std::nullopt);
    core.failed_feed.reset();
    core.untrue_from.reset();
    if (core.policy.rebuild_reservoir && rebuild_reservoir_before(core, index)) {
        return;
    }
    std::size_t first = index - lead_in_length(core, index);
    if (!lead_in_holds(core, first, index)) {
        // A damaged reservoir may reach further back than the usual lead-in.
        first = index - std::min(index, MAX_LEAD_IN_PACKETS);
    }
    for (std::size_t i = first; i < index; ++i) {
        static_cast<void>(decode_and_discard(core, *core.held[i].packet, core.held[i].serial));
    }
    if (!lead_in_holds(core, first, index)) {
        core.untrue_from = core.held[first].serial;
    }
}

// Whether the decoder, about to be fed held[index], holds the stream's state
// for it; once it does, it goes on as a straight read.
bool decoder_holds_stream_state(TrackCore& core, std::size_t index) {
    if (!core.untrue_from) {
        return true;
    }
    // Every packet held since then was fed; the oldest ones may have left the history.
    const std::size_t first = held_index(core, *core.untrue_from).value_or(0);
    if (first < index && lead_in_holds(core, first, index)) {
        core.untrue_from.reset();
        return true;
    }
    return false;
}

av::PacketPtr reference_to(const AVPacket& packet) {
    av::PacketPtr copy(av_packet_alloc());
    if (!copy || av_packet_ref(copy.get(), &packet) < 0) {
        throw std::bad_alloc();
    }
    return copy;
}

class FfmpegDemuxer final : public Demuxer {
public:
    explicit FfmpegDemuxer(std::shared_ptr<TrackCore> core) noexcept : core_(std::move(core)) {}

    std::expected<Packet, DecodeError> next_packet() override {
        TrackCore& core = *core_;
        if (core.cursor < core.held.size()) {
            const HeldPacket& held = core.held[core.cursor];
            av::PacketPtr packet = reference_to(*held.packet);
            const std::uint64_t serial = held.serial;
            ++core.cursor;
            trim_history();
            return Packet{static_cast<std::uint32_t>(packet->stream_index),
                          std::make_unique<FfmpegPacketBody>(std::move(packet), serial)};
        }
        if (core.pending_error != 0) {
            return std::unexpected(av::decode_error_from(std::exchange(core.pending_error, 0)));
        }
        av::PacketPtr packet = read();
        if (!packet) {
            return std::unexpected(av::decode_error_from(std::exchange(core.pending_error, 0)));
        }
        std::optional<std::uint64_t> serial;
        if (packet->stream_index == core.stream->index) {
            hold(reference_to(*packet));
            serial = core.held.back().serial;
            core.cursor = core.held.size();
            trim_history();
        }
        return Packet{static_cast<std::uint32_t>(packet->stream_index),
                      std::make_unique<FfmpegPacketBody>(std::move(packet), serial)};
    }

    std::expected<void, DecodeError> seek(SeekTime time, std::uint32_t track_id) override {
        TrackCore& core = *core_;
        AVFormatContext* format = core.format.get();
        if (track_id >= format->nb_streams) {
            return std::unexpected(av::seek_error_from(AVERROR_STREAM_NOT_FOUND));
        }
        const std::int64_t target = stream_timestamp(time, *format->streams[track_id]);
        if (static_cast<int>(track_id) != core.stream->index) {
            return container_seek(static_cast<int>(track_id), target);
        }
        if (serve_held(target)) {
            return {};
        }
        // Reading on reaches the target when it lies inside the packet last read
        // or a little ahead of it (right after opening, ahead of the start).
        const std::optional<std::int64_t> reached =
            core.held.empty() ? core.read_head : std::optional{core.held.back().start + 1};
        const bool past = reached && core.read_head && target >= *reached;
        const bool inside_last = past && target < *core.read_head;
        const bool near_ahead = past && target - *core.read_head <= core.policy.forward_window;
        if (inside_last || (core.policy.read_forward && near_ahead)) {
            core.cursor = core.held.size();  // whatever waited lies before the target
        } else if (auto landed = container_seek(core.stream->index, target - core.policy.lead_window); !landed) {
            return landed;
        }
        read_up_to(target);
        return {};
    }

private:
    // Reads the next packet of any track; null with pending_error set on failure.
    av::PacketPtr read() {
        TrackCore& core = *core_;
        av::PacketPtr packet(av_packet_alloc());
        if (!packet) {
            throw std::bad_alloc();
        }
        const int status = av_read_frame(core.format.get(), packet.get());
        if (status < 0) {
            core.pending_error = status;
            return nullptr;
        }
        return packet;
    }

    void hold(av::PacketPtr packet) {
        TrackCore& core = *core_;
        const std::int64_t fallback = core.read_head.value_or(0);
        HeldPacket held;
        held.start = start_of(*packet, fallback);
        std::int64_t duration = packet->duration;
        if (duration <= 0 && core.codec->frame_size > 0) {
            // Some containers leave packet durations out (ALAC in CAF); the codec's is as good.
            duration = av_rescale_q(core.codec->frame_size, AVRational{1, core.codec->sample_rate},
                                    core.stream->time_base);
        }
        held.end = held.start + std::max<std::int64_t>(duration, 0);
        held.packet = std::move(packet);
        held.serial = core.next_serial++;
        if (!core.held.empty() && core.held.back().end == core.held.back().start) {
            core.held.back().end = held.start;  // an unknown length ends where the next packet starts
        }
        core.read_head = held.end;
        core.held.push_back(std::move(held));
    }

    // Keeps what waits, the packet last handed out, the one before it (so that a
    // target between the two is served without a seek) and the lead-in before that.
    void trim_history() {
        TrackCore& core = *core_;
        const std::size_t keep = core.policy.rebuild_reservoir ? RESERVOIR_PACKETS
                                 : (core.policy.lead_in_bytes > 0 ? MAX_LEAD_IN_PACKETS : core.policy.lead_in_packets) + 2;
        while (core.cursor > keep) {
            if (core.failing_since && core.held.front().serial + keep >= *core.failing_since &&
                core.cursor <= keep + MAX_FAILING_RUN) {
                break;
            }
            core.held.pop_front();
            --core.cursor;
        }
    }

    // Makes held[index] the next packet handed out, with the decoder ready for it.
    void land_at(std::size_t index) {
        TrackCore& core = *core_;
        core.cursor = index;
        core.failing_since = core.held[index].serial;
        land_decoder(core, index);
    }

    // A held packet that starts at or after the target, where the one before it
    // starts before: hand it out again from there.
    bool serve_held(std::int64_t target) {
        TrackCore& core = *core_;
        if (core.held.empty() || target <= core.held.front().start) {
            return false;
        }
        for (std::size_t index = 1; index < core.held.size(); ++index) {
            if (core.held[index].start >= target) {
                land_at(index);
                return true;
            }
        }
        return false;
    }

    std::expected<void, DecodeError> container_seek(int stream_index, std::int64_t target) {
        TrackCore& core = *core_;
        const int status = av_seek_frame(core.format.get(), stream_index, target, AVSEEK_FLAG_BACKWARD);
        if (status < 0) {
            // Reading goes on from where it stood, waiting packets included.
            return std::unexpected(av::seek_error_from(status));
        }
        if (const auto fed = core.last_fed ? held_index(core, *core.last_fed) : std::nullopt) {
            core.last_fed_before_seek = std::move(core.held[*fed].packet);
        }
        core.last_fed.reset();
        core.held.clear();
        core.cursor = 0;
        core.read_head.reset();
        core.pending_error = 0;
        core.failing_since.reset();
        // Aimed at or before the track's first frame, the seek lands on its first packet.
        core.track_start = target <= track_origin(*core.stream) ? std::optional{core.next_serial} : std::nullopt;
        return {};
    }

    // Reads the default track forward to the first packet that starts at or
    // after `target` and leaves it for the caller, so that its block lies in the
    // part that starts there; at the end of the stream, the last packet if it
    // still holds the target. Packets of other tracks met on the way are dropped.
    void read_up_to(std::int64_t target) {
        TrackCore& core = *core_;
        for (int count = 0; count < MAX_FORWARD_PACKETS; ++count) {
            av::PacketPtr packet = read();
            if (!packet) {
                // The failure waits in pending_error for the caller's read.
                if (!core.held.empty()) {
                    const HeldPacket& last = core.held.back();
                    if (last.end > target || (last.end == last.start && last.start <= target)) {
                        land_at(core.held.size() - 1);
                    }
                }
                return;
            }
            if (packet->stream_index != core.stream->index) {
                continue;
            }
            hold(std::move(packet));
            if (core.held.back().start >= target) {
                land_at(core.held.size() - 1);
                return;
            }
            core.cursor = core.held.size();
            trim_history();
        }
    }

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
        const AVPacket* av_packet = body->get();
        TrackCore& core = *core_;
        const auto failure = [&](DecodeError error) {
            core.failed_feed = body->serial();
            return std::unexpected(std::move(error));
        };
        if (av_packet->stream_index == core.stream->index) {
            const auto index = body->serial() ? held_index(core, *body->serial()) : std::nullopt;
            if (core.untrue_from && !(index && decoder_holds_stream_state(core, *index))) {
                // Fed all the same, so that the decoder's state can become the stream's.
                static_cast<void>(decode_and_discard(core, *av_packet, body->serial()));
                return std::unexpected(DecodeError::malformed("decoder state does not follow the stream here"));
            }
            remember_fed(core, body->serial());
            if (false_vorbis_header(*codec, *av_packet)) {
                return failure(DecodeError::malformed("audio packet marked as a header"));
            }
        }
        int status = avcodec_send_packet(codec, av_packet);
        if (status < 0) {
            return failure(av::decode_error_from(status));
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
                return failure(av::decode_error_from(status));
            }
            const bool appended = append_frame(*frame, block, shaped);
            av_frame_unref(frame);
            if (!appended) {
                return failure(DecodeError::malformed("frames of one packet differ in layout"));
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
        core.failing_since.reset();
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
    // Opening leaves the demuxer at the start of the track.
    core->read_head = track_origin(*stream);
    core->track_start = 0;

    OpenedTrack track;
    track.params = read_params(*raw, *stream);
    track.demuxer = std::make_unique<FfmpegDemuxer>(core);
    track.decoder = std::make_unique<FfmpegDecoder>(std::move(core));
    return track;
}

}  // namespace tarnelle
