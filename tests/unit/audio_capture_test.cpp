/*
 * Exercises microphone capture, system audio capture and the device listing against a scripted
 * sound server, so no real audio device is needed. A test sets the fake's answers first and then
 * calls the code under test, which asks the fake for devices and formats and opens a stream on it.
 * The fake keeps the stream's callbacks, so the test can push raw bytes in and read converted
 * chunks from the source's channel. Microphone streams are opened and released on a thread of
 * their own, so those tests poll the fake's counters, while the system audio tests read them
 * directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/dispatcher.h"
#include "core/recorder/audio_devices.h"
#include "core/recorder/audio_samples.h"
#include "core/recorder/audio_sources.h"
#include "core/recorder/recorder_commands.h"
#include "support/xvfb.h"

namespace vornel::recorder {
namespace {

using platform::MicrophoneInfo;
using platform::SampleFormat;
using platform::StreamFormat;

// This text is both the scripted error and the expected one, which shows that a permission error
// reaches the caller word for word, without the prefix the later steps add.
constexpr const char* kPermissionText = "无法连接声音服务：请确认 PulseAudio 或 PipeWire 正在运行且有麦克风输入源（pactl list sources short 可查看），然后重试";

// A sound server scripted by the test. The stream it creates keeps its callbacks here so that the
// test can play the server's part and feed it blocks.
class FakeAudioBackend final : public platform::AudioBackend {
public:
    Status permission;
    Result<std::vector<MicrophoneInfo>> mics = std::vector<MicrophoneInfo>{};
    std::optional<std::string> output;
    Result<std::string> system_device = std::string("sink.monitor");
    std::map<std::string, Result<StreamFormat>> formats;  // by device; float 48 kHz stereo otherwise
    std::optional<std::string> create_error;
    // Takes effect after the stream exists, so live has already gone up and has to come down
    // again.
    std::optional<std::string> start_error;
    std::function<void()> before_enumeration;  // runs on the microphone thread

    platform::StreamCallbacks callbacks;
    std::string opened_device;
    // Counts streams ever created and, unlike live, never goes down. Both are atomic because the
    // microphone thread changes them while the test polls them.
    std::atomic<int> created{0};
    std::atomic<int> live{0};

    Status check_microphone_permission() override { return permission; }
    Result<std::vector<MicrophoneInfo>> microphones() override {
        if (before_enumeration) before_enumeration();
        return mics;
    }
    std::optional<std::string> output_device_name() override { return output; }
    Result<std::string> system_audio_device() override { return system_device; }
    Result<StreamFormat> default_format(const std::string& device) override {
        const auto found = formats.find(device);
        if (found != formats.end()) return found->second;
        return StreamFormat{SampleFormat::Float32, "float32le", 48000, 2};
    }
    Result<std::unique_ptr<platform::RecordStream>> create_stream(const std::string& device, const StreamFormat&,
                                                                  platform::StreamCallbacks stream_callbacks) override {
        if (create_error) return make_error(*create_error);
        opened_device = device;
        callbacks = std::move(stream_callbacks);
        ++created;
        return std::unique_ptr<platform::RecordStream>(new Stream(*this));
    }

private:
    class Stream final : public platform::RecordStream {
    public:
        // The stream holds a reference to the backend and touches it in its destructor, so the
        // backend must outlive it. Waiting for live to reach 0 before a test ends keeps that
        // order.
        explicit Stream(FakeAudioBackend& owner) : m_owner(owner) { ++m_owner.live; }
        ~Stream() override { --m_owner.live; }
        Status start() override {
            if (m_owner.start_error) return make_error(*m_owner.start_error);
            return {};
        }

    private:
        FakeAudioBackend& m_owner;
    };
};

std::vector<MicrophoneInfo> two_microphones() {
    return {{0, "Built-in", "alsa_input.builtin"}, {1, "USB", "alsa_input.usb"}};
}

// Calls on_data on the test's own thread, so the chunk is already queued when this returns and the
// tests can read it with try_recv without waiting. A stream must have been created first, since
// the callbacks come from create_stream.
void feed(FakeAudioBackend& backend, const std::vector<uint8_t>& bytes) {
    backend.callbacks.on_data(bytes.data(), bytes.size());
}

TEST(MicrophoneStart, FailuresAreReportedWithTheirStep) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioBackend&)> script;
        uint32_t index;
        std::string expected;
    };
    // Each script breaks one step and leaves the earlier ones working, so the message must name
    // that step. The cases that change a format use index 1 because their entry is keyed by the
    // USB device.
    const Case cases[] = {
        {"permission", [](auto& b) { b.permission = make_error(kPermissionText); }, 0, kPermissionText},
        {"enumeration", [](auto& b) { b.mics = make_error("Connection refused"); }, 0,
         "音频采集初始化失败: 枚举输入设备失败: Connection refused"},
        {"index", [](auto&) {}, 2, "音频采集初始化失败: 找不到索引为 2 的麦克风"},
        {"configuration", [](auto& b) { b.formats.emplace("alsa_input.usb", make_error("No such entity")); }, 1,
         "音频采集初始化失败: 输入设备配置失败: No such entity"},
        {"format",
         [](auto& b) {
             b.formats.emplace("alsa_input.usb", StreamFormat{SampleFormat::Unsupported, "s24le", 48000, 2});
         },
         1, "音频采集初始化失败: 不支持的采样格式 s24le"},
        {"build", [](auto& b) { b.create_error = "Invalid argument"; }, 0,
         "音频采集初始化失败: 创建音频流失败: Invalid argument"},
        {"start", [](auto& b) { b.start_error = "Access denied"; }, 0, "音频采集初始化失败: 启动音频流失败: Access denied"},
    };
    for (const Case& c : cases) {
        FakeAudioBackend backend;
        backend.mics = two_microphones();
        c.script(backend);
        const auto source = start_microphone(backend, c.index);
        ASSERT_FALSE(source) << c.name;
        EXPECT_EQ(source.error(), c.expected) << c.name;
        // A stream that was built but failed to start is not left open.
        EXPECT_TRUE(test::wait_until([&] { return backend.live == 0; })) << c.name;
    }
}

TEST(MicrophoneStart, DeliversConvertedBlocksUntilStopped) {
    FakeAudioBackend backend;
    backend.mics = two_microphones();
    backend.formats.emplace("alsa_input.usb", StreamFormat{SampleFormat::Signed16, "s16le", 44100, 1});

    auto source = start_microphone(backend, 1);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(backend.opened_device, "alsa_input.usb");

    // Two little-endian 16-bit samples: 0x4000 is 16384 and 16384 / 32768 = 0.5, while 0xC000 is
    // -16384 and gives -0.5.
    feed(backend, {0x00, 0x40, 0x00, 0xC0});
    feed(backend, {});  // no samples, no block
    const auto chunk = source->chunks->try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, (std::vector<float>{0.5f, -0.5f}));
    EXPECT_EQ(chunk->sample_rate, 44100u);
    EXPECT_EQ(chunk->channels, 1u);
    EXPECT_FALSE(source->chunks->try_recv());

    source->stop();
    // The stream goes away on the microphone thread, so both conditions are polled.
    EXPECT_TRUE(test::wait_until([&] { return backend.live == 0 && source->chunks->finished(); }));
}

TEST(MicrophoneStart, ProducerDropsBlocksThatFindTheChannelFull) {
    FakeAudioBackend backend;
    backend.mics = two_microphones();
    auto source = start_microphone(backend, 0);
    ASSERT_TRUE(source) << source.error();

    // Eight bytes are one stereo frame of two floats, so each call makes one block. The loop
    // offers ten more than fit; as the producer and the reader share this thread, a producer that
    // waited for room would hang here.
    for (size_t i = 0; i < kAudioChannelCapacity + 10; ++i) feed(backend, std::vector<uint8_t>(8, 0));
    size_t queued = 0;
    while (source->chunks->try_recv()) ++queued;
    EXPECT_EQ(queued, kAudioChannelCapacity);
    source->stop();
    EXPECT_TRUE(test::wait_until([&] { return backend.live == 0; }));
}

TEST(MicrophoneStart, DeviceThatAnswersTooLateTimesOutAndIsReleased) {
    FakeAudioBackend backend;
    backend.mics = two_microphones();
    // The late thread uses these locals by reference, so the test may not end before that thread
    // has passed the hook.
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    backend.before_enumeration = [&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
    };

    const auto source = start_microphone(backend, 0);
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error(), "音频采集初始化超时");

    {
        std::lock_guard lock(mutex);
        go = true;
    }
    // The wait below needs created == 1 as well, because live is 0 both before the late stream
    // opens and after it is released.
    released.notify_all();
    // The late thread opens its stream, finds the start abandoned and lets it go.
    EXPECT_TRUE(test::wait_until([&] { return backend.created == 1 && backend.live == 0; }));
}

TEST(SystemAudio, RecordsTheOutputMonitorUntilStopped) {
    FakeAudioBackend backend;
    backend.formats.emplace("sink.monitor", StreamFormat{SampleFormat::Float32, "float32le", 48000, 2});

    auto source = start_system_audio(backend);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(backend.opened_device, "sink.monitor");
    const float samples[] = {0.25f, -0.25f};
    backend.callbacks.on_data(reinterpret_cast<const uint8_t*>(samples), sizeof samples);
    const auto chunk = source->chunks->try_recv();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->samples, (std::vector<float>{0.25f, -0.25f}));
    EXPECT_EQ(chunk->sample_rate, 48000u);
    EXPECT_EQ(chunk->channels, 2u);

    source->stop();
    source->stop();
    // Read without polling: the stream has been released by the time stop() returns, unlike with
    // the microphone.
    EXPECT_EQ(backend.live, 0);
    EXPECT_TRUE(source->chunks->finished());
}

TEST(SystemAudio, FailuresNameTheStep) {
    struct Case {
        std::function<void(FakeAudioBackend&)> script;
        std::string expected;
    };
    const Case cases[] = {
        {[](auto& b) { b.system_device = make_error("没有默认输出设备"); }, "系统声音采集失败: 没有默认输出设备"},
        {[](auto& b) { b.start_error = "Timeout"; }, "系统声音采集失败: 启动音频流失败: Timeout"},
    };
    for (const Case& c : cases) {
        FakeAudioBackend backend;
        c.script(backend);
        const auto source = start_system_audio(backend);
        ASSERT_FALSE(source);
        EXPECT_EQ(source.error(), c.expected);
        EXPECT_EQ(backend.live, 0);
    }
}

TEST(ListAudioDevices, IdsCountEveryInputDeviceAlsoTheOnesLeftOut) {
    FakeAudioBackend backend;
    // Blank names drop out, the ideographic space U+3000 counting as blank, but the remaining ids
    // keep their place: 0, 3 and 4. A device with no name at all stays and gets one made from its
    // index, and " C " keeps its spaces.
    backend.mics = std::vector<MicrophoneInfo>{
        {0, "A", "a"}, {1, " \t", "blank"}, {2, "\u3000", "ideographic-space"}, {3, std::nullopt, "unnamed", true},
        {4, " C ", "c"}};
    backend.output = "Speakers";

    EXPECT_EQ(to_compact_json(list_audio_devices(&backend)),
              R"({"microphones":[{"id":"0","name":"A","isDefault":false},{"id":"3","name":"麦克风 3","isDefault":true},)"
              R"({"id":"4","name":" C ","isDefault":false}],)"
              R"("outputDevice":"Speakers"})");
}

TEST(ListAudioDevices, WithoutDevicesOrServerListsNothing) {
    FakeAudioBackend failing;
    failing.mics = make_error("Connection refused");
    EXPECT_EQ(to_compact_json(list_audio_devices(&failing)), R"({"microphones":[],"outputDevice":null})");
    // A null backend stands for having no sound server and gives the same answer as a failed
    // enumeration, not an error.
    EXPECT_EQ(to_compact_json(list_audio_devices(nullptr)), R"({"microphones":[],"outputDevice":null})");
}

TEST(ListAudioDevices, IsTheCommandsAnswer) {
    FakeAudioBackend backend;
    backend.mics = two_microphones();
    WorkerPool pool{1, "test-async"};
    Dispatcher dispatcher{pool};
    register_audio_commands(dispatcher, &backend);

    const auto answer = dispatcher.call("list_audio_devices", Json::object(), CallContext{"recorder"});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(to_compact_json(*answer),
              R"({"microphones":[{"id":"0","name":"Built-in","isDefault":false},{"id":"1","name":"USB","isDefault":false}],)"
              R"("outputDevice":null})");
}

}  // namespace
}  // namespace vornel::recorder
