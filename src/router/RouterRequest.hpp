#pragma once

#include "router/Pinhole.hpp"
#include "router/PortMapping.hpp"

#include <atomic>
#include <condition_variable>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Where players on the internet reach the game: the router's outside address and the port it
// forwards (IPv4), or this computer's own address and the game's port (IPv6, through the
// router's pinhole).
struct WayIn {
    NetAddress address;
    unsigned short port = 0;
};

// --internet: a thread beside the frame loop that asks the home router to forward UDP `port`
// (NAT-PMP first, then UPnP) and to open a pinhole for it to this computer's global IPv6
// address (UPnP IGD 2), renews both leases while the game runs and removes both when the
// request is stopped. The frame loop never waits for it: it only collects the lines.
class RouterRequest {
public:
    // How long closing waits for the router to remove the forward.
    static constexpr int closeWithinMs = 2000;

    // `codeOption` ends the join line (" --code K7QM-3XPA").
    RouterRequest(unsigned short port, std::string codeOption);
    ~RouterRequest();
    RouterRequest(const RouterRequest&) = delete;
    RouterRequest& operator=(const RouterRequest&) = delete;

    // Writes the lines that came since the last call; returns at once while there are none.
    void printNews(std::ostream& out);
    // Where players on the internet reach the game now, once a way in is open: the IPv4
    // forward's, or where there is none, the IPv6 pinhole's.
    std::optional<WayIn> mapping();
    // Ends the request, the forward and the pinhole removed, within closeWithinMs; then writes
    // what came of it: nothing when they are gone (or there were none), else that they stay
    // until their leases end (a router that is slow or gone; the thread is left to end on its
    // own).
    void stop(std::ostream& out);

    // What the thread shares with the request; it outlives the request when the router holds
    // the thread up at the end.
    struct State {
        unsigned short port = 0;
        std::string codeOption;
        std::atomic<bool> stopping{false};
        std::atomic<bool> hasNews{false};
        std::mutex mutex;
        std::condition_variable wake;
        std::vector<std::string> lines;
        bool finished = false;           // the thread has ended
        bool forwardLeft = false;        // ... with a forward the router did not take back
        bool forwardHeld = false;        // a forward is in place now
        unsigned short externalPort = 0; // ... its port on the router's outside
        sf::Uint32 lease = 0;            // ... and its lease, seconds (0: no end)
        bool pinholeLeft = false;        // the thread ended with a pinhole not taken back
        bool pinholeHeld = false;        // a pinhole is open now
        // The latest way in whose join line was posted (kept after the line, so that whoever
        // reads both sees the line first).
        std::optional<WayIn> latest;
    };

private:
    std::shared_ptr<State> state;
    std::thread thread;
};
