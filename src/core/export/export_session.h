#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/result.h"
#include "core/export/export_encoder.h"
#include "core/export/frame_intake.h"
#include "core/export/kept_spans.h"
#include "core/projects/file_names.h"
#include "platform/dialogs.h"

// The system side of an export: the page renders every frame, this keeps the chosen destination,
// runs the encoder on the frames it is sent, and moves the finished file into place.
//
//   idle ──choose_path──▶ destination chosen ──begin──▶ running ──finish / abort──▶ idle
//
// At most one export runs in the whole program. The destination is only ever replaced by a
// finished file; a failed or abandoned export leaves no hidden file behind (except after a GIF
// that could not be moved into place, whose file is kept rather than lost).
namespace vornel {

// A destination chosen by the user and not used yet.
struct PendingExport {
    fs::path destination;
    std::string project_id;
    OutputFormat format = OutputFormat::Mp4;
};

struct BeginExport {
    std::string project_id;
    std::string format;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 30;
    bool has_audio = false;  // the page's word; the sound is taken only from a real "screen.mp4"
    // The recording's spans the frames show, checked against the recording; left out: all of it.
    std::optional<std::vector<KeptSpan>> kept;
};

// The one export state of a process. Every method is thread-safe; they serialise on one lock,
// which begin, write_frame and finish hold for their whole run (a frame write waits while the
// encoder's pipe is full). choose_path does not hold it while its dialogs are open.
class ExportState {
public:
    // `ffmpeg` empty: the program found by resolve_ffmpeg() when each export starts.
    explicit ExportState(fs::path ffmpeg = {});
    // Ends a running export as abort() does: no encoder or hidden file outlives the program.
    ~ExportState();
    ExportState(const ExportState&) = delete;
    ExportState& operator=(const ExportState&) = delete;

    // Asks for the destination (save dialog, then the replace question) and keeps it for begin.
    // Nothing when the user cancelled or declined. Blocking: call from a worker.
    Result<std::optional<fs::path>> choose_path(platform::Dialogs& dialogs, const fs::path& projects_root,
                                                std::string_view project_id, std::string_view format);
    // Starts the encoder for the chosen destination, which it uses up even when it fails.
    // Frames then arrive one PNG at a time through write_frame.
    Status begin(const fs::path& projects_root, const BeginExport& request);
    // As begin, but the frames are JPEG files posted to the returned URL (see FrameIntake),
    // which takes them until finish or abort.
    Result<std::string> begin_streamed(const fs::path& projects_root, const BeginExport& request,
                                       FrameIntakeLimits limits = {});
    // One PNG file in standard Base64; the number of frames written so far.
    Result<uint64_t> write_frame(std::string_view chunk_b64);
    // Waits for the encoder, adds the sound (MP4, WebM) and moves the result onto the
    // destination, which it returns.
    Result<fs::path> finish();
    // Forgets the chosen destination and ends a running export. With keep_destination, a
    // running export's destination becomes the chosen one again, so that the page can render it
    // anew another way without asking the user a second time, and a chosen one stays chosen.
    void abort(bool keep_destination = false);
    // As abort, and every later begin is refused: for a program on its way out, so that no
    // encoder starts after the one it ended.
    void shut_down();
    // Shows the folder of the last finished export.
    Status open_folder(platform::FileManager& files) const;

    struct Session;

private:
    Status begin_with(const fs::path& projects_root, const BeginExport& request, bool streamed);
    Status write_streamed_frame(std::string_view frame);
    // Joins the intake's thread, which may be waiting for the lock, so never called holding it.
    void stop_intake();
    Status start_session(const PendingExport& pending, const fs::path& project_dir, const fs::path& projects_root,
                         const BeginExport& request, bool streamed);

    const fs::path m_ffmpeg;
    mutable std::mutex m_mutex;  // guards everything below
    std::optional<PendingExport> m_pending;
    std::unique_ptr<Session> m_session;
    std::optional<fs::path> m_last_export;  // changed only by a successful finish
    bool m_shut_down = false;

    std::mutex m_intake_mutex;  // guards m_intake only; never taken while m_mutex is held
    std::unique_ptr<FrameIntake> m_intake;
};

}  // namespace vornel
