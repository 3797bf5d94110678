#include "core/recorder/encoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <unistd.h>

#include "base/child_process.h"
#include "base/file_io.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "core/projects/project_store.h"
#include "core/recorder/yuv420.h"

namespace vornel::recorder {

namespace {

using namespace std::chrono_literals;

constexpr auto kReceiveTimeout = 100ms;
// FFmpeg gets a moment to write its trailer before we block on its exit.
constexpr auto kExitGrace = 300ms;
constexpr int kPipeBytes = 1 << 20;

// Also the fallback when nothing probes well.
const EncoderChoice kSoftwareEncoder = {"libx264", {"-preset", "veryfast", "-crf", "20"}};

Error encoder_error(const std::string& detail) { return recorder_error(ErrorKind::Encoder, detail); }

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The names in a folder, sorted; none when it cannot be read.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// NVIDIA's own driver makes "nvidiactl" and one "nvidiaN" a card.
bool has_nvidia_device(const fs::path& devices) {
    std::error_code ec;
    if (!fs::exists(devices / "nvidiactl", ec)) return false;
    const auto names = folder_entries(devices);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.size() > 6 && name.starts_with("nvidia") &&
               std::all_of(name.begin() + 6, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
}

std::optional<fs::path> first_render_node(const fs::path& devices) {
    for (const std::string& name : folder_entries(devices / "dri"))
        if (name.starts_with("renderD")) return devices / "dri" / name;
    return std::nullopt;
}

// The H.264 encoders of Linux builds of FFmpeg worth a probe, each only when its device exists:
// every probe is an FFmpeg start (0.14–0.16 s on an idle machine here, failing or not; seconds
// on a loaded one), and a machine without the device would only pay for a failure. NVENC first: its devices exist only with
// NVIDIA's own driver, which carries the encoder, so its probe seldom fails. VA-API next: nearly
// every GPU, virtual ones too, has a render node, often without an H.264 encoder behind it.
// QSV is left out: on Linux it reaches the same Intel encoder through the same render node as
// VA-API. libx264 last, always.
std::vector<EncoderChoice> encoder_candidates(const fs::path& devices) {
    std::vector<EncoderChoice> candidates;
    if (has_nvidia_device(devices)) candidates.push_back({"h264_nvenc", {}});
    else log::debug(targets::recorder_encoder_probe, "没有 NVIDIA 设备，不探测 h264_nvenc");
    if (const auto node = first_render_node(devices))
        candidates.push_back({"h264_vaapi", {}, {"-vaapi_device", node->string()}, "format=nv12,hwupload"});
    else log::debug(targets::recorder_encoder_probe, "没有 GPU 渲染节点，不探测 h264_vaapi");
    candidates.push_back(kSoftwareEncoder);
    return candidates;
}

bool probe_succeeds(const fs::path& ffmpeg, const EncoderChoice& candidate) {
    std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), candidate.device_args.begin(), candidate.device_args.end());
    argv.insert(argv.end(), {"-f", "lavfi", "-i", "testsrc2=size=256x144:rate=30", "-frames:v", "2", "-c:v",
                             candidate.name});
    argv.insert(argv.end(), candidate.tuning_args.begin(), candidate.tuning_args.end());
    if (!candidate.upload_filter.empty()) argv.insert(argv.end(), {"-vf", candidate.upload_filter});
    argv.insert(argv.end(), {"-f", "null", "-"});
    const auto run = run_to_completion(argv);
    return run && run->exit_code == 0;
}

std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace

// ---- probe and command line ----

EncoderChoice probe_encoder_candidates(const fs::path& ffmpeg, const fs::path& devices) {
    for (const auto& candidate : encoder_candidates(devices)) {
        if (probe_succeeds(ffmpeg, candidate)) {
            log::info(targets::recorder_encoder_probe, "录制编码器: " + candidate.name + "（含调优参数）",
                      {{"tuning", log::quoted(join_args(candidate.tuning_args))}});
            return candidate;
        }
        log::info(targets::recorder_encoder_probe, "编码器 " + candidate.name + " 探测失败，降级下一个");
    }
    return kSoftwareEncoder;
}

EncoderChoice probe_encoder(const fs::path& ffmpeg) {
    static std::once_flag once;
    static EncoderChoice choice;
    std::call_once(once, [&] { choice = probe_encoder_candidates(ffmpeg); });
    return choice;
}

uint32_t even_output_size(uint32_t capture_size) { return std::max<uint32_t>(capture_size, 2) & ~1u; }

uint64_t recording_bitrate(uint32_t width, uint32_t height, uint32_t fps) {
    const double f = std::clamp<double>(fps, 24, 60);
    const double pixels = static_cast<double>(std::max<uint32_t>(width, 1)) * std::max<uint32_t>(height, 1);
    const double b = pixels * 10'000'000.0 / 2'073'600.0 * (f / 30.0);
    return static_cast<uint64_t>(std::clamp(b, 2'000'000.0, 40'000'000.0));
}

std::vector<std::string> recording_command(const fs::path& ffmpeg, const EncoderChoice& choice, uint32_t width,
                                           uint32_t height, uint32_t fps, const fs::path& output) {
    const std::string rate = std::to_string(fps);
    std::vector<std::string> argv = {ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), choice.device_args.begin(), choice.device_args.end());
    argv.insert(argv.end(), {"-f", "rawvideo", "-pixel_format", "yuv420p",
                             "-video_size", std::to_string(width) + "x" + std::to_string(height),
                             "-framerate", rate, "-i", "-",
                             "-c:v", choice.name, "-b:v", std::to_string(recording_bitrate(width, height, fps))});
    argv.insert(argv.end(), choice.tuning_args.begin(), choice.tuning_args.end());
    if (!choice.upload_filter.empty()) argv.insert(argv.end(), {"-vf", choice.upload_filter});
    // A keyframe every second: the editor's seeks decode from the last one (0.3 s median at
    // FFmpeg's default of 250 frames, 0.1 s at one second), and a killed program loses at most
    // the last second, one fragment. The frames are converted with BT.601 from sRGB; saying so
    // keeps players that assume BT.709 for HD pictures from shifting the colours.
    argv.insert(argv.end(), {"-g", rate, "-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc",
                             "iec61966-2-1", "-color_range", "tv"});
    argv.insert(argv.end(), {"-r", rate, "-movflags", "+frag_keyframe+empty_moov+default_base_moof", output.string()});
    return argv;
}

// ---- pacing ----

FramePacer::FramePacer(uint32_t fps) : m_fps(std::max<uint32_t>(fps, 1)), m_repeat_cap(5ull * m_fps) {}

uint64_t FramePacer::capped_fill(double elapsed_secs) {
    const uint64_t target = timeline_index(elapsed_secs, m_fps);
    if (!m_has_last || target <= m_next_index) return 0;
    const uint64_t n = std::min(m_repeat_cap, target - m_next_index);
    m_frames_encoded = saturating_add(m_frames_encoded, n);
    m_next_index += n;
    return n;
}

uint64_t FramePacer::on_timeout(ClockState clock, double elapsed_secs) {
    return clock == ClockState::Paused ? 0 : capped_fill(elapsed_secs);
}

namespace {

// The place of a frame captured `secs` into the timeline: the frame interval its capture falls
// in. The capture grabs on a schedule that starts with the first frame and is only ever late on
// it, so rounding to the nearest place would push a slightly late frame into the next one. The
// small allowance keeps a time computed as k / fps in place k.
uint64_t frame_index(double secs, uint32_t fps) { return timeline_index(std::floor(secs * fps + 1e-6), 1); }

}  // namespace

FrameStep FramePacer::on_frame(std::optional<double> captured_secs) {
    FrameStep step;
    if (!captured_secs) return step;
    uint64_t target = frame_index(*captured_secs, m_fps);
    // A grab that the scheduler delayed past its interval pushes the next, on-time grab into a
    // place already taken. That frame takes the place after it, shown less than one interval
    // late, where dropping it would show the picture before it twice.
    if (m_has_last && target + 1 == m_next_index) target = m_next_index;
    if (m_has_last && target < m_next_index) {
        step.fate = FrameFate::Late;
        return step;
    }
    // No cap: the gap is filled in full so that the frame lands at its own index. Before the
    // first frame, the gap is its own picture, so that every later frame keeps its place.
    step.repeats = target - m_next_index;
    step.fate = FrameFate::Written;
    m_frames_encoded = saturating_add(m_frames_encoded, saturating_add(step.repeats, 1));
    m_next_index = saturating_add(target, 1);
    m_has_last = true;
    return step;
}

uint64_t FramePacer::final_fill(double elapsed_secs) { return capped_fill(elapsed_secs); }

// ---- writing frames ----

FrameWriter::FrameWriter(int fd, uint32_t width, uint32_t height) : m_fd(fd), m_width(width), m_height(height) {
    // The default 64 KiB pipe took ~50 wake-ups of each side per 1080p frame. Unprivileged
    // processes may ask for up to 1 MiB; a refusal only costs speed.
    (void)fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
}

Status FrameWriter::write(const YuvFrame& frame) {
    if (!m_fd) return encoder_error("ffmpeg stdin 已关闭");
    const size_t frame_bytes = yuv420_size(m_width, m_height);
    if (frame.planes.size() < frame_bytes)
        return encoder_error("帧数据过短：得到 " + std::to_string(frame.planes.size()) + " 字节，需要 " +
                             std::to_string(frame_bytes));
    const std::string_view out{reinterpret_cast<const char*>(frame.planes.data()), frame_bytes};
    if (const int err = write_all(m_fd.get(), out)) return encoder_error("写入 ffmpeg 失败: " + errno_text(err));
    return {};
}

void FrameWriter::close() {
    // Whole frames go straight to the pipe, so there is nothing left to flush.
    m_fd.reset();
}

// ---- the encoder thread ----

struct VideoEncoderHandle::Shared {
    pid_t pid = -1;
    std::atomic<uint64_t> frames_written{0};
};

namespace {

// Hands frames to FFmpeg on a thread of its own, so that FFmpeg's slow first frame (its encoder
// starts only when the first picture arrives: ~0.3 s, seconds on a busy machine) or a stall
// never stops the frame loop from placing frames at their capture times. Holds a bounded
// number of new pictures; repeats share the picture before them and cost no room. The first
// write error sticks and ends the run.
class FrameFeeder {
public:
    FrameFeeder(FrameWriter& writer, std::atomic<uint64_t>& written, size_t capacity)
        : m_writer(writer), m_written(written), m_capacity(std::max<size_t>(capacity, 1)) {
        m_thread = std::thread([this] {
            set_thread_name("vornel-ffmpeg-in");
            block_sigpipe_on_this_thread();
            run();
        });
    }
    ~FrameFeeder() { (void)finish(); }

    // Queues a new picture when there is room for it; never waits. False: no room (or the
    // feeder met a write error, which health() then reports).
    bool offer(const std::shared_ptr<const YuvFrame>& frame) {
        {
            std::lock_guard lock(m_mutex);
            if (m_error || m_queue.size() >= m_capacity) return false;
            m_queue.push_back({frame, 1});
        }
        m_ready.notify_one();
        return true;
    }

    // Queues `count` copies of a picture already handed over; never waits or refuses.
    void repeat(const std::shared_ptr<const YuvFrame>& frame, uint64_t count) {
        if (count == 0) return;
        {
            std::lock_guard lock(m_mutex);
            if (m_error) return;
            if (!m_queue.empty() && m_queue.back().frame == frame) m_queue.back().copies += count;
            else m_queue.push_back({frame, count});
        }
        m_ready.notify_one();
    }

    // The first write error, once the feeder has met one.
    Status health() {
        std::lock_guard lock(m_mutex);
        if (m_error) return Error{*m_error};
        return {};
    }

    // Writes what is queued and ends the thread; the first write error, if any.
    Status finish() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_one();
        if (m_thread.joinable()) m_thread.join();
        return health();
    }

private:
    struct Entry {
        std::shared_ptr<const YuvFrame> frame;
        uint64_t copies = 0;
    };

    void run() {
        while (true) {
            std::shared_ptr<const YuvFrame> frame;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_done; });
                if (m_queue.empty()) return;
                // The entry stays queued while written: it still holds its room, and repeats may join it.
                frame = m_queue.front().frame;
            }
            Status written = m_writer.write(*frame);
            std::lock_guard lock(m_mutex);
            if (!written) {
                m_error = written.error();
                m_queue.clear();
                return;
            }
            if (--m_queue.front().copies == 0) m_queue.pop_front();
            m_written.fetch_add(1, std::memory_order_relaxed);
        }
    }

    FrameWriter& m_writer;
    std::atomic<uint64_t>& m_written;
    const size_t m_capacity;
    std::mutex m_mutex;  // guards the queue, m_error and m_done
    std::condition_variable m_ready;
    std::deque<Entry> m_queue;
    std::optional<std::string> m_error;
    bool m_done = false;
    std::thread m_thread;
};

constexpr size_t kFeederBytes = 256ull * 1024 * 1024;

struct EncoderRun {
    fs::path ffmpeg;
    fs::path output;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 1;
    ChildProcess process;
    std::optional<FrameWriter> writer;
    std::unique_ptr<FrameFeeder> feeder;
    std::thread stderr_thread;
    std::shared_ptr<RecordingClock> clock;
    std::stop_token stop;
    std::shared_ptr<FrameChannel> frames;
    std::function<void()> capture_stopper;
    TimeSource now;
    std::shared_ptr<VideoEncoderHandle::Shared> shared;

    EncoderRun() = default;
    EncoderRun(const EncoderRun&) = delete;
    EncoderRun& operator=(const EncoderRun&) = delete;
    // Also the clean-up of a start that failed half-way: closing stdin ends FFmpeg, which ends
    // its error output.
    ~EncoderRun() {
        feeder.reset();
        if (writer) writer->close();
        process.close_stdin();
        if (stderr_thread.joinable()) stderr_thread.join();
    }

    double elapsed() const { return clock->elapsed_secs(now()); }
    ClockState clock_state() const { return clock->is_paused() ? ClockState::Paused : ClockState::Running; }

    FrameFeeder& feeder_ready() {
        if (!feeder) {
            const size_t frame_bytes = std::max<size_t>(yuv420_size(width, height), 1);
            const size_t capacity = std::min<size_t>(std::max<uint32_t>(fps, 1), kFeederBytes / frame_bytes);
            feeder = std::make_unique<FrameFeeder>(*writer, shared->frames_written, capacity);
        }
        return *feeder;
    }

    // Waits until FFmpeg has every queued frame.
    Status flush() { return feeder ? feeder->finish() : Status{}; }
    Status health() { return feeder ? feeder->health() : Status{}; }

    void stop_capture() {
        if (auto stopper = std::exchange(capture_stopper, nullptr)) stopper();
    }
};

// The frame loop's own state: the timeline, the picture it last placed, and what it counted.
struct Placement {
    explicit Placement(uint32_t fps) : pacer(fps) {}

    FramePacer pacer;
    std::shared_ptr<const YuvFrame> last;
    uint64_t repeated = 0;
    uint64_t dropped_late = 0;     // no place left for it on the timeline
    uint64_t dropped_no_room = 0;  // FFmpeg behind: the feeder full

    uint64_t dropped() const { return dropped_late + dropped_no_room; }

    void repeat_last(FrameFeeder& feeder, uint64_t count) {
        if (!last || count == 0) return;
        feeder.repeat(last, count);
        repeated += count;
    }

    // The frame at its own capture time. One that came too late, or finds no room in the
    // feeder, is dropped; its place then repeats the picture before it.
    void place(FrameFeeder& feeder, const RecordingClock& clock, YuvFrame received) {
        const std::optional<double> captured_secs = clock.active_secs_at(received.captured_at);
        const FrameStep step = pacer.on_frame(captured_secs);
        if (step.fate == FrameFate::Late) ++dropped_late;
        if (step.fate != FrameFate::Written) return;
        auto frame = std::make_shared<const YuvFrame>(std::move(received));
        if (!last) last = frame;  // the first frame also stands in for the places before it
        repeat_last(feeder, step.repeats);
        if (feeder.offer(frame)) {
            last = std::move(frame);
        } else if (last == frame) {
            // Nothing was queued before the first frame, so it always has room; kept for safety.
            feeder.repeat(frame, 1);
        } else {
            ++dropped_no_room;
            repeat_last(feeder, 1);
        }
    }
};

// A frame reaches the encoder up to this long after its capture (the capture converts it first,
// and a busy machine delays both threads): the timeline waits this long before it repeats a
// picture for a place that no frame came for, so that a frame on its way still finds its place.
constexpr double kFrameArrivalSecs = 0.5;

// Receive, place, write; until a stop request or the end of the frames. A write error ends it at once.
Status run_frame_loop(EncoderRun& run, Placement& placement) {
    FrameFeeder& feeder = run.feeder_ready();
    bool stopping = false;
    while (true) {
        // After the stop request, only the frames the capture has already sent are taken.
        std::optional<YuvFrame> received = stopping ? run.frames->try_recv()
                                                    : run.frames->recv_until(std::chrono::steady_clock::now() + kReceiveTimeout);
        if (received) {
            placement.place(feeder, *run.clock, std::move(*received));
        } else if (stopping || run.frames->finished()) {
            break;
        } else {
            placement.repeat_last(feeder, placement.pacer.on_timeout(run.clock_state(), run.elapsed() - kFrameArrivalSecs));
        }
        // A write error ends the loop at once, stop request or not.
        TRY(run.health());
        if (!stopping && run.stop.stop_requested()) {
            stopping = true;
            run.stop_capture();
        }
    }
    placement.repeat_last(feeder, placement.pacer.final_fill(run.elapsed()));
    return run.flush();
}

// Replaces the fragmented file with an ordinary MP4 whose index sits at the front. A failed
// remux keeps the fragmented file, which plays as it is.
Status remux_faststart(const fs::path& ffmpeg, const fs::path& output) {
    const fs::path temp = fs::path(output).replace_extension("faststart.mp4");
    const auto remux = run_to_completion({ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-y", "-i",
                                          output.string(), "-c", "copy", "-movflags", "+faststart", temp.string()});
    std::error_code ec;
    if (remux && remux->exit_code == 0 && fs::is_regular_file(temp, ec)) {
        fs::rename(temp, output, ec);
        if (ec) return recorder_error(ErrorKind::Other, "IO 错误: " + io_error_text(ec));
        return {};
    }
    log::warn(targets::recorder_encoder, "faststart remux 失败，保留 fragmented MP4");
    remove_quietly(temp);
    return {};
}

Result<EncodeOutcome> encode(EncoderRun& run) {
    Placement placement(run.fps);
    Status looped = run_frame_loop(run, placement);
    run.stop_capture();
    // After a write error the queued frames cannot reach FFmpeg either.
    if (Status flushed = run.flush(); looped && !flushed) looped = flushed;

    run.writer->close();
    std::this_thread::sleep_for(kExitGrace);
    // ChildProcess::wait reports a failed wait like a signal (-1); both fail the recording.
    const int code = run.process.wait();
    if (run.stderr_thread.joinable()) run.stderr_thread.join();

    // After a write error the fragmented file written so far stays as it is.
    TRY(std::move(looped));
    if (code != 0) return encoder_error("ffmpeg 录制异常退出（code " + std::to_string(code) + "）");
    TRY(remux_faststart(run.ffmpeg, run.output));
    const uint64_t written = run.shared->frames_written.load();
    log::info(targets::recorder_encoder, "录制编码结束",
              {{"frames", std::to_string(written)},
               {"repeated", std::to_string(placement.repeated)},
               {"dropped_late", std::to_string(placement.dropped_late)},
               {"dropped_no_room", std::to_string(placement.dropped_no_room)}});
    return EncodeOutcome{run.output, run.width, run.height, run.fps, written, placement.repeated, placement.dropped()};
}

// The run ends with the thread: FFmpeg is ended and its error output drained before join() returns.
Result<EncodeOutcome> encoder_thread_main(std::unique_ptr<EncoderRun> run, std::stop_token stop) {
    block_sigpipe_on_this_thread();
    run->stop = std::move(stop);

    // A fault must not escape the thread (that would end the process): join() reports it as an
    // abnormal end. The capture is still stopped and FFmpeg ended.
    try {
        return encode(*run);
    } catch (...) {
        try {
            run->stop_capture();
        } catch (...) {
        }
    }
    return encoder_error("编码线程异常终止");
}

}  // namespace

Result<EncodeOutcome> VideoEncoderHandle::join() {
    if (auto ended = m_worker.join()) m_outcome = std::move(*ended);
    if (!m_outcome) return encoder_error("编码线程异常终止");
    return *m_outcome;
}

pid_t VideoEncoderHandle::ffmpeg_pid() const { return m_shared ? m_shared->pid : -1; }

uint64_t VideoEncoderHandle::frames_written() const {
    return m_shared ? m_shared->frames_written.load(std::memory_order_relaxed) : 0;
}

Result<VideoEncoderHandle> start_video_encoder(const fs::path& ffmpeg, const fs::path& output, uint32_t capture_width,
                                               uint32_t capture_height, uint32_t fps,
                                               std::shared_ptr<RecordingClock> clock, std::stop_source stop,
                                               std::shared_ptr<FrameChannel> frames,
                                               std::function<void()> capture_stopper, TimeSource now) {
    const EncoderChoice choice = probe_encoder(ffmpeg);
    auto run = std::make_unique<EncoderRun>();
    run->ffmpeg = ffmpeg;
    run->output = output;
    run->width = even_output_size(capture_width);
    run->height = even_output_size(capture_height);
    run->fps = std::max<uint32_t>(fps, 1);
    run->clock = std::move(clock);
    run->frames = std::move(frames);
    run->capture_stopper = std::move(capture_stopper);
    run->now = now ? std::move(now) : TimeSource([] { return RecordingClock::Clock::now(); });
    run->shared = std::make_shared<VideoEncoderHandle::Shared>();

    const auto argv = recording_command(ffmpeg, choice, run->width, run->height, run->fps, output);
    auto spawned = ChildProcess::spawn(argv, {Pipe::Piped, Pipe::Null, Pipe::Piped});
    if (!spawned)
        return encoder_error("无法启动 ffmpeg（" + ffmpeg.string() + "）：" + spawned.error() +
                             "。请安装 ffmpeg（Debian/Ubuntu：sudo apt install ffmpeg）");
    run->process = std::move(spawned).value();
    run->shared->pid = run->process.pid();

    const int stdin_fd = run->process.take_stdin();
    if (stdin_fd < 0) return encoder_error("ffmpeg stdin 缺失");
    run->writer.emplace(stdin_fd, run->width, run->height);
    const int stderr_fd = run->process.take_stderr();
    if (stderr_fd < 0) return encoder_error("ffmpeg stderr 缺失");

    try {
        run->stderr_thread = std::thread([stderr_fd] {
            set_thread_name("vornel-ffmpeg-stderr");
            drain_stderr(stderr_fd);
        });
    } catch (const std::system_error& e) {
        ::close(stderr_fd);
        return encoder_error(std::string("启动 stderr 读取线程失败: ") + e.what());
    }

    const uint64_t bitrate = recording_bitrate(run->width, run->height, run->fps);
    log::info(targets::recorder_encoder, "录制编码器已启动",
              {{"encoder", log::quoted(choice.name)},
               {"width", std::to_string(run->width)},
               {"height", std::to_string(run->height)},
               {"fps", std::to_string(run->fps)},
               {"bitrate", std::to_string(bitrate)}});

    VideoEncoderHandle handle;
    handle.m_shared = run->shared;
    auto worker = WorkerThread<Result<EncodeOutcome>>::start(
        "vornel-encode", std::move(stop),
        [run = std::move(run)](std::stop_token token) mutable { return encoder_thread_main(std::move(run), token); });
    if (!worker) return encoder_error("启动编码线程失败: " + worker.error());
    handle.m_worker = std::move(worker).value();
    return handle;
}

}  // namespace vornel::recorder
