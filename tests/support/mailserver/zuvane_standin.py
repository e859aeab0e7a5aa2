#!/usr/bin/env python3
"""A stand-in for the Zuvane mail server, built only to exercise the setup wizard.

It speaks just enough of the server to be driven by the wizard: it starts in the
background, sets the admin password, stops on SIGTERM and serves the command-line
administration interface over TCP. It is installed at the server program path
(/opt/zuvane/bin/zuvane) inside the tests' private namespaces, as the program
zuvane_standin that runs this script in an embedded interpreter (standin_main.c), so that
the server's /proc/PID/exe names that program as a real server's would.

Command line
  zuvane             start: fork a background server, write the pid file, return 0
                     once the pid file is written (1 when the server could not start)
  zuvane --foreground  be the server in this process (for a launcher that runs the
                     interpreter in the background itself); 1 when it cannot start
  zuvane -A <pw>     record <pw> as the admin password and exit 0 (see admin-exit)

Paths (environment variables override them)
  ZUVANE_STANDIN_CONFIG   configuration file  (/var/opt/zuvane/run/zuvane.cfg)
  ZUVANE_STANDIN_PIDFILE  pid file            (/var/opt/zuvane/run/zuvane.pid)
  ZUVANE_STANDIN_STATE    state directory     (/var/opt/zuvane/standin)

Configuration file: lines "key = value", '#' anywhere makes a comment line. The first
"services" line lists the services between "(" and ")"; when "cli" is among them the
server listens on the "address" (host:port) that follows the "listeners" line of the
"cli" block after the services line. Without "cli" it runs without a listener.

Control knobs, all files in the state directory:
  admin-password   written by -A; read at start: the password "user admin" must give
  commands.log     every line received on the interface, one per line, as received
                   (without CR LF), the login lines included; appended, never cut
  fail             one command per line that is to fail with "-ERR:"; a line ending in
                   '*' makes every command starting with the text before it fail.
                   Read again for every command, so a test may change it at any time.
  mute             commands written as in "fail" that are received and logged but never
                   answered: a server that hangs in the middle of a command.
  hangup           commands written as in "fail" after which the connection is closed
                   with half a reply line: a connection that breaks off.
  endless          commands written as in "fail" whose reply is a listener table that
                   never ends: rows are sent until the client closes the connection.
  admin-exit       when present, -A records nothing and exits with the number it holds
                   (a program that fails to set the password).
  listeners        initial listeners, lines "<context> <address>" (contexts
                   webadmin, smtp-incoming, pop3, imap, webmail); without the file:
                   webadmin 0.0.0.0:9000, smtp-incoming 0.0.0.0:25
  filters-file     value of the server attribute smtpFiltersFile
                   (default "filters/smtpFilters.zsf")
  ignore-sigterm   when present at start, SIGTERM is ignored (a server that hangs)
  listen-fail-stays  when present at start, a server that cannot listen on the cli
                   address records why in "errors" and keeps running without a
                   listener (without it, the start fails)
  pidfile-pid      the number the server writes into its pid file in place of its own
                   pid: a pid file that the server's account has written
  starts           one line "<pid>" appended by every start
  state.json       the server's state after each command: contexts' listeners,
                   enabled listeners, started services, domains with aliases and
                   attributes, server attributes, number of "save config"
  errors           why a start failed

Protocol: a greeting line and the prompt "<login> "; every reply is a number of lines
ending in CR LF, each of at most 255 characters, and a prompt line "<context path> "
ending in "> ", as long as the path it names. "user admin" then
the password log in. A successful command's reply holds a line "+OK: ...", a failed
one "-ERR: ...". Contexts form a tree: at the top "config server", "create domain
name D domainlocation L postmasterpasswd P" and "update domain name D"; in server
"config webadmin|smtp-incoming|pop3|imap|webmail", "set K V", "show attr
smtpfiltersfile"; in a service context "list listeners", "remove listener address A",
"add listener address A" (enters the listener), "start service", "stop service"; in a
listener "set enable yes|no", "config sslcontrol"; in a domain "update account name
N", "add alias A", "set K V". "back" leaves a context, "done" and "commit" leave it
keeping its changes; neither works at the top. "save config" works anywhere.
"""

import json
import os
import signal
import socket
import sys
import threading
import time

CONFIG = os.environ.get("ZUVANE_STANDIN_CONFIG", "/var/opt/zuvane/run/zuvane.cfg")
PIDFILE = os.environ.get("ZUVANE_STANDIN_PIDFILE", "/var/opt/zuvane/run/zuvane.pid")
STATE = os.environ.get("ZUVANE_STANDIN_STATE", "/var/opt/zuvane/standin")

SERVICES = ("webadmin", "smtp-incoming", "pop3", "imap", "webmail")
LOCK = threading.Lock()


def state_path(name):
    return os.path.join(STATE, name)


def read_text(name, default=None):
    try:
        with open(state_path(name), "r", encoding="latin-1") as f:
            return f.read()
    except OSError:
        return default


def append_text(name, text):
    with open(state_path(name), "a", encoding="latin-1") as f:
        f.write(text)


def config_key(line):
    if "=" not in line:
        return ""
    return line.split("=", 1)[0].replace(" ", "").replace("\t", "")


def read_cli_address(path):
    """The (host, port) of the cli listener, or None when cli is not started."""
    try:
        with open(path, "r", encoding="latin-1") as f:
            lines = f.read().split("\n")
    except OSError:
        return None
    services = None
    index = 0
    while index < len(lines):
        line = lines[index]
        index += 1
        if "#" not in line and config_key(line) == "services":
            value = line.split("=", 1)[1]
            inner = value[value.find("(") + 1:value.rfind(")")] if "(" in value else value
            services = inner.split()
            break
    if services is None or "cli" not in services:
        return None
    while index < len(lines) and not ("#" not in lines[index] and config_key(lines[index]) == "cli"):
        index += 1
    while index < len(lines) and config_key(lines[index]) != "listeners":
        index += 1
    while index < len(lines) and config_key(lines[index]) != "address":
        index += 1
    if index >= len(lines):
        return None
    value = lines[index].split("=", 1)[1].replace(" ", "").replace("\t", "")
    host, _, port = value.partition(":")
    digits = ""
    for c in port:
        if not c.isdigit():
            break
        digits += c
    if not host or not digits:
        return None
    return host, int(digits)


class Server:
    """The configuration the interface works on; shared by all connections."""

    def __init__(self):
        self.listeners = {name: [] for name in SERVICES}
        self.enabled = {}
        self.started = {}
        self.domains = {}
        self.attributes = {}
        self.saves = 0
        text = read_text("listeners")
        if text is None:
            text = "webadmin 0.0.0.0:9000\nsmtp-incoming 0.0.0.0:25\n"
        for line in text.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] in self.listeners:
                self.listeners[parts[0]].append(parts[1])
                self.enabled[parts[0] + " " + parts[1]] = "yes"

    def dump(self):
        data = {"listeners": self.listeners, "enabled": self.enabled, "started": self.started,
                "domains": self.domains, "attributes": self.attributes, "saves": self.saves}
        temp = state_path("state.json.new")
        with open(temp, "w") as f:
            json.dump(data, f, indent=1, sort_keys=True)
        os.replace(temp, state_path("state.json"))


def listed_in(name, command):
    """True when the knob file `name` lists the command, or a prefix of it ending in '*'."""
    text = read_text(name, "")
    for pattern in text.splitlines():
        if not pattern:
            continue
        if pattern.endswith("*") and command.startswith(pattern[:-1]):
            return True
        if pattern == command:
            return True
    return False


def should_fail(command):
    return listed_in("fail", command)


class Session:
    """One administration connection: login state and position in the context tree."""

    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.logged_in = False
        self.awaiting_password = False
        self.contexts = []  # list of (kind, name)

    def prompt(self):
        if not self.logged_in:
            return "<password> " if self.awaiting_password else "<login> "
        if not self.contexts:
            return "<#> "
        return "<" + "/".join(name for _, name in self.contexts) + "> "

    def reply(self, lines):
        # Reply lines hold at most 255 characters (those that name a long value are cut);
        # the prompt names the position in the context tree and may be longer.
        data = "".join(line[:255] + "\r\n" for line in lines) + self.prompt()
        self.conn.sendall(data.encode("latin-1"))

    def kind(self):
        return self.contexts[-1][0] if self.contexts else "top"

    def handle(self, command):
        if should_fail(command):
            return ["-ERR: command failed"]
        if not self.logged_in:
            return self.login(command)
        words = command.split()
        lower = [w.lower() for w in words]
        kind = self.kind()
        s = self.server
        if lower in (["back"], ["done"]):
            if not self.contexts:
                return ["-ERR: already at the top"]
            self.contexts.pop()
            return ["+OK: left context"]
        if lower == ["commit"]:
            if not self.contexts:
                return ["-ERR: nothing to commit"]
            self.contexts.pop()
            return ["+OK: changes committed"]
        if lower == ["save", "config"]:
            s.saves += 1
            return ["+OK: configuration saved"]
        if len(words) == 2 and lower[0] == "config":
            target = words[1]
            allowed = {"top": ("server",), "server": SERVICES, "listener": ("sslcontrol",)}
            if target not in allowed.get(kind, ()):
                return ["-ERR: no context '%s' here" % target]
            self.contexts.append((target if target in ("server", "sslcontrol") else "service",
                                  target))
            return ["+OK: entered %s" % target]
        if kind == "top" and len(words) == 8 and lower[:3] == ["create", "domain", "name"] \
                and lower[4] == "domainlocation" and lower[6] == "postmasterpasswd":
            domain = words[3]
            if domain in s.domains:
                return ["-ERR: domain %s exists already" % domain]
            s.domains[domain] = {"location": words[5], "aliases": [], "attributes": {},
                                 "accounts": {"postmaster": {"aliases": []}}}
            self.contexts.append(("domain", domain))
            return ["+OK: domain created"]
        if kind == "top" and len(words) == 4 and lower[:3] == ["update", "domain", "name"]:
            if words[3] not in s.domains:
                return ["-ERR: no domain %s" % words[3]]
            self.contexts.append(("domain", words[3]))
            return ["+OK: updating domain %s" % words[3]]
        if kind == "domain" and len(words) == 4 and lower[:3] == ["update", "account", "name"]:
            domain = s.domains[self.contexts[-1][1]]
            domain["accounts"].setdefault(words[3], {"aliases": []})
            self.contexts.append(("account", words[3]))
            return ["+OK: updating account %s" % words[3]]
        if kind in ("domain", "account") and len(words) == 3 and lower[:2] == ["add", "alias"]:
            domain_name = [n for k, n in self.contexts if k == "domain"][0]
            domain = s.domains[domain_name]
            taken = list(domain["aliases"])
            for account in domain["accounts"].values():
                taken += account["aliases"]
            if words[2] in taken:
                return ["-ERR: alias %s exists already" % words[2]]
            if kind == "domain":
                domain["aliases"].append(words[2])
            else:
                domain["accounts"][self.contexts[-1][1]]["aliases"].append(words[2])
            return ["+OK: alias added"]
        if kind == "service":
            service = self.contexts[-1][1]
            if lower == ["list", "listeners"]:
                lines = ["Listeners of %s:" % service]
                if s.listeners[service]:
                    lines.append("%-28s| enabled" % "address")
                    lines.append("-" * 28 + "+" + "-" * 8)
                    for address in s.listeners[service]:
                        lines.append("%-28s| %s" % (address, s.enabled.get(service + " " + address, "no")))
                    lines.append("-" * 37)
                else:
                    lines.append("(no listeners)")
                lines.append("+OK: %d listener(s)" % len(s.listeners[service]))
                return lines
            if len(words) == 4 and lower[:3] == ["remove", "listener", "address"]:
                if words[3] not in s.listeners[service]:
                    return ["-ERR: no listener %s" % words[3]]
                s.listeners[service].remove(words[3])
                s.enabled.pop(service + " " + words[3], None)
                return ["+OK: listener removed"]
            if len(words) == 4 and lower[:3] == ["add", "listener", "address"]:
                if words[3] in s.listeners[service]:
                    return ["-ERR: listener %s exists already" % words[3]]
                s.listeners[service].append(words[3])
                s.enabled[service + " " + words[3]] = "no"
                self.contexts.append(("listener", words[3]))
                return ["+OK: listener added"]
            if lower in (["start", "service"], ["stop", "service"]):
                s.started[service] = lower[0] == "start"
                return ["+OK: service will %s" % lower[0]]
        if kind == "listener" and len(words) == 3 and lower[:2] == ["set", "enable"]:
            service = self.contexts[-2][1]
            s.enabled[service + " " + self.contexts[-1][1]] = lower[2]
            return ["+OK: attribute set"]
        if kind == "server" and lower == ["show", "attr", "smtpfiltersfile"]:
            value = read_text("filters-file", "filters/smtpFilters.zsf").strip("\n")
            return ['smtpFiltersFile = "%s"' % value, "+OK: attribute shown"]
        if kind != "top" and len(words) >= 3 and lower[0] == "set":
            path = "/".join(name for _, name in self.contexts)
            if kind == "domain":
                s.domains[self.contexts[-1][1]]["attributes"][words[1]] = " ".join(words[2:])
            else:
                s.attributes[path + " " + words[1]] = " ".join(words[2:])
            return ["+OK: attribute set"]
        return ["-ERR: unknown command in this context"]

    def login(self, command):
        if self.awaiting_password:
            self.awaiting_password = False
            wanted = read_text("admin-password")
            if wanted is not None and command == wanted:
                self.logged_in = True
                return ["+OK: welcome, admin"]
            return ["-ERR: authentication failed"]
        if command.split() == ["user", "admin"]:
            self.awaiting_password = True
            return ["Enter the password of admin"]
        return ["-ERR: please log in first"]

    def run(self):
        self.conn.sendall(b"Zuvane administration interface (test stand-in)\r\n")
        self.conn.sendall(self.prompt().encode("latin-1"))
        buffer = b""
        while True:
            data = self.conn.recv(4096)
            if not data:
                return
            buffer += data
            while b"\n" in buffer:
                raw, buffer = buffer.split(b"\n", 1)
                command = raw.rstrip(b"\r").decode("latin-1")
                with LOCK:
                    append_text("commands.log", command + "\n")
                    if listed_in("mute", command):
                        continue
                    if listed_in("hangup", command):
                        self.conn.sendall(b"+OK: half a rep")
                        return
                    endless = listed_in("endless", command)
                    if not endless:
                        lines = self.handle(command)
                        self.server.dump()
                if endless:
                    self.endless_table()
                    return
                self.reply(lines)

    def endless_table(self):
        """A listener table whose rows never end (until the client hangs up)."""
        self.conn.sendall(b"Listeners:\r\naddress | enabled\r\n-----+-----\r\n")
        row = 0
        while True:
            rows = []
            for _ in range(64):
                row += 1
                rows.append("10.%d.%d.%d:9000 | yes\r\n" % (row >> 16 & 255, row >> 8 & 255, row & 255))
            self.conn.sendall("".join(rows).encode("latin-1"))


def serve_connection(server, conn):
    try:
        Session(server, conn).run()
    except OSError:
        pass
    finally:
        conn.close()


def remove_pidfile_and_exit():
    try:
        os.unlink(PIDFILE)
    except OSError:
        pass
    os._exit(0)


def run_server(ready_fd):
    """The background server; writes one byte to ready_fd (when given) once the pid file
    is written."""
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)
    listener = None
    address = read_cli_address(CONFIG)
    try:
        if address is not None:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind(address)
            listener.listen(16)
    except OSError as error:
        append_text("errors", "cannot listen on %s:%d: %s\n" % (address[0], address[1], error))
        if not os.path.exists(state_path("listen-fail-stays")):
            os._exit(1)
        listener.close()
        listener = None
    # SIGTERM is blocked in every thread and taken by the main thread with sigwait, so
    # that it ends the server at once whichever thread is busy.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
    ignore_term = os.path.exists(state_path("ignore-sigterm"))
    named = read_text("pidfile-pid")
    with open(PIDFILE + ".new", "w") as f:
        f.write("%s\n" % (named.strip() if named is not None else os.getpid()))
    os.replace(PIDFILE + ".new", PIDFILE)
    append_text("starts", "%d\n" % os.getpid())
    server = Server()
    with LOCK:
        server.dump()
    if listener is not None:
        threading.Thread(target=accept_loop, args=(server, listener), daemon=True).start()
    if ready_fd is not None:
        os.write(ready_fd, b"1")
        os.close(ready_fd)
    while True:
        signal.sigwait({signal.SIGTERM})
        if not ignore_term:
            remove_pidfile_and_exit()


def accept_loop(server, listener):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(server, conn), daemon=True).start()


def start():
    os.makedirs(STATE, exist_ok=True)
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read_end)
        try:
            run_server(write_end)
        finally:
            os._exit(1)
    os.close(write_end)
    ready = os.read(read_end, 1)
    return 0 if ready == b"1" else 1


def main(argv):
    if len(argv) >= 2 and argv[1] == "-A":
        if len(argv) != 3:
            return 2
        os.makedirs(STATE, exist_ok=True)
        status = read_text("admin-exit")
        if status is not None:
            return int(status.strip() or "1")
        fd = os.open(state_path("admin-password"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, os.fsencode(argv[2]))  # the bytes as given
        os.close(fd)
        return 0
    if len(argv) == 1:
        return start()
    if argv[1:] == ["--foreground"]:
        os.makedirs(STATE, exist_ok=True)
        try:
            run_server(None)
        finally:
            os._exit(1)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
