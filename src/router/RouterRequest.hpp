#pragma once

#include "router/PortMapping.hpp"

#include <atomic>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// --internet: a thread beside the frame loop that asks the home router to forward UDP `port`
// (NAT-PMP first, then UPnP), renews the lease while the game runs and removes the mapping
// when the request is stopped. The frame loop never waits for it: it only collects the lines.
class RouterRequest {
public:
    // `codeOption` ends the join line (" --code K7QM-3XPA").
    RouterRequest(unsigned short port, std::string codeOption);
    ~RouterRequest();
    RouterRequest(const RouterRequest&) = delete;
    RouterRequest& operator=(const RouterRequest&) = delete;

    // Writes the lines that came since the last call; returns at once while there are none.
    void printNews(std::ostream& out);
    // The router's latest grant, once it forwards the port: where players on the internet
    // reach the game now (outside, externalPort).
    std::optional<RouterAnswer> mapping();
    // Ends the thread, the mapping removed; as long as a request under way takes to end.
    void stop();

private:
    void run();
    void post(const std::string& line);
    // Waits `seconds`, or until stop(); false when stopped.
    bool rest(sf::Uint32 seconds);
    bool restForever();

    void mapped(const RouterAnswer& answer);

    unsigned short port;
    std::string codeOption;
    std::optional<RouterAnswer> latest; // guarded by mutex
    std::atomic<bool> stopping{false};
    std::atomic<bool> hasNews{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::string> lines;
    std::thread thread;
};
