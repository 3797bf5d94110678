#include "core/recorder/pcm_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <string_view>

#include "base/file_io.h"
#include "base/log.h"
#include "core/recorder/audio_samples.h"

namespace vornel::recorder {
namespace {

// The PCM files are little-endian floats written straight from memory.
static_assert(std::endian::native == std::endian::little, "PCM output assumes a little-endian machine");

constexpr std::string_view kTarget = targets::recorder_audio;

// A file behind a fixed-size buffer. Writes larger than the buffer go straight to the file.
// Every call returns 0 or the errno of the failure.
class PcmFile {
public:
    explicit PcmFile(UniqueFd fd) : m_fd(std::move(fd)) { m_buffer.reserve(kPcmBufferBytes); }

    int write(const void* data, size_t size) {
        // Flushing first keeps the bytes in order and leaves the buffer empty whenever the direct
        // write below is taken. With 200,000 bytes buffered and 100,000 arriving, the sum passes
        // 262,144, so the old bytes go to the file and the new ones are then buffered.
        if (m_buffer.size() + size > kPcmBufferBytes) {
            if (const int err = flush_buffer()) return err;
        }
        const std::string_view bytes(static_cast<const char*>(data), size);
        if (size >= kPcmBufferBytes) return write_all(m_fd.get(), bytes);
        m_buffer.append(bytes);
        return 0;
    }

    int write_zeros(size_t size) {
        while (size > 0) {
            // Without this flush a full buffer would make the piece 0 and the loop would not end.
            // A buffer filled exactly by the last piece stays until the next write or finish().
            if (m_buffer.size() == kPcmBufferBytes) {
                if (const int err = flush_buffer()) return err;
            }
            const size_t piece = std::min(size, kPcmBufferBytes - m_buffer.size());
            m_buffer.append(piece, '\0');
            size -= piece;
        }
        return 0;
    }

    // Writes what is buffered and closes the file.
    int finish() {
        if (const int err = flush_buffer()) return err;
        // The result of closing counts too, since a file system may report a write error as late
        // as that.
        return m_fd.close();
    }

private:
    int flush_buffer() {
        const int err = write_all(m_fd.get(), m_buffer);
        if (err == 0) m_buffer.clear();
        return err;
    }

    UniqueFd m_fd;
    std::string m_buffer;
};

// The most silence one padding step writes, in whole frames so that the file stays aligned for
// every channel count.
uint64_t max_silence_bytes(uint64_t frame_bytes) { return kMaxSilenceBytes / frame_bytes * frame_bytes; }

// Moved into the worker's lambda, so the thread depends on none of start()'s local variables. The
// level is null for a track without a meter.
struct WriterJob {
    std::string label;
    AudioSource source;
    fs::path file;
    std::shared_ptr<RecordingClock> clock;
    std::shared_ptr<std::atomic<uint32_t>> level;
    TimeSource now;
};

std::optional<AudioTrack> run_pcm_writer(WriterJob& job, const std::stop_token& stop) {
    const std::string& label = job.label;
    UniqueFd fd(::open(job.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        const Error error =
            recorder_error(ErrorKind::Encoder, "创建 PCM 文件失败: " + job.file.string() + " " + errno_text(errno));
        log::warn(kTarget, label + " PCM 创建失败: " + error.message);
        job.source.stop();
        job.source.chunks.reset();
        return std::nullopt;
    }

    PcmFile out(std::move(fd));
    uint64_t bytes_written = 0;
    uint32_t rate = 48000;
    uint16_t channels = 2;
    bool locked = false;
    bool closed = false;
    const auto write_failed = [&](const char* what, int err) {
        const Error error = recorder_error(ErrorKind::Encoder, what + errno_text(err));
        log::warn(kTarget, label + " PCM 写入失败: " + error.message);
    };

    while (!closed && !stop.stop_requested()) {
        auto chunk = job.source.chunks->recv_until(std::chrono::steady_clock::now() + kPcmWriterPoll);
        if (!chunk) {
            closed = job.source.chunks->finished();
            continue;
        }
        // What was recorded during a pause (or after the stop) is not part of the timeline.
        const std::optional<double> recorded_secs = chunk->captured_at
                                                        ? job.clock->active_secs_at(*chunk->captured_at)
                                                    : job.clock->is_paused() ? std::nullopt
                                                                              : std::optional(job.clock->elapsed_secs(job.now()));
        if (!recorded_secs) continue;
        if (job.level) job.level->store(audio_level(*chunk), std::memory_order_relaxed);
        const double elapsed = *recorded_secs;

        if (!locked) {
            if (chunk->sample_rate != 0) rate = chunk->sample_rate;
            if (chunk->channels != 0) channels = chunk->channels;
        } else if (chunk->sample_rate != 0 && chunk->sample_rate != rate) {
            log::warn(kTarget, "首个 PCM 块后忽略采样率变化",
                      {{"rate", std::to_string(chunk->sample_rate)}, {"locked", std::to_string(rate)}});
        }

        // The block lands at the active time it was recorded at: a gap before it (the stream
        // started late, or the server lost data) is filled with silence. Less than a block's
        // worth is the jitter of the stamps, not a hole, and is left alone; nothing is ever
        // trimmed, so a file ahead of the clock stays ahead.
        if (std::isfinite(elapsed) && elapsed > 0) {
            const uint64_t frame_bytes = uint64_t{channels} * sizeof(float);
            const uint64_t expected = timeline_index(elapsed, rate);
            const uint64_t written_frames = bytes_written / frame_bytes;
            const uint64_t jitter_frames = timeline_index(kStampJitterSecs, rate);
            if (expected > written_frames + jitter_frames) {
                const uint64_t gap = (expected - written_frames) * frame_bytes;
                const uint64_t silence = std::min(gap, max_silence_bytes(frame_bytes));
                if (const int err = out.write_zeros(silence)) {
                    write_failed("PCM 静音填充失败: ", err);
                    break;
                }
                bytes_written += silence;
            }
        }

        const size_t size = chunk->samples.size() * sizeof(float);
        if (const int err = out.write(chunk->samples.data(), size)) {
            write_failed("写 PCM 失败: ", err);
            break;
        }
        bytes_written += size;
        if (size != 0) locked = true;
    }

    job.source.stop();
    job.source.chunks.reset();

    if (const int err = out.finish()) {
        const Error error = recorder_error(ErrorKind::Encoder, "PCM flush 失败: " + errno_text(err));
        log::warn(kTarget, label + " PCM 收尾失败: " + error.message);
        return std::nullopt;
    }
    if (bytes_written == 0) {
        remove_quietly(job.file);
        return std::nullopt;
    }
    log::info(kTarget, label + " 音轨就绪: " + job.file.string(),
              {{"rate", std::to_string(rate)}, {"channels", std::to_string(channels)}});
    return AudioTrack{job.file, rate, channels};
}

}  // namespace

Result<PcmWriter> PcmWriter::start(std::string label, AudioSource source, fs::path file,
                                   std::shared_ptr<RecordingClock> clock, std::stop_source stop,
                                   std::shared_ptr<std::atomic<uint32_t>> level, TimeSource now) {
    if (!now) now = [] { return RecordingClock::Clock::now(); };
    const std::string thread_name = "vornel-audio-" + label;
    // The source is copied while the rest is moved, because it is needed again below if the thread
    // does not start. The thread name is built earlier since the label is moved away here.
    WriterJob job{std::move(label), source, std::move(file), std::move(clock), std::move(level), std::move(now)};
    auto worker = WorkerThread<std::optional<AudioTrack>>::start(
        thread_name, std::move(stop), [job = std::move(job)](std::stop_token token) mutable -> std::optional<AudioTrack> {
            try {
                return run_pcm_writer(job, token);
            } catch (const std::exception& error) {
                // An exception ends as a missing track, and the source is stopped because the
                // normal shutdown was skipped.
                log::warn(kTarget, "音频写入线程异常终止", {{"error", log::quoted(error.what())}});
                job.source.stop();
            }
            return std::nullopt;
        });
    if (!worker) {
        // The source would otherwise run on with nobody reading it.
        source.stop();
        return recorder_error(ErrorKind::Other, "启动音频写入线程失败");
    }
    PcmWriter writer;
    writer.m_worker = std::move(worker).value();
    return writer;
}

}  // namespace vornel::recorder
