#!/usr/bin/python3
"""A test milter on Sendmail's libmilter (through python3-milter), scripted per test.

Usage: scripted_milter.py SOCKET SCRIPT LOG
  SOCKET  libmilter socket name: inet:PORT@127.0.0.1 or unix:/path
  SCRIPT  JSON file, read again for every connection (tests rewrite it per case)
  LOG     every callback is appended to it as one line: the connection number, the
          callback name and its arguments, separated by tabs, each field
          percent-encoded (bytes outside '!'..'~' and '%' as %XX)

Script keys (all optional): "connect", "helo", "envfrom", "eoh", "body": an action;
"envrcpt": {recipient: action}; "header": {name: action}; "eom": {"ops": [...],
"result": action}; "exit_at": a callback name at which the process exits without a
reply (the connection closes); "sleep": {callback: seconds} before replying.
An action is "continue", "accept", "reject", "discard", "tempfail" or
["reply", code, xcode, text] (setreply, then reject for 5xx or tempfail for 4xx).
eom ops: ["addheader", name, value], ["chgheader", name, index, value],
["addrcpt", rcpt], ["delrcpt", rcpt], ["replacebody", text], ["progress"],
["quarantine", reason], ["pause", seconds]; "$subject" in an op's text stands for the
message's
Subject header as the milter received it. "repeat" in "eom": how many times the ops run.
"""
import json
import os
import sys
import threading
import time

import Milter

SOCKET, SCRIPT, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
log_lock = threading.Lock()
counter = [0]


def encode(value):
    if not isinstance(value, bytes):
        value = str(value).encode("latin-1")
    return "".join(chr(b) if 0x21 <= b <= 0x7E and b != 0x25 else "%%%02X" % b for b in value)


def record(conn, event, *fields):
    line = "\t".join([str(conn), event] + [encode(f) for f in fields])
    with log_lock:
        with open(LOG, "a") as f:
            f.write(line + "\n")


class ScriptedMilter(Milter.Base):
    def __init__(self):
        with log_lock:
            counter[0] += 1
            self.conn = counter[0]
        try:
            with open(SCRIPT) as f:
                self.script = json.load(f)
        except (OSError, ValueError):
            self.script = {}
        self.subject = ""

    def act(self, callback, action):
        delay = self.script.get("sleep", {}).get(callback)
        if delay:
            time.sleep(delay)
        if self.script.get("exit_at") == callback:
            record(self.conn, "exit", callback)
            os._exit(0)
        if action is None or action == "continue":
            return Milter.CONTINUE
        if action == "accept":
            return Milter.ACCEPT
        if action == "reject":
            return Milter.REJECT
        if action == "discard":
            return Milter.DISCARD
        if action == "tempfail":
            return Milter.TEMPFAIL
        if isinstance(action, list) and action[0] == "reply":
            self.setreply(action[1], action[2], action[3])
            return Milter.TEMPFAIL if action[1].startswith("4") else Milter.REJECT
        raise ValueError("unknown action %r" % (action,))

    def connect(self, hostname, family, hostaddr):
        if isinstance(hostaddr, tuple):
            record(self.conn, "connect", hostname, int(family), hostaddr[0], hostaddr[1])
        else:
            record(self.conn, "connect", hostname, int(family), hostaddr, "")
        return self.act("connect", self.script.get("connect"))

    def hello(self, heloname):
        record(self.conn, "helo", heloname)
        return self.act("helo", self.script.get("helo"))

    def envfrom(self, mailfrom, *params):
        record(self.conn, "envfrom", mailfrom)
        return self.act("envfrom", self.script.get("envfrom"))

    def envrcpt(self, to, *params):
        record(self.conn, "envrcpt", to)
        return self.act("envrcpt", self.script.get("envrcpt", {}).get(to))

    def header(self, name, value):
        record(self.conn, "header", name, value)
        if name.lower() == "subject":
            self.subject = value
        return self.act("header", self.script.get("header", {}).get(name))

    def eoh(self):
        record(self.conn, "eoh")
        return self.act("eoh", self.script.get("eoh"))

    def body(self, chunk):
        record(self.conn, "body", len(chunk), chunk)
        return self.act("body", self.script.get("body"))

    def eom(self):
        record(self.conn, "eom")
        eom = self.script.get("eom", {})
        for op in eom.get("ops", []) * eom.get("repeat", 1):
            op = [a.replace("$subject", self.subject) if isinstance(a, str) else a for a in op]
            name = op[0]
            if name == "addheader":
                self.addheader(op[1], op[2])
            elif name == "chgheader":
                self.chgheader(op[1], op[2], op[3])
            elif name == "addrcpt":
                self.addrcpt(op[1])
            elif name == "delrcpt":
                self.delrcpt(op[1])
            elif name == "replacebody":
                self.replacebody(op[1].encode("latin-1"))
            elif name == "progress":
                self.progress()
            elif name == "quarantine":
                self.quarantine(op[1])
            elif name == "pause":
                time.sleep(op[1])
        return self.act("eom", eom.get("result", "accept"))

    def close(self):
        record(self.conn, "close")
        return Milter.CONTINUE

    def abort(self):
        record(self.conn, "abort")
        return Milter.CONTINUE


def main():
    Milter.factory = ScriptedMilter
    Milter.set_flags(Milter.ADDHDRS | Milter.CHGBODY | Milter.ADDRCPT | Milter.DELRCPT
                     | Milter.CHGHDRS | Milter.QUARANTINE)
    sys.stdout.flush()
    Milter.runmilter("scripted", SOCKET, 240)


if __name__ == "__main__":
    main()
