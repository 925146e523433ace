"""Joining from the desktop, without typing a command: the host's window shows the line that
joins it and copies it on Ctrl+C; the installed desktop entry's "Join a game" opens a window
that takes the line pasted with Ctrl+V (a bad paste is said there and can be pasted again);
and the gravelock:// link that the host prints joins when the desktop opens it (xdg-open).

    test_join_desktop.py [--build DIR] [--source DIR]

In the namespaces of test_internet.py (a home behind a router running miniupnpd, the internet
beyond it; nothing is sent anywhere else). The desktop entry is installed into a private
XDG_DATA_HOME, where xdg-open finds it; the clipboard is the test's own X server's, read and
set with xclip.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time

from gravelab import desktop, picture, router, sandbox
from gravelab.constants import EXIT_PROMPT, GAME_PORT, INTERNET_PLAYER, PARK, ROUTER_OUTSIDE
from gravelab.game import Game
from gravelab.suite import Suite, check, until

INTERNET_LINE = re.compile(r"Players on the internet can join with "
                           r"(gravelock --join (\S+) --code (\S+))\n")
LINK_LINE = "Or open the link gravelock://%s:%d/%s\n"
JOINED = "A player joined from %s:" % INTERNET_PLAYER
REACHED = "Reached the server at %s:%d\n" % (ROUTER_OUTSIDE, GAME_PORT)
ANSWER_WITHIN = 6.0             # s for the router's line (two requests of about 2 s)
HINT_BAND = (0, 448, 500, 22)   # the host's window: "Ctrl+C copies this line ..." / "Copied"
JOIN_BAND = (0, 470, 500, 30)   # ... and the join line under it
PROBLEM_BAND = (0, 250, 500, 120)   # the window that asks for the line: what was wrong


def clipboard():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                            text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


def set_clipboard(lab, text):
    """xclip owns the clipboard with text (until another program takes it)."""
    holder = lab.spawn(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    holder.stdin.write(text.encode())
    holder.stdin.close()
    until(lambda: clipboard() == text, 5, "xclip holds the clipboard")


def press(lab, game, keys):
    """Keys pressed in the game's window, as a player does with the window in front."""
    game.pointer(250, 250)
    lab.xdotool("windowfocus", "--sync", game.wid)
    lab.xdotool("key", "--clearmodifiers", keys)
    lab.pointer(*PARK)


def band(game, region):
    return game.screenshot(None, crop=region)


def changed(game, region, before, least=50):
    return picture.differing_pixels(band(game, region), before) >= least


def install(lab, top):
    """The desktop entry in a private XDG_DATA_HOME with the scheme's cache that the desktop
    builds, "gravelock" on the PATH (as the installed launcher, from the game's data folder:
    test_installed.py checks the launcher itself), and the environment that xdg-open is run
    with: no desktop of its own, no browser, and a stand-in for the terminal that the entry
    asks for, which runs the command in the same console."""
    data = os.path.join(top, "data")
    applications = os.path.join(data, "applications")
    os.makedirs(applications)
    for name in ("gravelock.desktop", "gravelock-link.desktop"):
        shutil.copy(os.path.join(lab.source, "packaging", name), applications)
    subprocess.run(["update-desktop-database", applications], check=True, timeout=30)
    bin_dir = os.path.join(top, "bin")
    os.mkdir(bin_dir)
    with open(os.path.join(bin_dir, "gravelock"), "w") as f:
        f.write('#!/bin/sh\ncd "%s" || exit 1\nexec "%s" "$@"\n' % (lab.source, lab.game_binary))
    terminal = os.path.join(top, "terminal")
    with open(terminal, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = -e ] && shift\nexec "$@"\n')
    for script in (terminal, os.path.join(bin_dir, "gravelock")):
        os.chmod(script, 0o755)
    for folder in ("config", "home", "empty"):
        os.mkdir(os.path.join(top, folder))
    env = dict(os.environ)
    for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                 "GNOME_DESKTOP_SESSION_ID"):
        env.pop(name, None)
    env.update({"XDG_DATA_HOME": data, "XDG_DATA_DIRS": os.path.join(top, "empty"),
                "XDG_CONFIG_HOME": os.path.join(top, "config"),
                "XDG_CONFIG_DIRS": os.path.join(top, "empty"),
                "HOME": os.path.join(top, "home"), "BROWSER": "false", "TERMINAL": terminal,
                "PATH": bin_dir + os.pathsep + env.get("PATH", "")})
    return applications, env


def start(lab, host, argv, env, cwd, empty_input=False):
    """A program on a namespace host (no controlling terminal, as from a desktop, and with
    `empty_input` nothing to read either); its game window is found by the caller."""
    game = Game(lab, None, argv=["setsid"] + host.command(argv, cwd=cwd), cwd=cwd, env=env,
                find_window=False)
    if empty_input:
        game.close_stdin()
    game.role = "c"
    return game


def window_replaced(lab, game, timeout=10):
    """The window that asked for the line is gone and the game's window took its place."""
    old = game.wid
    until(lambda: old not in lab.window_ids(), timeout, "the window that asks for the line "
          "closes")
    game.window_open = False
    game.find_window(timeout)


def leave(game):
    game.close_window()
    check(game.wait_output(EXIT_PROMPT, 10), "no exit prompt: %s" % game.describe())
    game.write("\n")
    check(game.wait_exit(10) == 0, "the friend did not end well: %s" % game.describe())


def main(lab):
    with tempfile.TemporaryDirectory(prefix="gravelock-join-") as top:
        return play(lab, top)


def play(lab, top):
    suite = Suite("join_desktop", lab)
    lab.pointer(*PARK)
    net = router.Internet(lab)
    net.router.start_daemon(upnp=False, natpmp=True)
    applications, env = install(lab, top)
    entry = desktop.groups(os.path.join(applications, "gravelock.desktop"))

    with suite.case("the host prints the link beside each join line, and its window shows the "
                    "line for the internet once the router forwards the port"):
        server = net.start_game(net.home, "--server", "--internet")
        server.move(0, 0)
        found = until(lambda: INTERNET_LINE.search(server.stdout), ANSWER_WITHIN,
                      "the join line for the internet")
        command, _, code = found.groups()
        link = LINK_LINE % (ROUTER_OUTSIDE, GAME_PORT, code)
        check(server.wait_output(link, 2), "no link after the internet's line: %r"
              % server.stdout)
        check(server.stdout.index(found.group(0)) < server.stdout.index(link),
              "the link comes before its line: %r" % server.stdout)
        check(re.search(r"Waiting for a player: they can join with gravelock --join \S+ --code "
                        r"%s\nOr open the link gravelock://\S+:%d/%s\n" % (code, GAME_PORT, code),
                        server.stdout), "no link after the home's line: %r" % server.stdout)
        check(server.wait_drawn(), "the host's window never drew a frame")
        time.sleep(0.2)                 # the frame after the router's answer
        until(lambda: picture.differing_pixels(band(server, JOIN_BAND), bytes(
            len(band(server, JOIN_BAND)))) > 300, 3, "the join line drawn in the host's window")
        lab.screenshot("join-host-line", server.wid)

    if suite.failed:
        return suite.finish()

    with suite.case("Ctrl+C in the host's window copies that line, and the window says so"):
        hint = band(server, HINT_BAND)
        press(lab, server, "ctrl+c")
        copied = until(clipboard, 5, "the clipboard holds something")
        check(copied == command, "the clipboard holds %r, not %r" % (copied, command))
        until(lambda: changed(server, HINT_BAND, hint), 3, "the hint over the line changes")
        lab.screenshot("join-host-copied", server.wid)
        check(server.running(), "the host ended: %s" % server.describe())

    with suite.case("the desktop entry's Join a game asks for the line; a bad paste is said "
                    "there, and the host's line pasted then joins"):
        argv = desktop.command(entry["Desktop Action join"]["Exec"])
        check(argv == ["gravelock", "--join"], "the action runs %r" % argv)
        friend = start(lab, net.internet, argv, env, os.path.join(top, "home"))
        friend.find_window()
        friend.move(600, 0)
        check(friend.wait_drawn(), "the window that asks for the line never drew")
        lab.screenshot("join-asks", friend.wid)
        set_clipboard(lab, "see you at eight")
        before = band(friend, PROBLEM_BAND)
        press(lab, friend, "ctrl+v")
        until(lambda: changed(friend, PROBLEM_BAND, before), 3, "the window says what was "
              "wrong with the paste")
        lab.screenshot("join-bad-paste", friend.wid)
        check(friend.running() and friend.wid in lab.window_ids(),
              "the window did not stay for another try: %s" % friend.describe())
        check(JOINED not in server.stdout, "the host took someone: %r" % server.stdout)

        press(lab, server, "ctrl+c")
        until(lambda: clipboard() == command, 5, "the host's line back in the clipboard")
        press(lab, friend, "ctrl+v")
        window_replaced(lab, friend)
        friend.move(600, 0)
        check(server.wait_output(JOINED, 8), "the host did not hear the friend: %r"
              % server.stdout)
        check(friend.wait_output(REACHED, 8), "the friend heard nothing back: %s"
              % friend.describe())
        lab.screenshot("join-pasted", friend.wid)
        leave(friend)
        check(server.wait_output("The other player has left", 5), "the host: %r"
              % server.stdout)

    with suite.case("the line typed into that window, then Enter, joins too"):
        mark = len(server.stdout)
        typist = start(lab, net.internet, argv, env, os.path.join(top, "home"))
        typist.find_window()
        typist.move(600, 0)
        check(typist.wait_drawn(), "the window that asks for the line never drew")
        typist.pointer(250, 250)
        lab.xdotool("windowfocus", "--sync", typist.wid)
        lab.xdotool("type", "--delay", "30", "%s:%d %s" % (ROUTER_OUTSIDE, GAME_PORT,
                                                           code.lower()))
        lab.xdotool("key", "Return")
        lab.pointer(*PARK)
        window_replaced(lab, typist)
        check(until(lambda: JOINED in server.stdout[mark:], 8),
              "the host did not hear the typist: %r" % server.stdout[mark:])
        check(typist.wait_output(REACHED, 8), "the typist heard nothing back: %s"
              % typist.describe())
        leave(typist)

    with suite.case("xdg-open of the host's link, with the desktop entry installed, joins "
                    "without a terminal and ends when its window closes"):
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/gravelock"],
                               env=env, capture_output=True, text=True, timeout=30)
        check(query.stdout.strip() == "gravelock-link.desktop", "the desktop opens "
              "gravelock:// links with %r" % query.stdout)
        mark = len(server.stdout)
        link_url = "gravelock://%s:%d/%s" % (ROUTER_OUTSIDE, GAME_PORT, code)
        opened = start(lab, net.internet, ["xdg-open", link_url], env,
                       os.path.join(top, "home"), empty_input=True)
        opened.find_window(20)
        opened.move(600, 0)
        check(until(lambda: JOINED in server.stdout[mark:], 8),
              "the host did not hear the link's player: %r" % server.stdout[mark:])
        check(opened.wait_output(REACHED, 8), "the link's player heard nothing back: %s"
              % opened.describe())
        lab.screenshot("join-link", opened.wid)
        # No terminal opens for a link: nobody can press Enter, and the copy ends by itself.
        opened.close_window()
        check(opened.wait_exit(10) == 0, "the link's copy did not end once its window closed: "
              "%s" % opened.describe())
        check(opened.stdout.endswith(EXIT_PROMPT + "\n"), "the link's copy: %r" % opened.stdout)

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main, description=__doc__.split("\n")[0])
