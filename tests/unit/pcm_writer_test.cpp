/*
 * Checks the writer that drains queued audio blocks into a headerless float file, and the helpers
 * that measure, stamp and convert blocks. The fixture's write() queues the blocks, closes the
 * channel, starts a PcmWriter on a scripted time source and joins it, so the layout follows from
 * the script and not from real time. The file is read back and reduced to its nonzero stretches,
 * whose frame positions show how much silence was put in. Clock, channel and stop source belong to
 * the fixture, so a test can pause or stop a writer. The table tests at the end need no writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/recorder/audio_samples.h"
#include "core/recorder/pcm_writer.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace vornel::recorder {
namespace {

using Clock = RecordingClock::Clock;

// The file is nothing but native floats, so its size gives the sample count; the division drops
// trailing bytes that make no whole float. The bytes are copied with memcpy because a string's
// buffer may not be read through a float pointer.
std::vector<float> read_pcm(const fs::path& path) {
    const std::string bytes = test::read_file(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The samples are interleaved, so the vector holds frames times channels of them: 480 stereo
// frames are 960 floats.
AudioChunk block(size_t frames, uint16_t channels, uint32_t rate, float value) {
    return AudioChunk{std::vector<float>(frames * channels, value), rate, channels};
}

// A stretch of frames holding one nonzero value, as the file's layout is checked.
struct Stretch {
    // Counted in frames, not samples, so that positions divided by the sample rate are seconds
    // whatever the channel count.
    size_t first_frame = 0;
    size_t frames = 0;
    float value = 0;
    // Comparing vectors of stretches in EXPECT_EQ needs this; the values are compared exactly,
    // which works because the writer is expected to store the floats bit for bit.
    bool operator==(const Stretch&) const = default;
};

// googletest finds this by argument lookup and prints a failed layout as {frame, frames, value}
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Stretch& run) {
    return out << "{" << run.first_frame << ", " << run.frames << ", " << run.value << "}";
}

// The nonzero stretches of a file; everything between them is silence.
std::vector<Stretch> stretches_of(const std::vector<float>& samples, uint16_t channels) {
    std::vector<Stretch> runs;
    for (size_t frame = 0; frame * channels < samples.size(); ++frame) {
        // Only the first channel of a frame is looked at, which is enough because block() gives
        // the same value to all channels.
        const float value = samples[frame * channels];
        if (value == 0) continue;
        // A stretch grows only when the value is the same and the frame follows directly. Blocks
        // that touch but hold different values therefore stay apart, while two touching blocks of
        // one value would merge, so the tests give neighbouring blocks different values.
        if (!runs.empty() && runs.back().value == value && runs.back().first_frame + runs.back().frames == frame) {
            ++runs.back().frames;
        } else {
            runs.push_back({frame, 1, value});
        }
    }
    return runs;
}

// All blocks are queued and the channel closed before the writer starts, and the writer reads
// the time once per block it writes, so a run is the same every time: `secs[i]` is the active
// time at which block i (counting only blocks that are written) lands; `on_read(i)` runs then.
class PcmWriterTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Zero of the time scale: the recording clock starts here and at() counts from here, so 0.5 in
    // a script is half a second into the recording.
    const Clock::time_point start = Clock::now();
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>(start);
    std::shared_ptr<AudioChannel> chunks = std::make_shared<AudioChannel>(kAudioChannelCapacity);
    // Counts how often the source was asked to stop. The tests expect exactly 1 on normal ends,
    // early stops and failures alike.
    std::shared_ptr<std::atomic<int>> source_stops = std::make_shared<std::atomic<int>>(0);
    // Requesting a stop here ends a writer even while its channel is still open.
    std::stop_source stop;
    fs::path file = dir / "mic.pcm";

    Clock::time_point at(double secs) const {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
    }

    // The stop callback holds its own reference to the counter, so it stays valid however long the
    // writer keeps the source.
    AudioSource source() const {
        return AudioSource{chunks, [stops = source_stops] { stops->fetch_add(1); }};
    }

    // The script needs at least one entry. When it runs out, its last time is repeated, so {0.0}
    // means that the time stands still at the start. The function keeps a pointer to the fixture,
    // so it must not be called after the test has ended.
    TimeSource scripted(std::vector<double> secs, std::function<void(size_t)> on_read = {}) const {
        // The position is shared, so copies of the returned function go on from the same place
        // instead of each starting the script again.
        auto next = std::make_shared<size_t>(0);
        return [this, secs = std::move(secs), on_read = std::move(on_read), next] {
            const size_t i = (*next)++;
            // Runs before the time is handed back, so a pause made here is already in force when
            // the writer places the block it is reading the time for.
            if (on_read) on_read(i);
            return at(secs.at(std::min(i, secs.size() - 1)));
        };
    }

    // Returns the track from join(), or nothing if the writer did not start or gave no track. The
    // blocks must fit into the channel's capacity, because try_send does not wait and nobody is
    // reading yet.
    std::optional<AudioTrack> write(std::vector<AudioChunk> blocks, TimeSource now,
                                    std::shared_ptr<std::atomic<uint32_t>> level = nullptr) {
        for (auto& b : blocks) EXPECT_TRUE(chunks->try_send(std::move(b)));
        // Closing lets the writer finish by itself after the last queued block; otherwise join()
        // would wait for more.
        chunks->close();
        auto writer = PcmWriter::start("mic", source(), file, clock, stop, std::move(level), std::move(now));
        EXPECT_TRUE(writer.ok());
        if (!writer) return std::nullopt;
        return writer->join();
    }

    // Runs `body` with the log going to a string, which it returns.
    static std::string logged_by(const std::function<void()>& body) {
        // The log has to go to stderr before the capture begins, and the capture has to end before
        // the log goes back to stdout, or lines would be lost to the returned text.
        log::configure(log::Filter{}, false, log::Stream::Stderr);
        testing::internal::CaptureStderr();
        body();
        std::string text = testing::internal::GetCapturedStderr();
        log::configure(log::Filter{}, true, log::Stream::Stdout);
        return text;
    }
};

// The first block is handled at 0.5 s, and 0.5 × 44100 = 22050 silent frames go before its 441.
// The device's own 44100 Hz mono is kept in the track and is not converted to the 48000 Hz stereo
// defaults.
TEST_F(PcmWriterTest, LateFirstBlockStartsAfterSilenceInTheDevicesLayout) {
    std::optional<AudioTrack> track;
    const std::string log = logged_by([&] { track = write({block(441, 1, 44100, 0.25f)}, scripted({0.5})); });

    ASSERT_TRUE(track);
    EXPECT_EQ(track->path, file);
    EXPECT_EQ(track->sample_rate, 44100u);
    EXPECT_EQ(track->channels, 1u);
    const auto samples = read_pcm(file);
    EXPECT_EQ(samples.size(), 22050u + 441u);
    EXPECT_EQ(stretches_of(samples, 1), (std::vector<Stretch>{{22050, 441, 0.25f}}));
    EXPECT_EQ(source_stops->load(), 1);
    EXPECT_NE(log.find(" INFO vornel::core::recorder::audio: mic 音轨就绪: " + file.string() + " rate=44100 channels=1\n"),
              std::string::npos)
        << log;
}

// At 48 kHz the cap is 240000 frames per block. The second block is due at frame 576000 while the
// file ends at 480, so it gets the full cap and lands at 240480. The third starts from 240960 and
// lands at 480960. The fourth starts from 481440 and needs only 94560 more, which is under the
// cap.
TEST_F(PcmWriterTest, LongGapIsClosedAtMostFiveSecondsBeforeEachBlock) {
    const auto track = write({block(480, 2, 48000, 0.1f), block(480, 2, 48000, 0.2f), block(480, 2, 48000, 0.3f),
                              block(480, 2, 48000, 0.4f)},
                             scripted({0.0, 12.0, 12.0, 12.0}));

    ASSERT_TRUE(track);
    const auto samples = read_pcm(file);
    // 5 s, 5 s, then the rest of the 12 s: the last block lands exactly at 12 s.
    EXPECT_EQ(stretches_of(samples, 2), (std::vector<Stretch>{{0, 480, 0.1f}, {240480, 480, 0.2f}, {480960, 480, 0.3f},
                                                      {576000, 480, 0.4f}}));
    EXPECT_EQ(samples.size(), 576480u * 2);
}

// The first block starts at 0.5 s, frame 24000, and lasts a second, so the file ends at frame
// 72000. The second is due at 24000 again, which is already behind the end, so it is simply
// appended.
TEST_F(PcmWriterTest, FileAheadOfTheClockIsNeitherTrimmedNorPadded) {
    const auto track = write({block(48000, 1, 48000, 0.1f), block(48000, 1, 48000, 0.2f)}, scripted({0.5, 0.5}));

    ASSERT_TRUE(track);
    EXPECT_EQ(stretches_of(read_pcm(file), 1), (std::vector<Stretch>{{24000, 48000, 0.1f}, {72000, 48000, 0.2f}}));
}

TEST_F(PcmWriterTest, PausedTimeAddsNoSilence) {
    // Ten seconds of pause are taken off the reading: 12 s on the clock are 2 s of active time, or
    // 96000 frames at 48 kHz.
    clock->pause(at(1.0));
    clock->resume(at(11.0));

    const auto track = write({block(480, 2, 48000, 0.5f)}, scripted({12.0}));

    ASSERT_TRUE(track);
    EXPECT_EQ(stretches_of(read_pcm(file), 2), (std::vector<Stretch>{{96000, 480, 0.5f}}));
}

// The first block's level is 46, while 0.9 or 0.8 would have pushed it to 100. A level still at 46
// at the end shows that dropped blocks do not reach the meter.
TEST_F(PcmWriterTest, BlocksDuringAPauseAreDroppedAndLeaveTheLevelAlone) {
    auto level = std::make_shared<std::atomic<uint32_t>>(0);
    // The user pauses right after the first block was handled.
    const auto track = write({block(480, 1, 48000, 1.0f / 64), block(480, 1, 48000, 0.9f), block(480, 1, 48000, 0.8f)},
                             scripted({1.0}, [&](size_t i) { if (i == 0) clock->pause(at(1.0)); }), level);

    ASSERT_TRUE(track);
    EXPECT_EQ(stretches_of(read_pcm(file), 1), (std::vector<Stretch>{{48000, 480, 1.0f / 64}}));
    EXPECT_EQ(level->load(), 46u);
}

// The writer's own thread may get to a block long after the server handed it over; the block
// still lands where it was recorded. 480 frames are 10 ms at 48 kHz.
TEST_F(PcmWriterTest, StampedBlocksLandWhereTheyWereRecordedHoweverLateTheyAreWritten) {
    // Sets the capture time on the block itself. Such a block is placed by that time, and the
    // script's 3.0 s must have no influence on the layout.
    const auto stamped = [&](float value, double secs) {
        AudioChunk chunk = block(480, 1, 48000, value);
        chunk.captured_at = at(secs);
        return chunk;
    };
    const auto track = write({stamped(0.1f, 0.5), stamped(0.2f, 0.51),
                              stamped(0.3f, 0.5301),  // 10 ms after the end before it: jitter
                              stamped(0.4f, 0.74),    // 200 ms after it: lost sound
                              stamped(0.5f, 0.6)},    // ahead of the file: never trimmed
                             scripted({3.0}));

    ASSERT_TRUE(track);
    // The third block is due about 485 frames after the file's end at 24960, which is taken as
    // jitter, so it is appended without padding. The fourth is due at 35520 with the file ending
    // at 25440, and that gap of 10080 frames is filled. The fifth is due at 28800, behind the end
    // at 36000, so it follows directly.
    EXPECT_EQ(stretches_of(read_pcm(file), 1),
              (std::vector<Stretch>{{24000, 480, 0.1f}, {24480, 480, 0.2f}, {24960, 480, 0.3f}, {35520, 480, 0.4f},
                                    {36000, 480, 0.5f}}));
}

// Whether a stamped block is kept depends on its capture time and not on when it is written. Both
// are written at 1.5 s, inside the pause, but the one from 0.99 s was recorded before it and lands
// at 0.99 × 48000 = 47520.
TEST_F(PcmWriterTest, WhatWasRecordedBeforeAPauseIsKeptThoughWrittenDuringIt) {
    clock->pause(at(1.0));
    AudioChunk before = block(480, 1, 48000, 0.3f), during = block(480, 1, 48000, 0.6f);
    before.captured_at = at(0.99);
    during.captured_at = at(1.2);

    const auto track = write({std::move(before), std::move(during)}, scripted({1.5}));

    ASSERT_TRUE(track);
    EXPECT_EQ(stretches_of(read_pcm(file), 1), (std::vector<Stretch>{{47520, 480, 0.3f}}));
}

// The time stands still at 0, so the file is always level with or ahead of it and no silence comes
// between the blocks. Indexes into the samples are then plain sums of block sizes.
TEST_F(PcmWriterTest, RateAndChannelsAreLockedByTheFirstBlock) {
    std::optional<AudioTrack> track;
    const std::string log = logged_by([&] {
        track = write({block(480, 2, 48000, 0.1f), block(441, 1, 44100, 0.2f), block(480, 2, 48000, 0.3f),
                       block(441, 1, 44100, 0.4f)},
                      scripted({0.0}));
    });

    ASSERT_TRUE(track);
    EXPECT_EQ(track->sample_rate, 48000u);
    EXPECT_EQ(track->channels, 2u);
    // Later blocks are written as they came, one after another.
    const auto samples = read_pcm(file);
    ASSERT_EQ(samples.size(), 960u + 441u + 960u + 441u);
    EXPECT_EQ(samples[959], 0.1f);
    EXPECT_EQ(samples[960], 0.2f);
    EXPECT_EQ(samples[960 + 441], 0.3f);
    EXPECT_EQ(samples.back(), 0.4f);
    const std::string warning = " WARN vornel::core::recorder::audio: 首个 PCM 块后忽略采样率变化 rate=44100 locked=48000\n";
    size_t warnings = 0;
    // Counts the occurrences in the log; at is a text position here and hides the fixture's at().
    // Two are expected because the second and fourth blocks differ from the locked rate, so the
    // warning is given for each such block and not just once.
    for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++warnings;
    EXPECT_EQ(warnings, 2u) << log;
}

// A zero rate or channel count means unknown. One second of silence is 48000 × 2 = 96000 samples,
// followed by the 4 samples of the first block and the 160 of the second.
TEST_F(PcmWriterTest, BlockWithoutRateOrChannelsKeepsTheDefaultsAndLocksThem) {
    const auto track = write({AudioChunk{{0.1f, 0.1f, 0.1f, 0.1f}, 0, 0}, block(160, 1, 16000, 0.2f)}, scripted({1.0}));

    ASSERT_TRUE(track);
    EXPECT_EQ(track->sample_rate, 48000u);
    EXPECT_EQ(track->channels, 2u);
    // Padding to 1 s at 48 kHz stereo comes first; the second block's own rate changes nothing.
    const auto samples = read_pcm(file);
    EXPECT_EQ(samples.size(), 96000u + 4u + 160u);
}

TEST_F(PcmWriterTest, NothingWrittenRemovesTheFile) {
    // An older file at the same path must not survive and pass for the new recording.
    test::write_file(file, "old recording");
    const auto track = write({}, scripted({0.0}));

    EXPECT_FALSE(track);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(source_stops->load(), 1);
}

// The channel is left open on purpose: only the stop request can end this writer, and it must win
// over blocks that are already waiting.
TEST_F(PcmWriterTest, StopFlagLeavesQueuedBlocksUnwritten) {
    stop.request_stop();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(chunks->try_send(block(480, 2, 48000, 0.5f)));
    auto writer = PcmWriter::start("system", source(), file, clock, stop, nullptr, scripted({0.0}));
    ASSERT_TRUE(writer);

    EXPECT_FALSE(writer->join());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(source_stops->load(), 1);
}

TEST_F(PcmWriterTest, StopEndsAWaitingWriterWithWhatItWrote) {
    auto level = std::make_shared<std::atomic<uint32_t>>(0);
    auto writer = PcmWriter::start("mic", source(), file, clock, stop, level, scripted({0.0}));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(chunks->try_send(block(480, 2, 48000, 0.5f)));
    // The level reaching 100 is the sign that the block was handled. Stopping before that could
    // leave it unwritten, and the size check below would depend on timing.
    ASSERT_TRUE(test::wait_until([&] { return level->load() == 100; }));

    stop.request_stop();
    const auto track = writer->join();

    ASSERT_TRUE(track);
    EXPECT_EQ(read_pcm(file).size(), 960u);
    EXPECT_EQ(source_stops->load(), 1);
}

// The parent folder does not exist. Starting still succeeds, as write() checks, so the failure
// shows only as a missing track and a warning, and the source must be stopped all the same.
TEST_F(PcmWriterTest, FileThatCannotBeCreatedGivesNoTrackAndStopsTheSource) {
    file = dir / "missing" / "mic.pcm";
    std::optional<AudioTrack> track;
    const std::string log = logged_by([&] { track = write({block(480, 2, 48000, 0.5f)}, scripted({0.0})); });

    EXPECT_FALSE(track);
    EXPECT_EQ(source_stops->load(), 1);
    EXPECT_NE(log.find(" WARN vornel::core::recorder::audio: mic PCM 创建失败: 编码器错误: 创建 PCM 文件失败: " +
                       file.string() + " No such file or directory (os error 2)\n"),
              std::string::npos)
        << log;
}

TEST_F(PcmWriterTest, WriteFailuresEndTheWriterWithoutATrack) {
    // The device exists on Linux; elsewhere there is no simple file that opens well and then
    // refuses each write.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full 不存在";
    file = "/dev/full";  // every write fails with ENOSPC
    std::optional<AudioTrack> track;
    // 5 s of padding overflows the buffer and fails at once; what is buffered fails again on flush.
    const std::string log = logged_by([&] {
        // Five seconds of stereo floats at 48 kHz are 48000 × 2 × 4 × 5 = 1920000 bytes of
        // silence, written before the first block's own samples.
        track = write({block(480, 2, 48000, 0.5f), block(480, 2, 48000, 0.5f)}, scripted({5.0}));
    });

    EXPECT_FALSE(track);
    EXPECT_EQ(source_stops->load(), 1);
    EXPECT_NE(log.find("mic PCM 写入失败: 编码器错误: PCM 静音填充失败: No space left on device (os error 28)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("mic PCM 收尾失败: 编码器错误: PCM flush 失败: No space left on device (os error 28)\n"),
              std::string::npos)
        << log;
    // The writer left at the first failure: the second block was never taken.
    EXPECT_TRUE(chunks->try_recv());
}

TEST(AudioLevel, IsThirtyTimesTheRmsCappedAtOneHundred) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> samples;
        uint32_t level;
    };
    const Case cases[] = {
        {{}, 0},
        {{0.0f, 0.0f}, 0},
        {{1.0f / 64, -1.0f / 64}, 46},  // rms 0.015625 → 46.875
        {{1.0f / 32}, 93},
        {{3.0f / 64, 0.0f}, 99},  // both channels together: rms 0.0331
        {{1.0f / 16}, 100},
        {{-2.0f, 2.0f}, 100},
        {{nan}, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(audio_level(AudioChunk{c.samples, 48000, 2}), c.level) << c.samples.size();
    }
}

// Blocks of 960 frames are 20 ms at 48 kHz. A hand-over is late by however long the server's
// thread waited; the count of samples says when each block began.
TEST(BlockStamper, CountsSamplesFromTheFirstBlockAndStartsAgainAfterLostSound) {
    struct Case {
        const char* what;
        double handed_at;
        // At 96000 Hz the same 960 frames last only 10 ms, so the last row begins at 2.02 − 0.01 =
        // 2.01.
        uint32_t rate;
        double stamped;
    };
    const Case cases[] = {
        {"the first block began its own length before it was handed over", 1.02, 48000, 1.00},
        {"a hand-over delayed 60 ms", 1.10, 48000, 1.02},
        {"the block queued behind it, handed over at once", 1.10, 48000, 1.04},
        {"on time again", 1.08, 48000, 1.06},
        {"half a second after its count: sound was lost before it", 1.60, 48000, 1.58},
        {"counted from there", 1.62, 48000, 1.60},
        {"a new rate starts a new count", 2.02, 96000, 2.01},
    };
    BlockStamper stamper;
    const auto start = BlockStamper::Clock::now();
    const auto at = [&](double secs) {
        return start + std::chrono::duration_cast<BlockStamper::Clock::duration>(std::chrono::duration<double>(secs));
    };
    for (const auto& c : cases) {
        const double stamped =
            std::chrono::duration<double>(stamper.stamp(at(c.handed_at), 960, c.rate) - start).count();
        // Seconds become whole clock ticks on the way, so the results are compared with a
        // tolerance of a microsecond.
        EXPECT_NEAR(stamped, c.stamped, 1e-6) << c.what;
    }
}

// Integer samples come out in the range from -1 up to just below 1, while floats pass through
// unclamped, as -1.5 shows. Bytes that do not fill a sample are ignored: one byte less than two
// floats yields one float. An unsupported format gives no samples rather than an error.
TEST(SampleConversion, FollowsTheFormatTable) {
    using platform::SampleFormat;
    const float f[] = {0.25f, -1.5f};
    const auto* f_bytes = reinterpret_cast<const uint8_t*>(f);
    // Little-endian 16-bit values; the last byte of each odd-sized input is half a sample.
    const uint8_t s16[] = {0x00, 0x80, 0x00, 0x40, 0xFF, 0xFF, 0x7F};
    const uint8_t u16[] = {0x00, 0x00, 0x00, 0x80, 0x00, 0xC0, 0x01};
    struct Case {
        SampleFormat format;
        const uint8_t* data;
        size_t size;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {SampleFormat::Float32, f_bytes, sizeof f, {0.25f, -1.5f}},
        {SampleFormat::Float32, f_bytes, sizeof f - 1, {0.25f}},
        {SampleFormat::Signed16, s16, sizeof s16, {-1.0f, 0.5f, -1.0f / 32768}},
        {SampleFormat::Unsigned16, u16, sizeof u16, {-1.0f, 0.0f, 0.5f}},
        {SampleFormat::Unsupported, s16, sizeof s16, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(samples_to_f32(c.format, c.data, c.size), c.expected) << static_cast<int>(c.format);
    }
}

}  // namespace
}  // namespace vornel::recorder
