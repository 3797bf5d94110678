"""End-to-end: the editor's first 播放 in the real program, for a recording with sound (made with
`vornel record` of a private PulseAudio server) and a silent one: the button offers 播放 only once
the video can play, a press made before then is kept and plays it, and both recordings play. The
figures are printed; bench/first_play_bench.py measures them as a user sees them."""

import json
import unittest

from harness import Desktop, PulseServer, Vornel, lavfi, make_project, record_display, wait_for

SCREEN_WIDTH, SCREEN_HEIGHT = 1600, 900

# Set in the library before a recording is opened. Marks, in page milliseconds, the press on the
# editor's play button (whatever it says then), the first display frame after it at which the
# video's time moved, and the media events; and the video's readyState when the button first said
# 播放 and when it was pressed.
WATCH_FIRST_PLAY = """
const marks = window.__firstPlay = { pressed: null, moved: null, events: [], labels: [],
                                     readyAtPlayLabel: null, readyAtPress: null };
const video = () => document.querySelector('video.stage__video');
const button = () => document.querySelector('.transport__play');
let watched = null;
let playing = false;
const watchVideo = () => {
  const element = video();
  if (!element || element === watched) return;
  watched = element;
  for (const name of ['loadedmetadata', 'loadeddata', 'canplay', 'play', 'playing', 'waiting'])
    element.addEventListener(name, () => marks.events.push([name, performance.now()]));
  element.addEventListener('playing', () => { playing = true; });
};
// Each label the button shows, seen as the page changes it, before anything can be pressed.
const labels = new MutationObserver(() => {
  watchVideo();
  const label = button()?.textContent ?? null;
  if (label !== null && label !== marks.labels.at(-1)) marks.labels.push(label);
  if (label === '播放' && marks.readyAtPlayLabel === null) marks.readyAtPlayLabel = video().readyState;
});
labels.observe(document.body, { subtree: true, childList: true, characterData: true });
document.addEventListener('pointerdown', (event) => {
  if (marks.pressed !== null || !event.target.closest('.transport__play')) return;
  const element = video();
  const from = element.currentTime;
  marks.pressed = performance.now();
  marks.readyAtPress = element.readyState;
  // Before the media has loaded, the time may read a little past 0 without playing.
  const watch = () => {
    if (playing && element.currentTime > from) {
      marks.moved = performance.now();
      labels.disconnect();
    } else requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}, { capture: true });
return true;
"""

# What the media element's readyState is once it has the data to start playing.
HAVE_FUTURE_DATA = 3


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


def first_play(app, project_id, at_once=False):
    """Opens the recording from the grid and presses its play button: as soon as the editor shows
    when `at_once`, whatever the button says then, or else once it offers 播放. Returns the seconds
    from the press to the video's time moving, the media events after the press, and the marks
    (WATCH_FIRST_PLAY)."""
    app.close_editor()
    app.eval(WATCH_FIRST_PLAY)
    app.click(f'article.project-card[data-project-id="{project_id}"] .project-card__thumb')
    app.click(".transport__play", text=None if at_once else "播放")
    wait_for(lambda: app.eval("return window.__firstPlay.moved !== null"), timeout=60, what=f"{project_id} to play")
    marks = app.eval("return window.__firstPlay")
    app.click(".transport__play", text="暂停")
    events = [(name, round((t - marks["pressed"]) / 1000, 3)) for name, t in marks["events"]]
    return (marks["moved"] - marks["pressed"]) / 1000, events, marks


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

    def start_program(self):
        app = Vornel(self.desktop, extra_env={"PULSE_SERVER": self.pulse.server})
        self.addCleanup(app.close)
        return app

    def test_play_is_offered_once_the_video_can_play_and_starts_with_and_without_sound(self):
        app = self.start_program()
        # The recording with sound first: its sound output is the program's first.
        for name, project_id in (("with sound", self.recorded), ("silent", "silent")):
            with self.subTest(name):
                seconds, events, marks = first_play(app, project_id)
                print(f"\nfirst play {name}: {seconds:.3f} s from the press; events {json.dumps(events)}")
                self.assertEqual(marks["labels"][-1], "暂停", marks)
                self.assertGreaterEqual(marks["readyAtPlayLabel"], HAVE_FUTURE_DATA, marks)
                self.assertGreaterEqual(marks["readyAtPress"], HAVE_FUTURE_DATA, marks)

    def test_a_press_as_the_editor_shows_plays_the_recording_with_sound_when_it_can(self):
        # A program started afresh: its page process has not used its media stack yet.
        app = self.start_program()
        seconds, events, marks = first_play(app, self.recorded, at_once=True)
        print(f"\npressed at once: {seconds:.3f} s from the press ({marks['labels']}); events {json.dumps(events)}")
        # Kept and shown until it plays, or offered already.
        self.assertIn(marks["labels"], (["正在加载…", "暂停"], ["正在加载…", "播放", "暂停"], ["播放", "暂停"]), marks)


if __name__ == "__main__":
    unittest.main(verbosity=2)
