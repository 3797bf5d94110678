"""End-to-end: the transparent windows hold only what their page shows now. Their pictures are read
from the windows' own contents (xwd), not from the screen, so that the compositor plays no part,
and compared with a fresh render of the same state."""

import json
import time
import unittest

from harness import ProgramTest, WindowPixels, wait_for

BAR = "recorder"
PICKER = "area-picker"
# Beyond the bar's box only its shadow (8 px down, 24 px blur) may paint.
SHADOW_PX = 40
# Software rendering of glows and blurs varies by a unit from one paint to the next; a stale pixel
# differs by far more.
NOISE = 2


class TransparentWindowsTest(ProgramTest):
    def settled_pixels(self, label):
        """The window's contents once two reads a moment apart agree: the page has drawn."""
        self.app.eval("return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))", label)
        previous = WindowPixels(self.desktop, self.app.mapped_window(label))
        for _ in range(40):
            time.sleep(0.3)
            current = WindowPixels(self.desktop, self.app.mapped_window(label))
            if not current.differing(previous):
                return current
            previous = current
        raise AssertionError(f"the {label} window kept changing")

    def fresh_bar(self):
        """The bar's contents after it was hidden and shown again, drawn anew."""
        self.app.call("hide_recorder", window=BAR)
        wait_for(lambda: not self.app.visible(BAR), what="the bar hidden")
        self.app.show_recorder_bar()
        return self.settled_pixels(BAR)

    def phase(self):
        return self.app.call("recorder_state", window=BAR)["value"]["phase"]

    def assert_only_the_bar_paints(self, pixels, name):
        """Outside the bar's box and its shadow every pixel is fully transparent."""
        left, top, width, height = self.app.rect_of(".recorder-bar", BAR)
        box = (int(left) - SHADOW_PX, int(top) - SHADOW_PX, int(left + width) + SHADOW_PX,
               int(top + height) + SHADOW_PX)
        stale = [(x, y, pixels.pixel(x, y)) for y in range(pixels.height) for x in range(pixels.width)
                 if not (box[0] <= x < box[2] and box[1] <= y < box[3]) and pixels.pixel(x, y)[3] != 0]
        pixels.save(name)
        if stale:
            self.fail(f"{name}: {len(stale)} painted pixels outside the bar {box}, first {stale[:3]}")

    def assert_same_picture(self, seen, fresh, name):
        seen.save(name)
        fresh.save(f"{name}-fresh")
        differing = seen.differing(fresh, NOISE)
        if differing:
            self.fail(f"{name}: {len(differing)} pixels differ from a fresh render, first {differing[:3]}")

    def test_the_bar_before_during_and_after_a_recording_shows_only_its_current_state(self):
        self.app.show_recorder_bar()
        wait_for(lambda: self.app.element_center("button", BAR, "开始录制"), what="the set-up controls")
        before = self.settled_pixels(BAR)
        self.assert_only_the_bar_paints(before, "bar-1-before")
        self.assert_same_picture(before, self.fresh_bar(), "bar-1-before")
        setup_width = self.app.rect_of(".recorder-bar", BAR)[2]

        display = self.app.call("list_capture_sources", window=BAR)["value"][0]["id"]
        started = self.app.call("start_recording", {"sourceId": display, "systemAudio": False}, window=BAR)
        self.assertTrue(started["ok"], started)
        try:
            wait_for(lambda: self.app.text_of(".recorder-timer", BAR), timeout=20, what="the control strip")
            # The strip is narrower than the set-up controls it replaced: their place must be empty.
            self.assertLess(self.app.rect_of(".recorder-bar", BAR)[2], setup_width - 2 * SHADOW_PX)
            time.sleep(1.2)  # the timer ticks at least once
            self.assert_only_the_bar_paints(WindowPixels(self.desktop, self.app.mapped_window(BAR)),
                                            "bar-2-recording")
            # Paused, nothing on the strip moves: the whole picture can be compared.
            self.assertTrue(self.app.call("pause_recording", window=BAR)["ok"])
            wait_for(lambda: self.app.element_center("button", BAR, "继续"), what="the paused strip")
            paused = self.settled_pixels(BAR)
            self.assert_only_the_bar_paints(paused, "bar-3-paused")
            self.assert_same_picture(paused, self.fresh_bar(), "bar-3-paused")
        finally:
            self.app.call("stop_recording", window=BAR)
        wait_for(lambda: self.phase() == "idle", timeout=60, what="the saved recording")
        wait_for(lambda: self.app.element_center("button", BAR, "开始录制"), what="the set-up controls again")
        after = self.settled_pixels(BAR)
        self.assert_only_the_bar_paints(after, "bar-4-after")
        self.assert_same_picture(after, self.fresh_bar(), "bar-4-after")
        self.app.call("hide_recorder", window=BAR)

    def selection_box(self):
        return self.app.eval("const b = document.querySelector('.area-picker__box');"
                             "return b ? [b.style.left, b.style.top, b.style.width, b.style.height] : null;", PICKER)

    def open_picker(self):
        self.app.call("pick_capture_area", window=BAR)
        wait_for(lambda: self.app.visible(PICKER), what="the picker")
        self.app.page(PICKER)
        self.app.mapped_window(PICKER)
        self.app.settled_origin(PICKER)

    def close_picker(self):
        self.app.call("cancel_area_pick", window=PICKER)
        wait_for(lambda: not self.app.visible(PICKER), what="the picker closed")

    def test_the_picker_mid_drag_shows_only_the_current_rectangle(self):
        self.open_picker()
        origin = self.app.window_origin(PICKER)
        start, end = (200, 150), (420, 300)
        self.desktop.xdotool("mousemove", origin[0] + start[0], origin[1] + start[1], "mousedown", 1)
        try:
            # Out wide and back: every earlier rectangle and size label must be gone.
            for x, y in [(900, 600), (700, 450), (1000, 500), (600, 650), end]:
                self.desktop.xdotool("mousemove", origin[0] + x, origin[1] + y)
                time.sleep(0.1)
            expected = [f"{start[0]}px", f"{start[1]}px", f"{end[0] - start[0]}px", f"{end[1] - start[1]}px"]
            wait_for(lambda: self.selection_box() == expected, what=f"the rectangle {expected}")
            mid_drag = self.settled_pixels(PICKER)
        finally:
            self.close_picker()
            self.desktop.xdotool("mouseup", 1)

        # The same rectangle drawn in one step on the picker opened anew.
        self.open_picker()
        self.app.eval(f"""const target = document.querySelector('.area-picker');
            const send = (type, [x, y]) => target.dispatchEvent(new PointerEvent(type,
                {{ bubbles: true, button: 0, buttons: 1, pointerId: 1, clientX: x, clientY: y }}));
            send('pointerdown', {json.dumps(start)});
            send('pointermove', {json.dumps(end)});""", PICKER)
        wait_for(lambda: self.selection_box() == expected, what="the rectangle drawn in one step")
        fresh = self.settled_pixels(PICKER)
        self.close_picker()
        self.app.call("hide_recorder", window=BAR)
        self.assert_same_picture(mid_drag, fresh, "picker-mid-drag")
        # Dimmed, not blacked out: the screen shows through, and more so inside the rectangle.
        inside = mid_drag.pixel((start[0] + end[0]) // 2, (start[1] + end[1]) // 2)[3]
        outside = mid_drag.pixel(mid_drag.width - 40, mid_drag.height - 40)[3]
        self.assertLess(outside, 230)
        self.assertLess(inside, outside - 32)


if __name__ == "__main__":
    unittest.main(verbosity=2)
