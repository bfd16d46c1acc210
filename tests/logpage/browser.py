"""Debian's chromium, headless, driven over its DevTools pipe.

The browser reads commands from its file descriptor 3 and answers on 4, one
JSON message ending in a NUL byte each. It runs with a fresh empty profile
and with the flags that turn its background services off (background
networking, component updates, sync, sign-in, network time, model downloads),
and is ended by close(). Chromium 156 still asks update.googleapis.com and
accounts.google.com at start all the same, so a test that looks for requests
watches the page's own, through DevTools (Tab.requests).
"""

import base64
import json
import os
import select
import shutil
import subprocess
import tempfile
import time
from typing import Optional

FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--allow-browser-signin=false",
         "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,"
         "OptimizationGuideModelDownloading",
         "--remote-debugging-pipe"]


class BrowserError(RuntimeError):
    pass


class Browser:
    def __init__(self, executable: str = "chromium"):
        path = shutil.which(executable)
        if path is None:
            raise BrowserError("%s is not installed: run scripts/install-deps as root" % executable)
        self.profile = tempfile.mkdtemp(prefix="log-page-profile.")
        to_browser, self.commands = os.pipe()
        self.answers, from_browser = os.pipe()
        self.output = open(os.path.join(self.profile, "browser.out"), "wb")
        try:
            # The shell puts the two pipe ends where the browser expects them.
            self.process = subprocess.Popen(
                ["/bin/sh", "-c", 'exec "$0" "$@" 3<&%d 4>&%d' % (to_browser, from_browser),
                 path] + FLAGS + ["--user-data-dir=" + self.profile, "about:blank"],
                pass_fds=(to_browser, from_browser), stdin=subprocess.DEVNULL,
                stdout=self.output, stderr=subprocess.STDOUT)
        finally:
            os.close(to_browser)
            os.close(from_browser)
        self.next_id = 0
        self.received = b""
        self.events = []  # every event received, in order

    def close(self):
        os.close(self.commands)
        os.close(self.answers)
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.output.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def send(self, method: str, params: Optional[dict] = None, session: Optional[str] = None,
             timeout: float = 60) -> dict:
        """Sends one command and returns its result; events are kept in |events|."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            while b"\0" not in self.received:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                    raise BrowserError("no answer to %s within %d s" % (method, timeout))
                chunk = os.read(self.answers, 1 << 16)
                if not chunk:
                    raise BrowserError("the browser ended (see %s)" % self.output.name)
                self.received += chunk
            raw, _, self.received = self.received.partition(b"\0")
            answer = json.loads(raw)
            if "method" in answer:
                self.events.append(answer)
            elif answer.get("id") == self.next_id:
                if "error" in answer:
                    raise BrowserError("%s: %s" % (method, answer["error"]))
                return answer["result"]


class Tab:
    """One page in the browser."""

    def __init__(self, browser: Browser, url: str, width: int = 1100, height: int = 900):
        self.browser = browser
        self.target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.send("Target.attachToTarget",
                                    {"targetId": self.target, "flatten": True})["sessionId"]
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        self.send("Page.navigate", {"url": url})
        self.wait_for("document.readyState === 'complete' && document.body.dataset.state",
                      timeout=30)

    def send(self, method: str, params: Optional[dict] = None, timeout: float = 60) -> dict:
        return self.browser.send(method, params, self.session, timeout)

    def evaluate(self, expression: str, timeout: float = 60):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           timeout)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression: str, timeout: float):
        deadline = time.monotonic() + timeout
        while not self.evaluate(expression, timeout):
            if time.monotonic() > deadline:
                raise BrowserError("still not true after %d s: %s" % (timeout, expression))
            time.sleep(0.05)

    def open_file(self, path: str, selector: str = "#file"):
        """Chooses |path| in the file input, as a user does."""
        root = self.send("DOM.getDocument")["root"]["nodeId"]
        node = self.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        self.send("DOM.setFileInputFiles", {"nodeId": node, "files": [os.path.abspath(path)]})

    def drop_files(self, paths: list):
        """Drops |paths| onto the page, as a user drags files from a folder."""
        data = {"items": [], "files": [os.path.abspath(path) for path in paths],
                "dragOperationsMask": 1}
        for kind in ("dragEnter", "dragOver", "drop"):
            self.send("Input.dispatchDragEvent", {"type": kind, "x": 100, "y": 100, "data": data})

    def requests(self) -> list:
        """The URLs this page asked for since Network.enable."""
        return [event["params"]["request"]["url"] for event in self.browser.events
                if event.get("sessionId") == self.session
                and event["method"] == "Network.requestWillBeSent"]

    def screenshot(self, path: str):
        data = self.send("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as out:
            out.write(base64.b64decode(data["data"]))

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})
