"""A sandbox leaves the machine's X alone, and two sandboxes side by side do not see each other.

The script first makes a stand-in for a developer's machine: namespaces of its own with an
empty /tmp/.X11-unix, where a "desktop" X server holds display :0 (the machine's real folder
is never touched). With DISPLAY=:0 set, as in a desktop's terminal, it then starts two
sandboxes through the sandbox's one entry (this script again, with --inside): the first runs
a copy of the game, the second only looks. Checked: the desktop's socket file is the same
file (inode) before, during and after, and still takes connections; each sandbox's programs
reach the sandbox's own X server, not the desktop's; the desktop and the second sandbox show
no game window.
"""

import json
import os
import signal
import socket
import subprocess
import sys

from gravelab import sandbox
from gravelab.constants import WINDOW_TITLE
from gravelab.game import Program
from gravelab.suite import Suite, check

MACHINE = "GRAVELAB_STAND_IN_MACHINE"    # the pid this script's stand-in machine was made for
DESKTOP = ":0"
MARK = "_GRAVELAB_DESKTOP"               # a property of the desktop's root window


def add_arguments(parser):
    parser.add_argument("--inside", choices=("game", "look"),
                        help="(the script's own step) what to do in the sandbox")


def root_mark(display=None):
    """The desktop's mark as the X server of display (default: DISPLAY) shows it, or ''."""
    env = dict(os.environ, DISPLAY=display) if display else None
    out = subprocess.run(["xprop", "-root", MARK], capture_output=True, text=True, env=env,
                         timeout=10).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""


def inside(lab):
    """One sandbox: says what its programs reach, as one line of JSON, then holds (a game
    running, with "game") until its standard input ends."""
    if lab.args.inside == "game":
        lab.start_game("s")
    print(json.dumps({"display": lab.display, "mark": root_mark(),
                      "windows": lab.window_ids()}), flush=True)
    sys.stdin.read()
    return 0


def enter_stand_in_machine():
    """Re-executes this script in user, network and mount namespaces of its own, where
    /tmp/.X11-unix is an empty folder of its own: what the script calls the machine."""
    if os.environ.get(MACHINE) == str(os.getpid()):
        return
    env = {k: v for k, v in os.environ.items() if not k.startswith("GRAVELOCK_SANDBOX")}
    env[MACHINE] = str(os.getpid())        # exec keeps the pid
    sys.stdout.flush()
    os.execvpe("unshare", ["unshare", "-rnm", sys.executable] + sys.orig_argv[1:], env)


def desktop_answers(path):
    """Whether an X server takes connections on the socket file at path."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        try:
            s.connect(path)
            return True
        except OSError:
            return False


def machine(args):
    suite = Suite("private_x")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    sandbox.private_x11_folder()
    desktop, _ = sandbox.start_xvfb(display=DESKTOP)
    socket_file = os.path.join(sandbox.X11_SOCKETS, "X" + DESKTOP[1:])
    token = "desktop-%d" % os.getpid()
    subprocess.run(["xprop", "-display", DESKTOP, "-root", "-f", MARK, "8s", "-set", MARK,
                    token], check=True, timeout=10)
    before = os.stat(socket_file).st_ino
    os.environ["DISPLAY"] = DESKTOP
    script = [sys.executable, os.path.abspath(__file__), "--build", args.build,
              "--source", args.source, "--inside"]
    sandboxes = []
    seen = {}
    try:
        for what in ("game", "look"):
            with suite.case("a sandbox started from the desktop (%s) reaches its own X server"
                            % ("a game in it" if what == "game" else "beside the first")):
                box = Program(script + [what], cwd=args.source)
                sandboxes.append(box)
                check(box.wait_output("\n", 40), "the sandbox said nothing in 40 s;\n%s%s"
                      % (box.stdout, box.stderr[-2000:]))
                seen[what] = json.loads(box.stdout.splitlines()[0])
                print("         %s" % seen[what])
                check(seen[what]["mark"] != token,
                      "a program in the sandbox reached the desktop's X server")
                check(seen[what]["display"], "no DISPLAY in the sandbox")

        with suite.case("the game's window is on the first sandbox's X server only"):
            check(len(seen.get("game", {}).get("windows", [])) == 1,
                  "the first sandbox shows %s game windows" % seen.get("game"))
            check(seen.get("look", {}).get("windows") == [],
                  "the second sandbox sees the first one's game window: %s" % seen.get("look"))
            on_desktop = subprocess.run(
                ["xdotool", "search", "--name", "^%s$" % WINDOW_TITLE],
                capture_output=True, text=True, timeout=10).stdout.split()
            check(not on_desktop, "the desktop shows game windows %s" % on_desktop)

        with suite.case("while the sandboxes run, the desktop's socket is the same file and "
                        "answers"):
            check(os.path.exists(socket_file) and os.stat(socket_file).st_ino == before,
                  "the desktop's socket file %s was replaced" % socket_file)
            check(desktop_answers(socket_file), "the desktop's socket takes no connection")
            check(root_mark() == token, "the desktop's X server lost its mark")
    finally:
        for box in sandboxes:
            box.close_stdin()
            if box.wait_exit(20) is None:
                box.kill()

    with suite.case("after the sandboxes ended, the desktop's socket is the same file and "
                    "answers"):
        check(all(box.proc.returncode == 0 for box in sandboxes),
              "a sandbox ended with status %s" % [b.proc.returncode for b in sandboxes])
        check(os.path.exists(socket_file) and os.stat(socket_file).st_ino == before,
              "the desktop's socket file %s was removed or replaced" % socket_file)
        check(desktop_answers(socket_file), "the desktop's socket takes no connection")
        check(root_mark() == token, "the desktop's X server lost its mark")
    desktop.send_signal(signal.SIGTERM)
    desktop.wait(10)
    return suite.finish()


if __name__ == "__main__":
    arguments = sandbox.parse_args(add_arguments, __doc__.split("\n")[0])
    if arguments.inside:
        sandbox.sandboxed(inside, add_arguments)
    sandbox.require_built(arguments.build, "gravelock")
    enter_stand_in_machine()
    sys.exit(machine(arguments))
