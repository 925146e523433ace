"""The Debian package once `apt install` has put it on the machine: what it installed under
/usr, and the game started as a player starts it, by `gravelock` in a console in any folder
and by the desktop entry's command and its action (hosting a game) from the home folder.

Run by scripts/check-package.sh between installing and removing the package (it needs the
package installed, so it is no CTest test), from the project root:

    PYTHONPATH=. /usr/bin/python3 tests/e2e/check_package.py --build build --source .
"""

import os
import shutil
import subprocess
import tempfile

from gravelab import desktop, sandbox
from gravelab.constants import EXIT_PROMPT, ICON_SIZES, LOAD_FAILED, PARK, PROMPT
from gravelab.picture import read_png
from gravelab.suite import Suite, check

PREFIX = "/usr"
LAUNCHER = "/usr/bin/gravelock"
DATA = "/usr/share/gravelock/resources"
FONT = "/usr/share/fonts/opentype/bebas-neue/BebasNeue-Bold.otf"   # from fonts-bebas-neue
DESKTOP_ENTRY = "/usr/share/applications/gravelock.desktop"
LINK_ENTRY = "/usr/share/applications/gravelock-link.desktop"
WAITING = "Waiting for a player"


def play_and_close(lab, argv, folder):
    """Starts argv in folder, answers the prompt as the server and closes the window; returns
    the game with its window icon as xprop saw it."""
    with lab.start_game("s", argv=argv, cwd=folder) as game:
        check(game.wait_drawn(), "the window never drew a frame")
        game.icon = subprocess.run(["xprop", "-id", str(game.wid), "_NET_WM_ICON"],
                                   capture_output=True, text=True, timeout=10,
                                   check=True).stdout
        problem = game.close_and_exit(10)
        check(problem is None, problem)
    return game


def check_played(game, folder):
    check(game.stdout == PROMPT + EXIT_PROMPT + "\n", "console: %r" % game.stdout)
    check(LOAD_FAILED not in game.stdout + game.stderr, "assets not found: %r" % game.stderr)
    # SFML's own complaint, for the font as for any file it cannot read.
    check("Failed to load" not in game.stderr, "a file did not load: %r" % game.stderr)
    check("Icon (64 x 64)" in game.icon, "no 64 x 64 window icon: %r" % game.icon[:200])
    check(not os.listdir(folder), "left files in %s: %r" % (folder, os.listdir(folder)))


def main(lab):
    suite = Suite("package", lab)
    lab.pointer(*PARK)

    with suite.case("the font is a link that resolves to fonts-bebas-neue's font"):
        link = os.path.join(DATA, "American Captain.ttf")
        check(os.path.islink(link), "%s is not a link" % link)
        check(not os.path.isabs(os.readlink(link)), "absolute link: %s" % os.readlink(link))
        check(os.path.realpath(link) == FONT, "%s leads to %s" % (link, os.path.realpath(link)))
        check(os.path.isfile(FONT), "%s is missing: is fonts-bebas-neue installed?" % FONT)

    with suite.case("the icon theme has the icon at each usual size"):
        for size in ICON_SIZES:
            path = os.path.join(PREFIX, "share/icons/hicolor/%dx%d/apps/gravelock.png"
                                % (size, size))
            check(os.path.isfile(path), "no icon at %s" % path)
            width, height, _ = read_png(path)
            check((width, height) == (size, size), "%s is %d x %d" % (path, width, height))

    with tempfile.TemporaryDirectory(prefix="gravelock-package-") as top:
        elsewhere = os.path.join(top, "some folder")
        home = os.path.join(top, "home")
        os.mkdir(elsewhere)
        os.mkdir(home)

        with suite.case("gravelock starts from a console in another folder"):
            found = shutil.which("gravelock")
            check(found == LAUNCHER, "gravelock on PATH is %r" % found)
            check_played(play_and_close(lab, ["gravelock"], elsewhere), elsewhere)

        with suite.case("the desktop entry's command starts it from the home folder"):
            entry = desktop.groups(DESKTOP_ENTRY)["Desktop Entry"]
            check(entry.get("Terminal") == "true", "no terminal for the prompt: %r" % entry)
            check(entry.get("Icon") == "gravelock", "icon %r" % entry.get("Icon"))
            argv = desktop.command(entry["Exec"])
            check(shutil.which(argv[0]) == LAUNCHER,
                  "Exec=%s does not start the launcher" % entry["Exec"])
            check_played(play_and_close(lab, argv, home), home)

        with suite.case("the desktop action hosts a game without the prompt"):
            groups = desktop.groups(DESKTOP_ENTRY)
            check("host" in groups["Desktop Entry"].get("Actions", "").split(";"),
                  "no host action: %r" % groups["Desktop Entry"])
            argv = desktop.command(groups["Desktop Action host"]["Exec"])
            check(shutil.which(argv[0]) == LAUNCHER, "Exec=%s does not start the launcher"
                  % groups["Desktop Action host"]["Exec"])
            with lab.start_game(None, argv=argv, cwd=home) as game:
                game.close_stdin()      # the Enter that ends it, given in advance
                game.find_window()
                # Only loopback here, so the server says that no other machine can join yet.
                check(game.wait_output(WAITING, 10), "no waiting line: %r" % game.stdout)
                problem = game.close_and_exit(10)
                check(problem is None, problem)
            check(PROMPT not in game.stdout, "asked for a role: %r" % game.stdout)
            check(game.stdout.endswith(EXIT_PROMPT + "\n"), "console: %r" % game.stdout)
            check("Failed to load" not in game.stderr, "a file did not load: %r" % game.stderr)

        with suite.case("the third action hosts over the internet"):
            # Not started here: it would ask this machine's own router.
            groups = desktop.groups(DESKTOP_ENTRY)
            check("internet" in groups["Desktop Entry"].get("Actions", "").split(";"),
                  "no internet action: %r" % groups["Desktop Entry"])
            argv = desktop.command(groups["Desktop Action internet"]["Exec"])
            check(shutil.which(argv[0]) == LAUNCHER and argv[1:] == ["--server", "--internet"],
                  "Exec=%s" % groups["Desktop Action internet"]["Exec"])

        with suite.case("the entry joins a game through its action, and gravelock:// links open "
                        "without a terminal"):
            # Started from the menu, tested end to end by test_join_desktop.py.
            groups = desktop.groups(DESKTOP_ENTRY)
            entry = groups["Desktop Entry"]
            check("join" in entry.get("Actions", "").split(";"), "no join action: %r" % entry)
            argv = desktop.command(groups["Desktop Action join"]["Exec"])
            check(shutil.which(argv[0]) == LAUNCHER and argv[1:] == ["--join"],
                  "Exec=%s" % groups["Desktop Action join"]["Exec"])
            link = desktop.groups(LINK_ENTRY)["Desktop Entry"]
            check("x-scheme-handler/gravelock" in link.get("MimeType", "").split(";"),
                  "the link entry does not claim gravelock:// links: %r" % link)
            check(link.get("Terminal") == "false" and link.get("NoDisplay") == "true",
                  "the link entry opens a terminal or shows in the menu: %r" % link)
            check("MimeType" not in entry, "the menu's entry claims links too: %r" % entry)
            argv = desktop.command(link["Exec"], "gravelock://11.26.1.1:4444")
            check(shutil.which(argv[0]) == LAUNCHER and argv[1:] == ["gravelock://11.26.1.1:4444"],
                  "Exec=%s takes no link" % link["Exec"])

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
