/*
 * Plays synthesised tones through a test sound server, records them with the PulseAudio backend
 * and measures the raw float files that come out. A test gets a source from the recorder, hands it
 * to record(), which keeps a writer running while a callback plays or pauses, then reads the file
 * back. The fixture opens its backend only once the base has set up, and tests change the server's
 * devices through pulse(). The last test stands outside the fixture because it destroys its server
 * while a backend is still open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "core/recorder/audio_devices.h"
#include "core/recorder/audio_sources.h"
#include "core/recorder/pcm_writer.h"
#include "platform/linux/pulse_audio.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::pulse::PulseAudioBackend;
using recorder::AudioTrack;
using recorder::PcmWriter;
using recorder::RecordingClock;

// A 16-bit PCM WAV file of a sine tone, the same on every channel.
void write_tone(const fs::path& path, double frequency_hz, double secs, uint32_t rate, uint16_t channels,
                double amplitude) {
    const uint32_t frames = static_cast<uint32_t>(secs * rate);
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        // The amplitude must stay within 1: full scale is 32767, and anything above would not fit
        // in 16 bits.
        const auto value = static_cast<int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency_hz * i / rate)));
        for (uint16_t c = 0; c < channels; ++c) data.append(reinterpret_cast<const char*>(&value), 2);
    }
    // Both helpers copy the value's bytes in host order, which matches WAV's little-endian fields
    // on a little-endian machine.
    const auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const uint16_t block_align = channels * 2;
    // The RIFF size leaves out its own first 8 bytes, so 36 header bytes are added to the samples.
    // For 1.5 s of 48000 Hz stereo that is 72000 frames, 288000 data bytes and a RIFF size of
    // 288036.
    const std::string header = "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVE" + "fmt " + u32(16) +
                               u16(1) + u16(channels) + u32(rate) + u32(rate * block_align) + u16(block_align) +
                               u16(16) + "data" + u32(static_cast<uint32_t>(data.size()));
    test::write_file(path, header + data);
}

// Expects headerless interleaved floats. With 2 channels, channel 1 takes samples 1, 3, 5 and so
// on. `channels` must not be 0, or the loop would never advance; trailing bytes too few for a
// float are dropped.
std::vector<float> read_channel(const fs::path& path, uint16_t channels, uint16_t channel) {
    const std::string bytes = test::read_file(path);
    std::vector<float> all(bytes.size() / sizeof(float));
    std::memcpy(all.data(), bytes.data(), all.size() * sizeof(float));
    std::vector<float> one;
    for (size_t i = channel; i < all.size(); i += channels) one.push_back(all[i]);
    return one;
}

struct ToneFacts {
    double rms = 0;
    double frequency_hz = 0;
    double audible_secs = 0;
};

// Loudness, pitch and length of a tone, measured over 50 ms windows. The writer may put silence
// between blocks that reached it late (it places a block by the time it handles it), so the
// loudness is the median over audible windows and the pitch is counted in whole-tone windows only.
ToneFacts measure_tone(const std::vector<float>& samples, uint32_t rate) {
    struct Window {
        double rms = 0;
        size_t crossings = 0;
    };
    const size_t length = rate / 20;
    std::vector<Window> audible;
    // Starts at 1 because the crossing test looks back one sample. A tail shorter than a window is
    // not measured.
    for (size_t begin = 1; begin + length <= samples.size(); begin += length) {
        Window window;
        double sum = 0;
        for (size_t i = begin; i < begin + length; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
            // Zero counts as positive, so pure silence adds no crossings.
            if ((samples[i - 1] < 0) != (samples[i] < 0)) ++window.crossings;
        }
        window.rms = std::sqrt(sum / static_cast<double>(length));
        // A 0.5 sine has an RMS near 0.354, so a window passes with only a few percent of tone in
        // it, and still counts as a full 50 ms in audible_secs.
        if (window.rms > 0.05) audible.push_back(window);
    }
    ToneFacts facts;
    if (audible.empty()) return facts;
    facts.audible_secs = static_cast<double>(audible.size()) / 20;
    std::vector<double> levels;
    for (const Window& w : audible) levels.push_back(w.rms);
    // Only the middle element is needed in its sorted place; with an even count this is the upper
    // of the two middle ones.
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(levels.size() / 2), levels.end());
    facts.rms = levels[levels.size() / 2];
    size_t crossings = 0, whole = 0;
    for (const Window& w : audible) {
        // Windows partly filled with silence have a lower RMS and too few crossings, which would
        // pull the pitch down. Around a median of 0.354 this keeps about 0.347 to 0.361.
        if (std::fabs(w.rms - facts.rms) > 0.02 * facts.rms) continue;
        crossings += w.crossings;
        ++whole;
    }
    // A cycle crosses zero twice: 44 crossings in one window are 22 cycles in 0.05 s, or 440 Hz.
    if (whole > 0) facts.frequency_hz = static_cast<double>(crossings) / 2 / (static_cast<double>(whole) / 20);
    return facts;
}

class PulseAudioTest : public test::PulseTest {
protected:
    void SetUp() override {
        test::PulseTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
        // checked again here before the server is used.
        if (IsSkipped() || HasFatalFailure()) return;
        auto opened = PulseAudioBackend::open();
        ASSERT_TRUE(opened) << opened.error();
        backend = std::move(opened).value();
    }

    // Records `source` into `file` while `during` runs, then stops the writer.
    std::optional<AudioTrack> record(recorder::AudioSource source, const fs::path& file,
                                     const std::function<void(RecordingClock&)>& during,
                                     std::shared_ptr<std::atomic<uint32_t>> level = nullptr) {
        auto clock = std::make_shared<RecordingClock>();
        std::stop_source stop;
        auto writer = PcmWriter::start(level ? "mic" : "system", std::move(source), file, clock, stop, level);
        EXPECT_TRUE(writer);
        // ASSERT_TRUE cannot be used in a function that returns a value, hence the expectation
        // followed by an early return.
        if (!writer) return std::nullopt;
        during(*clock);
        stop.request_stop();
        return writer->join();
    }

    test::TempDir dir;
    std::unique_ptr<PulseAudioBackend> backend;
};

TEST_F(PulseAudioTest, ListsInputDevicesWithoutMonitorsInServerOrder) {
    // The output's monitor is a source too, yet the list must be empty until a microphone is
    // added.
    EXPECT_EQ(to_compact_json(recorder::list_audio_devices(backend.get())),
              R"({"microphones":[],"outputDevice":"RecSink"})");

    ASSERT_TRUE(pulse().add_fake_microphone("mic_sink", "fake_mic", "FakeMic"));
    ASSERT_TRUE(pulse().add_fake_microphone("other_sink", "second_mic", "SecondMic"));

    const auto mics = backend->microphones();
    ASSERT_TRUE(mics) << mics.error();
    ASSERT_EQ(mics->size(), 2u);
    EXPECT_EQ((*mics)[0].device, "fake_mic");
    // The index is the position among microphones, and the list below gives it out as the id.
    EXPECT_EQ((*mics)[1].index, 1u);
    // The default input device is marked, wherever it stands in the list.
    ASSERT_TRUE(pulse().pactl({"set-default-source", "second_mic"}));
    EXPECT_EQ(to_compact_json(recorder::list_audio_devices(backend.get())),
              R"({"microphones":[{"id":"0","name":"FakeMic","isDefault":false},)"
              R"({"id":"1","name":"SecondMic","isDefault":true}],"outputDevice":"RecSink"})");
    const auto monitor = backend->system_audio_device();
    ASSERT_TRUE(monitor) << monitor.error();
    EXPECT_EQ(*monitor, "rec_sink.monitor");
}

TEST_F(PulseAudioTest, SystemAudioRecordsTheTonePlayedIntoTheOutput) {
    const fs::path tone = dir / "tone.wav";
    write_tone(tone, 440, 1.5, 48000, 2, 0.5);
    auto source = recorder::start_system_audio(*backend);
    ASSERT_TRUE(source) << source.error();

    const auto track = record(std::move(source).value(), dir / "system.pcm", [&](RecordingClock&) {
        // The writer is stopped as soon as this callback returns, so play() must not return before
        // the tone has played out.
        EXPECT_TRUE(pulse().play(tone));
    });

    ASSERT_TRUE(track);
    EXPECT_EQ(track->sample_rate, 48000u);  // the null sink's own layout
    EXPECT_EQ(track->channels, 2u);
    // The second channel is read, so a mistake in interleaving would show as well.
    const ToneFacts facts = measure_tone(read_channel(track->path, 2, 1), 48000);
    EXPECT_NEAR(facts.rms, 0.5 / std::numbers::sqrt2, 0.03);
    EXPECT_NEAR(facts.frequency_hz, 440, 10);
    EXPECT_NEAR(facts.audible_secs, 1.5, 0.15);
}

TEST_F(PulseAudioTest, MicrophoneRecordsInItsOwnLayoutAndDrivesTheLevel) {
    // Differs from the output's 48000 Hz stereo, so a layout taken from the wrong device fails the
    // test.
    ASSERT_TRUE(pulse().add_fake_microphone("mic_sink", "fake_mic", "FakeMic", "format=float32le rate=44100 channels=1"));
    const fs::path tone = dir / "tone.wav";
    write_tone(tone, 440, 1.0, 44100, 1, 0.5);
    auto source = recorder::start_microphone(*backend, 0);
    ASSERT_TRUE(source) << source.error();
    auto level = std::make_shared<std::atomic<uint32_t>>(0);
    uint32_t loudest = 0;

    const auto track = record(std::move(source).value(), dir / "mic.pcm", [&](RecordingClock&) {
        // Plays on its own thread so that this one can watch the level meanwhile. It is joined
        // even when the wait times out, since destroying a joinable thread ends the program.
        std::thread player([&] { EXPECT_TRUE(pulse().play(tone, "mic_sink")); });
        // `loudest` holds the last level read, not a running maximum; it is the peak only because
        // the wait ends at 100.
        test::wait_until([&] { return (loudest = level->load()) == 100; }, 10s);
        player.join();
    }, level);

    ASSERT_TRUE(track);
    EXPECT_EQ(track->sample_rate, 44100u);
    EXPECT_EQ(track->channels, 1u);
    EXPECT_EQ(loudest, 100u);  // a 0.5 sine is far above the meter's top
    const ToneFacts facts = measure_tone(read_channel(track->path, 1, 0), 44100);
    EXPECT_NEAR(facts.rms, 0.5 / std::numbers::sqrt2, 0.03);
    EXPECT_NEAR(facts.frequency_hz, 440, 10);
    EXPECT_NEAR(facts.audible_secs, 1.0, 0.15);
}

TEST_F(PulseAudioTest, PausedTimeIsLeftOutOfTheFile) {
    auto source = recorder::start_system_audio(*backend);
    ASSERT_TRUE(source) << source.error();
    double active_secs = 0;

    const auto track = record(std::move(source).value(), dir / "system.pcm", [&](RecordingClock& clock) {
        std::this_thread::sleep_for(700ms);
        clock.pause();
        std::this_thread::sleep_for(1000ms);
        clock.resume();
        std::this_thread::sleep_for(700ms);
        // Read before record() stops the writer, and should be about 1.4 s: the two 700 ms
        // stretches without the pause.
        active_secs = clock.elapsed_secs();
    });

    ASSERT_TRUE(track);
    // Four bytes per float sample: at 48000 Hz stereo a second takes 384000 bytes.
    const double file_secs = static_cast<double>(fs::file_size(track->path)) / (track->sample_rate * track->channels * 4.0);
    // The null sink runs in real time, so the file follows the active time up to one block and
    // the stream's latency; the pause's full second is not in it.
    EXPECT_NEAR(file_secs, active_secs, 0.15) << "active " << active_secs;
}

TEST(PulseAudioWithoutServer, NoServerMeansNoMicrophoneAndNoDevices) {
    if (auto missing = test::missing_pulse_programs()) GTEST_SKIP() << *missing;
    auto server = test::PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    auto backend = PulseAudioBackend::open();
    ASSERT_TRUE(backend) << backend.error();

    // The server goes away while the program runs; nothing else may answer in its place.
    server->reset();
    test::TempDir home;
    const test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    const test::ScopedEnv nowhere("PULSE_SERVER", ("unix:" + (home / "no-such-socket").string()).c_str());

    const auto reopened = PulseAudioBackend::open();
    ASSERT_FALSE(reopened);
    // rfind from position 0 matches only a prefix, which leaves the detail after it free to vary.
    EXPECT_EQ(reopened.error().rfind("无法连接 PulseAudio: ", 0), 0u) << reopened.error();
    const std::string refused = "无法连接声音服务：请确认 PulseAudio 或 PipeWire 正在运行且有麦克风输入源（pactl list sources short 可查看），然后重试";
    EXPECT_EQ((*backend)->check_microphone_permission().error(), refused);
    // The backend reports an error here, while the device list below turns the same failure into
    // an empty array and a null output.
    EXPECT_FALSE((*backend)->microphones());
    EXPECT_EQ((*backend)->output_device_name(), std::nullopt);
    EXPECT_EQ(to_compact_json(recorder::list_audio_devices(backend->get())), R"({"microphones":[],"outputDevice":null})");
    const auto mic = recorder::start_microphone(**backend, 0);
    ASSERT_FALSE(mic);
    EXPECT_EQ(mic.error(), refused);
    const auto system = recorder::start_system_audio(**backend);
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().rfind("系统声音采集失败: ", 0), 0u) << system.error();
}

}  // namespace
}  // namespace vornel
