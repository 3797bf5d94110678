"""End-to-end: the editor's first 播放 in the real program, pressed as soon as the editor shows,
for a recording with sound (made with `vornel record` of a private PulseAudio server) and a silent
one. The figures are printed (bench/first_play_bench.py repeats them); the test asserts only
that both play."""

import json
import unittest

from harness import Desktop, PulseServer, Vornel, lavfi, make_project, record_display, wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 900

# Marks the press on 播放, the first display frame after it at which the video's time moved, and
# the media events between, each in page milliseconds.
WATCH_FIRST_PLAY = """
const video = document.querySelector('video.stage__video');
const button = document.querySelector('.transport__play');
const marks = window.__firstPlay = { pressed: null, moved: null, events: [] };
let playing = false;
for (const name of ['loadedmetadata', 'loadeddata', 'canplay', 'play', 'playing', 'waiting'])
  video.addEventListener(name, () => marks.events.push([name, performance.now()]));
video.addEventListener('playing', () => { playing = true; });
button.addEventListener('pointerdown', () => {
  const from = video.currentTime;
  marks.pressed = performance.now();
  // Before the media has loaded, the time may read a little past 0 without playing.
  const watch = () => {
    if (playing && video.currentTime > from) marks.moved = performance.now();
    else requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}, { once: true, capture: true });
return true;
"""


def record_with_sound(desktop, pulse):
    """A recording of the display while a tone plays on the sound server; returns its folder."""
    tone = desktop.tmp / "tone.wav"
    lavfi("sine=frequency=440:sample_rate=48000", "-t", "8", tone)
    player = pulse.play(tone)
    try:
        return record_display(desktop, 6, pulse=pulse)
    finally:
        player.wait()


def make_silent(root):
    return make_project(root, "silent", title="无声")


def first_play(app, project_id):
    """Opens the recording from the grid, presses 播放 as soon as it shows and returns the seconds
    from the press to the video's time moving, and the media events after the press."""
    app.close_editor()
    app.click(f'article.project-card[data-project-id="{project_id}"] .project-card__thumb')
    wait_for(lambda: app.element_center(".transport__play", text="播放"), what="the editor")
    app.eval(WATCH_FIRST_PLAY)
    app.click(".transport__play", text="播放")
    wait_for(lambda: app.eval("return window.__firstPlay.moved !== null"), timeout=60, what=f"{project_id} to play")
    marks = app.eval("return window.__firstPlay")
    app.click(".transport__play", text="暂停")
    events = [(name, round((t - marks["pressed"]) / 1000, 3)) for name, t in marks["events"]]
    return (marks["moved"] - marks["pressed"]) / 1000, events


class FirstPlayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Cleanups run in reverse, also when a later step fails.
        cls.desktop = Desktop(SCREEN_WIDTH, SCREEN_HEIGHT)
        cls.addClassCleanup(cls.desktop.close)
        cls.pulse = PulseServer(cls.desktop.tmp)
        cls.addClassCleanup(cls.pulse.close)
        cls.recorded = record_with_sound(cls.desktop, cls.pulse).name
        make_silent(cls.desktop.projects_root)
        cls.app = Vornel(cls.desktop, extra_env={"PULSE_SERVER": cls.pulse.server})
        cls.addClassCleanup(cls.app.close)

    def test_the_first_play_starts_with_and_without_sound(self):
        # The recording with sound first: its sound output is the program's first.
        for name, project_id in (("with sound", self.recorded), ("silent", "silent")):
            seconds, events = first_play(self.app, project_id)
            print(f"\nfirst play {name}: {seconds:.3f} s from the press; events {json.dumps(events)}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
