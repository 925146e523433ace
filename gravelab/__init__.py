"""Everything that drives Gravelock from outside, shared by the end-to-end tests (tests/e2e)
and the measuring tools (bench/).

Split by role, as src/ is split by subsystem; each job has one home:

    constants   ports, window title and places, the game's numbers the checks lean on, the
                link's addresses
    suite       named cases, check(), the closing count line, and until(): the one wait for a
                state that no log wakes (a window, a frame drawn, a file)
    game        a running copy (or any program): its console, its window, its process;
                die_with_parent for every child
    sandbox     the one way in: a private network and mount namespace with its own Xvfb
                (whose socket only the sandbox sees) and the run settings, also a command;
                sandboxed(main) gives a test or a tool a sandbox of its own and a Lab in it:
                xdotool (keys and buttons held), windows, screenshots, lab.screen
    wire        the datagrams, section by section, as src/wire/Protocol.hpp lays them out, and
                where each field lies
    traffic     a time-stamped log of datagrams (with addresses where known) and its wait,
                Log.wait_for, shared by peers and observers
    peer        a UDP socket of ours that talks to a copy, as the other copy would
    observe     the one packet parser, and everything on an interface: as sent (raw socket) and
                as delivered (NFLOG)
    impair      the one impairment: a condition (the table is tests/soak/Conditions.hpp) on the
                loopback, or delay and loss on the hosts of a link (also a command: list)
    spray       the one rogue sender: malformed and hostile datagrams, and floods of a third
                machine on the link (also a command)
    codespray   datagrams that prove no join code from many addresses at a host over the
                internet, a spray or a flood (a command, run in the router's namespace)
    attack      a match over the internet under attack: the namespaces and both copies, the
                router's outside link as the kernel stamped it, sprays and floods at the host,
                and a copier on the path (also a command)
    drills      the soldier's reports read from datagrams (Feed), drills that check them, and
                the check of where a window draws the other copy's bullet
    match       two real copies side by side (Match: one host; hosts.LinkMatch: two), a driver
                that plays both soldiers, readers of the clock requests and replies
    hosts       two hosts on one machine (namespaces and a veth link), a match across them
    router      a home behind a router (nftables NAT, Debian's miniupnpd with its own config
                and lease file, its forwards and leases read back), the internet beyond it, and
                a second home behind a second router
    homedevice  another device of that home that plays the router: it answers UPnP searches
                first and serves descriptions without end (also a command, run by
                router.Router.home_device)
    picture     PNG reading and writing, and the one background difference (Backdrop)
    sight       what a window shows, read from the X server (Screen, the one screen reader),
                where a soldier is in it, and where the other copy's bullet marker should be
    follow      the other soldier in a window, followed look by look while it walks: distance,
                frame-to-frame moves, overshoot at turns
    frametap    the frame times written by bench/frametap.c

A new end-to-end test is a script with main(lab) run by sandbox.sandboxed(main): it starts
copies with lab.start_game or a match.Match, reads what they send through a drills.Feed,
waits with Feed.wait / Log.wait_for or suite.until (never a polling loop of its own, and a
fixed sleep only where the time itself is what it checks), and looks at windows with
lab.screen. Add it to tests/e2e/CMakeLists.txt: each test has a sandbox of its own, so it
needs no lock.

Python standard library only; run with /usr/bin/python3, with the project root on the module
path (`python3 -m ...` from the root, or PYTHONPATH as CTest sets it).
"""
