#include "MediaOpen.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

namespace {

// A file on a disk that answers is opened and probed in well under this.
constexpr auto ProbeLimit = std::chrono::seconds(10);

// The context's own user data holds the deadline (steady clock, ns; none when null): the file's
// reader keeps calling the callback as long as the context lives.
int PastDeadline(void *context) {
    const auto deadline =
        reinterpret_cast<std::intptr_t>(static_cast<AVFormatContext *>(context)->opaque);
    return deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > deadline;
}

} // namespace

AVFormatContext *OpenMediaFile(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    AVFormatContext *format = avformat_alloc_context();
    if (!format)
        return nullptr;
    format->opaque = reinterpret_cast<void *>(
        std::intptr_t((std::chrono::steady_clock::now() + ProbeLimit).time_since_epoch().count()));
    format->interrupt_callback = {&PastDeadline, format};
    AVDictionary *options = nullptr;
    av_dict_set(&options, "format_whitelist", "asf,wav,mp3,ogg,flac", 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;       // freed by the failed open
    format->opaque = nullptr; // opened: reading has no deadline
    return format;
}
