#include "platform/linux/pulse_audio.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <chrono>
#include <functional>
#include <utility>

#include "base/log.h"

namespace vornel::platform::pulse {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::microseconds kConnectTimeout = 5s;
// The limit applies to each wait and not to a whole call: looking up the default sink may take 5 s
// to connect and then twice 5 s for its two requests.
constexpr std::chrono::microseconds kOperationTimeout = 5s;
// Small blocks keep the level meter lively and the writer's padding fine-grained.
constexpr pa_usec_t kFragmentUsec = 20'000;
constexpr const char* kClientName = "Vornel";
// Linux has no microphone permission: a microphone can be recorded whenever the sound server answers.
constexpr const char* kMicrophonePermissionText =
    "无法连接声音服务：请确认 PulseAudio 或 PipeWire 正在运行且有麦克风输入源（pactl list sources short 可查看），"
    "然后重试";

// Wakes the threads sleeping in the loop's wait. The 0 means that the signaller does not pause
// until a waiter has taken note, so callbacks can use it and return at once.
void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

// A threaded main loop with a connected context. Every member call other than the destructor
// expects the loop's lock (see Lock), as libpulse requires outside its own callbacks.
class Connection {
public:
    // Holds the loop's lock for a scope. Do not create one in a libpulse callback: the loop's
    // thread holds the lock there already, and libpulse forbids that thread to take it through
    // this call.
    class Lock {
    public:
        explicit Lock(const Connection& connection) : m_loop(connection.m_loop) { pa_threaded_mainloop_lock(m_loop); }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        // Copied from the connection so that unlocking still works at the end of connect(), where
        // the unique_ptr has already been moved into the result.
        pa_threaded_mainloop* m_loop;
    };

    static Result<std::unique_ptr<Connection>> connect() {
        // Owned from the first step, so an early return below leaves the cleanup to the
        // destructor, which accepts members that are still null.
        std::unique_ptr<Connection> connection(new Connection());
        connection->m_loop = pa_threaded_mainloop_new();
        if (!connection->m_loop) return make_error("无法创建 PulseAudio 主循环");
        pa_threaded_mainloop_set_name(connection->m_loop, "vornel-pulse");
        connection->m_context = pa_context_new(pa_threaded_mainloop_get_api(connection->m_loop), kClientName);
        if (!connection->m_context) return make_error("无法创建 PulseAudio 上下文");
        // Set before connecting so that no state change is missed. No lock is needed up to here,
        // because the loop's thread is not running yet.
        pa_context_set_state_callback(
            connection->m_context, [](pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); },
            connection->m_loop);
        // Never start a server on our behalf: no server means no sound, as the user set it up.
        if (pa_context_connect(connection->m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return make_error(connection->last_error());
        if (pa_threaded_mainloop_start(connection->m_loop) < 0) return make_error("无法启动 PulseAudio 主循环");

        // Declared after `connection`, so when the wait fails the lock is released first. The
        // destructor then stops the loop, which must not happen with the lock held.
        Lock lock(*connection);
        TRY(connection->wait_until_ready(connection->m_context, pa_context_get_state, PA_CONTEXT_IS_GOOD,
                                         PA_CONTEXT_READY, "连接 PulseAudio 超时"));
        return connection;
    }

    // May meet a half-built connection, hence the null checks. The lock's scope ends before the
    // loop is stopped, because stopping waits for the loop's thread, and that thread needs the
    // lock to finish.
    ~Connection() {
        if (m_context) {
            Lock lock(*this);
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
        }
        // After the loop's thread has stopped no callback of ours can run any more.
        if (m_loop) pa_threaded_mainloop_stop(m_loop);
        // Released before the loop, whose API the context was created with.
        if (m_context) pa_context_unref(m_context);
        if (m_loop) pa_threaded_mainloop_free(m_loop);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_context* context() const { return m_context; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    // The context remembers only its latest error, so read this straight after the failing call,
    // before another request replaces it.
    std::string last_error() const { return pa_strerror(pa_context_errno(m_context)); }

    // Sleeps on the loop until `done` holds or `timeout` passes; whatever changes what `done`
    // looks at must signal the loop. False on timeout.
    bool wait(const std::function<bool()>& done, std::chrono::microseconds timeout) {
        // Lives on this stack frame and is reached by the timer callback through a bare pointer,
        // so the event must be freed before the function returns.
        struct Timer {
            pa_threaded_mainloop* loop;
            bool fired = false;
        } timer{m_loop};
        pa_time_event* event = pa_context_rttime_new(
            m_context, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()),
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
                auto* t = static_cast<Timer*>(data);
                t->fired = true;
                signal_loop(t->loop);
            },
            &timer);
        while (!done() && !timer.fired) pa_threaded_mainloop_wait(m_loop);
        if (event) pa_threaded_mainloop_get_api(m_loop)->time_free(event);
        // Asked once more instead of returning `!timer.fired`: if the answer and the timeout
        // arrive before this thread wakes, the answer counts.
        return done();
    }

    // Sleeps until `object` (a context or a stream) is ready or has failed, as `read_state` and
    // `is_good` tell; a timeout gives `timeout_text`, a failure the server's reason.
    template <class Object, class State>
    Status wait_until_ready(const Object* object, State (*read_state)(const Object*), int (*is_good)(State),
                            State ready, const char* timeout_text) {
        // A failed state ends the wait too, so a refused connection is reported at once and not
        // after the full timeout. A stream must already be connecting when this is called, as an
        // unconnected one does not count as good.
        const bool settled = wait([&] {
            const State state = read_state(object);
            return state == ready || !is_good(state);
        }, kConnectTimeout);
        if (!settled) return make_error(timeout_text);
        if (read_state(object) != ready) return make_error(last_error());
        return {};
    }

    // Waits for an introspection request to finish; false when it could not be made or timed out.
    bool finish(pa_operation* operation) {
        // libpulse returns null when it could not send the request. Accepting it here lets callers
        // pass the request's result straight in.
        if (!operation) return false;
        const bool done = wait([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; },
                               kOperationTimeout);
        // The request's callback points at a Reply on the caller's stack. Cancelling under the
        // lock makes sure that a late answer does not write there after the caller has returned.
        if (!done) pa_operation_cancel(operation);
        pa_operation_unref(operation);
        return done;
    }

private:
    Connection() = default;

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

// Collects the answer of one introspection request. The callbacks run on the loop's thread with
// its lock held, as does the reader.
template <class T>
struct Reply {
    // The callbacks are plain functions without captures, so the way back to the loop they must
    // signal travels with the reply.
    Connection* connection = nullptr;
    T value{};
    std::optional<std::string> error;
};

// Handles libpulse's list protocol: one call with `eol` 0 for each entry, then a last one with a
// positive `eol`, or a negative one on error. `data` is untyped, so T must be the very type of the
// caller's Reply. Waking the waiter after an entry is harmless, since it checks its condition
// again and goes back to sleep.
template <class Info, class T>
void on_info(pa_context* context, const Info* info, int eol, void* data,
             const std::function<void(const Info&, T&)>& take) {
    auto* reply = static_cast<Reply<T>*>(data);
    if (eol < 0) reply->error = pa_strerror(pa_context_errno(context));
    else if (eol == 0 && info) take(*info, reply->value);
    signal_loop(reply->connection->loop());
}

struct ServerFacts {
    std::optional<std::string> default_sink;
    std::optional<std::string> default_source;
};

struct SinkFacts {
    bool found = false;
    std::optional<std::string> description;
    std::string monitor_source;
};

Result<ServerFacts> server_facts(Connection& connection) {
    Reply<ServerFacts> reply{&connection};
    const bool done = connection.finish(pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* r = static_cast<Reply<ServerFacts>*>(data);
            if (info && info->default_sink_name) r->value.default_sink = info->default_sink_name;
            if (info && info->default_source_name) r->value.default_source = info->default_source_name;
            signal_loop(r->connection->loop());
        },
        &reply));
    if (!done) return make_error(connection.last_error());
    return reply.value;
}

Result<SinkFacts> sink_facts(Connection& connection, const std::string& sink) {
    Reply<SinkFacts> reply{&connection};
    const bool done = connection.finish(pa_context_get_sink_info_by_name(
        connection.context(), sink.c_str(),
        [](pa_context* context, const pa_sink_info* info, int eol, void* data) {
            on_info<pa_sink_info, SinkFacts>(context, info, eol, data, [](const pa_sink_info& i, SinkFacts& facts) {
                facts.found = true;
                if (i.description) facts.description = i.description;
                if (i.monitor_source_name) facts.monitor_source = i.monitor_source_name;
            });
        },
        &reply));
    // Two different failures: the request was not sent or timed out, or the server answered with
    // an error, such as for a sink that has just gone.
    if (!done) return make_error(connection.last_error());
    if (reply.error) return make_error(*reply.error);
    return reply.value;
}

// The default sink's facts; an error when there is no default sink.
Result<SinkFacts> default_sink(Connection& connection) {
    // The server names its default sink but does not describe it, so a second request looks it up
    // by that name.
    const ServerFacts server = TRY(server_facts(connection));
    if (!server.default_sink) return make_error("没有默认输出设备");
    return sink_facts(connection, *server.default_sink);
}

// Owns its connection and the caller's reference to the stream. Its address is registered with
// libpulse as callback data, so the object must stay where it was created.
class PulseRecordStream final : public RecordStream {
public:
    PulseRecordStream(std::unique_ptr<Connection> connection, pa_stream* stream, std::string device,
                      StreamCallbacks callbacks)
        : m_connection(std::move(connection)), m_stream(stream), m_device(std::move(device)),
          m_callbacks(std::move(callbacks)) {
        // The loop's thread is already running, so the callbacks are set under its lock. They are
        // in place before start() connects the stream and therefore see its first state change.
        Connection::Lock lock(*m_connection);
        pa_stream_set_state_callback(m_stream, &PulseRecordStream::on_state, this);
        pa_stream_set_read_callback(m_stream, &PulseRecordStream::on_read, this);
    }

    ~PulseRecordStream() override {
        {
            // Taking the lock waits for a running callback to end, and clearing both callbacks
            // keeps new ones from starting. The stream must therefore not be destroyed from its
            // own callbacks. The block closes before the connection is reset, since that stops the
            // loop's thread.
            Connection::Lock lock(*m_connection);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            // A stream that was never started or has failed is not connected, so it is only
            // released.
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) pa_stream_disconnect(m_stream);
            pa_stream_unref(m_stream);
        }
        m_connection.reset();
    }

    Status start() override {
        Connection::Lock lock(*m_connection);
        // The value -1 leaves a field to the server. Only `fragsize` is chosen here; `tlength`,
        // `prebuf` and `minreq` matter for playback alone.
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(-1);
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        // For 48000 Hz stereo float, 20 ms is 960 frames of 8 bytes, so 7680 bytes.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, pa_stream_get_sample_spec(m_stream)));
        if (pa_stream_connect_record(m_stream, m_device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            return make_error(m_connection->last_error());
        TRY(m_connection->wait_until_ready(m_stream, pa_stream_get_state, PA_STREAM_IS_GOOD, PA_STREAM_READY,
                                           "等待音频流就绪超时"));
        // Set only now, so that a failure while starting is returned by start() and not sent to
        // `on_error` as well. Data may reach `on_data` slightly before start() returns.
        m_running = true;
        return {};
    }

private:
    static void on_state(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseRecordStream*>(data);
        if (self->m_running && pa_stream_get_state(stream) == PA_STREAM_FAILED && self->m_callbacks.on_error)
            self->m_callbacks.on_error(self->m_connection->last_error());
        // Also wakes start(), which sleeps until the stream is ready or has failed.
        signal_loop(self->m_connection->loop());
    }

    // Empties the buffer on each call, because several fragments may be waiting by the time it
    // runs. It runs with the loop's lock held, so a slow `on_data` holds up the whole connection.
    static void on_read(pa_stream* stream, size_t, void* data) {
        auto* self = static_cast<PulseRecordStream*>(data);
        while (pa_stream_readable_size(stream) > 0) {
            const void* bytes = nullptr;
            size_t size = 0;
            // Size 0 means that the buffer is empty, and then there is no fragment to drop. A hole
            // has a size but no bytes, and goes on to the drop below.
            if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) break;
            // A hole (no bytes for a stretch) is left out: the writer fills gaps with silence.
            if (bytes && self->m_callbacks.on_data) self->m_callbacks.on_data(static_cast<const uint8_t*>(bytes), size);
            // Needed for holes too: without it the next peek would return the same fragment again.
            pa_stream_drop(stream);
        }
    }

    std::unique_ptr<Connection> m_connection;
    pa_stream* m_stream;
    std::string m_device;
    StreamCallbacks m_callbacks;
    bool m_running = false;  // guarded by the loop's lock
};

// Covers the two formats that default_format gives out; for the others create_stream returns an
// error naming the format.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::Float32: return PA_SAMPLE_FLOAT32LE;
        case SampleFormat::Signed16: return PA_SAMPLE_S16LE;
        case SampleFormat::Unsigned16:
        case SampleFormat::Unsupported: break;
    }
    return std::nullopt;
}

}  // namespace

// The connection only proves that a server answers and is closed again on return; the later calls
// open their own.
Result<std::unique_ptr<PulseAudioBackend>> PulseAudioBackend::open() {
    auto connection = Connection::connect();
    if (!connection) return make_error("无法连接 PulseAudio: " + connection.error());
    return std::unique_ptr<PulseAudioBackend>(new PulseAudioBackend());
}

Status PulseAudioBackend::check_microphone_permission() {
    auto connection = Connection::connect();
    if (connection) return {};
    // The technical reason goes to the log, while the user gets the fixed advice.
    log::warn(targets::platform_pulse_audio, "PulseAudio 无应答", {{"error", log::quoted(connection.error())}});
    return make_error(kMicrophonePermissionText);
}

Result<std::vector<MicrophoneInfo>> PulseAudioBackend::microphones() {
    const auto connection = TRY(Connection::connect());
    Connection::Lock lock(*connection);
    Reply<std::vector<MicrophoneInfo>> reply{connection.get()};
    const bool done = connection->finish(pa_context_get_source_info_list(
        connection->context(),
        [](pa_context* context, const pa_source_info* info, int eol, void* data) {
            using List = std::vector<MicrophoneInfo>;
            on_info<pa_source_info, List>(context, info, eol, data, [](const pa_source_info& source, List& list) {
                // A monitor carries what a sink plays; it is no microphone.
                if (source.monitor_of_sink != PA_INVALID_INDEX) return;
                MicrophoneInfo mic;
                mic.index = static_cast<uint32_t>(list.size());
                if (source.description) mic.name = source.description;
                mic.device = source.name ? source.name : "";
                list.push_back(std::move(mic));
            });
        },
        &reply));
    if (!done) return make_error(connection->last_error());
    if (reply.error) return make_error(*reply.error);
    // Which one is the default is a nicety: a list without it is still the list.
    if (const auto server = server_facts(*connection); server && server->default_source)
        for (MicrophoneInfo& mic : reply.value) mic.is_default = mic.device == *server->default_source;
    return std::move(reply.value);
}

// An unreachable server, a missing default sink and a sink without a description all give nothing,
// with no reason told.
std::optional<std::string> PulseAudioBackend::output_device_name() {
    auto connection = Connection::connect();
    if (!connection) return std::nullopt;
    Connection::Lock lock(**connection);
    auto sink = default_sink(**connection);
    if (!sink) return std::nullopt;
    return sink->description;
}

Result<std::string> PulseAudioBackend::system_audio_device() {
    const auto connection = TRY(Connection::connect());
    Connection::Lock lock(*connection);
    const SinkFacts sink = TRY(default_sink(*connection));
    // What a sink plays can be recorded only through its monitor source, so without one there is
    // no device to name.
    if (sink.monitor_source.empty()) return make_error("默认输出设备没有监视源");
    return sink.monitor_source;
}

Result<StreamFormat> PulseAudioBackend::default_format(const std::string& device) {
    const auto connection = TRY(Connection::connect());
    Connection::Lock lock(*connection);
    // The optional tells a request that finished without an entry from one that found the source;
    // the first is reported below as no such entity.
    Reply<std::optional<pa_sample_spec>> reply{connection.get()};
    const bool done = connection->finish(pa_context_get_source_info_by_name(
        connection->context(), device.c_str(),
        [](pa_context* context, const pa_source_info* info, int eol, void* data) {
            using SampleSpec = std::optional<pa_sample_spec>;
            on_info<pa_source_info, SampleSpec>(context, info, eol, data,
                                          [](const pa_source_info& source, SampleSpec& found) { found = source.sample_spec; });
        },
        &reply));
    if (!done) return make_error(connection->last_error());
    if (reply.error) return make_error(*reply.error);
    if (!reply.value) return make_error(pa_strerror(PA_ERR_NOENTITY));

    const pa_sample_spec& sample_format_spec = *reply.value;
    StreamFormat format;
    format.sample_rate = sample_format_spec.rate;
    format.channels = sample_format_spec.channels;
    switch (sample_format_spec.format) {
        // Big-endian devices are announced as little-endian too: the stream is opened in the
        // announced format, and the server swaps the bytes.
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            format.sample_format = SampleFormat::Signed16;
            format.format_name = pa_sample_format_to_string(PA_SAMPLE_S16LE);
            break;
        default:
            // Float devices as they are; the server turns any other format (8, 24 or 32-bit
            // integers, A-law, µ-law) into float for us, so no device is refused for its format.
            format.sample_format = SampleFormat::Float32;
            format.format_name = pa_sample_format_to_string(PA_SAMPLE_FLOAT32LE);
            break;
    }
    return format;
}

Result<std::unique_ptr<RecordStream>> PulseAudioBackend::create_stream(const std::string& device,
                                                                      const StreamFormat& format,
                                                                      StreamCallbacks callbacks) {
    const auto sample_format = pulse_format(format.sample_format);
    if (!sample_format) return make_error("PulseAudio 不提供采样格式 " + format.format_name);
    pa_sample_spec sample_format_spec{};
    sample_format_spec.format = *sample_format;
    sample_format_spec.rate = format.sample_rate;
    sample_format_spec.channels = static_cast<uint8_t>(format.channels);
    // The original count is checked as well as the narrowed one: 257 channels would become 1 in
    // eight bits and pass as valid.
    if (format.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&sample_format_spec)) return make_error(pa_strerror(PA_ERR_INVALID));
    pa_channel_map map;
    // Also gives a map for channel counts without a standard layout, by naming the extra channels
    // as auxiliary ones.
    pa_channel_map_init_extend(&map, sample_format_spec.channels, PA_CHANNEL_MAP_DEFAULT);

    auto connection = TRY(Connection::connect());
    pa_stream* stream = nullptr;
    {
        // This scope ends before the connection is moved into the stream object, whose constructor
        // takes the lock itself.
        Connection::Lock lock(*connection);
        stream = pa_stream_new(connection->context(), "Vornel 录音", &sample_format_spec, &map);
        if (!stream) return make_error(connection->last_error());
    }
    // The stream exists but is not connected yet, so nothing is recorded before start(). From here
    // on the object owns both the stream and the connection.
    return std::unique_ptr<RecordStream>(
        new PulseRecordStream(std::move(connection), stream, device, std::move(callbacks)));
}

}  // namespace vornel::platform::pulse
