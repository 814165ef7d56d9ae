#!/usr/bin/env python3
"""The real program as a screen reader and a user at a large scale meet it.

Runs the program on an X server of its own (Xvfb, 1920x1080) with a private
D-Bus session and the AT-SPI bus, as a desktop would give it, and checks:

  reader  every control is there with its role and its name (inputs named
          after their captions), and the reader hears the status line and
          the bar change while a real conversion of a tiny clip runs, both
          chosen through the program's own dialogs over AT-SPI;
  list    started with several clips (as from a file manager), the list
          of files is there by its name with a row per file that tells
          its name and state, and the reader is told as each row's state
          changes while the batch is converted;
  scaled  at QT_SCALE_FACTOR=2 the window fits the screen, the status line
          is on it, and the window carries its icon (_NET_WM_ICON).

Exits 77 (skipped) only when a tool it needs is not installed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
SCREEN = (1920, 1080)
SESSION_MARK = "VC_READER_SESSION"

def role_name(accessible):
    """The role's name as at-spi2-core 2.46 (Debian 12) gives it: from 2.50
    on the push button's role is called "button", the same role."""
    role = accessible.getRoleName()
    return "push button" if role == "button" else role


# Every control, in the order of the window, as (role, name).
CONTROLS = [
    ("check box", "Dark Mode"),
    ("label", "Select video file or enter URL:"),
    ("label", "No file selected"),
    ("push button", "Browse"),
    ("label", "URL:"),
    ("text", "URL"),
    ("label", "Quality:"),
    ("combo box", "Quality"),
    ("label", "Cookies from Browser:"),
    ("combo box", "Cookies from Browser"),
    ("label", "Output Directory:"),
    ("push button", "Select Directory"),
    ("label", "No directory selected"),
    ("push button", "Convert"),
    ("push button", "Cancel"),
    ("label", "Ready"),
    ("progress bar", "Progress"),
]


def reexec_in_session(argv):
    """Runs this script again inside Xvfb and a private D-Bus session."""
    for tool in ("xvfb-run", "dbus-run-session", "xprop", "xdotool", "ffmpeg"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed (scripts/install-deps installs it)")
            return SKIPPED
    env = dict(os.environ, **{SESSION_MARK: "1"})
    # Display numbers from one of the process's own, so that tests running
    # side by side do not race for the same free one.
    first_display = str(100 + os.getpid() % 800)
    # -noreset: by default Xvfb resets itself whenever its last client
    # leaves (here xprop, or the accessibility bus's launcher), and a program
    # that connects during the reset is turned away ("could not connect to
    # display"). A desktop's X server does not do that.
    command = ["xvfb-run", "-a", "-n", first_display, "-s", f"-noreset -screen 0 {SCREEN[0]}x{SCREEN[1]}x24",
               "dbus-run-session", "--", sys.executable, *argv]
    return subprocess.run(command, env=env, check=False).returncode


def wait_for_display(seconds=30):
    """Waits until the X server of this session takes clients: a program
    started before would fail to open its display and end at once."""
    deadline = time.monotonic() + seconds
    while subprocess.run(["xprop", "-root", "-len", "0", "_NET_SUPPORTED"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        if time.monotonic() > deadline:
            raise AssertionError(f"the X server at {os.environ.get('DISPLAY')} takes no clients")
        time.sleep(0.2)


class Program:
    """The program under test, found on the accessibility bus."""

    def __init__(self, path, extra_env, work_dir, arguments=(), read_errors=False):
        import pyatspi

        self.pyatspi = pyatspi
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   XDG_RUNTIME_DIR=work_dir, **extra_env)
        env.pop("FFMPEG_PATH", None)
        env.pop("FFPROBE_PATH", None)
        wait_for_display()
        self.process = subprocess.Popen([path, *arguments], env=env, cwd=work_dir,
                                        stderr=subprocess.PIPE if read_errors else None,
                                        text=True)
        self.app = self._wait_for_app()

    def _wait_for_app(self):
        for _ in range(300):
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended (status {self.process.returncode}) "
                                     "before it appeared on the accessibility bus")
            for app in self.pyatspi.Registry.getDesktop(0):
                if app is not None and app.name == "video-converter":
                    window = self.window(app)
                    if window is not None and self.find(window, "progress bar") is not None:
                        return app
            time.sleep(0.1)
        raise AssertionError("the program never appeared on the accessibility bus")

    @staticmethod
    def window(app, name="Video Converter"):
        for child in app:
            if child is not None and child.name == name:
                return child
        return None

    def find(self, root, role, name=None):
        if role_name(root) == role and (name is None or root.name == name):
            return root
        for child in root:
            if child is not None:
                found = self.find(child, role, name)
                if found is not None:
                    return found
        return None

    def controls(self, root):
        """(role, name) of every control below `root`, in tree order; the
        panels that only hold others are left out, and so are the menus'
        entries and what is not showing (the list of files, while fewer
        than two files are chosen), as readers leave it out."""
        found = []
        if not root.getState().contains(self.pyatspi.STATE_SHOWING):
            return found
        role = role_name(root)
        if role not in ("application", "frame", "filler", "panel", "scroll pane", "viewport"):
            found.append((role, root.name))
        if role != "combo box":
            for child in root:
                if child is not None:
                    found.extend(self.controls(child))
        return found

    def press(self, control):
        action = control.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press"))

    def wait_for_dialog(self, button):
        """The dialog that offers `button` (a closed one may still be listed
        for a moment)."""
        from gi.repository import GLib

        for _ in range(300):
            try:
                for child in self.app:
                    if child is not None and role_name(child) == "dialog" and \
                            self.find(child, "push button", button) is not None:
                        return child
            except GLib.Error:
                pass  # a dialog closing while it was looked at
            time.sleep(0.1)
        raise AssertionError("no dialog came up")

    def answer_file_dialog(self, path, button):
        """Types `path` into the program's file dialog and presses `button`."""
        dialog = self.wait_for_dialog(button)
        entry = self.find(dialog, "text")
        assert entry is not None, f"{dialog.name}: no text field"
        entry.queryEditableText().setTextContents(path)
        self.press(self.find(dialog, "push button", button))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def make_clip(folder):
    clip = os.path.join(folder, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=320x180:rate=10:duration=1", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=1", "-shortest", "-pix_fmt", "yuv420p", clip],
                   check=True)
    return clip


def check_reader(program_path, work_dir):
    from gi.repository import GLib
    import pyatspi

    clip = make_clip(work_dir)
    out_dir = os.path.join(work_dir, "out")
    os.mkdir(out_dir)
    program = Program(program_path, {}, work_dir)
    try:
        window = Program.window(program.app)
        listed = program.controls(window)
        for role, name in listed:
            print(f"  {role:14} {name}")
        assert listed == CONTROLS, f"controls differ:\n{listed}\n!=\n{CONTROLS}"

        heard = []
        status_label = program.find(window, "label", "Ready")
        bar = program.find(window, "progress bar", "Progress")

        def on_event(event):
            try:
                note(event)
            except Exception:  # pylint: disable=broad-except
                pass  # an object already gone, such as a closed dialog's

        def note(event):
            source = event.source
            if source is None:
                return
            if event.type.startswith("object:property-change:accessible-name"):
                role = "status line" if source == status_label else role_name(source)
                heard.append(("name", role, source.name))
            elif event.type.startswith("object:value-changed") or \
                    event.type.startswith("object:property-change:accessible-value"):
                value = source.queryValue().currentValue if role_name(source) == \
                    "progress bar" else None
                heard.append(("value", role_name(source), value))

        pyatspi.Registry.registerEventListener(
            on_event, "object:property-change:accessible-name", "object:value-changed",
            "object:property-change:accessible-value")

        polls = {"left": 600}

        def status_news():
            return [name for kind, role, name in heard if kind == "name" and role == "status line"]

        def until_done():
            try:
                return poll()
            except GLib.Error:
                return True  # a window closing while it was looked at; again

        def poll():
            values = [v for kind, role, v in heard if kind == "value" and role == "progress bar"]
            done = bool(status_news()) and \
                any(v is not None and v > 0 for v in values) and \
                any(child is not None and role_name(child) == "dialog"
                    for child in program.app)
            polls["left"] -= 1
            if done or polls["left"] == 0:
                pyatspi.Registry.stop()
                return False
            return True

        failures = []

        def use_the_window():
            try:
                program.press(program.find(window, "push button", "Browse"))
                program.answer_file_dialog(clip, "Open")
                program.press(program.find(window, "push button", "Select Directory"))
                program.answer_file_dialog(out_dir, "Choose")
                program.press(program.find(window, "push button", "Convert"))
                GLib.timeout_add(100, until_done)
            except Exception as error:  # pylint: disable=broad-except
                failures.append(error)
                pyatspi.Registry.stop()
            return False

        GLib.idle_add(use_the_window)
        pyatspi.Registry.start()

        if failures:
            raise failures[0]
        print("heard:", [item for item in heard if item[0] == "value" or item[1] == "status line"])
        news = status_news()
        assert news, "the reader never heard the status line change"
        assert status_label.name != "Ready", "the status line still reads Ready"
        assert status_label.name == news[-1], "the status line reads other than last heard"
        bar_values = [v for kind, role, v in heard if kind == "value" and role == "progress bar"]
        assert any(v is not None and v > 0 for v in bar_values), \
            "the reader never heard the bar move"
        assert bar.queryValue().currentValue > 0
        assert os.listdir(out_dir), "the conversion wrote nothing"
    finally:
        program.stop()


def find_all(root, predicate):
    """Every accessible below `root` (itself included) that `predicate`
    takes, in tree order."""
    found = [root] if predicate(root) else []
    for child in root:
        if child is not None:
            found.extend(find_all(child, predicate))
    return found


def check_list(program_path, work_dir):
    from gi.repository import GLib
    import pyatspi

    clips = []
    for name in ("clip 1.mp4", "clip 2.mp4", "clip 3.mp4"):
        clip = make_clip(work_dir)
        os.rename(clip, os.path.join(work_dir, name))
        clips.append(os.path.join(work_dir, name))
    out_dir = os.path.join(work_dir, "out")
    os.mkdir(out_dir)
    program = Program(program_path, {}, work_dir, clips)
    try:
        window = Program.window(program.app)
        files = program.find(window, "tree", "Files")
        assert files is not None, f"no list of files: {program.controls(window)}"
        rows = [cell.name for cell in find_all(
            files, lambda a: role_name(a) in ("table cell", "tree item") and
            a.name.startswith("clip "))]
        print("  rows:", rows)
        assert rows == [f"clip {n}.mp4, waiting" for n in (1, 2, 3)], rows

        heard = []

        def on_event(event):
            try:
                name = event.any_data if isinstance(event.any_data, str) else event.source.name
                if role_name(event.source) in ("table cell", "tree item"):
                    heard.append(name)
            except Exception:  # pylint: disable=broad-except
                pass  # an object already gone

        pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name")
        polls = {"left": 900}
        failures = []

        def until_done():
            polls["left"] -= 1
            try:
                done = any(child is not None and role_name(child) == "dialog"
                           for child in program.app)
            except GLib.Error:
                return True
            if done or polls["left"] == 0:
                pyatspi.Registry.stop()
                return False
            return True

        def use_the_window():
            try:
                program.press(program.find(window, "push button", "Select Directory"))
                program.answer_file_dialog(out_dir, "Choose")
                program.press(program.find(window, "push button", "Convert"))
                GLib.timeout_add(100, until_done)
            except Exception as error:  # pylint: disable=broad-except
                failures.append(error)
                pyatspi.Registry.stop()
            return False

        GLib.idle_add(use_the_window)
        pyatspi.Registry.start()
        if failures:
            raise failures[0]
        print("  heard:", heard)
        for n in (1, 2, 3):
            told = [name for name in heard if name.startswith(f"clip {n}.mp4, ")]
            assert any(re.fullmatch(rf"clip {n}\.mp4, converting, \d+ percent", name)
                       for name in told), f"clip {n}: never heard converting in {told}"
            assert any(name.startswith(f"clip {n}.mp4, converted: clip {n}_DR_compatible.mov, ")
                       for name in told), f"clip {n}: never heard converted in {told}"
        assert len(os.listdir(out_dir)) == 3, os.listdir(out_dir)
    finally:
        program.stop()


def check_scaled(program_path, work_dir):
    import pyatspi

    scale = 2
    program = Program(program_path, {"QT_SCALE_FACTOR": str(scale)}, work_dir)
    try:
        window = Program.window(program.app)

        def on_screen(what, x, y, width, height):
            print(f"  {what}: {x},{y} {width}x{height} screen pixels")
            assert width > 0 and height > 0, f"{what} has no size"
            assert x >= 0 and y >= 0 and x + width <= SCREEN[0] and y + height <= SCREEN[1], \
                f"{what} is not wholly on the {SCREEN[0]}x{SCREEN[1]} screen"

        # Qt gives extents in its own (scaled) pixels.
        def inside(accessible, what):
            box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            on_screen(what, box.x * scale, box.y * scale, box.width * scale, box.height * scale)
            return box

        win_box = inside(window, "window")
        status_box = inside(program.find(window, "label", "Ready"), "status line")
        assert status_box.y + status_box.height <= win_box.y + win_box.height
        inside(program.find(window, "progress bar", "Progress"), "bar")

        ids = subprocess.run(["xdotool", "search", "--name", "^Video Converter$"],
                             capture_output=True, text=True, check=False).stdout.split()
        assert ids, "no X window is named Video Converter"
        # The X window itself, as the X server has it.
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[0]],
                                  capture_output=True, text=True, check=True).stdout
        values = dict(line.split("=", 1) for line in geometry.split())
        on_screen("X window", int(values["X"]), int(values["Y"]), int(values["WIDTH"]),
                  int(values["HEIGHT"]))
        assert int(values["HEIGHT"]) >= win_box.height * scale - 1, "the window is not scaled"
        # The icon comes just after the first paint.
        for _ in range(50):
            icons = [subprocess.run(["xprop", "-id", wid, "_NET_WM_ICON"], capture_output=True,
                                    text=True, check=False).stdout for wid in ids]
            if any(icon.startswith("_NET_WM_ICON(CARDINAL) =") for icon in icons):
                break
            time.sleep(0.1)
        print("  _NET_WM_ICON:", [icon[:60] for icon in icons])
        assert any(icon.startswith("_NET_WM_ICON(CARDINAL) =") for icon in icons), \
            "the window has no _NET_WM_ICON"
    finally:
        program.stop()


def check_opened(program_path, work_dir):
    """Started as a file manager's "Open With" starts it, with the files
    selected there (and a name that is gone meanwhile): the window opens
    with the readable ones chosen, and a screen reader hears every path."""
    card = os.path.join(work_dir, "card")
    os.mkdir(card)
    for name in ("clip10.mp4", "clip2.mp4", "notes.txt"):
        with open(os.path.join(card, name), "w") as f:
            f.write("x")
    arguments = [os.path.join(card, "clip10.mp4"), os.path.join(card, "gone.mp4"), card]
    program = Program(program_path, {}, work_dir, arguments, read_errors=True)
    try:
        window = Program.window(program.app)
        label = program.find(window, "label", "2 files: clip10.mp4, clip2.mp4")
        assert label is not None, f"no label names the two files: {program.controls(window)}"
        expected = "\n".join(os.path.join(card, n) for n in ("clip10.mp4", "clip2.mp4"))
        print("  description:", repr(label.description))
        assert label.description == expected, f"the label's description is {label.description!r}"
    finally:
        program.stop()
    told = program.process.stderr.read()
    print("  standard error:", repr(told))
    assert f"Left out '{arguments[1]}': not a readable file or folder.\n" in told, told


CHECKS = {"reader": check_reader, "list": check_list, "scaled": check_scaled,
          "opened": check_opened}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("check", choices=sorted(CHECKS))
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        print("SKIP: python3-pyatspi is not installed (scripts/install-deps installs it)")
        return SKIPPED
    if os.environ.get(SESSION_MARK) != "1":
        return reexec_in_session(sys.argv)
    with tempfile.TemporaryDirectory(prefix="vc-reader-") as work_dir:
        os.chmod(work_dir, 0o700)
        CHECKS[args.check](args.program, work_dir)
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
