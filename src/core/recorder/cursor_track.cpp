/*
 * Turns pointer readings into a short list of cursor samples and stores that list as JSON.
 * Readings come either from a thread that polls the pointer while recording or from a list of
 * earlier readings; both go through CursorTrackBuilder::add, so the rule for what counts as a
 * sample exists once. The thread hands its samples back only when it ends. The parser accepts what
 * the serializer writes and returns an error at the first thing that does not fit, with no partial
 * track.
 */
#include "core/recorder/cursor_track.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"
#include "core/recorder/capture_geometry.h"

namespace vornel::recorder {

// These names are stored in cursor.json, and parse_cursor_kind compares against them, so changing
// one makes existing files unreadable. The return after the switch serves values outside the enum.
std::string_view cursor_kind_name(CursorKind kind) {
    switch (kind) {
        case CursorKind::Move: return "move";
        case CursorKind::Down: return "down";
        case CursorKind::Up: return "up";
    }
    return "move";
}

// The match is exact, case included. A new kind has to be added to this list as well, or files
// holding it are rejected.
std::optional<CursorKind> parse_cursor_kind(std::string_view name) {
    for (CursorKind kind : {CursorKind::Move, CursorKind::Down, CursorKind::Up})
        if (cursor_kind_name(kind) == name) return kind;
    return std::nullopt;
}

// ---- sampling rule ----------------------------------------------------------------------------

void CursorTrackBuilder::add(const CaptureRect& area, double x_px, double y_px, bool left_button_down,
                             const std::function<double()>& active_secs) {
    // A rectangle without area has no fractions: such a reading is no sample.
    const auto point = point_in_rect(area, x_px, y_px);
    // Leaves before m_last_pressed is updated, so a button change in such a reading is still a
    // change at the next usable one.
    if (!point) return;
    const bool button_changed = left_button_down != m_last_pressed;
    if (!m_samples.empty() && !button_changed) {
        const CursorSample& last = m_samples.back();
        // Out there the pointer has no position, so moving there says nothing new.
        if (last.outside && point->outside) return;
        // Compared with the last sample kept, not the last reading, so a slow drift is not lost:
        // of two steps of 0.6 thresholds each, the first is dropped and the second, now 1.2 away,
        // is kept. Crossing the edge of the area is kept however small the step.
        if (last.outside == point->outside && std::abs(point->x - last.x) <= kCursorMoveThreshold &&
            std::abs(point->y - last.y) <= kCursorMoveThreshold)
            return;
    }
    CursorKind kind = CursorKind::Move;
    if (button_changed) kind = left_button_down ? CursorKind::Down : CursorKind::Up;
    // active_secs is called for kept samples only, so a dropped reading costs no look at the
    // clock.
    m_samples.push_back(CursorSample{active_secs(), point->x, point->y, kind, point->outside});
    m_last_pressed = left_button_down;
}

std::vector<CursorSample> cursor_samples_from(const CaptureRect& rect, const std::vector<PointerReading>& readings) {
    CursorTrackBuilder builder;
    for (const PointerReading& reading : readings) {
        // The builder never sees a paused reading, so a button pressed during the pause and still
        // held appears as a Down at the first reading after it.
        if (reading.paused) continue;
        builder.add(reading.area.value_or(rect), reading.x, reading.y, reading.left_button_down,
                    [&] { return reading.t; });
    }
    return builder.take();
}

RecordingClock::Clock::time_point next_cursor_tick(RecordingClock::Clock::time_point tick,
                                                   RecordingClock::Clock::time_point now) {
    // With a period of 10 ms and a tick at 100, now = 104 gives 110, while now = 125 gives 125:
    // the missed ticks are dropped instead of being made up in a burst.
    const auto next = tick + std::chrono::duration_cast<RecordingClock::Clock::duration>(kCursorTickPeriod);
    return now < next ? next : now;
}

// ---- sampler thread ---------------------------------------------------------------------------

namespace {

// Built and run on the worker thread. It keeps references to the displays and the clock, so both
// must live until run returns.
class Sampler {
public:
    Sampler(platform::Displays& displays, const CursorArea& area, const RecordingClock& clock)
        : m_displays(displays), m_area(area), m_clock(clock) {
        auto watch = displays.watch_buttons();
        if (watch) {
            m_buttons = std::move(watch).value();
        } else {
            log::info(targets::recorder, "鼠标按键改为随光标位置读取", {{"reason", log::quoted(watch.error())}});
        }
    }

    std::vector<CursorSample> run(const std::stop_token& stop) {
        using Clock = RecordingClock::Clock;
        // The first tick is due at once, so the track starts with the pointer's position at the
        // beginning.
        Clock::time_point tick = Clock::now();
        while (!stop.stop_requested()) {
            // May return before the tick when a button changes. The stop request is looked at only
            // between these waits.
            const std::vector<bool> changes = wait_until(tick);
            // Read once per round and applied to both the events and the tick. Events that arrive
            // during a pause are taken out of the queue and dropped, so they do not turn up later
            // as clicks.
            const bool paused = m_clock.is_paused();
            // Each press and release where the pointer is as it arrives: the tick's reading
            // alone would miss a click shorter than a tick.
            if (!paused)
                for (const bool pressed : changes) take_reading(pressed);
            const Clock::time_point now = Clock::now();
            // Woken early by a button: the same tick is still due, so its time stays as it was.
            if (now < tick) continue;
            if (!paused) take_reading(std::nullopt);
            tick = next_cursor_tick(tick, now);
        }
        return m_builder.take();
    }

private:
    // The button changes that arrive before `until`, waiting for them; none without a watch.
    std::vector<bool> wait_until(RecordingClock::Clock::time_point until) {
        if (m_buttons) {
            auto changes = m_buttons->wait(until);
            if (changes) return std::move(changes).value();
            log::warn(targets::recorder, "鼠标按键事件中断，改为随光标位置读取", {{"error", log::quoted(changes.error())}});
            // The watch is given up for good, and the code goes on to the sleep below so that this
            // tick still comes at its time.
            m_buttons.reset();
        }
        if (RecordingClock::Clock::now() < until) std::this_thread::sleep_until(until);
        return {};
    }

    // `pressed`: the button's change from an event; none for a tick's reading, whose button
    // state is the polled one only where events are not told (or before the first reading, so
    // a button held at the start counts).
    void take_reading(std::optional<bool> pressed) {
        // A pointer or window that cannot be read this time (on another screen, say) skips it.
        auto pointer = m_displays.pointer();
        if (!pointer) return;
        CaptureRect rect = m_area.rect;
        // The window's place is read anew for each reading, so the fractions stay relative to the
        // window while it is being moved.
        if (m_area.window) {
            auto window = m_displays.window_area(*m_area.window);
            if (!window) return;
            rect = {double(window->x), double(window->y), double(window->width), double(window->height)};
        }
        // An event's own value comes first. For a tick, the polled state could run ahead of an
        // event still waiting to be read; the builder's last state is used instead, so the change
        // is recorded once, by its event.
        bool down = pointer->left_button_down;
        if (pressed) down = *pressed;
        else if (m_buttons && m_read_once) down = m_builder.left_button_down();
        m_read_once = true;
        m_builder.add(rect, pointer->x, pointer->y, down, [&] { return m_clock.elapsed_secs(); });
    }

    platform::Displays& m_displays;
    const CursorArea m_area;
    const RecordingClock& m_clock;
    std::unique_ptr<platform::ButtonEvents> m_buttons;  // none where button events are not told
    CursorTrackBuilder m_builder;
    bool m_read_once = false;
};

}  // namespace

// `displays` is captured by reference and must outlive the thread; the clock is shared, so the
// thread keeps it alive itself.
Result<CursorSampler> CursorSampler::start(platform::Displays& displays, CursorArea area,
                                           std::shared_ptr<RecordingClock> clock, std::stop_source stop) {
    auto worker = WorkerThread<std::vector<CursorSample>>::start(
        "vornel-cursor", std::move(stop),
        [&displays, area, clock = std::move(clock)](std::stop_token token) -> std::vector<CursorSample> {
            try {
                // Samples taken before an exception are lost with the Sampler, and the thread then
                // returns an empty list.
                return Sampler(displays, area, *clock).run(token);
            } catch (const std::exception& e) {
                log::warn(targets::recorder, "光标采样线程异常结束", {{"error", log::quoted(e.what())}});
            } catch (...) {
                log::warn(targets::recorder, "光标采样线程异常结束");
            }
            return {};
        });
    if (!worker) return recorder_error(ErrorKind::Other, "启动光标采样线程失败");
    CursorSampler sampler;
    sampler.m_worker = std::move(worker).value();
    return sampler;
}

// ---- cursor.json ------------------------------------------------------------------------------

std::string serialize_cursor_track(const CursorTrack& track) {
    Json rect = Json::object();
    rect["x"] = track.capture_rect.x;
    rect["y"] = track.capture_rect.y;
    rect["width"] = track.capture_rect.width;
    rect["height"] = track.capture_rect.height;
    Json samples = Json::array();
    for (const CursorSample& sample : track.samples) {
        Json item = Json::object();
        item["t"] = sample.t;
        item["x"] = sample.x;
        item["y"] = sample.y;
        item["kind"] = cursor_kind_name(sample.kind);
        // Written only when true; the parser reads a missing key as false.
        if (sample.outside) item["outside"] = true;
        samples.push_back(std::move(item));
    }
    Json root = Json::object();
    root["captureRect"] = std::move(rect);
    root["scaleFactor"] = track.scale_factor;
    root["samples"] = std::move(samples);
    // nlohmann writes doubles in their shortest round-trip form with ".0" and non-finite ones as null.
    return to_compact_json(root);
}

namespace {

// A null becomes NaN, the counterpart of the serializer writing non-finite numbers as null; an
// infinity therefore comes back as NaN. A missing key is an error, and an integer such as 1 is
// accepted as 1.0.
Result<double> number_member(const Json& object, const char* key, std::string_view where) {
    const auto it = object.find(key);
    if (it == object.end()) return make_error(std::string(where) + " 缺少 \"" + key + "\"");
    if (it->is_null()) return std::numeric_limits<double>::quiet_NaN();
    if (!it->is_number()) return make_error(std::string(where) + " 的 \"" + key + "\" 不是数字");
    return it->get<double>();
}

}  // namespace

Result<CursorTrack> parse_cursor_track(std::string_view text) {
    const auto parsed = parse_json(text);
    if (!parsed) return make_error("cursor.json 不是有效的 JSON：" + parsed.error());
    if (!parsed->is_object()) return make_error("cursor.json 不是 JSON 对象");
    const Json& root = *parsed;
    CursorTrack track;

    const auto rect = root.find("captureRect");
    if (rect == root.end() || !rect->is_object()) return make_error("cursor.json 缺少 \"captureRect\"");
    // Paired by index with rect_keys, so the two lists must keep the same order.
    double* const rect_fields[] = {&track.capture_rect.x, &track.capture_rect.y, &track.capture_rect.width,
                                   &track.capture_rect.height};
    const char* const rect_keys[] = {"x", "y", "width", "height"};
    for (size_t i = 0; i < 4; ++i) {
        *rect_fields[i] = TRY(number_member(*rect, rect_keys[i], "captureRect"));
    }

    track.scale_factor = TRY(number_member(root, "scaleFactor", "cursor.json"));

    const auto samples = root.find("samples");
    // An empty array passes and gives a track without samples.
    if (samples == root.end() || !samples->is_array()) return make_error("cursor.json 缺少 \"samples\"");
    for (const Json& item : *samples) {
        // Named by its place, as a person counts: a damaged file is found and mended by hand.
        const std::string where = "第 " + std::to_string(track.samples.size() + 1) + " 个样本";
        if (!item.is_object()) return make_error(where + "不是对象");
        CursorSample sample;
        for (auto [key, field] : {std::pair{"t", &sample.t}, std::pair{"x", &sample.x}, std::pair{"y", &sample.y}}) {
            *field = TRY(number_member(item, key, where));
        }
        const auto kind = item.find("kind");
        // The type is checked before get_ref, which throws on anything but a string. A missing
        // kind, a non-string and an unknown name all end in the same error.
        const auto kind_value = kind != item.end() && kind->is_string()
                                ? parse_cursor_kind(kind->get_ref<const std::string&>())
                                : std::nullopt;
        if (!kind_value) return make_error(where + "的 \"kind\" 无效");
        sample.kind = *kind_value;
        // Absent in files from before positions could be outside: all inside then.
        const auto outside = item.find("outside");
        // Unlike the numbers, a null here is an error.
        if (outside != item.end() && !outside->is_boolean()) return make_error(where + "的 \"outside\" 不是 true 或 false");
        sample.outside = outside != item.end() && outside->get<bool>();
        // Also moves the count in `where` on: with two samples stored, a fault in the next one is
        // reported as "第 3 个样本".
        track.samples.push_back(sample);
    }
    return track;
}

// The whole text is built in memory before the file is touched, and the result is whatever
// replace_file reports.
Status write_cursor_json(const fs::path& path, const CursorTrack& track) {
    return replace_file(path, serialize_cursor_track(track));
}

}  // namespace vornel::recorder
