/*
 * Records system and microphone sound into raw float PCM files lined up with the recording's
 * active time, and lists the input devices. A stream callback converts each block to floats and
 * offers it to a bounded channel. A writer thread takes the blocks out, pads gaps with silence and
 * leaves the finished track for PcmWriter::join. A source pairs its channel with a stop function,
 * which the writer calls once its loop ends. In the other direction, a closed channel tells the
 * writer that no more blocks will come.
 */
#include "core/recorder/audio_capture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <system_error>

#include "core/dispatcher.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/project_store.h"
#include "core/worker_pool.h"

namespace vornel::recorder {
namespace {

// The PCM files are little-endian floats written straight from memory.
static_assert(std::endian::native == std::endian::little, "PCM output assumes a little-endian machine");

constexpr std::string_view kTarget = targets::recorder_audio;
constexpr const char* kSystemAudioFailed = "系统声音采集失败: ";

// ---- sources --------------------------------------------------------------------------------

// Blocks a full channel refused, reported when the stream is released.
using DropCounter = std::shared_ptr<std::atomic<uint64_t>>;

void log_dropped(const DropCounter& dropped) {
    if (const uint64_t count = dropped->load(); count > 0)
        log::warn(kTarget, "音频通道已满，丢弃了音频块", {{"blocks", std::to_string(count)}});
}

// The steps both sources share: read the device's own layout, build a stream whose callback
// converts each block and hands it over without waiting, and start it. Errors are the details.
Result<std::unique_ptr<platform::RecordStream>> open_stream(platform::AudioBackend& backend, const std::string& device,
                                                            const std::shared_ptr<AudioChannel>& chunks,
                                                            const DropCounter& dropped) {
    auto format = backend.default_format(device);
    if (!format) return make_error("输入设备配置失败: " + format.error());
    // Checked before a stream exists, because samples_to_f32 turns an unsupported format into no
    // samples and the stream would run without delivering anything.
    if (format->sample_format == platform::SampleFormat::Unsupported)
        return make_error("不支持的采样格式 " + format->format_name);

    platform::StreamCallbacks callbacks;
    // The callback outlives this call, so it shares ownership of the channel and the counter and
    // keeps its own copy of the layout.
    callbacks.on_data = [chunks, dropped, layout = *format](const uint8_t* data, size_t size) {
        AudioChunk chunk{samples_to_f32(layout.sample_format, data, size), layout.sample_rate, layout.channels};
        // A block shorter than one sample converts to nothing and is not queued.
        if (chunk.samples.empty()) return;
        // A full channel costs this block instead of a wait; the writer's padding later fills the
        // hole. Relaxed order is enough, since the counter guards no other data.
        if (!chunks->try_send(std::move(chunk))) dropped->fetch_add(1, std::memory_order_relaxed);
    };
    callbacks.on_error = [](const std::string& error) { log::warn(kTarget, "音频流错误: " + error); };

    auto stream = backend.create_stream(device, *format, std::move(callbacks));
    if (!stream) return make_error("创建音频流失败: " + stream.error());
    if (auto started = (*stream)->start(); !started) return make_error("启动音频流失败: " + started.error());
    return stream;
}

using ReadyChannel = BoundedChannel<Status>;

// The "vornel-mic" thread: owns the stream from its creation to its release.
void run_microphone(platform::AudioBackend& backend, uint32_t index, const std::shared_ptr<AudioChannel>& chunks,
                    const StopFlag& stop, const std::shared_ptr<ReadyChannel>& ready) {
    const DropCounter dropped = std::make_shared<std::atomic<uint64_t>>(0);
    // Gathers the three ways to fail, listing, index and opening, into one result, so that the
    // thread reports in a single place.
    auto stream = [&]() -> Result<std::unique_ptr<platform::RecordStream>> {
        auto devices = backend.microphones();
        if (!devices) return make_error("枚举输入设备失败: " + devices.error());
        // The index is a position in the full device list, the same number that list_audio_devices
        // gives out as an id.
        if (index >= devices->size()) return make_error("找不到索引为 " + std::to_string(index) + " 的麦克风");
        return open_stream(backend, (*devices)[index].device, chunks, dropped);
    }();
    if (!stream) {
        (void)ready->try_send(Status(std::move(stream).take_error()));
        // The thread body in start_microphone closes both channels after this return.
        return;
    }
    (void)ready->try_send(Status());
    ready->close();
    while (!stop->load()) std::this_thread::sleep_for(kMicrophoneStopPoll);
    // The stream is released on the thread that created it, and before the count is read, so
    // blocks lost up to that moment are included.
    stream->reset();
    log_dropped(dropped);
}

// ---- PCM file -------------------------------------------------------------------------------

// A file behind a fixed-size buffer. Writes larger than the buffer go straight to the file.
// Every call returns 0 or the errno of the failure.
class PcmFile {
public:
    // Reserving once is enough: the buffer never holds more than kPcmBufferBytes, so appending
    // does not reallocate.
    explicit PcmFile(UniqueFd fd) : m_fd(std::move(fd)) { m_buffer.reserve(kPcmBufferBytes); }

    int write(const void* data, size_t size) {
        // Older bytes must reach the file first, above all when the new block bypasses the buffer.
        // With room for 100 bytes and 70 held, a write of 40 flushes the 70 and then buffers the
        // 40.
        if (m_buffer.size() + size > kPcmBufferBytes) {
            if (const int err = flush_buffer()) return err;
        }
        const std::string_view bytes(static_cast<const char*>(data), size);
        if (size >= kPcmBufferBytes) return write_all(m_fd.get(), bytes);
        m_buffer.append(bytes);
        return 0;
    }

    // Silence goes through the buffer in pieces, so a long gap needs no allocation of its own
    // size.
    int write_zeros(size_t size) {
        while (size > 0) {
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
        return m_fd.close();
    }

private:
    int flush_buffer() {
        const int err = write_all(m_fd.get(), m_buffer);
        // The buffer is emptied only after a successful write; after a failure its bytes stay, and
        // a later flush writes them again.
        if (err == 0) m_buffer.clear();
        return err;
    }

    UniqueFd m_fd;
    std::string m_buffer;
};

// The most silence one padding step writes, in whole frames so that the file stays aligned for
// every channel count.
uint64_t max_silence_bytes(uint64_t frame_bytes) { return kMaxSilenceBytes / frame_bytes * frame_bytes; }

// Frames the file should hold after `elapsed_secs` of active time.
uint64_t expected_frames(double elapsed_secs, uint32_t rate) {
    // Half a second at 48000 Hz gives 24000 frames.
    const double frames = std::round(elapsed_secs * rate);  // halves away from zero
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(frames > 0)) return 0;
    // Converting a double beyond the range of uint64_t is undefined, so the value saturates a
    // little below 2^64, which is about 1.845e19.
    return frames >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(frames);
}

// Everything the writer thread needs, moved into it as a whole. The level may be null, in which
// case no level is published.
struct WriterJob {
    std::string label;
    AudioSource source;
    fs::path file;
    std::shared_ptr<RecordingClock> clock;
    StopFlag stop;
    std::shared_ptr<std::atomic<uint32_t>> level;
    TimeSource now;
};

// Gives a track only if something was written and the file closed without error. A write error
// ends the loop early, but what had been written until then can still become a track.
std::optional<AudioTrack> run_pcm_writer(WriterJob& job) {
    const std::string& label = job.label;
    UniqueFd fd(::open(job.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        const Error error =
            recorder_error(ErrorKind::Encoder, "创建 PCM 文件失败: " + job.file.string() + " " + errno_text(errno));
        log::warn(kTarget, label + " PCM 创建失败: " + error.message);
        // The source is already running when the writer starts, so it has to be stopped on this
        // early exit too.
        job.source.stop();
        job.source.chunks.reset();
        return std::nullopt;
    }

    PcmFile out(std::move(fd));
    uint64_t bytes_written = 0;
    // These defaults stay in force where the first block reports a zero rate or channel count.
    uint32_t rate = 48000;
    uint16_t channels = 2;
    // Set once real samples are in the file. Raw PCM has no header, so one rate and one channel
    // count must describe the whole file.
    bool locked = false;
    bool closed = false;
    const auto write_failed = [&](const char* what, int err) {
        const Error error = recorder_error(ErrorKind::Encoder, what + errno_text(err));
        log::warn(kTarget, label + " PCM 写入失败: " + error.message);
    };

    // The wait below is bounded, so a raised stop flag is noticed within about one poll interval.
    // Blocks still queued at that point are not written.
    while (!closed && !job.stop->load()) {
        auto chunk = job.source.chunks->recv_until(std::chrono::steady_clock::now() + kPcmWriterPoll);
        if (!chunk) {
            // No block means either that the wait timed out or that the channel is closed; only
            // the latter ends the loop.
            closed = job.source.chunks->finished();
            continue;
        }
        // What arrives during a pause is not part of the timeline.
        if (job.clock->is_paused()) continue;
        if (job.level) job.level->store(audio_level(*chunk), std::memory_order_relaxed);
        const double elapsed = job.clock->elapsed_secs(job.now());

        if (!locked) {
            if (chunk->sample_rate != 0) rate = chunk->sample_rate;
            if (chunk->channels != 0) channels = chunk->channels;
        } else if (chunk->sample_rate != 0 && chunk->sample_rate != rate) {
            log::warn(kTarget, "首个 PCM 块后忽略采样率变化",
                      {{"rate", std::to_string(chunk->sample_rate)}, {"locked", std::to_string(rate)}});
        }

        // The block lands at the position of the active time it was handled at: fill the gap
        // before it with silence (never trimming, so a file ahead of the clock stays ahead).
        if (std::isfinite(elapsed) && elapsed > 0) {
            const uint64_t frame_bytes = uint64_t{channels} * sizeof(float);
            // At 48000 Hz in stereo, 2.0 seconds call for 96000 frames. With 90000 written, the
            // gap is 6000 frames of 8 bytes, so 48000 bytes of silence come before the block.
            const uint64_t expected = expected_frames(elapsed, rate);
            const uint64_t written_frames = bytes_written / frame_bytes;
            if (expected > written_frames) {
                const uint64_t gap = (expected - written_frames) * frame_bytes;
                // What the cap leaves out is not lost: the next block compares the clock with the
                // file again and pads further.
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
        // A block without samples does not fix the layout, so the next one may still set it.
        if (size != 0) locked = true;
    }

    // Every way out of the loop passes here, so the source stops before the last bytes are
    // flushed. The source may have ended by itself already; both stop functions tolerate that.
    job.source.stop();
    job.source.chunks.reset();

    // The track is dropped on this failure, but the file stays where it is.
    if (const int err = out.finish()) {
        const Error error = recorder_error(ErrorKind::Encoder, "PCM flush 失败: " + errno_text(err));
        log::warn(kTarget, label + " PCM 收尾失败: " + error.message);
        return std::nullopt;
    }
    // A file without a single byte is no track, so it is removed; a failed removal does not change
    // the result.
    if (bytes_written == 0) {
        std::error_code ignored;
        fs::remove(job.file, ignored);
        return std::nullopt;
    }
    log::info(kTarget, label + " 音轨就绪: " + job.file.string(),
              {{"rate", std::to_string(rate)}, {"channels", std::to_string(channels)}});
    return AudioTrack{job.file, rate, channels};
}

// ---- device list ----------------------------------------------------------------------------

// The code point starting at `text[i]` when it is white space (as Unicode defines it), with its
// length in bytes; 0 otherwise.
size_t white_space_length(std::string_view text, size_t i) {
    // The first byte is read without a check, so the caller must pass an index inside the text.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const size_t left = text.size() - i;
    const unsigned char first = byte(0);
    if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
    // U+0085 and U+00A0 are the two white-space characters that UTF-8 encodes in two bytes.
    if (first == 0xC2 && left >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (left < 3) return 0;
    // Joins the payload bits of a three-byte sequence: E3 80 80 gives 0x3000, the ideographic
    // space. The value counts only after the next line has confirmed the lead and continuation
    // bytes.
    const uint32_t cp = (uint32_t{first & 0x0Fu} << 12) | (uint32_t{byte(1) & 0x3Fu} << 6) | (byte(2) & 0x3Fu);
    if ((first & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80) return 0;
    const bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                       cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return space ? 3 : 0;
}

// Steps over whole code points and stops at the first that is not white space. Empty text counts
// as blank.
bool is_blank(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = white_space_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace

// Trailing bytes that do not fill a sample are ignored: 7 bytes give one sample as Float32 and
// three as Signed16. An unsupported format gives an empty result.
std::vector<float> samples_to_f32(platform::SampleFormat format, const uint8_t* data, size_t size) {
    std::vector<float> samples;
    switch (format) {
        case platform::SampleFormat::Float32:
            samples.resize(size / sizeof(float));
            // Copied bytewise because the incoming buffer need not be aligned for float.
            std::memcpy(samples.data(), data, samples.size() * sizeof(float));
            break;
        case platform::SampleFormat::Signed16:
            samples.reserve(size / 2);
            for (size_t i = 0; i + 1 < size; i += 2) {
                // The low byte comes first: 00 80 becomes 0x8000, read as -32768 and scaled to
                // -1.0. The largest value, 32767, stays just below 1.0.
                const auto x = static_cast<int16_t>(static_cast<uint16_t>(data[i] | (data[i + 1] << 8)));
                samples.push_back(static_cast<float>(x) / 32768.0f);
            }
            break;
        case platform::SampleFormat::Unsigned16:
            samples.reserve(size / 2);
            for (size_t i = 0; i + 1 < size; i += 2) {
                const auto x = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
                // Unsigned samples rest at 32768, so that value maps to 0.0 and 0 maps to -1.0.
                samples.push_back((static_cast<float>(x) - 32768.0f) / 32768.0f);
            }
            break;
        case platform::SampleFormat::Unsupported: break;
    }
    return samples;
}

// Maps the loudness of all channels together to 0–100, amplified thirtyfold so that quiet speech
// shows. An RMS of 1/64 gives 46.875, cut to 46; from 1/30 upwards the level is 100.
uint32_t audio_level(const AudioChunk& chunk) {
    if (chunk.samples.empty()) return 0;
    double sum = 0;
    for (const float sample : chunk.samples) sum += static_cast<double>(sample) * sample;
    const double rms = std::sqrt(sum / static_cast<double>(chunk.samples.size()));
    // std::min(1.0, NaN) is 1.0: a block of garbage shows as loud rather than silent.
    const double level = 100.0 * std::min(1.0, 30.0 * std::min(1.0, rms));
    return static_cast<uint32_t>(level);
}

Result<AudioSource> start_system_audio(platform::AudioBackend& backend) {
    auto device = backend.system_audio_device();
    if (!device) return recorder_error(ErrorKind::Other, kSystemAudioFailed + device.error());
    auto chunks = std::make_shared<AudioChannel>(kAudioChannelCapacity);
    const DropCounter dropped = std::make_shared<std::atomic<uint64_t>>(0);
    auto stream = open_stream(backend, *device, chunks, dropped);
    if (!stream) return recorder_error(ErrorKind::Other, kSystemAudioFailed + stream.error());

    // The stop function must be copyable, which a unique_ptr capture would prevent, so its copies
    // share this holder.
    struct Running {
        std::mutex mutex;  // guards stream
        std::unique_ptr<platform::RecordStream> stream;
    };
    auto running = std::make_shared<Running>();
    running->stream = std::move(stream).value();
    AudioSource source;
    source.chunks = chunks;
    source.stop = [running, chunks, dropped] {
        std::unique_ptr<platform::RecordStream> released;
        {
            // Only the first call finds the stream; later or concurrent ones see null and return,
            // so closing and logging happen once. The lock covers just the handover, not the
            // release.
            std::lock_guard lock(running->mutex);
            released = std::move(running->stream);
        }
        if (!released) return;
        // Released before the channel closes and the count is read, so that the logged total
        // includes the last losses.
        released.reset();
        chunks->close();
        log_dropped(dropped);
    };
    return source;
}

Result<AudioSource> start_microphone(platform::AudioBackend& backend, uint32_t index) {
    if (auto allowed = backend.check_microphone_permission(); !allowed) return std::move(allowed).take_error();

    auto chunks = std::make_shared<AudioChannel>(kAudioChannelCapacity);
    const StopFlag stop = make_stop_flag();
    auto ready = std::make_shared<ReadyChannel>(1);
    try {
        // The thread is detached and holds the backend by reference, so the backend must outlive
        // it, even after a stop or a start that timed out.
        std::thread([&backend, index, chunks, stop, ready] {
            set_thread_name("vornel-mic");
            try {
                run_microphone(backend, index, chunks, stop, ready);
            } catch (const std::exception& error) {
                // An exception leaving the thread function would terminate the process, so it ends
                // here as a log entry.
                log::warn(kTarget, "麦克风线程异常终止", {{"error", log::quoted(error.what())}});
            }
            // However the thread ends: a start still waiting learns that no report will come,
            // and the writer that the channel is done.
            ready->close();
            chunks->close();
        }).detach();
    } catch (const std::system_error& error) {
        return recorder_error(ErrorKind::Other, "启动音频线程失败: " + io_error_text(error.code()));
    }

    auto report = ready->recv_until(std::chrono::steady_clock::now() + kMicrophoneStartTimeout);
    // Empty after a timeout, and also when the thread died and closed the channel without
    // reporting.
    if (!report) {
        // A thread that reports late must not keep a stream open for nobody.
        stop->store(true);
        return recorder_error(ErrorKind::Other, "音频采集初始化超时");
    }
    // No stop is needed here: a thread that reports a failure is already on its way out.
    if (!report->ok()) return recorder_error(ErrorKind::Other, "音频采集初始化失败: " + report->error());

    AudioSource source;
    source.chunks = chunks;
    // This only raises the flag and returns at once; the microphone thread releases the stream at
    // its next poll and then closes the channel.
    source.stop = [stop] { stop->store(true); };
    return source;
}

Result<PcmWriter> PcmWriter::start(std::string label, AudioSource source, fs::path file,
                                   std::shared_ptr<RecordingClock> clock, StopFlag stop,
                                   std::shared_ptr<std::atomic<uint32_t>> level, TimeSource now) {
    if (!now) now = [] { return RecordingClock::Clock::now(); };
    PcmWriter writer;
    // The result lives in a shared slot rather than in the writer, because the writer may be moved
    // while its thread is running.
    writer.m_track = std::make_shared<std::optional<AudioTrack>>();
    // The source is copied, not moved, so the branch for a failed thread start can still stop it
    // after the job is gone.
    WriterJob job{std::move(label), source, std::move(file), std::move(clock), std::move(stop), std::move(level),
                  std::move(now)};
    try {
        writer.m_thread = std::thread([job = std::move(job), track = writer.m_track]() mutable {
            set_thread_name("vornel-audio-" + job.label);
            try {
                *track = run_pcm_writer(job);
            } catch (const std::exception& error) {
                log::warn(kTarget, "音频写入线程异常终止", {{"error", log::quoted(error.what())}});
                // The track slot stays empty in this case, so join reports no track.
                job.source.stop();
            }
        });
    } catch (const std::system_error&) {
        // The source would otherwise run on with nobody reading it.
        source.stop();
        return recorder_error(ErrorKind::Other, "启动音频写入线程失败");
    }
    return writer;
}

PcmWriter& PcmWriter::operator=(PcmWriter&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread terminates the process, so the old thread is
        // awaited first. This blocks until that writer ends; it does not ask it to stop.
        if (m_thread.joinable()) m_thread.join();
        m_thread = std::move(other.m_thread);
        m_track = std::move(other.m_track);
    }
    return *this;
}

PcmWriter::~PcmWriter() {
    // Waits without raising the stop flag, so the flag must be set or the channel closed by
    // someone else for this to return.
    if (m_thread.joinable()) m_thread.join();
}

// Gives the track once: after the first call the thread is no longer joinable, and further calls
// return nothing.
std::optional<AudioTrack> PcmWriter::join() {
    if (!m_thread.joinable()) return std::nullopt;
    // Joining also makes the thread's write to the shared slot visible to the read that follows.
    m_thread.join();
    return m_track ? std::move(*m_track) : std::nullopt;
}

// Never reports an error: a null backend or a failed enumeration gives an empty list, and an
// unknown output device becomes null.
Json list_audio_devices(platform::AudioBackend* backend) {
    Json microphones = Json::array();
    if (backend) {
        if (auto devices = backend->microphones()) {
            // The position counts every input device, also those left out, so that an id names
            // the same device for the microphone start.
            for (size_t position = 0; position < devices->size(); ++position) {
                const auto& name = (*devices)[position].name;
                // A device without a name is listed under its position, while one whose name is
                // blank is skipped below. Three devices with a blank second name yield the ids "0"
                // and "2".
                const std::string shown = name ? *name : "麦克风 " + std::to_string(position);
                if (is_blank(shown)) continue;
                microphones.push_back(Json{{"id", std::to_string(position)}, {"name", shown}});
            }
        }
    }
    const auto output = backend ? backend->output_device_name() : std::nullopt;
    return Json{{"microphones", std::move(microphones)}, {"outputDevice", output ? Json(*output) : Json(nullptr)}};
}

void register_audio_commands(Dispatcher& dispatcher, platform::AudioBackend* backend) {
    // The handler keeps the plain pointer, so a backend that is not null must live as long as the
    // handler can be called.
    dispatcher.set_handler("list_audio_devices", [backend](const CallContext&, const Args&) -> Result<Json> {
        return list_audio_devices(backend);
    });
}

}  // namespace vornel::recorder
