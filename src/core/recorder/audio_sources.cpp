#include "core/recorder/audio_sources.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>

#include "base/file_io.h"
#include "base/log.h"
#include "base/worker_pool.h"
#include "core/recorder/audio_samples.h"

namespace vornel::recorder {
namespace {

constexpr std::string_view kTarget = targets::recorder_audio;
constexpr const char* kSystemAudioFailed = "系统声音采集失败: ";

// Blocks a full channel refused, reported when the stream is released.
using DropCounter = std::shared_ptr<std::atomic<uint64_t>>;

// Called after the stream is released, when the total covers the whole capture; a total of zero
// logs nothing.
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
    if (format->sample_format == platform::SampleFormat::Unsupported)
        return make_error("不支持的采样格式 " + format->format_name);

    platform::StreamCallbacks callbacks;
    // The writer places each block by when it was recorded, not by when its own thread gets
    // to it, which a busy machine may delay by much more.
    auto stamper = std::make_shared<BlockStamper>();
    callbacks.on_data = [chunks, dropped, stamper, layout = *format](const uint8_t* data, size_t size) {
        const auto handed_at = RecordingClock::Clock::now();
        AudioChunk chunk{samples_to_f32(layout.sample_format, data, size), layout.sample_rate, layout.channels};
        if (chunk.samples.empty()) return;
        if (layout.sample_rate != 0 && layout.channels != 0)
            chunk.captured_at = stamper->stamp(handed_at, chunk.samples.size() / layout.channels, layout.sample_rate);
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
                    const std::stop_token& stop, const std::shared_ptr<ReadyChannel>& ready) {
    const DropCounter dropped = std::make_shared<std::atomic<uint64_t>>(0);
    // Gathers the failures of enumeration, lookup and opening into one result, so that a single
    // place below reports them.
    auto stream = [&]() -> Result<std::unique_ptr<platform::RecordStream>> {
        auto devices = backend.microphones();
        if (!devices) return make_error("枚举输入设备失败: " + devices.error());
        // The index is held against the list read just now: with two devices, 0 and 1 pass and 2
        // fails.
        if (index >= devices->size()) return make_error("找不到索引为 " + std::to_string(index) + " 的麦克风");
        return open_stream(backend, (*devices)[index].device, chunks, dropped);
    }();
    if (!stream) {
        (void)ready->try_send(Status(std::move(stream).take_error()));
        return;
    }
    (void)ready->try_send(Status());
    ready->close();
    while (!stop.stop_requested()) std::this_thread::sleep_for(kMicrophoneStopPoll);
    // Resets the pointer inside the result, so the stream goes now, before the drop count is read,
    // and not at the end of the function.
    stream->reset();
    log_dropped(dropped);
}

}  // namespace

Result<AudioSource> start_system_audio(platform::AudioBackend& backend) {
    auto device = backend.system_audio_device();
    if (!device) return recorder_error(ErrorKind::Other, kSystemAudioFailed + device.error());
    auto chunks = std::make_shared<AudioChannel>(kAudioChannelCapacity);
    const DropCounter dropped = std::make_shared<std::atomic<uint64_t>>(0);
    auto stream = open_stream(backend, *device, chunks, dropped);
    if (!stream) return recorder_error(ErrorKind::Other, kSystemAudioFailed + stream.error());

    // Shared by every copy of the stop function, so that they all act on the one stream.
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
            std::lock_guard lock(running->mutex);
            // Taking the pointer out under the lock lets one call alone release the stream; a
            // repeated or concurrent stop finds null and returns. The release itself runs outside
            // the lock.
            released = std::move(running->stream);
        }
        if (!released) return;
        released.reset();
        // Closed after the stream is gone, so the writer learns of the end once no more blocks can
        // come from it.
        chunks->close();
        log_dropped(dropped);
    };
    return source;
}

Result<AudioSource> start_microphone(platform::AudioBackend& backend, uint32_t index) {
    TRY(backend.check_microphone_permission());

    auto chunks = std::make_shared<AudioChannel>(kAudioChannelCapacity);
    std::stop_source stop;
    // One slot is enough for the single report, which can be left there before the caller begins
    // to wait.
    auto ready = std::make_shared<ReadyChannel>(1);
    try {
        std::thread([&backend, index, chunks, stop = stop.get_token(), ready] {
            set_thread_name("vornel-mic");
            // An exception leaving a thread's function would end the process, so it is logged here
            // and the channels are still closed below.
            try {
                run_microphone(backend, index, chunks, stop, ready);
            } catch (const std::exception& error) {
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
    if (!report) {
        // A thread that reports late must not keep a stream open for nobody.
        stop.request_stop();
        return recorder_error(ErrorKind::Other, "音频采集初始化超时");
    }
    if (!report->ok()) return recorder_error(ErrorKind::Other, "音频采集初始化失败: " + report->error());

    AudioSource source;
    source.chunks = chunks;
    // Copies of a stop source share one state, so this reaches the thread's token. It only signals
    // and does not wait for the stream's release.
    source.stop = [stop]() mutable { stop.request_stop(); };
    return source;
}

}  // namespace vornel::recorder
