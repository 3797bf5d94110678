#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "integration/export_fixture.h"

// What a damaged frame, another local program or a full disk can do to an export: it fails with
// a message, or it succeeds with a file of its own, never "ok" with a damaged or foreign file.
namespace vornel {
namespace {

using namespace export_fixture;
using namespace std::chrono_literals;
using test::Client;

const std::string kBadFps = "导出帧率需在 1–60 之间";
const std::string kBadSize = "导出尺寸需为 16–2560 之间的偶数（宽和高）";
const std::string kInsideProjects = "导出文件夹不能位于录制项目的文件夹中，请选择其他文件夹";

class ExportIntegrityTest : public StreamedExportTest {
protected:
    // Begins an export of p1 at `destination` through the process's own state.
    Status begin_png(ExportState& exports, const fs::path& destination, uint32_t fps = 30) {
        dialogs.save_answer = std::optional(destination);
        dialogs.confirm_answer = true;
        const std::string format = destination.extension().string().substr(1);
        const auto chosen = exports.choose_path(dialogs, root(), "p1", format);
        if (!chosen) return make_error(chosen.error());
        return exports.begin(root(), BeginExport{"p1", format, 320, 240, fps, true});
    }

    // The names in a folder, for "nothing was added or taken away".
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Another program of the same user that watches the folder and, the moment a hidden name ending
// in `suffix` appears, puts a link to `target` in its place.
class LinkPlanter {
public:
    LinkPlanter(const fs::path& folder, std::string suffix, const fs::path& target)
        : m_folder(folder), m_suffix(std::move(suffix)), m_target(target), m_inotify(::inotify_init1(IN_CLOEXEC)) {
        ::inotify_add_watch(m_inotify.get(), folder.c_str(), IN_CREATE);
        m_thread = std::thread([this] { run(); });
    }
    ~LinkPlanter() {
        m_stop = true;
        m_thread.join();
    }
    bool planted() const { return m_planted; }

private:
    void run() {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop && !m_planted) {
            pollfd entry{m_inotify.get(), POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) continue;
            const ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len ? event->name : "";
                // ".tmp.mp4" is not the end of ".tmp.ready.mp4": each suffix names one file.
                if (name.starts_with(".vornel-") && name.ends_with(m_suffix)) plant(name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    void plant(const std::string& name) {
        const fs::path link = m_folder / "planted-link";
        fs::create_symlink(m_target, link);
        fs::rename(link, m_folder / name);  // atomically, as the attacker would
        m_planted = true;
    }

    fs::path m_folder;
    std::string m_suffix;
    fs::path m_target;
    UniqueFd m_inotify;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_planted{false};
    std::thread m_thread;
};

TEST_F(ExportIntegrityTest, AHiddenFileSwappedForALinkNeverWritesThroughIt) {
    make_project("p1", Sound::With);
    make_project("p2", Sound::Without);
    const fs::path victim = root() / "p2" / "screen.mp4";
    const std::string victim_bytes = read_file(victim);
    const auto pngs = png_frames(320, 240, 30);
    const auto jpegs = jpeg_frames(320, 240, 30);

    struct Case {
        const char* name;
        bool streamed;
        std::string suffix;  // which hidden file is swapped
        std::string format;
    };
    const Case cases[] = {
        {"encoder's file, PNG frames", false, ".tmp.mp4", "mp4"},
        {"encoder's file, streamed frames", true, ".tmp.mp4", "mp4"},
        {"mux's file", false, ".tmp.ready.mp4", "mp4"},
        {"mux's file, WebM", true, ".tmp.ready.webm", "webm"},
        {"GIF's file", false, ".tmp.gif", "gif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = out() / (std::string("clip.") + c.format);
        ExportState exports;
        LinkPlanter planter(out(), c.suffix, victim);
        if (c.streamed) {
            const IntakeAddress at = begin_streamed(exports, destination);
            Client client(at.port);
            for (uint64_t i = 0; i < jpegs.size(); ++i) {
                const auto answer = post(client, at, i, jpegs[i]);
                ASSERT_TRUE(answer && answer->status == 200) << i;
            }
        } else {
            ASSERT_TRUE(begin_png(exports, destination));
            for (const std::string& f : pngs) ASSERT_TRUE(exports.write_frame(f));
        }
        const auto finished = exports.finish();
        EXPECT_TRUE(planter.planted());
        EXPECT_EQ(read_file(victim), victim_bytes) << "another project's recording was written through the link";
        if (finished) {
            // Its own file, whole, never the link.
            EXPECT_FALSE(fs::is_symlink(destination));
            const Json all = streams(destination);
            const Json* video = stream_of(all, "video");
            ASSERT_TRUE(video);
            EXPECT_EQ((*video)["nb_read_packets"], c.format == "gif" ? "15" : "30");
        } else {
            EXPECT_EQ(finished.error(), "导出的临时文件在导出过程中被替换，已停止导出");
        }
        for (const auto& entry : fs::directory_iterator(out())) fs::remove(entry.path());
    }
}

TEST_F(ExportIntegrityTest, AFolderThatLeadsIntoAProjectNeverGetsTheExport) {
    make_project("p1", Sound::With);
    make_project("p2", Sound::Without);
    const fs::path project = root() / "p2";
    const auto before = names_in(project);
    const std::string screen_bytes = read_file(project / "screen.mp4");
    const auto frames = png_frames(320, 240, 3);

    // A link to a project folder is refused when chosen.
    fs::create_directory_symlink(project, out() / "linked");
    ExportState exports;
    EXPECT_EQ(begin_png(exports, out() / "linked" / "clip.mp4").error(), kInsideProjects);

    // A folder made a link to a project while the frames were rendered: the files stay where
    // the export began, and it fails rather than naming a file that is not where it says.
    const fs::path folder = out() / "swapped";
    fs::create_directories(folder);
    ASSERT_TRUE(begin_png(exports, folder / "clip.mp4"));
    for (const std::string& f : frames) ASSERT_TRUE(exports.write_frame(f));
    fs::rename(folder, out() / "moved-away");
    fs::create_directory_symlink(project, folder);
    const auto finished = exports.finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), kInsideProjects);
    EXPECT_EQ(names_in(project), before);
    EXPECT_EQ(read_file(project / "screen.mp4"), screen_bytes);
    EXPECT_TRUE(hidden_files(out() / "moved-away").empty());
}

// A frame that cannot be read, or frames that make no picture, fail the export with a message.
TEST_F(ExportIntegrityTest, AnExportThatLostFramesFailsWithAMessage) {
    make_project("p1", Sound::With);
    std::vector<std::string> pngs;
    for (const std::string& b64 : png_frames(320, 240, 3)) pngs.push_back(*base64_decode(b64));
    const auto jpegs = jpeg_frames(320, 240, 3);
    const std::string bad_png = "\x89PNG\r\n\x1a\n" + std::string(2000, '\x5a');
    const std::string bad_jpeg = "\xff\xd8\xff\xe0" + std::string(2000, '\x5a') + "\xff\xd9";

    struct Case {
        const char* name;
        std::string format;
        bool streamed;
        std::vector<std::string> frames;
        uint32_t fps;
        std::string error;  // what finish says; empty: a whole export
    };
    const std::vector<Case> cases = {
        {"good PNG frames", "mp4", false, pngs, 30, ""},
        {"good JPEG frames", "webm", true, jpegs, 30, ""},
        {"a garbage PNG between good ones", "mp4", false, {pngs[0], bad_png, pngs[1]}, 30,
         "导出帧数不符：写入 3 帧，编码器只得到 1 帧（有帧图像已损坏）"},  // the good frame after it is lost too
        {"a garbage PNG in a GIF", "gif", false, {pngs[0], bad_png, pngs[1], pngs[2]}, 30,
         "导出帧数不符：写入 4 帧，编码器只得到 1 帧（有帧图像已损坏）"},
        {"a garbage streamed JPEG", "mp4", true, {jpegs[0], bad_jpeg, jpegs[1]}, 30,
         "导出帧数不符：写入 3 帧，编码器只得到 2 帧（有帧图像已损坏）"},
        {"a GIF too short for one of its frames", "gif", false, {pngs[0]}, 60, "导出文件为空：没有任何画面被编码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path destination = out() / ("clip." + c.format);
        ExportState exports;
        if (c.streamed) {
            const IntakeAddress at = begin_streamed(exports, destination);
            for (uint64_t i = 0; i < c.frames.size(); ++i) {
                Client client(at.port);
                const auto answer = post(client, at, i, c.frames[i]);
                ASSERT_TRUE(answer && answer->status == 200) << i;
            }
        } else {
            ASSERT_TRUE(begin_png(exports, destination, c.fps));
            for (const std::string& f : c.frames) ASSERT_TRUE(exports.write_frame(base64_encode(f)));
        }
        const auto finished = exports.finish();
        if (c.error.empty()) {
            ASSERT_TRUE(finished) << finished.error();
            EXPECT_GT(fs::file_size(destination), 0u);
        } else {
            ASSERT_FALSE(finished);
            EXPECT_EQ(finished.error(), c.error);
            EXPECT_FALSE(fs::exists(destination));
        }
        EXPECT_TRUE(hidden_files(out()).empty());
        fs::remove(destination);
    }
}

TEST_F(ExportIntegrityTest, BeginRefusesWhatCouldOnlyFailAtTheEnd) {
    make_project("p1", Sound::Without);
    const fs::path destination = out() / "clip.mp4";
    struct Case {
        uint32_t fps, width, height;
        std::string refusal;  // empty: begun, then aborted
    };
    const std::vector<Case> cases = {
        {0, 320, 240, kBadFps},
        {4294967295u, 320, 240, kBadFps},
        {61, 320, 240, kBadFps},
        {60, 320, 240, ""},
        // 1440p in each shape, and the smallest.
        {30, 2560, 1440, ""},
        {30, 1440, 2560, ""},
        {30, 1440, 1440, ""},
        {30, 16, 16, ""},
        {30, 1081, 1920, kBadSize},
        {30, 1080, 1919, kBadSize},
        {30, 2562, 1440, kBadSize},
        {30, 1440, 4294967294u, kBadSize},
        {30, 14, 240, kBadSize},
        {30, 320, 0, kBadSize},
    };
    std::vector<Json> requests;
    for (const Case& c : cases) {
        requests.push_back(choose("p1", "mp4"));
        requests.push_back(request("begin_export", {{"projectId", "p1"}, {"format", "mp4"}, {"width", c.width},
                                                    {"height", c.height}, {"fps", c.fps}, {"hasAudio", false}}));
        if (c.refusal.empty()) requests.push_back(request("abort_export"));
    }
    const auto answers = session(requests, {"--save-as", destination.string()});
    size_t at = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
        ASSERT_LT(at, answers.size());
        EXPECT_EQ(answers[at], c.refusal.empty() ? ok(nullptr) : failed(c.refusal));
        at += c.refusal.empty() ? 3 : 2;
    }

    // A name longer than the file system takes is refused when chosen (UTF-8 bytes are counted).
    const std::string long_name = std::string(252, 'x') + ".mp4";
    const RunOutput refused = vornel({"call", "choose_export_path", R"({"projectId":"p1","format":"mp4"})",
                                      "--save-as", (out() / long_name).string()});
    EXPECT_EQ(refused.stdout_text, "文件名过长：最多 255 字节（一个汉字占 3 字节）\n");
    EXPECT_TRUE(hidden_files(out()).empty());
}

TEST_F(ExportIntegrityTest, AFullDiskAtTheFinishSaysSo) {
    make_project("p1", Sound::With);
    const fs::path destination = out() / "clip.mp4";
    // The real FFmpeg, whose mux writes to a device that is always full.
    const std::string full_mux = fake_ffmpeg_path(
        "case \" $* \" in *\" -c:v copy \"*) exec 3>/dev/full;; esac\nexec '" + real_ffmpeg() + "' \"$@\"");
    const auto answers = export_frames("p1", "mp4", png_frames(320, 240, 3), 320, 240, true, destination, {full_mux});
    EXPECT_EQ(answers.back(), failed("导出收尾（混流/faststart）失败：" + errno_text(ENOSPC)));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(hidden_files(out()).empty());
}

// 40 connections that send nothing, opened again as soon as they are closed, while a real export
// streams its frames: every frame is still answered, and the export completes.
TEST_F(ExportIntegrityTest, IdleConnectionsHeldToTheIntakeDoNotStarveTheExport) {
    const auto frames = jpeg_frames(320, 240, 60);
    make_project("p1", Sound::Without);
    ExportState exports;
    const IntakeAddress at = begin_streamed(exports, out() / "clip.mp4");

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> reopened{0};
    std::jthread siege([&] {
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<Client>(at.port));
        while (!stop) {
            std::vector<pollfd> fds;
            for (const auto& client : idle) fds.push_back({client->fd(), POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (size_t i = 0; i < idle.size(); ++i) {
                if (fds[i].revents == 0) continue;
                idle[i] = std::make_unique<Client>(at.port);  // closed by the intake: open another
                ++reopened;
            }
        }
    });

    Client kept_alive(at.port);
    for (uint64_t i = 0; i < frames.size(); ++i) {
        // A kept-alive connection for most frames, a new one for every fifth, as a browser may.
        std::optional<Client> fresh;
        if (i % 5 == 4) fresh.emplace(at.port);
        Client& client = fresh ? *fresh : kept_alive;
        const auto answer = post(client, at, i, frames[i]);  // gives up after 5 s
        if (!answer) stop = true;  // the siege ends with the test
        ASSERT_TRUE(answer) << "frame " << i << " was not answered";
        EXPECT_EQ(answer->status, 200);
    }
    stop = true;
    siege.join();
    const auto finished = exports.finish();
    ASSERT_TRUE(finished) << finished.error();
    const Json all = streams(out() / "clip.mp4");
    ASSERT_TRUE(stream_of(all, "video"));
    EXPECT_EQ((*stream_of(all, "video"))["nb_read_packets"], "60");
    EXPECT_GT(reopened.load(), 0u) << "the idle connections were never turned away";
}

}  // namespace
}  // namespace vornel
