/*
 * Drives one video export from the chosen destination to the finished file. choose_path records a
 * pending destination, begin_with turns it into a Session with a running encoder, and frames reach
 * that encoder through append_frame, whether they came as Base64 PNGs or from the intake's thread.
 * finish checks the encoder's result, then moves the hidden file onto the destination, after a mux
 * pass for formats other than GIF. The session and pending choice are shared under m_mutex; the
 * intake has its own lock and must be stopped before m_mutex is taken, because its sink needs that
 * lock.
 */
#include "core/export/export_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/base64.h"
#include "base/child_process.h"
#include "base/file_io.h"
#include "base/log.h"
#include "core/export/export_destination.h"
#include "core/projects/project_files.h"
#include "core/projects/project_store.h"
#include "core/projects/save_destination.h"
#include "platform/windows.h"

namespace vornel {

namespace {

constexpr std::string_view kLogTarget = targets::exports;

constexpr std::string_view kExportRunning = "已有导出正在进行";
constexpr std::string_view kNoPending = "请先选择导出文件夹";
constexpr std::string_view kShuttingDown = "程序正在退出，不再开始导出";
constexpr std::string_view kPendingChanged = "导出项目或格式已改变，请重新选择保存位置";
constexpr std::string_view kFolderMissing = "导出文件夹不存在";
constexpr std::string_view kNoSession = "导出会话未开始";
constexpr std::string_view kWriterClosed = "导出已收尾";
constexpr std::string_view kNoFrames = "没有写入任何帧";
constexpr std::string_view kMuxFailed = "导出收尾（混流/faststart）失败";
constexpr std::string_view kNothingExported = "尚未完成导出";
constexpr std::string_view kFramesStreamed = "本次导出的帧经由帧流送达，不接受 PNG 帧";
// This text and the next repeat the limits below in words, so they must change together with
// kMaxFps, kMinSide and kMaxSide.
constexpr std::string_view kBadFps = "导出帧率需在 1–60 之间";
constexpr std::string_view kBadSize = "导出尺寸需为 16–2560 之间的偶数（宽和高）";
constexpr std::string_view kEmptyOutput = "导出文件为空：没有任何画面被编码";
constexpr std::string_view kNoFrameCount = "ffmpeg 没有报告编码的帧数，无法确认导出完整";
constexpr std::string_view kFileReplaced = "导出的临时文件在导出过程中被替换，已停止导出";
constexpr std::string_view kFolderChanged = "导出文件夹在导出过程中被移动或替换，已停止导出";

// Each prefix is followed directly by the underlying error's text.
constexpr std::string_view kDialogFailed = "打开保存窗口失败：";
constexpr std::string_view kConfirmFailed = "确认覆盖失败：";
constexpr std::string_view kFolderNotWritable = "无法写入导出文件夹：";
// place_gif recognises a failed rename by this prefix, so no other error from move_into_place may
// begin with it.
constexpr std::string_view kGifRenameFailed = "GIF 落盘失败: ";
constexpr std::string_view kSaveFailed = "保存导出文件失败：";

// The recorder's frame rates; a GIF keeps 15 of them a second.
constexpr uint32_t kMaxFps = 60;
// The largest output the editor makes is 1440p in any shape: 2560 on its long side. The encoders
// take only even sides.
constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 2560;

// Both ends are included: 16, 1080 and 2560 pass, while 14 (too small), 1081 (odd) and 2562 (too
// large) are refused.
bool valid_side(uint32_t pixels) { return pixels >= kMinSide && pixels <= kMaxSide && pixels % 2 == 0; }

Error message(std::string_view text) { return make_error(std::string(text)); }

// What a failed FFmpeg run's words say the system refused, for the reasons a write meets.
std::optional<int> system_reason(std::string_view ffmpeg_errors) {
    // Tried in this order, and the first whose message text occurs in FFmpeg's output wins. The
    // match is on wording, so it works only where FFmpeg prints the same text for the error as
    // this process does.
    for (const int error : {ENOSPC, EDQUOT, EFBIG, EROFS, EIO, EACCES, EPERM})
        if (ffmpeg_errors.find(std::generic_category().message(error)) != std::string_view::npos) return error;
    return std::nullopt;
}

}  // namespace

// The files of one export live in the folder it was begun in, held open: what the folder's
// path or the hidden names come to point at later is never written through.
struct ExportState::Session {
    UniqueFd folder;
    std::string temporary;  // hidden names in `folder`
    // Open for the whole session: the encoder writes to it, the mux reads from it, and is_own
    // compares the name's file with it.
    UniqueFd temporary_fd;
    fs::path destination;
    std::string project_id;
    fs::path project_dir;
    fs::path projects_root;
    fs::path ffmpeg;
    OutputFormat format = OutputFormat::Mp4;
    std::optional<fs::path> audio_source;
    std::vector<KeptSpan> kept;
    // Declared after the descriptors, so it is destroyed before they are closed.
    std::unique_ptr<ExportEncoder> encoder;
    // Picks JPEG or PNG input when the encoder starts, and makes write_frame refuse its PNGs while
    // frames come from the intake.
    bool streamed = false;
    // Raised only after a successful write; check_encoded compares it with the encoder's own
    // count.
    uint64_t frames_written = 0;

    // Takes the name for this export alone: a file already there, or a link planted under the
    // name, makes it fail instead of being written through.
    Result<UniqueFd> create_exclusively(const std::string& name) const {
        // O_EXCL refuses an existing name and O_NOFOLLOW a link. The mode is 0666 less the umask,
        // so the finished file gets the permissions of an ordinary new file.
        UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) return prefixed(kFolderNotWritable, errno_text(errno));
        return fd;
    }

    // A name is removed only while it is still this export's file.
    void remove_own(const std::string& name, const UniqueFd& fd) const {
        if (is_own(name, fd)) ::unlinkat(folder.get(), name.c_str(), 0);
    }

    // Compares the file the name leads to now with the one held open. A link under the name is
    // examined itself rather than followed, so it does not count as this export's file. If either
    // lookup fails, the answer is no.
    bool is_own(const std::string& name, const UniqueFd& fd) const {
        struct stat named {}, held {};
        return ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstat(fd.get(), &held) == 0 && same_file(named, held);
    }

    // Links are followed here, unlike in is_own: a path that reaches the held folder through a
    // link still counts as unchanged, while a path that now leads to another folder, or nowhere,
    // does not.
    bool folder_still_named() const {
        struct stat named {}, held {};
        return ::stat(destination.parent_path().c_str(), &named) == 0 && ::fstat(folder.get(), &held) == 0 &&
               same_file(named, held);
    }

    // Every frame source ends here.
    Result<uint64_t> append_frame(std::string_view bytes) {
        // Once the input is closed a write could not reach the encoder, so this is refused with
        // its own message rather than reported as a failed write.
        if (!encoder->input_open()) return message(kWriterClosed);
        if (Status written = encoder->write(bytes); !written)
            return make_error("写入导出帧失败: " + written.error() + " | ffmpeg: " + encoder->error_text_after_failure());
        return ++frames_written;
    }

    // Every frame written must have been taken in: a frame the encoder could not read would
    // otherwise leave a shorter video (or none) reported as done.
    Status check_encoded() const {
        // With 90 frames written, a count of 89 is an error even if FFmpeg exited with 0. No count
        // at all is an error too, since completeness could then not be shown.
        const std::optional<uint64_t> encoded = encoder->frames_encoded();
        if (!encoded) return message(kNoFrameCount);
        if (*encoded != frames_written)
            return make_error("导出帧数不符：写入 " + std::to_string(frames_written) + " 帧，编码器只得到 " +
                              std::to_string(*encoded) + " 帧（有帧图像已损坏）");
        struct stat info {};
        // Measured through the descriptor, so the size is that of the encoder's file whatever the
        // name leads to by now.
        if (::fstat(temporary_fd.get(), &info) != 0 || info.st_size == 0) return message(kEmptyOutput);
        return {};
    }

    // The destination is checked once more just before it is replaced: what it names may have
    // changed while the frames were rendered. The file moved is the one this export wrote.
    Status move_into_place(const std::string& finished, const UniqueFd& fd, std::string_view rename_failed) {
        TRY(validate_export_destination(destination, format, project_dir, projects_root));
        if (!folder_still_named()) return message(kFolderChanged);
        if (!is_own(finished, fd)) return message(kFileReplaced);
        const std::string name = destination.filename().string();
        // Both names are resolved in the held folder, so the move stays within one directory and
        // replaces an existing destination in a single step: a reader sees the old file or the
        // whole new one.
        if (::renameat(folder.get(), finished.c_str(), folder.get(), name.c_str()) != 0)
            return prefixed(rename_failed, errno_text(errno));
        return {};
    }

    Status place_gif() {
        // A GIF that cannot be moved stays in its hidden file rather than being lost.
        const Status placed = move_into_place(temporary, temporary_fd, kGifRenameFailed);
        // The kind of failure is read from the error's text. A failed rename keeps the finished
        // GIF; a check that refused before the rename has the hidden file removed.
        if (!placed && placed.error().rfind(kGifRenameFailed, 0) != 0) remove_own(temporary, temporary_fd);
        return placed;
    }

    // Uses a second hidden file: the encoder's output is muxed into it, and that one is moved onto
    // the destination. The first is dropped after the mux whether it worked or not, and the second
    // on a failed mux or move.
    Status mux_and_place() {
        // `temporary` is a bare name, not a full path, so the derived name can be opened relative
        // to the held folder.
        const std::string ready = export_ready_path(temporary, format).string();
        UniqueFd ready_fd = TRY(create_exclusively(ready));
        const Status muxed = mux(ready_fd);
        remove_own(temporary, temporary_fd);
        if (!muxed) {
            remove_own(ready, ready_fd);
            return muxed;
        }
        if (Status placed = move_into_place(ready, ready_fd, kSaveFailed); !placed) {
            remove_own(ready, ready_fd);
            return placed;
        }
        return {};
    }

    // FFmpeg's words are for the log; the user is told that the finishing step failed, and the
    // system's reason when FFmpeg met one.
    Status mux(const UniqueFd& ready) const {
        // The command is given descriptor numbers for input and output instead of file names, so
        // FFmpeg works on the files held open here even if their names change meanwhile.
        const auto command = export_mux_command(ffmpeg, format, kExportInputFd, audio_source, kept, kExportOutputFd);
        const RunOutput run = TRY(run_to_completion(command, {}, {ready.get(), temporary_fd.get()}));
        struct stat info {};
        // An exit code of 0 is not enough: an empty result counts as a failed mux and must not
        // replace the destination.
        if (run.exit_code == 0 && ::fstat(ready.get(), &info) == 0 && info.st_size > 0) return {};
        log::warn(kLogTarget, "导出混流失败",
                  {{"error", log::quoted("code " + std::to_string(run.exit_code) + ": " + run.stderr_text)}});
        if (const std::optional<int> reason = system_reason(run.stderr_text))
            return make_error(std::string(kMuxFailed) + "：" + errno_text(*reason));
        return message(kMuxFailed);
    }
};

ExportState::ExportState(fs::path ffmpeg) : m_ffmpeg(std::move(ffmpeg)) {}

ExportState::~ExportState() { abort(); }

Result<std::optional<fs::path>> ExportState::choose_path(platform::Dialogs& dialogs, const fs::path& projects_root,
                                                         std::string_view project_id, std::string_view format_text) {
    const auto format = parse_export_format(format_text);
    if (!format) return message(kUnknownExportFormat);
    const auto dir = resolve_project_dir_in(projects_root, project_id);
    if (!dir) return message(kProjectNotFound);
    // Read for the title in the suggested file name; a manifest that cannot be read ends the call
    // before a dialog opens.
    const ProjectManifest manifest = TRY(read_manifest(*dir / project_files::kManifest));

    fs::path start_folder;
    {
        std::lock_guard lock(m_mutex);
        if (m_session) return message(kExportRunning);
        // An earlier choice is dropped before asking, so a cancelled dialog leaves nothing for
        // begin to use.
        m_pending.reset();
        std::error_code ec;
        if (m_last_export && fs::is_directory(m_last_export->parent_path(), ec))
            start_folder = m_last_export->parent_path();
    }

    const SaveDestinationQuestion question{
        {std::string(platform::kLibraryWindow), "选择导出文件夹和文件名", export_filter_name(*format),
         std::string(output_extension(*format)), suggested_file_name(manifest.title, *format), start_folder},
        "确认覆盖导出文件", kDialogFailed, kConfirmFailed};
    // The lock is not held here, so other calls go on while the user decides; that is why
    // m_session is looked at again afterwards.
    const auto chosen = TRY(ask_save_destination(dialogs, question, [&](const fs::path& path) {
        return validate_export_destination(path, *format, *dir, projects_root);
    }));
    if (!chosen) return std::optional<fs::path>();

    std::lock_guard lock(m_mutex);
    // An export may have begun while the dialog was open.
    if (m_session) return message(kExportRunning);
    // Project and format are stored with the path because it was validated for them: a destination
    // chosen for an MP4 cannot then be used to begin a GIF.
    m_pending = PendingExport{*chosen, std::string(project_id), *format};
    return chosen;
}

Status ExportState::begin(const fs::path& projects_root, const BeginExport& request) {
    return begin_with(projects_root, request, false);
}

Result<std::string> ExportState::begin_streamed(const fs::path& projects_root, const BeginExport& request,
                                                FrameIntakeLimits limits) {
    // The session must exist before the intake does, since a frame may arrive as soon as the
    // intake starts and write_streamed_frame needs a session to give it to.
    TRY(begin_with(projects_root, request, true));
    auto intake = FrameIntake::start([this](std::string_view frame) { return write_streamed_frame(frame); }, limits);
    if (!intake) {
        // Ends the encoder just started and removes its hidden file; the destination is gone as
        // well and must be chosen again.
        abort();
        return make_error(intake.error());
    }
    std::string url = (*intake)->url();
    std::lock_guard lock(m_intake_mutex);
    m_intake = std::move(intake).value();
    return url;
}

// Runs on the intake's thread. An error returned here, such as a session already ended, is what
// the intake answers later frames with too.
Status ExportState::write_streamed_frame(std::string_view frame) {
    std::lock_guard lock(m_mutex);
    if (!m_session) return message(kNoSession);
    TRY(m_session->append_frame(frame));
    return {};
}

// The pointer is taken out under the lock but destroyed after it is released, because destruction
// joins the thread and may wait for a frame still being written. A second call finds nothing and
// returns at once.
void ExportState::stop_intake() {
    std::unique_ptr<FrameIntake> intake;
    {
        std::lock_guard lock(m_intake_mutex);
        intake = std::move(m_intake);
    }
    intake.reset();
}

Status ExportState::begin_with(const fs::path& projects_root, const BeginExport& request, bool streamed) {
    std::lock_guard lock(m_mutex);
    if (m_shut_down) return message(kShuttingDown);
    if (m_session) return message(kExportRunning);
    const auto format = parse_export_format(request.format);
    if (!format) return message(kUnknownExportFormat);
    if (request.fps == 0 || request.fps > kMaxFps) return message(kBadFps);
    if (!valid_side(request.width) || !valid_side(request.height)) return message(kBadSize);
    const auto dir = resolve_project_dir_in(projects_root, request.project_id);
    if (!dir) return message(kProjectNotFound);
    if (request.kept) {
        const ProjectManifest manifest = TRY(read_manifest(*dir / project_files::kManifest));
        TRY(check_kept_spans(*request.kept, manifest.capture.duration_secs));
    }

    // A request refused above this line leaves the chosen destination in place; from here on it is
    // used up whatever the outcome.
    const std::optional<PendingExport> pending = std::exchange(m_pending, std::nullopt);
    if (!pending) return message(kNoPending);
    if (pending->project_id != request.project_id || pending->format != *format) return message(kPendingChanged);
    TRY(validate_export_destination(pending->destination, *format, *dir, projects_root));
    return start_session(*pending, *dir, projects_root, request, streamed);
}

// Called with m_mutex held. m_session is set as the last step, so a failure on the way leaves the
// state idle.
Status ExportState::start_session(const PendingExport& pending, const fs::path& project_dir,
                                  const fs::path& projects_root, const BeginExport& request, bool streamed) {
    auto session = std::make_unique<Session>();
    session->streamed = streamed;
    const FrameInput input = streamed ? jpeg_frame_input() : png_frame_input();
    session->destination = pending.destination;
    session->project_id = pending.project_id;
    session->project_dir = project_dir;
    session->projects_root = projects_root;
    session->format = pending.format;
    // An empty list here means the whole recording: a request that sends an empty list has already
    // been refused by check_kept_spans.
    session->kept = request.kept.value_or(std::vector<KeptSpan>{});
    session->ffmpeg = m_ffmpeg.empty() ? resolve_ffmpeg() : m_ffmpeg;
    std::error_code ec;
    const fs::path screen = project_dir / project_files::kScreenVideo;
    // GIF has no sound, and a missing screen video simply gives an export without sound, whatever
    // the page asked for.
    if (request.has_audio && pending.format != OutputFormat::Gif && fs::is_regular_file(screen, ec))
        session->audio_source = screen;

    session->folder = UniqueFd(::open(pending.destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!session->folder) return message(kFolderMissing);
    // Checked on the folder as opened: its path may have been made a link since it was checked.
    if (!session->folder_still_named() ||
        is_inside_projects("/proc/self/fd/" + std::to_string(session->folder.get()), projects_root))
        return message(kFolderChanged);
    session->temporary = export_temporary_path(pending.destination, pending.format).filename().string();
    session->temporary_fd = TRY(session->create_exclusively(session->temporary));

    const ExportVideo video{pending.format, request.width, request.height, request.fps};
    const recorder::EncoderChoice h264 =
        pending.format == OutputFormat::Mp4 ? recorder::probe_encoder(session->ffmpeg) : recorder::EncoderChoice{};
    auto encoder = ExportEncoder::start(export_encoder_command(session->ffmpeg, h264, input, video, kExportOutputFd),
                                        session->temporary_fd.get());
    if (!encoder) {
        session->remove_own(session->temporary, session->temporary_fd);
        return make_error(encoder.error());
    }
    session->encoder = std::move(encoder).value();
    log::info(kLogTarget, "导出编码器已启动",
              {{"format", std::string(output_extension(pending.format))},
               {"width", std::to_string(request.width)},
               {"height", std::to_string(request.height)},
               {"fps", std::to_string(request.fps)},
               {"audio", session->audio_source ? "true" : "false"}});
    m_session = std::move(session);
    return {};
}

Result<uint64_t> ExportState::write_frame(std::string_view chunk_b64) {
    std::lock_guard lock(m_mutex);
    if (!m_session) return message(kNoSession);
    if (m_session->streamed) return message(kFramesStreamed);
    const auto bytes = base64_decode(chunk_b64);
    if (!bytes) return prefixed("base64 解码失败: ", bytes.error());
    return m_session->append_frame(*bytes);
}

Result<fs::path> ExportState::finish() {
    // Before the lock: the intake's thread may be waiting for m_mutex in write_streamed_frame, and
    // joining it while holding that lock would never end.
    stop_intake();
    std::lock_guard lock(m_mutex);
    // Taken out of the state at once, so whether the steps below succeed or fail, no export is
    // running afterwards and a new one can begin.
    const std::unique_ptr<Session> session = std::move(m_session);
    if (!session) return message(kNoSession);
    // Must come before wait: the encoder finishes its file when its input ends, and would
    // otherwise go on waiting for frames.
    session->encoder->close_input();
    const int code = session->encoder->wait();
    // Asked first: an encoder given no frame always fails, and its own words would hide why.
    if (session->frames_written == 0) {
        session->remove_own(session->temporary, session->temporary_fd);
        return message(kNoFrames);
    }
    if (code != 0) {
        session->remove_own(session->temporary, session->temporary_fd);
        return make_error("ffmpeg 导出失败（code " + std::to_string(code) + "）: " + session->encoder->error_text());
    }
    if (Status complete = session->check_encoded(); !complete) {
        session->remove_own(session->temporary, session->temporary_fd);
        log::warn(kLogTarget, "导出不完整", {{"error", log::quoted(complete.error())},
                                             {"ffmpeg", log::quoted(session->encoder->error_text())}});
        return std::move(complete).take_error();
    }
    TRY(session->format == OutputFormat::Gif ? session->place_gif() : session->mux_and_place());
    log::info(kLogTarget, "导出完成",
              {{"path", log::quoted(session->destination.string())},
               {"frames", std::to_string(session->frames_written)}});
    // Reached only once the file is in place, so open_folder and the next dialog's start folder
    // keep pointing at the last export that succeeded.
    m_last_export = session->destination;
    return session->destination;
}

void ExportState::abort(bool keep_destination) {
    stop_intake();
    std::lock_guard lock(m_mutex);
    const std::unique_ptr<Session> session = std::move(m_session);
    // Sent twice, the second keeps what the first kept.
    if (!keep_destination) m_pending.reset();
    if (!session) return;
    // What the input still holds would only be encoded into a file that is thrown away.
    session->encoder->kill_and_wait();
    session->remove_own(session->temporary, session->temporary_fd);
    // The next begin checks it again as it checks any chosen destination.
    if (keep_destination) m_pending = PendingExport{session->destination, session->project_id, session->format};
    log::info(kLogTarget, "导出已取消", {{"frames", std::to_string(session->frames_written)}});
}

void ExportState::shut_down() {
    {
        // The flag is set before abort runs. A begin that held the lock earlier has left a session
        // for abort to end, and one that gets it later is refused.
        std::lock_guard lock(m_mutex);
        m_shut_down = true;
    }
    abort();
}

Status ExportState::open_folder(platform::FileManager& files) const {
    std::optional<fs::path> last;
    {
        // Copied under the lock and used after it, so a slow file manager does not hold up frame
        // writes.
        std::lock_guard lock(m_mutex);
        last = m_last_export;
    }
    if (!last) return message(kNothingExported);
    return files.open_folder(last->parent_path());
}

}  // namespace vornel
