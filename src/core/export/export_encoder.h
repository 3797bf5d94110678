#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "base/paths.h"
#include "base/result.h"
#include "core/export/buffered_pipe_writer.h"
#include "core/export/kept_spans.h"
#include "core/projects/file_names.h"
#include "core/recorder/encoder.h"

// The FFmpeg side of an export, whatever produces the frames:
//
//   frames ──▶ BufferedPipeWriter (8 MiB) ──▶ ffmpeg stdin ──▶ fd 3 = ".vornel-<hex>.tmp.<ext>"
//   ffmpeg stderr ──▶ "vornel-export-stderr" ──▶ StderrBuffer (quoted by messages)
//   ffmpeg -progress on stdout ──▶ "vornel-export-progress" ──▶ frames encoded
//   finish: ffmpeg -i fd 4 (tmp) [-i screen.mp4] -c:v copy … ──▶ fd 3 = ".vornel-<hex>.tmp.ready.<ext>" ──rename──▶ destination
//
// FFmpeg writes only through descriptors of files this program created ("/dev/fd/N" opens the
// very file the descriptor holds, seekable, whatever its name has come to point at since).
//
// The frame format is only the demuxer options in front of "-i -": PNG files from the page
// today, another image stream (for example "-f image2pipe -c:v mjpeg") through the same code.
namespace vornel {

// How frames on the encoder's standard input are read: the options before "-framerate".
struct FrameInput {
    std::vector<std::string> demuxer_args;
};
// One PNG file after another: what write_export_frame delivers.
FrameInput png_frame_input();
// One JPEG file after another: what the frame intake delivers.
FrameInput jpeg_frame_input();

struct ExportVideo {
    OutputFormat format = OutputFormat::Mp4;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 30;
};

// What the encoder and the mux write to and read from: the descriptors the child inherits.
inline constexpr std::string_view kExportOutputFd = "/dev/fd/3";
inline constexpr std::string_view kExportInputFd = "/dev/fd/4";

// Bits per second for the video: the recording's formula (10 Mbit/s for 1080p30, scaled by
// pixels and by the rate clamped to 24–60, kept within 2–40 Mbit/s).
uint64_t export_bitrate(uint32_t width, uint32_t height, uint32_t fps);

// The encoder's whole command line, program first. `h264` is used for MP4 only. Its progress goes
// to its standard output; its "frame=" counts the frames it took in (a GIF counts them on an
// output of their own, as its own frame rate drops some).
std::vector<std::string> export_encoder_command(const fs::path& ffmpeg, const recorder::EncoderChoice& h264,
                                                const FrameInput& input, const ExportVideo& video,
                                                const fs::path& output);
// The final run for MP4 and WebM: the video copied as it is, the sound of `audio_source` (when
// there is one) encoded beside it, cut at the shorter stream; MP4 gets its index at the front.
// With `kept` spans (checked), only those of the sound are taken, joined in order.
std::vector<std::string> export_mux_command(const fs::path& ffmpeg, OutputFormat format, const fs::path& encoded,
                                            const std::optional<fs::path>& audio_source,
                                            const std::vector<KeptSpan>& kept, const fs::path& output);
// The frame count of FFmpeg's last "frame=N" progress line in `progress`.
std::optional<uint64_t> last_progress_frame(std::string_view progress);

// A running encoder with its buffered input and its gathered error output. Not thread-safe;
// one owner (the export state, under its lock). Dropping it kills a still-running encoder.
class ExportEncoder {
public:
    // `output` is the file the command's kExportOutputFd names.
    // "无法启动 ffmpeg: {error}", "ffmpeg stdin 缺失" or "ffmpeg stderr 缺失".
    static Result<std::unique_ptr<ExportEncoder>> start(const std::vector<std::string>& argv, int output);
    ~ExportEncoder();
    ExportEncoder(const ExportEncoder&) = delete;
    ExportEncoder& operator=(const ExportEncoder&) = delete;

    bool input_open() const { return m_input.is_open(); }
    // The error is the system's text.
    Status write(std::string_view bytes);
    // Writes what is held and closes the input; a failure is ignored, the exit status tells.
    void close_input();
    // Waits for the encoder to exit: its exit code, or -1 when a signal ended it. The error
    // text is complete afterwards.
    int wait();
    // Ends the encoder now (SIGKILL), dropping what the input still holds, and waits for it.
    void kill_and_wait();

    std::string error_text() const { return m_errors->text(); }
    // After wait(): the last frame count the encoder reported; nothing when it reported none.
    std::optional<uint64_t> frames_encoded() const;
    // After a failed write: the encoder stopped reading because it is ending, and its reason is
    // on its way. Waits a moment for it, then gives the error text.
    std::string error_text_after_failure();

private:
    ExportEncoder(ChildProcess process, UniqueFd input);

    ChildProcess m_process;
    BufferedPipeWriter m_input;
    std::shared_ptr<StderrBuffer> m_errors = std::make_shared<StderrBuffer>();
    std::shared_ptr<StderrBuffer> m_progress = std::make_shared<StderrBuffer>();
    std::future<void> m_collected;
    std::thread m_collector;
    std::thread m_progress_reader;
    std::optional<int> m_exit_code;
};

}  // namespace vornel
