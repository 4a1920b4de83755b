"""Runs the real kalvora-dashboard against the platform simulator, through a
pseudo-terminal or with piped standard input, for the black-box tests."""

import json
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("KALVORA_BUILD_DIR_ABS", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DASHBOARD = os.path.join(BUILD_DIR, "src", "app", "kalvora-dashboard")
SIMULATOR = os.path.join(BUILD_DIR, "tools", "simulator", "kalvora-simulator")
CONFIG_DIR = os.path.join(SOURCE_DIR, "config")
CLIENT_ID = "0b6c3f52-7d3e-4a1e-9a55-2f1d8c9e4b70"
USER, PASSWORD = "datamanager", "Kv-s3cret-9"

LOG_LINE = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} - (WARNING|ERROR|CRITICAL) - ")
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


class Simulator:
    """A simulator process on a free loopback port, stopped on exit."""

    def __init__(self, fixture, *options):
        self.request_log = tempfile.NamedTemporaryFile(suffix=".jsonl", delete=False).name
        self.process = subprocess.Popen(
            [SIMULATOR, "--fixture", fixture, "--port", "0", "--client-id", CLIENT_ID,
             "--request-log", self.request_log, "--max-seconds", "600", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.process.stdout.readline()
        match = re.match(r"PORT (\d+)", first)
        if not match:
            self.stop()
            raise RuntimeError("simulator did not start: " + first + self.process.stderr.read())
        self.port = int(match.group(1))
        self.url = f"http://127.0.0.1:{self.port}"

    def requests(self):
        with open(self.request_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        os.unlink(self.request_log)


def generate_study(path, *options):
    subprocess.run([SIMULATOR, "--generate", path, "--username", USER, "--password", PASSWORD,
                    *options], check=True, stdout=subprocess.DEVNULL)
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class WorkDir:
    """A fresh working folder, with settings pointing at a simulator when given."""

    def __init__(self, simulator=None, settings=None):
        self.path = tempfile.mkdtemp(prefix="kalvora-e2e-")
        if simulator is not None:
            lines = [f'IAM_URL = "{simulator.url}"', f'RC_URL = "{simulator.url}"',
                     f'GDD_URL = "{simulator.url}"', f'RC_APP_ID = "{CLIENT_ID}"',
                     f'DEFAULT_USER_NAME = "{USER}"']
            self.write("dashboard.toml", "\n".join(lines) + "\n")
        if settings is not None:
            self.write("dashboard.toml", settings)

    def file(self, name):
        return os.path.join(self.path, name)

    def write(self, name, text):
        with open(self.file(name), "w", encoding="utf-8") as f:
            f.write(text)

    def read(self, name):
        with open(self.file(name), encoding="utf-8") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(self.file(name))

    def log_lines(self):
        return self.read("dashboard.log").splitlines() if self.exists("dashboard.log") else []

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


def base_env(password=PASSWORD, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KALVORA_")}
    env.pop("NO_COLOR", None)
    env["KALVORA_CONFIG_DIR"] = CONFIG_DIR
    env["TZ"] = "Europe/Paris"
    if password is not None:
        env["KALVORA_DEFAULT_PASSWORD"] = password
    env.update(extra)
    return env


def run_piped(workdir, lines, args=(), env=None, timeout=300):
    """Runs with standard input from `lines` (None: closed at once)."""
    text = None if lines is None else "".join(line + "\n" for line in lines)
    result = subprocess.run([DASHBOARD, *args], cwd=workdir.path, input=text if text is not None else "",
                            capture_output=True, text=True, env=env or base_env(), timeout=timeout)
    return result


class PtyRun:
    """The program on a pseudo-terminal: expect() waits for screen text, send() types."""

    def __init__(self, workdir, args=(), env=None, columns=120):
        self.master, slave = pty.openpty()
        import fcntl, struct, termios
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, columns, 0, 0))
        self.process = subprocess.Popen([DASHBOARD, *args], cwd=workdir.path, stdin=slave,
                                        stdout=slave, stderr=slave, env=env or base_env(),
                                        start_new_session=True)
        os.close(slave)
        self.output = b""

    def _read(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        if not chunk:
            return False
        self.output += chunk
        return True

    def text(self):
        return ANSI.sub("", self.output.decode("utf-8", errors="replace"))

    def expect(self, needle, timeout=120):
        deadline = time.monotonic() + timeout
        while needle not in self.text():
            if time.monotonic() > deadline:
                raise AssertionError(f"did not see {needle!r}; screen so far:\n{self.text()[-3000:]}")
            if not self._read(0.2) and self.process.poll() is not None:
                raise AssertionError(f"program ended before {needle!r}:\n{self.text()[-3000:]}")

    def send(self, keys):
        os.write(self.master, keys.encode("utf-8"))

    def finish(self, timeout=60):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            self._read(0.2)
        while self._read(0.05):
            pass
        if self.process.poll() is None:
            self.process.kill()
            raise AssertionError("program did not end:\n" + self.text()[-3000:])
        os.close(self.master)
        return self.process.returncode


class E2ETestCase(unittest.TestCase):
    def workdir(self, *args, **kwargs):
        w = WorkDir(*args, **kwargs)
        self.addCleanup(w.cleanup)
        return w

    def assert_log_format(self, workdir):
        for line in workdir.log_lines():
            if LOG_LINE.match(line):
                continue
            # A logged trace follows its line; nothing else may stand in the log.
            self.assertTrue(line.startswith("Traceback"), f"unexpected log line: {line!r}")
