/*
 * Exercises the upload of a camera clip: begin_camera_file opens it, write_camera_chunk appends
 * decoded base64, and finish_camera_file closes it and says whether the clip is usable. The open
 * clip is remembered in UiState, one at a time, and calls for another project are refused until it
 * is finished. Beside camera.webm a camera.pending marker tells how far the upload got: it reads
 * "writing" while open and "failed" after an unsuccessful finish, and is gone after a successful
 * one. The tests work on real files in temporary folders, and the last one goes through the
 * command dispatcher.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "core/app.h"
#include "base/base64.h"
#include "core/recorder/camera_clip.h"
#include "base/paths.h"
#include "platform/headless.h"
#include "support/temp_dir.h"

namespace vornel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

class CameraClipTest : public ::testing::Test {
protected:
    TempDir root;
    // Holds the open clip between calls. GoogleTest builds a new fixture for each test, so each
    // one starts with no clip open.
    UiState ui;
    const std::string a = "2025-03-07-aaaaaa";
    const std::string b = "2025-03-07-bbbbbb";

    void SetUp() override {
        fs::create_directory(root / a);
        fs::create_directory(root / b);
    }

    fs::path clip(const std::string& id) const { return root / id / "camera.webm"; }
    fs::path marker(const std::string& id) const { return root / id / "camera.pending"; }

    Status begin(const std::string& id) { return begin_camera_file(ui, root.path(), id); }
    // Takes raw bytes and encodes them. Tests that need malformed base64 call write_camera_chunk
    // directly.
    Status write(const std::string& id, std::string_view bytes) {
        return write_camera_chunk(ui, id, base64_encode(bytes));
    }

    // Neighbouring bytes differ by 7 and wrap at 256, so lost or shifted bytes show up in a
    // comparison. Starting at 'x' gives 120, 127, 134 and so on.
    static std::string pattern(size_t size, char first) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(first + i * 7);
        return bytes;
    }
};

TEST_F(CameraClipTest, ChunksAreConcatenatedInOrderAndASuccessfulFinishRemovesTheMarker) {
    ASSERT_TRUE(begin(a));
    // Both files exist as soon as begin returns, before the first chunk arrives.
    EXPECT_EQ(read_file(marker(a)), "writing");
    EXPECT_EQ(fs::file_size(clip(a)), 0u);

    // Together 1200 bytes, enough for the finish to report true. The starting values 0 and 0x80
    // check that the data is handled as binary and not as text.
    const std::string chunks[] = {pattern(400, 'x'), pattern(500, '\0'), pattern(300, '\x80')};
    for (const auto& chunk : chunks) ASSERT_TRUE(write(a, chunk));

    const auto finished = finish_camera_file(ui, a, true);
    // This asks whether the call worked; the verdict on the clip is the bool inside, read with
    // *finished.
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(*finished);
    EXPECT_FALSE(fs::exists(marker(a)));
    EXPECT_EQ(read_file(clip(a)), chunks[0] + chunks[1] + chunks[2]);

    // The slot is empty again.
    const auto late = write(a, "more");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "摄像头会话未开始");
    // Another project can begin only because the finish has freed the slot.
    EXPECT_TRUE(begin(b));
}

TEST_F(CameraClipTest, OnlyAClipOfMoreThan1024BytesCounts) {
    // The limit applies to the sum of the chunks: 1000 + 24 is 1024 and fails, 1000 + 25 is 1025
    // and passes.
    const std::pair<std::vector<size_t>, bool> cases[] = {
        {{}, false}, {{1024}, false}, {{1000, 24}, false}, {{1025}, true}, {{1000, 25}, true},
    };
    for (const auto& [sizes, expected] : cases) {
        // The same project is used for each case, which works because a finish frees the slot and
        // a new begin empties the file. Bytes left over from an earlier case would push the short
        // ones over the limit.
        ASSERT_TRUE(begin(a));
        for (size_t size : sizes) ASSERT_TRUE(write(a, pattern(size, 'q')));
        const auto finished = finish_camera_file(ui, a, true);
        ASSERT_TRUE(finished) << finished.error();
        EXPECT_EQ(*finished, expected) << sizes.size() << " chunks";
        // The marker goes even when the clip is too short, since the upload itself ended properly.
        EXPECT_FALSE(fs::exists(marker(a)));
    }
}

TEST_F(CameraClipTest, AFailedFinishRewritesTheMarkerAndKeepsTheBytes) {
    ASSERT_TRUE(begin(a));
    ASSERT_TRUE(write(a, pattern(2000, 'f')));
    const auto finished = finish_camera_file(ui, a, false);
    ASSERT_TRUE(finished) << finished.error();
    // False in spite of 2000 bytes: the caller's report of failure outweighs the size.
    EXPECT_FALSE(*finished);
    EXPECT_EQ(read_file(marker(a)), "failed");
    EXPECT_EQ(read_file(clip(a)), pattern(2000, 'f'));
}

TEST_F(CameraClipTest, ABadChunkIsRefusedAndTheClipGoesOn) {
    ASSERT_TRUE(begin(a));
    ASSERT_TRUE(write(a, "abc"));
    // The first four characters are valid and would decode to "foo". None of that may reach the
    // file, which is why it later reads exactly "abcdef".
    const auto bad = write_camera_chunk(ui, a, "Zm9v!mFy");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "base64 解码失败: Invalid symbol 33, offset 4.");
    ASSERT_TRUE(write(a, "def"));
    // Read while the clip is still open, so a chunk must be visible in the file once its write has
    // returned.
    EXPECT_EQ(read_file(clip(a)), "abcdef");
    EXPECT_EQ(read_file(marker(a)), "writing");
}

TEST_F(CameraClipTest, AnotherProjectCannotTouchTheOpenClip) {
    ASSERT_TRUE(begin(a));
    ASSERT_TRUE(write(a, "first"));

    // The owner is refused as well, because beginning again would wipe the bytes it has already
    // written.
    for (const auto& id : {b, a}) {
        const auto again = begin(id);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "上一段摄像头数据还未保存完成");
    }
    const auto foreign_write = write(b, "x");
    ASSERT_FALSE(foreign_write);
    EXPECT_EQ(foreign_write.error(), "摄像头会话属于其他项目");
    const auto foreign_finish = finish_camera_file(ui, b, true);
    ASSERT_FALSE(foreign_finish);
    EXPECT_EQ(foreign_finish.error(), "摄像头会话属于其他项目");
    EXPECT_TRUE(fs::is_empty(root / b));

    ASSERT_TRUE(write(a, "second"));
    EXPECT_EQ(read_file(marker(a)), "writing");
    const auto finished = finish_camera_file(ui, a, true);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(read_file(clip(a)), "firstsecond");
}

TEST_F(CameraClipTest, WithoutAnOpenClipNothingIsTouched) {
    write_file(clip(a), "old clip");
    write_file(marker(a), "failed");

    // Finishing with nothing open is not an error, only a false result; writing with nothing open
    // is an error. The files of an earlier attempt stay as they were in both cases.
    const auto finished = finish_camera_file(ui, a, true);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(*finished);
    // The slot is checked before the chunk, so even a bad one reports the missing clip.
    for (const char* chunk : {"Zm9v", "!!"}) {
        const auto written = write_camera_chunk(ui, a, chunk);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "摄像头会话未开始");
    }
    EXPECT_EQ(read_file(clip(a)), "old clip");
    EXPECT_EQ(read_file(marker(a)), "failed");
    EXPECT_TRUE(fs::is_empty(root / b));
}

TEST_F(CameraClipTest, UnknownProjectsAreRefused) {
    write_file(root / "loose-file", "x");
    // The ids cover a missing folder, the root itself, paths that lead out of the root, and an
    // entry that exists but is a file. They share one message.
    for (const char* id : {"2025-01-01-000000", "", "..", "../outside", "loose-file"}) {
        const auto begun = begin(id);
        ASSERT_FALSE(begun) << id;
        EXPECT_EQ(begun.error(), "项目不存在") << id;
    }
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "outside"));
    // A refused begin must not occupy the slot.
    EXPECT_TRUE(begin(a));
}

TEST_F(CameraClipTest, BeginningAgainStartsAFreshClip) {
    ASSERT_TRUE(begin(a));
    ASSERT_TRUE(write(a, pattern(3000, 'o')));
    ASSERT_TRUE(finish_camera_file(ui, a, false));
    ASSERT_TRUE(begin(a));
    EXPECT_EQ(fs::file_size(clip(a)), 0u);
    EXPECT_EQ(read_file(marker(a)), "writing");
    ASSERT_TRUE(write(a, "new"));
    const auto finished = finish_camera_file(ui, a, true);
    ASSERT_TRUE(finished) << finished.error();
    // Three bytes are too few. Had the 3000 old ones been kept or counted, this would be true.
    EXPECT_FALSE(*finished);
    EXPECT_EQ(read_file(clip(a)), "new");
}

TEST_F(CameraClipTest, AClipThatCannotBeCreatedLeavesNoMarkerAndNoOpenClip) {
    // A folder in the clip's place makes creating the file fail. No marker may remain then, since
    // it would announce an upload that did not start.
    fs::create_directory(clip(a));
    const auto begun = begin(a);
    ASSERT_FALSE(begun);
    // rfind with position 0 can match only at the start, so this tests for the prefix. The rest is
    // the system's own wording, of which the next check just asks that there is some.
    EXPECT_EQ(begun.error().rfind("创建摄像头文件失败: ", 0), 0u) << begun.error();
    EXPECT_GT(begun.error().size(), std::string_view("创建摄像头文件失败: ").size());
    EXPECT_FALSE(fs::exists(marker(a)));
    EXPECT_EQ(write(a, "x").error(), "摄像头会话未开始");
    EXPECT_TRUE(begin(b));
}

TEST_F(CameraClipTest, AMarkerThatCannotBeCreatedStopsBeforeTheClip) {
    fs::create_directory(marker(a));
    const auto begun = begin(a);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().rfind("创建摄像头文件失败: ", 0), 0u) << begun.error();
    EXPECT_FALSE(fs::exists(clip(a)));
    // Clearing up after the failure must not remove what was in the marker's place before.
    EXPECT_TRUE(fs::is_directory(marker(a)));
    EXPECT_TRUE(begin(b));
}

TEST_F(CameraClipTest, ALinkInTheProjectFolderIsNotFollowed) {
    TempDir elsewhere;
    write_file(elsewhere / "precious", "keep me");
    // Opening the clip through this link would empty a file outside the project. The begin has to
    // fail with that file intact and leave no marker.
    fs::create_symlink(elsewhere / "precious", clip(a));
    const auto begun = begin(a);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().rfind("创建摄像头文件失败: ", 0), 0u) << begun.error();
    EXPECT_EQ(read_file(elsewhere / "precious"), "keep me");
    EXPECT_FALSE(fs::exists(marker(a)));
}

TEST_F(CameraClipTest, NoClipIsWrittenThroughALinkInThePlaceOfTheProjectFolder) {
    TempDir elsewhere;
    write_file(elsewhere / "keep", "x");
    fs::create_directory_symlink(elsewhere.path(), root / "linked");
    const Status begun = begin("linked");
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "项目文件夹是符号链接，不能修改");
    // Still the one file put there above, so neither a clip nor a marker was created through the
    // link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
}

// Chunks carry their writer and sequence number so the file can be checked chunk by chunk.
std::string tagged_chunk(uint8_t writer, uint16_t seq) {
    // The length follows from writer and seq, so a reader can rebuild the whole chunk from those
    // two. Writer 1 with seq 2 gives 50 + (194 + 13) % 4000 = 257 bytes; the range is 50 to 4049.
    const uint32_t body = 50 + (seq * 97u + writer * 13u) % 4000;
    std::string chunk;
    chunk += static_cast<char>(writer);
    // The header is 1 + 2 + 4 = 7 bytes in the machine's own byte order, which is enough because
    // the same process reads it back.
    chunk.append(reinterpret_cast<const char*>(&seq), sizeof seq);
    chunk.append(reinterpret_cast<const char*>(&body), sizeof body);
    chunk.append(body, static_cast<char>(writer * 31 + seq));
    return chunk;
}

TEST_F(CameraClipTest, ConcurrentWritersAndAFinishNeverSplitOrLoseAChunk) {
    // A writer caught between its check and its append by the finish is the case that matters;
    // a few rounds make it likely to happen at least once.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        constexpr int kWriters = 4;
        constexpr uint16_t kChunksEach = 60;
        ASSERT_TRUE(begin(a));

        std::atomic<int> accepted{0};
        // Sized before the threads start, and each thread touches only its own element, so no lock
        // is needed.
        std::vector<std::vector<uint16_t>> accepted_seqs(kWriters);
        std::vector<std::vector<std::string>> refusals(kWriters);
        std::vector<std::thread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                bool refused_before = false;
                for (uint16_t seq = 0; seq < kChunksEach; ++seq) {
                    const auto written = write(a, tagged_chunk(static_cast<uint8_t>(w), seq));
                    if (written) {
                        // Once the finish turned one chunk away, no later one may land.
                        EXPECT_FALSE(refused_before) << "writer " << w << " seq " << seq;
                        accepted_seqs[w].push_back(seq);
                        ++accepted;
                    } else {
                        refused_before = true;
                        refusals[w].push_back(written.error());
                    }
                }
            });
        }
        Result<bool> finished = false;
        // Waits for 30 of the 240 possible chunks, so the finish is likely to land while the
        // writers are still busy. Thirty chunks are at least 30 * 57 = 1710 bytes, which is why
        // the finish must report true.
        std::thread finisher([&] {
            while (accepted < 30) std::this_thread::yield();
            finished = finish_camera_file(ui, a, true);
        });
        // Both joins come before the results are read. They make finished and the per-writer lists
        // visible here without locks.
        for (auto& t : threads) t.join();
        finisher.join();

        ASSERT_TRUE(finished) << finished.error();
        EXPECT_TRUE(*finished);
        EXPECT_FALSE(fs::exists(marker(a)));

        const std::string bytes = read_file(clip(a));
        std::map<int, std::vector<uint16_t>> on_disk;
        size_t pos = 0;
        while (pos < bytes.size()) {
            ASSERT_GE(bytes.size() - pos, 7u) << "truncated header at " << pos;
            const auto writer = static_cast<uint8_t>(bytes[pos]);
            uint16_t seq;
            // Copied with memcpy because the number can start at an odd address.
            std::memcpy(&seq, bytes.data() + pos + 1, sizeof seq);
            ASSERT_LT(writer, kWriters) << "garbage at " << pos;
            const std::string expected = tagged_chunk(writer, seq);
            // compare cuts the range off at the end of the file, so a chunk that is only partly
            // there counts as different too.
            ASSERT_EQ(bytes.compare(pos, expected.size(), expected), 0) << "chunk split at " << pos;
            on_disk[writer].push_back(seq);
            pos += expected.size();
        }
        for (int w = 0; w < kWriters; ++w) {
            // The file must hold exactly the accepted chunks, each writer's in its own order. How
            // the writers interleave is left open.
            EXPECT_EQ(on_disk[w], accepted_seqs[w]) << "writer " << w;
            for (const auto& error : refusals[w]) EXPECT_EQ(error, "摄像头会话未开始");
        }
    }
}

TEST(CameraClipCommands, TheBridgeRunsTheWholeUpload) {
    TempDir data;
    // Set before projects_root() is called and the App is built, so that both work under the
    // temporary folder.
    test::ScopedEnv env("XDG_DATA_HOME", data.path().c_str());
    const std::string id = "2025-03-07-cccccc";
    fs::create_directories(projects_root() / id);

    // Declared before the App that is given its parts, so it is destroyed after it.
    platform::HeadlessPlatform headless;
    App app(PlatformServices{headless.windows, headless.dialogs, headless.files, headless.displays}, 1);
    const CallContext ctx{"camera"};
    const std::string bytes(1500, 'z');

    auto begun = app.dispatcher.call("begin_camera_file", {{"projectId", id}}, ctx);
    ASSERT_TRUE(begun) << begun.error();
    EXPECT_TRUE(begun->is_null());
    // "Zg" lacks its padding. The upload goes on after the refusal, so the error must leave the
    // clip open through the bridge as well.
    auto bad = app.dispatcher.call("write_camera_chunk", {{"projectId", id}, {"chunkB64", "Zg"}}, ctx);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "base64 解码失败: Invalid input length.");
    auto written = app.dispatcher.call("write_camera_chunk",
                                       {{"projectId", id}, {"chunkB64", base64_encode(bytes)}}, ctx);
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(written->is_null());
    auto finished = app.dispatcher.call("finish_camera_file", {{"projectId", id}, {"success", true}}, ctx);
    ASSERT_TRUE(finished) << finished.error();
    // 1500 bytes are over the limit of 1024, so the command answers true.
    EXPECT_EQ(*finished, Json(true));
    EXPECT_EQ(read_file(projects_root() / id / "camera.webm"), bytes);

    auto missing = app.dispatcher.call("begin_camera_file", {{"projectId", "2025-03-07-dddddd"}}, ctx);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "项目不存在");
}

}  // namespace
}  // namespace vornel
