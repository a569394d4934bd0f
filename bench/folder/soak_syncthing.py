#!/usr/bin/python3
"""Folder-sync soak run: two copies of the program, each with a home of its own, sync their notes through two
folders that two Syncthing instances keep in step (Debian's syncthing; loopback only; discovery, relays, NAT
traversal, usage reporting and upgrades off). Each round both computers save a note and edit an older one; at
the end both must list the same notes. Not part of `make test`.

    bench/folder/soak_syncthing.py [BUILD_DIR] [ROUNDS]
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 30
started = []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, done, limit):
    print(f"waiting for {what}", flush=True)
    deadline = time.time() + limit
    while time.time() < deadline:
        value = done()
        if value:
            return value
        time.sleep(0.5)
    raise SystemExit(f"timed out waiting for {what}")


def syncthing_home(root, name, folder):
    home = os.path.join(root, "st-" + name)
    subprocess.run(["syncthing", "generate", f"--home={home}", "--no-default-folder", "--skip-port-probing"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    device = subprocess.run(["syncthing", "serve", f"--home={home}", "--device-id"], check=True,
                            capture_output=True, text=True).stdout.strip()
    return {"home": home, "device": device, "port": free_port(), "gui": free_port(), "folder": folder}


def configure(me, other):
    path = os.path.join(me["home"], "config.xml")
    tree = ET.parse(path)
    root = tree.getroot()
    options = root.find("options")
    settings = {"listenAddress": f"tcp://127.0.0.1:{me['port']}", "globalAnnounceEnabled": "false",
                "localAnnounceEnabled": "false", "relaysEnabled": "false", "natEnabled": "false",
                "urAccepted": "-1", "startBrowser": "false", "crashReportingEnabled": "false",
                "autoUpgradeIntervalH": "0"}
    for key, value in settings.items():
        for element in options.findall(key):
            options.remove(element)
        ET.SubElement(options, key).text = value
    root.find("gui").find("address").text = f"127.0.0.1:{me['gui']}"
    peer = ET.SubElement(root, "device", {"id": other["device"], "name": "peer", "compression": "metadata",
                                          "introducer": "false"})
    ET.SubElement(peer, "address").text = f"tcp://127.0.0.1:{other['port']}"
    folder = ET.Element("folder", {"id": "quibra", "label": "quibra", "path": me["folder"], "type": "sendreceive",
                                   "rescanIntervalS": "5", "fsWatcherEnabled": "true", "fsWatcherDelayS": "1"})
    for device in (me["device"], other["device"]):
        ET.SubElement(folder, "device", {"id": device})
    root.insert(0, folder)
    tree.write(path)


def start(args, env=None, log=None):
    process = subprocess.Popen(args, env=env, stdout=log or subprocess.DEVNULL, stderr=subprocess.STDOUT,
                               start_new_session=True)
    started.append(process)
    return process


class Program:
    def __init__(self, root, name):
        self.home = os.path.join(root, "home-" + name)
        for sub in ("data", "run", "tmp"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"))}
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "run"), TMPDIR=os.path.join(self.home, "tmp"),
                   COMPUTERNAME=name)
        start([os.path.join(BUILD, "quibra"), "--headless", "--test-hooks"], env=env)
        runtime = os.path.join(self.home, "run", "quibra", "host.json")
        host = wait_for("the program's runtime file", lambda: os.path.exists(runtime) and json.load(open(runtime)), 30)
        self.port, self.control = host["port"], host["control"]
        url = self.post("/control/open", {"label": "main"}, self.control)
        self.token = url.split("t=")[1].split("&")[0].split("#")[0]

    def post(self, path, body, token):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json", "x-quibra-token": token})
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                return json.loads(answer.read())
        except urllib.error.HTTPError as refused:
            raise RuntimeError(json.loads(refused.read()))

    def call(self, command, body=None):
        return self.post(f"/ipc/{command}", body or {}, self.token)

    def titles(self):
        return sorted((n["title"], n["body"]) for n in self.call("list_notes") if not n.get("deleted_at"))


def main():
    root = tempfile.mkdtemp(prefix="quibra-soak-")
    try:
        folders = [os.path.join(root, "drive-" + n) for n in ("a", "b")]
        for folder in folders:
            os.makedirs(folder)
        a_st, b_st = (syncthing_home(root, n, f) for n, f in zip(("a", "b"), folders))
        configure(a_st, b_st)
        configure(b_st, a_st)
        for st in (a_st, b_st):
            start(["syncthing", "serve", f"--home={st['home']}", "--no-browser", "--no-restart"],
                  env=dict(os.environ, STNOUPGRADE="1"), log=open(os.path.join(root, os.path.basename(st["home"]) + ".log"), "w"))
        a, b = Program(root, "电脑A"), Program(root, "电脑B")
        a.call("sync_folder_start", {"path": folders[0], "password": "soak password", "name": "电脑A", "replace": False})
        wait_for("the space file on the other side", lambda: os.path.exists(os.path.join(folders[1], "趣布数据", "space.json")), 120)

        def join():
            try:
                b.call("sync_folder_start", {"path": folders[1], "password": "soak password", "name": "电脑B",
                                             "replace": False})
                return True
            except RuntimeError:
                return False
        wait_for("joining", join, 120)

        begin = time.time()
        saved = {a: [], b: []}
        for round_ in range(ROUNDS):
            for program, who in ((a, "甲"), (b, "乙")):
                note = program.call("save_note", {"note": {"id": 0, "title": f"{who}{round_}", "body": "新"}})
                saved[program].append(note)
                if len(saved[program]) > 1:
                    older = dict(saved[program][-2], body=f"改于第 {round_} 轮")
                    saved[program][-2] = program.call("save_note", {"note": older})
            time.sleep(0.5)
        expected = 2 * ROUNDS
        # Passes come every 10 s on their own; a change waits 2 s without another before it is pushed, so the
        # poll below never wakes sync itself.
        converged = wait_for("both computers to list the same notes",
                             lambda: len(a.titles()) == expected and a.titles() == b.titles(), 600)
        print(f"folder soak over syncthing: {ROUNDS} rounds, {expected} notes, converged "
              f"{time.time() - begin:.1f} s after the first edit")
        status = a.call("sync_status")
        print(f"state on A: {status['state']} {status.get('error') or ''}")
        return 0 if converged else 1
    finally:
        for process in started:
            try:
                os.killpg(process.pid, signal.SIGTERM)
                process.wait(timeout=10)
            except Exception:
                pass
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
