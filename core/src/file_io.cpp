/*
 * Moves whole files between disk and memory in binary mode, so line ends and zero bytes come
 * through unchanged. Both directions open through open_file, whose handle closes the file on early
 * returns, and turn errno into the failure text.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform.h"

namespace reelcard {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
    std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return FileHandle(::_wfopen(path.c_str(), wide_mode.c_str()));
#else
    return FileHandle(std::fopen(path.c_str(), mode));
#endif
}

}  // namespace

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    errno = 0;
    FileHandle file = open_file(path, "rb");
    if (!file) return fail(system_error_text(errno));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        // A short count means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes takes a second read that gets 0.
        if (got < sizeof buffer) {
            if (std::ferror(file.get())) return fail(system_error_text(errno));
            break;
        }
    }
    return bytes;
}

Status write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    errno = 0;
    FileHandle file = open_file(path, "wb");
    if (!file) return fail(system_error_text(errno));
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return fail(system_error_text(errno));
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too.
    // release() first keeps the handle from closing the file again.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return fail(system_error_text(errno));
    return {};
}

}  // namespace reelcard
