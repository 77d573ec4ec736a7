// Owning pointers for the FFmpeg objects the decoder layer holds.
// Includes no FFmpeg header, so code above the decoder layer never sees one.
#pragma once

#include <memory>

struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVFrame;
struct AVPacket;

namespace tarnelle::av {

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const noexcept;
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const noexcept;
};
// Frees the context and the buffer it reads through.
struct IoContextDeleter {
    void operator()(AVIOContext* context) const noexcept;
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const noexcept;
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const noexcept;
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

}  // namespace tarnelle::av
