"""The installed game: `cmake --install` into a temporary prefix, then the `gravelock`
launcher started from an unrelated folder, as a player starts it from anywhere.

The launcher changes to the installed data folder, so the game finds resources/ there: no
"Load failed", the font is a copy of the clone's (only the Debian package links it to
fonts-bebas-neue), the window opens with its icon, and it closes as usual. Without the icon the
game starts just the same and says nothing about it.
"""

import os
import subprocess
import tempfile

from gravelab import sandbox
from gravelab.constants import EXIT_PROMPT, ICON_SIZES, LOAD_FAILED, PARK, PROMPT
from gravelab.picture import read_png
from gravelab.suite import Suite, check


def window_icon(game):
    """xprop's account of the window's _NET_WM_ICON: an "Icon (W x H)" picture, if it has one."""
    return subprocess.run(["xprop", "-id", str(game.wid), "_NET_WM_ICON"], capture_output=True,
                          text=True, timeout=10, check=True).stdout


def play_and_close(lab, launcher, folder):
    """Starts the launcher in folder as the server, closes the window; returns the game."""
    with lab.start_game("s", argv=[launcher], cwd=folder) as game:
        check(game.wait_drawn(), "the window never drew a frame")
        icon = window_icon(game)
        problem = game.close_and_exit(10)
        check(problem is None, problem)
    game.icon = icon
    return game


def main(lab):
    suite = Suite("installed", lab)
    lab.pointer(*PARK)
    with tempfile.TemporaryDirectory(prefix="gravelock-e2e-") as top:
        prefix = os.path.join(top, "prefix with space")
        elsewhere = os.path.join(top, "elsewhere")
        os.mkdir(elsewhere)
        launcher = os.path.join(prefix, "bin", "gravelock")
        icon = os.path.join(prefix, "share", "gravelock", "resources", "icon.png")
        font = os.path.join(prefix, "share", "gravelock", "resources", "American Captain.ttf")

        with suite.case("cmake --install writes only under the prefix"):
            subprocess.run(["cmake", "--install", lab.build, "--prefix", prefix], check=True,
                           capture_output=True, timeout=60)
            with open(os.path.join(lab.build, "install_manifest.txt")) as manifest:
                installed = manifest.read().split("\n")
            outside = [p for p in installed if p and not p.startswith(prefix + os.sep)]
            check(not outside, "installed outside the prefix: %r" % outside)
            check(os.access(launcher, os.X_OK), "no launcher at %s" % launcher)
            check(os.path.isfile(icon), "no icon at %s" % icon)

        with suite.case("the desktop's icon theme gets the icon at each usual size"):
            for size in ICON_SIZES:
                path = os.path.join(prefix, "share", "icons", "hicolor", "%dx%d" % (size, size),
                                    "apps", "gravelock.png")
                check(os.path.isfile(path), "no icon at %s" % path)
                width, height, _ = read_png(path)
                check((width, height) == (size, size), "%s is %d x %d" % (path, width, height))

        with suite.case("the launcher starts the installed game from another folder"):
            game = play_and_close(lab, launcher, elsewhere)
            out = game.stdout
            check(out == PROMPT + EXIT_PROMPT + "\n", "console: %r" % out)
            check(LOAD_FAILED not in out, "assets not found: %r" % out)
            check("Failed to load" not in game.stderr, "a file did not load (the font?): %r"
                  % game.stderr)
            check(os.path.isfile(font) and not os.path.islink(font), "no copy of the font at %s"
                  % font)
            check("Icon (64 x 64)" in game.icon, "no 64 x 64 window icon: %r" % game.icon[:200])
            check(not os.listdir(elsewhere), "left files in the working folder: %r"
                  % os.listdir(elsewhere))

        with suite.case("without its icon the game starts just the same, saying nothing"):
            os.remove(icon)
            game = play_and_close(lab, launcher, elsewhere)
            check(game.stdout == PROMPT + EXIT_PROMPT + "\n",
                  "console: %r" % game.stdout)
            check("icon" not in game.stderr.lower(), "stderr: %r" % game.stderr)
            check("Icon (" not in game.icon, "a window icon from nowhere: %r" % game.icon[:200])

    return suite.finish()


if __name__ == "__main__":
    sandbox.sandboxed(main)
