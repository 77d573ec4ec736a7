// The file a track reads and the callbacks FFmpeg reads it through.
#pragma once

#include "analysis.hpp"

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

struct AVFormatContext;
struct AVIOContext;
struct AVDictionary;

namespace tarnelle::ffmpeg_backend {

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
    void reset() noexcept;
    int fd_ = -1;
};

// A regular file, opened for reading; anything else is refused.
[[nodiscard]] std::expected<FileHandle, AnalysisError> open_file(std::string_view path);

// AVIOContext callbacks; `opaque` is the FileHandle.
int read_file(void* opaque, std::uint8_t* buffer, int size);
std::int64_t seek_file(void* opaque, std::int64_t offset, int whence);
// Demuxers that reach for other files (playlists, references) get nothing.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

}  // namespace tarnelle::ffmpeg_backend
