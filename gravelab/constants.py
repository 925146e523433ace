"""The numbers the harness shares: one home for each."""

GAME_PORT = 4444
WINDOW_TITLE = "Gravelock : Multiplayer"
WINDOW_SIZE = 500                   # pixels, square
SCREEN = (1280, 720)                # the private X server's screen

PROMPT = "Do you want to create a server (s) or join a game (c)? "
LOAD_FAILED = "Load failed"
PAUSE_PROMPT = "Press Enter to continue . . ."
EXIT_PROMPT = "Press enter to exit..."
PORT_TAKEN = ("Port 4444 is taken, either by another copy of the game already serving or by "
              "another program, so the client cannot reach this copy; see which with: "
              "ss -ulpn 'sport = :4444'")
NO_DISPLAY = "gravelock needs a graphical desktop, but no X display could be opened"
NO_DISPLAY_UNSET = NO_DISPLAY + ": DISPLAY is not set"
NO_DISPLAY_AT = NO_DISPLAY + " at DISPLAY=%s"

# Where two copies stand on the screen, and a screen point outside both windows and outside
# the spot where a new window first appears (about 390..890 across, 390 down).
SERVER_AT = (0, 0)
CLIENT_AT = (600, 0)
PARK = (1200, 650)
# Where a lone copy facing a peer of ours stands, and a point of its window just left of it.
ALONE_AT = (100, 100)
OUTSIDE = (-60, 250)
ROLE_NAMES = {"s": "server", "c": "client"}

# The game's rules, as a player sees them.
FPS = 60
SPEED = 5.0                         # pixels per frame and axis
BULLET_STEP = 20.0                  # pixels per frame
COOLDOWN = 20                       # frames between shots
DAMAGE = 50
FULL_HEALTH = 500
SEND_INTERVAL = 0.030               # s: a copy sends on its first frame at least this late
REQUEST_PERIOD = 3.0                # s between two clock requests of the client
FIRST_REPLY_WITHIN = 5.0            # s from the client's window to the first clock reply

# What an installation puts beside the game.
ICON_SIZES = (48, 64, 128, 256)     # pixels a side of the desktop icons in the hicolor theme

# Two hosts on one machine (gravelab/hosts.py): the veth pair between the test's namespace (A)
# and a second one (B), and addresses that exist only on that link.
LINK_PREFIX = 24
HOST_A = "10.203.0.1"               # on glk0, in the test's own namespace
HOST_B = "10.203.0.2"               # on glk1, in the second namespace
THIRD_HOST = "10.203.0.3"           # also on glk1: a third machine on the same link
LINK_ADDRESSES = (HOST_A, HOST_B, THIRD_HOST)
LINK_INTERFACES = ("glk0", "glk1")  # the ends of the veth pair, in A and in B
SILENT_CLIENT = 1.5                 # s: a server drops a client this long silent
NO_ANSWER_AFTER = 3.0               # s from a client's first send to its no-answer line

# A home behind a router and the internet beyond it (gravelab/router.py). The outside
# addresses look public, since miniupnpd refuses private ones there; they exist only in the
# test's namespaces.
HOME = "192.168.7.2"                # the test's own namespace, where a host for the internet runs
HOME_ROUTER = "192.168.7.1"         # the router's home side: the home's default route
ROUTER_OUTSIDE = "11.26.1.1"        # the router's outside address, where the internet joins
INTERNET_PLAYER = "11.26.1.254"     # a player on the internet, the router's neighbour
SHARED_OUTSIDE = "100.64.26.1"      # an outside address in the carriers' shared range
INTERNET_TO_ROUTER2 = "11.26.2.254" # the internet's side towards the second router
ROUTER2_OUTSIDE = "11.26.2.1"       # a second home's router: plain masquerade
HOME2_ROUTER = "192.168.8.1"
HOME2 = "192.168.8.2"               # a player behind the second router
