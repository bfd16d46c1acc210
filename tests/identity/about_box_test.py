#!/usr/bin/python3
"""The About box as Windows builds it from the built SetupZRT.exe, under Wine
on a private Xvfb display: its caption, font, size in pixels and controls, as
the dialog manager reports them and as they show on a screenshot.

Usage: about_box_test.py --windows-build DIR --source DIR --work DIR
       --probe about_box_probe.exe [unittest options]

The probe loads the launcher as a
data file, shows dialog 103 at screen position (40, 40) and writes a report.
Artefacts in WORK/about_box/: about_box_screen.png (the whole screen),
about_box.png (the dialog alone) and report.txt.
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import identity_main  # noqa: E402
import pe_resources as res  # noqa: E402
from wine_driver import TIME_SCALE, windows_path  # noqa: E402
from wine_prefix import WinePrefix  # noqa: E402

SCREEN = (640, 480)
REPORT_LIMIT = 90 * TIME_SCALE  # seconds for the probe to show the dialog and report
IDOK = 1
IDC_STATIC = -1
SS_ICON = 0x3
FONT_POINTS = 8

ARGS = None


def mul_div(number, numerator, denominator):
    """MulDiv for non-negative values: the product rounded half up."""
    return (2 * number * numerator + denominator) // (2 * denominator)


def numbers(text):
    return tuple(int(part) for part in text.split(","))


def read_report(path):
    report, children = {}, []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            if key.startswith("child") and key != "children":
                class_name, control_id, style, rect, has_icon, text = value.split("|", 5)
                children.append(dict(window_class=class_name, id=int(control_id),
                                     style=int(style, 16), rect=numbers(rect),
                                     has_icon=has_icon == "1", text=text))
            else:
                report[key] = value
    return report, children


def read_ppm(path):
    """(width, height, rows of RGB tuples) of a binary PPM with 8-bit depth."""
    with open(path, "rb") as f:
        data = f.read()
    fields, offset = [], 0
    while len(fields) < 4:
        while data[offset:offset + 1].isspace():
            offset += 1
        if data[offset:offset + 1] == b"#":
            offset = data.index(b"\n", offset)
            continue
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    magic, width, height, depth = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or depth != 255:
        raise ValueError("not an 8-bit binary PPM")
    pixels = data[offset + 1:]
    rows = [[tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return width, height, rows


def drawn_bounds(rows):
    """(left, top, right, bottom), exclusive, of what differs from the
    colour of the top-left corner."""
    background = rows[0][0]
    xs, ys = [], []
    for y, row in enumerate(rows):
        for x, pixel in enumerate(row):
            if pixel != background:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


class Xvfb:
    """A private X server, with a black root window, on a display number of
    its own choosing."""

    def __init__(self, log_path):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
             "%dx%dx24" % SCREEN, "-br", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self.log,
            stderr=self.log)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start; see " + log_path)
        self.display = ":" + number

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


class AboutBoxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = os.path.join(ARGS.work, "about_box")
        shutil.rmtree(cls.work, ignore_errors=True)
        os.makedirs(cls.work)
        cls.xvfb = Xvfb(os.path.join(cls.work, "xvfb.log"))
        cls.prefix = WinePrefix(os.path.join(cls.work, "prefix"))
        try:
            started = time.monotonic()
            cls.prefix.create(graphics="x11", display=cls.xvfb.display)
            print("prefix made in %.1f s" % (time.monotonic() - started), file=sys.stderr)
            cls.show_dialog()
        except BaseException:
            cls.prefix.stop()
            cls.xvfb.stop()
            raise

    @classmethod
    def show_dialog(cls):
        report = os.path.join(cls.work, "report.txt")
        done = os.path.join(cls.work, "screenshot.done")
        screen = os.path.join(cls.work, "about_box_screen.png")
        process = cls.prefix.start(
            ["wine", ARGS.probe, windows_path(os.path.join(ARGS.windows_build, "SetupZRT.exe")),
             windows_path(report), windows_path(done)],
            os.path.join(cls.work, "probe.out"), cwd=cls.work,
            errors=os.path.join(cls.work, "probe.err"), display=cls.xvfb.display)
        try:
            deadline = time.monotonic() + REPORT_LIMIT
            while not cls.report_ready(report) and process.poll() is None:
                if time.monotonic() > deadline:
                    raise AssertionError("the probe showed no dialog within %d s"
                                         % REPORT_LIMIT)
                time.sleep(0.2)
            if cls.report_ready(report):
                subprocess.check_call(["import", "-display", cls.xvfb.display,
                                       "-window", "root", screen],
                                      stdin=subprocess.DEVNULL)
            open(done, "w").close()
            cls.probe_code = process.wait(timeout=60 * TIME_SCALE)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        cls.prefix.wait()
        if not cls.report_ready(report):
            raise AssertionError("the probe ended with %s and no report; see %s"
                                 % (process.returncode, os.path.join(cls.work, "probe.err")))
        cls.report, cls.children = read_report(report)
        cls.screen = screen
        left, top, right, bottom = numbers(cls.report["window"])
        subprocess.check_call(["convert", screen, "-crop", "%dx%d+%d+%d" % (
            right - left, bottom - top, left, top), "+repage",
            os.path.join(cls.work, "about_box.png")])
        print("screenshot: %s\ndialog alone: %s" % (
            screen, os.path.join(cls.work, "about_box.png")), file=sys.stderr)

    @staticmethod
    def report_ready(path):
        if not os.path.exists(path):
            return False
        with open(path, encoding="utf-8", errors="replace") as f:
            return "ready=1" in f.read()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.stop()
        cls.xvfb.stop()

    def base_units(self):
        return numbers(self.report["dialog_base_units"])

    def to_pixels(self, x, y, cx, cy):
        """A rectangle in dialog units to pixels, as MapDialogRect does."""
        bx, by = self.base_units()
        return (mul_div(x, bx, 4), mul_div(y, by, 8), mul_div(cx, bx, 4), mul_div(cy, by, 8))

    def test_probe_succeeded(self):
        self.assertEqual(self.probe_code, 0)

    def test_caption_and_font(self):
        dpi = int(self.report["dpi"])
        self.assertEqual(self.report["caption"], "About Launchet")
        self.assertEqual(self.report["font_face"], "MS Shell Dlg")
        self.assertEqual(int(self.report["font_height"]), -mul_div(FONT_POINTS, dpi, 72))
        # The dialog's units come from its own font, measured independently.
        self.assertEqual(self.report["dialog_base_units"], self.report["font_base_units"])

    def test_size_is_170_by_62_dialog_units(self):
        _, _, width, height = self.to_pixels(0, 0, 170, 62)
        print("170 x 62 dialog units at base units %s = %d x %d pixels" % (
            self.report["dialog_base_units"], width, height), file=sys.stderr)
        self.assertEqual(numbers(self.report["mapped_170x62"]), (width, height))
        self.assertEqual(numbers(self.report["client"]), (width, height))

    def test_screenshot_shows_the_window_at_its_size(self):
        ppm = os.path.join(self.work, "screen.ppm")
        subprocess.check_call(["convert", self.screen, "-depth", "8", ppm])
        width, height, rows = read_ppm(ppm)
        os.remove(ppm)
        self.assertEqual((width, height), SCREEN)
        window = numbers(self.report["window"])
        self.assertEqual(window[:2], (40, 40))
        self.assertEqual(drawn_bounds(rows), window)
        # The frame adds the same on both sides and the caption on top.
        client_x, client_y = numbers(self.report["client_origin"])
        client_width, client_height = numbers(self.report["client"])
        border = client_x - window[0]
        self.assertEqual(window[2] - (client_x + client_width), border)
        self.assertEqual(window[3] - (client_y + client_height), border)
        self.assertGreater(client_y - window[1], border)

    def test_controls(self):
        _, strings, _ = res.version_info(res.load(
            os.path.join(ARGS.windows_build, "SetupZRT.exe"))[1][(res.RT_VERSION, 1)][0][1])
        copyright_line = strings["040904b0"]["LegalCopyright"]
        # (what, class, id, text, rectangle in dialog units)
        expected = [
            ("icon", "Static", IDC_STATIC, None, (14, 14, 21, 20)),
            ("version text", "Static", IDC_STATIC, "Launchet, Version 1.0", (42, 14, 114, 8)),
            ("copyright text", "Static", IDC_STATIC, copyright_line, (42, 26, 114, 8)),
            ("OK button", "Button", IDOK, "OK", (113, 41, 50, 14)),
        ]
        self.assertEqual(int(self.report["children"]), len(expected))
        for child, (what, window_class, control_id, text, rect) in zip(self.children, expected):
            with self.subTest(control=what):
                self.assertEqual(child["window_class"], window_class)
                self.assertEqual(child["id"], control_id)
                pixels = self.to_pixels(*rect)
                if text is None:
                    # An icon control takes the size of its icon.
                    self.assertEqual(child["style"] & 0x1F, SS_ICON)
                    self.assertTrue(child["has_icon"], "the icon control shows no icon")
                    self.assertEqual(child["rect"][:2], pixels[:2])
                else:
                    self.assertEqual(child["text"], text)
                    self.assertEqual(child["rect"], pixels)


if __name__ == "__main__":
    identity_main.main(globals(), "windows-build", "source", "work", "probe")
