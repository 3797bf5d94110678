/*
 * Makes small recordings and image frames with FFmpeg, runs them through an export, and reads the
 * resulting file back with ffprobe or byte by byte. ExportCliTest drives a child process with JSON
 * lines on its standard input, while StreamedExportTest calls an ExportState in the test's own
 * process and posts frames over HTTP. Projects, frames, fake programs and the output folder all
 * live under one temporary folder owned by the fixture. A project has to be made before it is
 * exported, and a destination chosen before the export begins; export_frames and begin_streamed
 * keep the second order themselves.
 */
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <sstream>

#include "base/base64.h"
#include "base/child_process.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/paths.h"
#include "core/export/export_session.h"
#include "core/projects/project_store.h"
#include "support/fake_platform.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/vornel_binary.h"

// What the export tests share: a private data folder with projects and frames made by FFmpeg,
// the command line's `vornel session` to drive exports as a script does, and the loopback
// intake's address for streamed frames.
namespace vornel::export_fixture {

using test::read_file;
using test::write_file;

inline const std::string kOverwritesRecording = "导出文件不能覆盖原始录制，请选择其他文件名或文件夹";

enum class Sound { With, Without };

// The ASSERT leaves only this function, so after a failed run the caller carries on with its next
// statement. The -y flag lets repeated calls overwrite earlier files.
inline void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {resolve_ffmpeg().string(), "-hide_banner", "-loglevel", "error", "-y"});
    const auto run = run_to_completion(args);
    ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
}

// The JSON answer of ffprobe for `file`, with `entries` shown.
inline Json probe(const fs::path& file, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {resolve_ffprobe().string(), "-v", "error"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-of", "json", file.string()});
    const auto run = run_to_completion(argv);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. Output of a run that exits with an error is therefore still parsed below.
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error());
    return run ? Json::parse(run->stdout_text) : Json::object();
}

// Every stream's codec, size and packet count.
inline Json streams(const fs::path& file) {
    // ffprobe fills nb_read_packets only when -count_packets makes it read the whole file.
    return probe(file, {"-count_packets", "-show_entries",
                        "stream=codec_type,codec_name,width,height,r_frame_rate,nb_read_packets"})["streams"];
}

// Gives the first match, or null if there is none. The pointer refers into `all`, so the caller
// must keep that value alive and not pass a temporary.
inline const Json* stream_of(const Json& all, std::string_view type) {
    for (const Json& s : all)
        if (s["codec_type"] == type) return &s;
    return nullptr;
}

// Where the last packet of the first stream of a kind ("v", "a") ends, in seconds.
inline double stream_end(const fs::path& file, const std::string& kind) {
    const Json packets =
        probe(file, {"-select_streams", kind + ":0", "-show_entries", "packet=pts_time,duration_time"})["packets"];
    // ffprobe prints times as text and may write N/A or leave one out; both count as 0 here.
    const auto seconds = [](const Json& packet, const char* name) {
        const std::string text = packet.value(name, "0");
        return text == "N/A" ? 0.0 : std::stod(text);
    };
    double end = 0;
    // Takes the maximum over all packets because they come in decoding order, so with reordered
    // video frames the last one listed need not end last. A packet at 1.5 lasting 0.5 ends at 2.0.
    for (const Json& p : packets) end = std::max(end, seconds(p, "pts_time") + seconds(p, "duration_time"));
    return end;
}

// The top-level boxes of an MP4 file, in file order.
inline std::vector<std::string> top_level_boxes(const fs::path& file) {
    const std::string bytes = read_file(file);
    std::vector<std::string> boxes;
    // Each box starts with a 4-byte big-endian size and a 4-byte type, and the size counts this
    // header too. A size of 32 at offset 0 puts the next box at offset 32.
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size = 0;
        // The cast to unsigned matters: where char is signed, a byte of 0x80 or more would become
        // negative and spoil the size.
        for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        boxes.push_back(bytes.substr(at + 4, 4));
        // A size of 1 means that the real size is in the 8 bytes after the type.
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        // Size 0 means the box runs to the end of the file, and other values below 8 cannot hold a
        // header. Stopping here also keeps the loop from standing still; the box's type is already
        // recorded.
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

// Looks at direct entries only and in no fixed order, so sort before comparing several names. The
// iterator throws if the folder does not exist.
inline std::vector<std::string> hidden_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".vornel-")) names.push_back(entry.path().filename().string());
    return names;
}

inline Json request(const std::string& cmd, Json args = Json::object(), const std::string& window = "library") {
    return Json{{"cmd", cmd}, {"args", std::move(args)}, {"window", window}};
}
// Carries no destination; in export_frames that comes from the --save-as option of the session.
inline Json choose(const std::string& id, const std::string& format) {
    return request("choose_export_path", {{"projectId", id}, {"format", format}});
}
// Without kept spans, keptSpans is still sent, as null. The default size is twice the 160×120
// recording from make_project.
inline Json begin(const std::string& id, const std::string& format, uint32_t width = 320, uint32_t height = 240,
           bool has_audio = true, Json kept_spans = nullptr) {
    return request("begin_export", {{"projectId", id}, {"format", format}, {"width", width}, {"height", height},
                                    {"fps", 30}, {"hasAudio", has_audio}, {"keptSpans", std::move(kept_spans)}});
}
// The request has no index, so a frame's place is given only by its order among the requests.
inline Json frame(const std::string& b64) { return request("write_export_frame", {{"chunkB64", b64}}); }

inline Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
inline Json failed(const std::string& error) { return Json{{"ok", false}, {"error", error}}; }

class ExportCliTest : public ::testing::Test {
protected:
    test::TempDir data;
    fs::path root() const { return data / "app.vornel.Vornel" / "projects"; }
    fs::path out() const { return data / "out"; }

    // Creates only the output folder; root() first appears with make_project. A derived fixture
    // with its own SetUp must call this one.
    void SetUp() override { fs::create_directories(out()); }

    RunOutput vornel(const std::vector<std::string>& args, const std::string& input = {},
                     std::vector<std::string> env = {}) {
        env.insert(env.begin(), "VORNEL_LOG=warn");
        return test::run_vornel(data.path(), args, input, env);
    }

    // The answers of one `vornel session` to `requests`, events left out.
    std::vector<Json> session(const std::vector<Json>& requests, const std::vector<std::string>& options = {},
                              const std::vector<std::string>& env = {}) {
        // All input is prepared before the process starts, so no request can depend on the answer
        // to an earlier one. Each request takes exactly one line.
        std::string input;
        for (const Json& r : requests) input += to_compact_json(r) + "\n";
        std::vector<std::string> args{"session"};
        args.insert(args.end(), options.begin(), options.end());
        const RunOutput run = vornel(args, input, env);
        EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
        std::vector<Json> answers;
        std::istringstream lines(run.stdout_text);
        for (std::string line; std::getline(lines, line);) {
            Json answer = Json::parse(line);
            // Dropping events lets answers[i] be matched with requests[i].
            if (!answer.contains("event")) answers.push_back(std::move(answer));
        }
        // A mismatch is recorded but the short list is still returned, so check the size before
        // indexing if an answer may be missing.
        EXPECT_EQ(answers.size(), requests.size()) << run.stdout_text << run.stderr_text;
        return answers;
    }

    // A 2 s recording of 160×120 with or without a 2 s tone, and its manifest.
    void make_project(const std::string& id, Sound sound) {
        const fs::path dir = root() / id;
        fs::create_directories(dir);
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30"};
        if (sound == Sound::With)
            args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-c:a", "aac"});
        // Both generated sources are endless; -t comes after the inputs and so limits the output
        // to 2 seconds.
        args.insert(args.end(), {"-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", (dir / "screen.mp4").string()});
        ffmpeg(args);
        ProjectManifest m;
        m.id = id;
        m.title = "演示 " + id;
        m.created_at = "2025-03-07T14:05:00+08:00";
        // These values must agree with the FFmpeg arguments above: 30 frames a second for 2.0
        // seconds gives 60 frames.
        m.capture = CaptureInfo{30, 160, 120, 2.0, 60, 0, false, sound == Sound::With, false};
        ASSERT_TRUE(write_manifest(dir / "project.json", m));
    }

    // `count` PNG files of width × height in standard Base64, as the page sends them.
    std::vector<std::string> png_frames(uint32_t width, uint32_t height, int count) {
        const fs::path folder = data / ("frames-" + std::to_string(width) + "x" + std::to_string(height));
        fs::create_directories(folder);
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30",
                "-frames:v", std::to_string(count), (folder / "%03d.png").string()});
        std::vector<std::string> frames;
        // FFmpeg numbers image files from 1, and the name format matches its %03d pattern. Reading
        // only up to `count` ignores files left by an earlier, longer call of the same size.
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d.png", i);
            frames.push_back(base64_encode(read_file(folder / name)));
        }
        return frames;
    }

    // choose, begin, every frame, finish: the answers.
    std::vector<Json> export_frames(const std::string& id, const std::string& format, const std::vector<std::string>& frames,
                                    uint32_t width, uint32_t height, bool has_audio, const fs::path& destination,
                                    const std::vector<std::string>& env = {}) {
        // Answers follow this order: with 3 frames there are 6, the frames at indexes 2 to 4 and
        // finish at 5.
        std::vector<Json> requests = {choose(id, format), begin(id, format, width, height, has_audio)};
        for (const std::string& f : frames) requests.push_back(frame(f));
        requests.push_back(request("finish_export"));
        return session(requests, {"--save-as", destination.string(), "--replace", "yes"}, env);
    }

    // The real FFmpeg by its full path: a stand-in on the search path hands over to it.
    static std::string real_ffmpeg() {
        const fs::path found = resolve_ffmpeg();
        if (found.is_absolute()) return found.string();
        // A bare name is looked up by the shell, passed as $1 so that it is not read as shell
        // code; the second "sh" only fills $0. A bare name inside the fake script would find the
        // script itself again.
        const auto which = run_to_completion({"sh", "-c", "command -v \"$1\"", "sh", found.string()});
        EXPECT_TRUE(which && which->exit_code == 0);
        return which ? which->stdout_text.substr(0, which->stdout_text.find('\n')) : found.string();
    }

    // A stand-in for FFmpeg on the search path, running `body` as a shell script.
    std::string fake_ffmpeg_path(const std::string& body) {
        const fs::path script = data / "fake-bin" / "ffmpeg";
        write_file(script, "#!/bin/sh\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
        // The script's folder comes first so that it wins over an installed ffmpeg; the other two
        // leave sh and the usual tools within reach.
        return "PATH=" + script.parent_path().string() + ":/usr/bin:/bin";
    }
};

using test::Client;
using test::Response;

struct IntakeAddress {
    int port = 0;
    std::string host;    // "127.0.0.1:PORT"
    std::string prefix;  // "/SECRET/frames/"

    // Builds the headers only; the caller appends the body, so `length` may differ from what is
    // really sent. Each line in `extra` must end with \r\n, as the final \r\n closes the headers.
    std::string post(const std::string& target, size_t length, std::string_view extra = "") const {
        return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(length) +
               "\r\n" + std::string(extra) + "\r\n";
    }
    std::string frame_target(uint64_t index) const { return prefix + std::to_string(index); }
};

// A URL of any other shape gives an empty address with port 0 and records no failure itself.
inline IntakeAddress intake_address(const std::string& url) {
    const auto groups = test::url_groups(url, R"(^http://(127\.0\.0\.1:(\d+))(/[0-9a-f]{32}/frames/)$)");
    if (groups.empty()) return {};
    return IntakeAddress{std::stoi(groups[2]), groups[1], groups[3]};
}

class StreamedExportTest : public ExportCliTest {
protected:
    // `count` JPEG files of width × height, as the page's canvas makes them.
    std::vector<std::string> jpeg_frames(uint32_t width, uint32_t height, int count) {
        const fs::path folder = data / ("jpeg-" + std::to_string(width) + "x" + std::to_string(height));
        fs::create_directories(folder);
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30",
                "-frames:v", std::to_string(count), "-q:v", "3", (folder / "%03d.jpg").string()});
        std::vector<std::string> frames;
        for (int i = 1; i <= count; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%03d.jpg", i);
            // Raw bytes, unlike the Base64 text from png_frames, since they go straight into an
            // HTTP body.
            frames.push_back(read_file(folder / name));
        }
        return frames;
    }

    // Chooses `destination` and begins a streamed export of p1 at 320×240.
    IntakeAddress begin_streamed(ExportState& exports, const fs::path& destination, FrameIntakeLimits limits = {}) {
        // Both answers must be set before choose_path is called with these dialogs.
        dialogs.save_answer = std::optional(destination);
        dialogs.confirm_answer = true;
        // Turns ".mp4" into "mp4". The destination needs an extension, because substr(1) throws on
        // an empty string.
        const std::string format = destination.extension().string().substr(1);
        EXPECT_TRUE(exports.choose_path(dialogs, root(), "p1", format));
        const auto url = exports.begin_streamed(root(), BeginExport{"p1", format, 320, 240, 30, true}, limits);
        EXPECT_TRUE(url) << url.error();
        return url ? intake_address(*url) : IntakeAddress{};
    }

    // Gives nullopt if sending fails. The caller picks the index, so frames can be sent twice or
    // out of order.
    static std::optional<Response> post(Client& client, const IntakeAddress& at, uint64_t index, std::string_view body) {
        if (!client.send(at.post(at.frame_target(index), body.size()) + std::string(body))) return std::nullopt;
        return client.receive();
    }

    // begin_streamed overwrites the save and confirm answers on each call.
    test::FakeDialogs dialogs;
};

}  // namespace vornel::export_fixture
