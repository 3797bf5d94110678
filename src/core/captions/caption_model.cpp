#include "core/captions/caption_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/file_io.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/text.h"

namespace vornel {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr int kProgressSteps = 50;  // one report per 2 %
constexpr std::string_view kModelDigestMismatch = "模型校验失败（SHA-256 不符），已清理下载";

std::atomic<bool> g_download_cancelled{false};
// The running download's interrupt, so that a cancel also ends a read that waits on the network.
std::mutex g_download_mutex;
std::shared_ptr<HttpsCancel> g_download;  // guarded by g_download_mutex

class RunningDownload {
public:
    explicit RunningDownload(std::shared_ptr<HttpsCancel> cancel) {
        std::lock_guard lock(g_download_mutex);
        g_download = std::move(cancel);
    }
    ~RunningDownload() {
        std::lock_guard lock(g_download_mutex);
        g_download.reset();
    }
};

Result<std::string> hash_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return prefixed("打开模型失败: ", errno_text(errno));
    Sha256 sha;
    std::vector<char> buffer(kChunkBytes);
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return prefixed("读模型失败: ", errno_text(errno));
        if (n == 0) break;
        sha.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    return sha.hex_digest();
}

// A regular file (through links) of exactly `size` bytes.
bool is_candidate(const fs::path& path, uint64_t size) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == size;
}

// The file a digest was last worked out for, as the file system tells it apart: a rewrite, even of
// the same size and with the old time set back, changes the change time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity& other) const {
        const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

// Hashing the 488 MB model takes seconds; each caption job would pay it again for a file that
// has not changed since the last job checked it.
std::mutex g_verified_mutex;
std::optional<std::pair<FileIdentity, std::string>> g_verified;  // guarded by g_verified_mutex

Result<std::string> model_digest(const fs::path& path) {
    const auto before = identity_of(path);
    {
        std::lock_guard lock(g_verified_mutex);
        if (before && g_verified && g_verified->first == *before) return g_verified->second;
    }
    std::string digest = TRY(hash_file(path));
    // Written to while it was read: the digest need not be the file's.
    if (before && identity_of(path) == before) {
        std::lock_guard lock(g_verified_mutex);
        g_verified.emplace(*before, digest);
    }
    return digest;
}

bool cancelled(const HttpsCancel& cancel) { return g_download_cancelled.load() || cancel.cancelled(); }

// Streams the body into the partial file, hashing comes after. Leaves the partial file only
// after a write failure, as the message says.
Status save_body(HttpsBody& body, const fs::path& partial, uint64_t expected_size, const HttpsCancel& cancel,
                 const ModelProgress& progress) {
    // Whatever is in the way (a file left by a failed write, a link planted there) goes first, so
    // that the new file is our own and never written through a link.
    ::unlink(partial.c_str());
    UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return prefixed("创建模型临时文件失败: ", errno_text(errno));
    const auto give_up = [&](Error error) -> Status {
        out.reset();
        ::unlink(partial.c_str());
        return error;
    };
    std::vector<char> buffer(kChunkBytes);
    if (cancelled(cancel)) return give_up(make_error(std::string(kModelCancelled)));
    uint64_t received = 0;
    int next_step = 0;
    while (true) {
        const auto n = body.read(buffer);
        if (!n) {
            if (cancelled(cancel)) return give_up(make_error(std::string(kModelCancelled)));
            return give_up(prefixed("模型下载中断: ", n.error()));
        }
        if (*n == 0) break;
        // A body longer than the model cannot be the model: a mirror that sends without end must
        // not fill the disk before the digest says so.
        if (received + *n > expected_size) return give_up(make_error(std::string(kModelDigestMismatch)));
        if (const int err = write_all(out.get(), std::string_view(buffer.data(), *n)); err != 0)
            return prefixed("模型写入失败: ", errno_text(err));
        received += *n;
        const double fraction =
            std::min(1.0, static_cast<double>(received) / static_cast<double>(std::max<uint64_t>(expected_size, 1)));
        if (fraction >= next_step / static_cast<double>(kProgressSteps)) {
            progress("downloading", fraction);
            ++next_step;
        }
        if (cancelled(cancel)) return give_up(make_error(std::string(kModelCancelled)));
    }
    if (const int err = out.close(); err != 0) return prefixed("模型写入失败: ", errno_text(err));
    return {};
}

Result<fs::path> download_model(const fs::path& model_path, const CaptionModelSource& source,
                                const ModelProgress& progress) {
    g_download_cancelled = false;
    progress("downloading", 0.0);
    auto cancel = std::make_shared<HttpsCancel>();
    const RunningDownload running(cancel);
    HttpsOptions options = source.https;
    options.cancel = cancel;
    const fs::path partial = partial_model_path(model_path);
    bool answered = false;
    const Status saved = https_get(source.url, options, [&](HttpsBody& body) {
        answered = true;
        return save_body(body, partial, source.size, *cancel, progress);
    });
    if (!saved) {
        if (answered) return make_error(saved.error());
        if (cancelled(*cancel)) return make_error(std::string(kModelCancelled));
        return prefixed("模型下载失败: ", saved.error());
    }
    progress("verifying", 1.0);
    const std::string digest = TRY(hash_file(partial));
    if (digest != source.sha256) {
        ::unlink(partial.c_str());
        return make_error(std::string(kModelDigestMismatch));
    }
    std::error_code ec;
    fs::rename(partial, model_path, ec);
    if (ec) return prefixed("模型落盘失败: ", io_error_text(ec));
    return model_path;
}

std::optional<std::pair<uint64_t, std::string>> test_model_override() {
    const char* value = std::getenv(kCaptionModelTestVariable);
    if (!value) return std::nullopt;
    const std::string_view text(value);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto size = parse_whole_number<uint64_t>(text.substr(0, colon));
    if (!size) return std::nullopt;
    return std::pair{*size, std::string(text.substr(colon + 1))};
}

}  // namespace

CaptionModelSource caption_model_source() {
    CaptionModelSource source{std::string(kCaptionModelUrl), kCaptionModelSize, std::string(kCaptionModelSha256), {}};
    if (const char* url = std::getenv(kCaptionModelUrlVariable); url && *url) source.url = url;
    if (const auto model = test_model_override()) {
        source.size = model->first;
        source.sha256 = model->second;
    }
    return source;
}

fs::path caption_model_path() {
    const auto data = app_data_dir();
    const fs::path folder = data ? *data / "models" : fs::path("models");
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    return folder / "ggml-small.bin";
}

fs::path partial_model_path(const fs::path& model_path) {
    fs::path partial = model_path;
    partial.replace_extension(".bin.download");
    return partial;
}

Result<fs::path> ensure_caption_model(const fs::path& model_path, const CaptionModelSource& source,
                                      const ModelProgress& progress) {
    if (is_candidate(model_path, source.size)) {
        progress("verifying", 0.0);
        const std::string digest = TRY(model_digest(model_path));
        if (digest == source.sha256) return model_path;
        return make_error("现有字幕模型校验失败，请移除损坏模型后重新下载");
    }
    // A folder in the model's place would refuse the finished download's rename: say so before
    // hundreds of megabytes are fetched for nothing.
    struct stat info {};
    if (::lstat(model_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return make_error("字幕模型的位置被一个文件夹占用，请移除后重试: " + model_path.string());
    return download_model(model_path, source, progress);
}

void cancel_model_download() {
    g_download_cancelled = true;
    std::lock_guard lock(g_download_mutex);
    if (g_download) g_download->cancel();
}

Json captions_env_json(bool whisper_found, const fs::path& model_path, uint64_t expected_size) {
    Json env = Json::object();
    env["whisperCli"] = whisper_found;
    env["modelReady"] = is_candidate(model_path, expected_size);
    env["modelTotal"] = expected_size;
    return env;
}

}  // namespace vornel
