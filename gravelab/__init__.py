"""Everything that drives Gravelock from outside, shared by the end-to-end tests (tests/e2e)
and the measuring tools (bench/).

Split by role, as src/ is split by subsystem:

    constants   ports, window title and places, the game's numbers the checks lean on
    sandbox     the one way into a private network namespace with its own Xvfb and the run
                settings (also a command); xdotool (keys and buttons held), windows
    game        a running copy (or any program): its console, its window, its process
    wire        the datagrams, section by section, as src/net/Protocol.hpp lays them out, and
                where each field lies
    traffic     a time-stamped log of datagrams, shared by peers and observers
    peer        a UDP socket of ours that talks to a copy, as the other copy would
    observe     everything on the loopback: as sent (raw socket) and as delivered (NFLOG)
    impair      loss, duplicates, delay and jitter on the sandbox's loopback (also a command)
    spray       a rogue local sender of malformed and hostile datagrams (also a command)
    drills      the soldier's reports read from datagrams, and drills that check them
    match       two real copies side by side, and a driver that plays both soldiers
    hosts       two hosts on one machine (namespaces and a veth link), a match across them
    sight       what a window shows, read from the X server, and where a soldier is in it
    follow      the other soldier in a window, followed look by look while it walks: distance,
                frame-to-frame moves, overshoot at turns
    frametap    the frame times written by bench/frametap.c
    suite       named cases, their results, and the closing count line

Python standard library only; run with /usr/bin/python3, with the project root on the module
path (`python3 -m ...` from the root, or PYTHONPATH as CTest sets it).
"""
