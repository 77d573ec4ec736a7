#include "ffmpeg_handles.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace tarnelle::av {

void FormatContextDeleter::operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }

void CodecContextDeleter::operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }

void IoContextDeleter::operator()(AVIOContext* context) const noexcept {
    // FFmpeg may have swapped the buffer it was given for one of its own.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

void FrameDeleter::operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }

void PacketDeleter::operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }

}  // namespace tarnelle::av
