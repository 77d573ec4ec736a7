/*
 * Opens the track's file and supplies the read, seek and open callbacks through which FFmpeg's
 * custom AVIOContext reaches it. The FileHandle that open_file returns is the callbacks' opaque
 * pointer. Read and seek turn errno into AVERROR codes, and refuse_io_open stops demuxers from
 * opening other files.
 */
#include "ffmpeg_io.hpp"

#include "track.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tarnelle::ffmpeg_backend {

void FileHandle::reset() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::expected<FileHandle, AnalysisError> open_file(std::string_view path) {
    // An embedded NUL would cut the name short at c_str(), so such a path is refused as EINVAL.
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(AnalysisError(os_error_message(EINVAL)));
    }
    const std::string name(path);
    FileHandle file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.fd() < 0) {
        return std::unexpected(AnalysisError(os_error_message(errno)));
    }
    struct stat info{};
    if (::fstat(file.fd(), &info) != 0) {
        return std::unexpected(AnalysisError(os_error_message(errno)));
    }
    if (S_ISDIR(info.st_mode)) {
        return std::unexpected(AnalysisError(os_error_message(EISDIR)));
    }
    // Pipes, devices and sockets are checked on the open descriptor, so the test and the reads see
    // the same file.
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
        // A zero-byte read means end of file, which FFmpeg expects as AVERROR_EOF rather than 0.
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
    // AVSEEK_SIZE asks for the file's length instead of a move, and fstat gives it without
    // touching the offset.
    if (whence & AVSEEK_SIZE) {
        struct stat info{};
        return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is a flag FFmpeg ORs into whence. Clearing it leaves lseek a plain SEEK_SET,
    // SEEK_CUR or SEEK_END.
    const off_t position = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : static_cast<std::int64_t>(position);
}

int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace tarnelle::ffmpeg_backend
