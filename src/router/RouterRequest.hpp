#pragma once

#include "router/Holdings.hpp"
#include "router/Pinhole.hpp"
#include "router/PortMapping.hpp"
#include "router/RouterDevices.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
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
// request is stopped, or at once when the thread meets an error it did not expect. The frame
// loop never waits for it: it only collects the lines.
class RouterRequest {
public:
    // How long closing waits for the router to remove the forward.
    static constexpr int closeWithinMs = 2000;

    // The router the thread asks, made in the thread (router/Gateway.hpp's homeRouter in the
    // game).
    using Devices = std::function<std::unique_ptr<RouterDevices>()>;

    // `codeOption` ends the join line (" --code K7QM-3XPA").
    RouterRequest(unsigned short port, std::string codeOption);
    RouterRequest(unsigned short port, std::string codeOption, Devices devices);
    ~RouterRequest();
    RouterRequest(const RouterRequest&) = delete;
    RouterRequest& operator=(const RouterRequest&) = delete;

    // Writes the lines that came since the last call; returns at once while there are none.
    void printNews(std::ostream& out);
    // Where players on the internet reach the game now, once a way in is open: the IPv4
    // forward's, or where there is none, the IPv6 pinhole's.
    std::optional<WayIn> mapping();
    // Ends the request, everything the router may hold for the game removed, within
    // closeWithinMs; then writes what came of it: each forward and pinhole gone, or that it
    // stays until its lease ends (a router that is slow or gone; the thread is left to end on
    // its own).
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
        bool finished = false; // the thread has ended, its closing lines posted
        Holdings held;         // what the router may hold for the game
        // The latest way in whose join line was posted (kept after the line, so that whoever
        // reads both sees the line first); none again once the thread took it back.
        std::optional<WayIn> latest;
    };

private:
    std::shared_ptr<State> state;
    std::thread thread;
};
