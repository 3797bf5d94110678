#include "core/export/export_encoder.h"

#include <chrono>
#include <system_error>
#include <unistd.h>

#include "base/text.h"
#include "base/worker_pool.h"

namespace vornel {

namespace {

using namespace std::chrono_literals;

// How long a failed write waits for the encoder's last words.
constexpr auto kLastWordsWait = 1s;

// At most 960 on the longer side, whatever the shape: a tall picture is not made 960 wide and 1707 high.
constexpr const char* kGifFilter =
    "fps=15,scale='min(960,iw)':'min(960,ih)':force_original_aspect_ratio=decrease:flags=lanczos,"
    "split[s0][s1];[s0]palettegen=stats_mode=diff[p];"
    "[s1][p]paletteuse=dither=bayer:bayer_scale=3";

// The muxer by name: the outputs are descriptors, whose names have no extension to go by.
std::string muxer_name(OutputFormat format) { return std::string(output_extension(format)); }

}  // namespace

FrameInput png_frame_input() { return {{"-f", "image2pipe", "-vcodec", "png"}}; }
FrameInput jpeg_frame_input() { return {{"-f", "image2pipe", "-vcodec", "mjpeg"}}; }

uint64_t export_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
    return recorder::recording_bitrate(width, height, fps);
}

std::vector<std::string> export_encoder_command(const fs::path& ffmpeg, const recorder::EncoderChoice& h264,
                                                const FrameInput& input, const ExportVideo& video,
                                                const fs::path& output) {
    const std::string rate = std::to_string(video.fps);
    const std::string bitrate = std::to_string(export_bitrate(video.width, video.height, video.fps));
    std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y",
                                     "-nostats", "-progress", "pipe:1"};
    if (video.format == OutputFormat::Mp4) argv.insert(argv.end(), h264.device_args.begin(), h264.device_args.end());
    argv.insert(argv.end(), input.demuxer_args.begin(), input.demuxer_args.end());
    argv.insert(argv.end(), {"-framerate", rate, "-i", "-"});
    switch (video.format) {
        case OutputFormat::Gif:
            // First, so that the progress counts every frame taken in, not the fewer the GIF keeps.
            argv.insert(argv.end(), {"-map", "0:v", "-f", "null", "/dev/null", "-map", "0:v"});
            argv.insert(argv.end(), {"-vf", kGifFilter, "-loop", "0"});
            break;
        case OutputFormat::Webm:
            argv.insert(argv.end(), {"-c:v", "libvpx-vp9", "-b:v", bitrate, "-deadline", "realtime", "-cpu-used", "5",
                                     "-row-mt", "1", "-pix_fmt", "yuv420p"});
            break;
        case OutputFormat::Mp4:
            argv.insert(argv.end(), {"-c:v", h264.name, "-b:v", bitrate});
            argv.insert(argv.end(), h264.tuning_args.begin(), h264.tuning_args.end());
            argv.insert(argv.end(), {"-r", rate});
            // A hardware encoder takes its frames on its device, converted on the way there.
            if (h264.upload_filter.empty()) argv.insert(argv.end(), {"-pix_fmt", "yuv420p"});
            else argv.insert(argv.end(), {"-vf", h264.upload_filter});
            argv.insert(argv.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof"});
            break;
    }
    argv.insert(argv.end(), {"-f", muxer_name(video.format), output.string()});
    return argv;
}

std::vector<std::string> export_mux_command(const fs::path& ffmpeg, OutputFormat format, const fs::path& encoded,
                                            const std::optional<fs::path>& audio_source,
                                            const std::vector<KeptSpan>& kept, const fs::path& output) {
    const bool mp4 = format == OutputFormat::Mp4;
    std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y",
                                     "-i", encoded.string()};
    // "?": a recording said to have sound but holding none still gives its video, not a failure
    // that would throw the whole rendered export away.
    if (audio_source) argv.insert(argv.end(), {"-i", audio_source->string(), "-map", "0:v:0", "-map", "1:a:0?"});
    argv.insert(argv.end(), {"-c:v", "copy"});
    // Silence after a sound that stops early makes the video the shorter stream, so that
    // "-shortest" only ever cuts sound, never frames.
    if (audio_source)
        argv.insert(argv.end(), {"-af", kept.empty() ? "apad" : kept_sound_filter(kept), "-c:a", mp4 ? "aac" : "libopus", "-b:a", mp4 ? "192k" : "128k"});
    argv.push_back("-shortest");
    if (mp4) argv.insert(argv.end(), {"-movflags", "+faststart"});
    argv.insert(argv.end(), {"-f", muxer_name(format), output.string()});
    return argv;
}

std::optional<uint64_t> last_progress_frame(std::string_view progress) {
    static constexpr std::string_view kKey = "frame=";
    for (size_t at = progress.rfind(kKey); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : progress.rfind(kKey, at - 1)) {
        if (at != 0 && progress[at - 1] != '\n') continue;  // e.g. "dup_frame=" is not it
        const std::string_view rest = progress.substr(at + kKey.size());
        return parse_whole_number<uint64_t>(trim(rest.substr(0, rest.find('\n')), " \t\r"));
    }
    return std::nullopt;
}

// ---- the running encoder ----

ExportEncoder::ExportEncoder(ChildProcess process, UniqueFd input)
    : m_process(std::move(process)), m_input(std::move(input)) {}

Result<std::unique_ptr<ExportEncoder>> ExportEncoder::start(const std::vector<std::string>& argv, int output) {
    auto spawned = ChildProcess::spawn(argv, {Pipe::Piped, Pipe::Piped, Pipe::Piped, {}, {output}});
    if (!spawned) return make_error("无法启动 ffmpeg: " + spawned.error());
    ChildProcess process = std::move(spawned).value();
    UniqueFd input(process.take_stdin());
    const int errors = process.take_stderr();
    const int progress = process.take_stdout();
    // From here on a start that goes no further is ended and reaped by the destructor.
    std::unique_ptr<ExportEncoder> encoder(new ExportEncoder(std::move(process), std::move(input)));
    const auto fail = [errors, progress](const std::string& message) {
        if (errors >= 0) ::close(errors);
        if (progress >= 0) ::close(progress);
        return make_error(message);
    };
    if (!encoder->m_input.is_open()) return fail("ffmpeg stdin 缺失");
    if (errors < 0 || progress < 0) return fail("ffmpeg stderr 缺失");

    std::promise<void> collected;
    encoder->m_collected = collected.get_future();
    try {
        encoder->m_collector =
            std::thread([errors, buffer = encoder->m_errors, collected = std::move(collected)]() mutable {
                set_thread_name("vornel-export-stderr");
                collect_stderr(errors, buffer);  // closes the descriptor
                collected.set_value();
            });
    } catch (const std::system_error& e) {
        return fail(std::string("启动 stderr 读取线程失败: ") + e.what());
    }
    try {
        encoder->m_progress_reader = std::thread([progress, buffer = encoder->m_progress] {
            set_thread_name("vornel-export-progress");
            collect_stderr(progress, buffer);  // closes the descriptor
        });
    } catch (const std::system_error& e) {
        ::close(progress);
        return make_error(std::string("启动进度读取线程失败: ") + e.what());
    }
    return encoder;
}

ExportEncoder::~ExportEncoder() {
    if (!m_exit_code) kill_and_wait();
}

Status ExportEncoder::write(std::string_view bytes) { return m_input.write(bytes); }

void ExportEncoder::close_input() { (void)m_input.close(); }

int ExportEncoder::wait() {
    if (!m_exit_code) {
        m_input.discard();  // an input left open would keep the encoder waiting for frames
        m_exit_code = m_process.wait();
        if (m_collector.joinable()) m_collector.join();
        if (m_progress_reader.joinable()) m_progress_reader.join();
    }
    return *m_exit_code;
}

void ExportEncoder::kill_and_wait() {
    if (m_exit_code) return;
    m_process.kill_now();
    (void)wait();
}

std::optional<uint64_t> ExportEncoder::frames_encoded() const { return last_progress_frame(m_progress->text()); }

std::string ExportEncoder::error_text_after_failure() {
    if (m_collected.valid()) (void)m_collected.wait_for(kLastWordsWait);
    return error_text();
}

}  // namespace vornel
