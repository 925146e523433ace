#pragma once

#include <SFML/Config.hpp>

#include <mutex>
#include <string>
#include <vector>

// What the router may hold open for this game: each IPv4 forward and IPv6 pinhole from the
// moment its request is sent (an answer may come too late, or be lost, while the router acts
// on the request all the same) until the router refuses it or takes it back. Everything in it
// is removed when the game ends, or the host is told what stays and for how long.
struct Held {
    enum class Kind { NatPmp, Upnp, Pinhole };
    enum class State {
        Asked,   // sent, no answer yet
        Granted, // the router said yes
        Removed, // ... and took it back when asked
        Left,    // its removal was not answered: it stays until its lease ends
    };
    Kind kind = Kind::NatPmp;
    State state = State::Asked;
    bool granted = false;    // Removed, Left: it was granted before
    unsigned short port = 0; // the external port (NAT-PMP: the one asked until granted); a
                             // pinhole's: the game's port
    sf::Uint32 lease = 0;    // seconds, granted or else asked; 0: no end
    std::string id;          // a pinhole's, once granted: the router's name for it
};

// The ledger of Held, shared by the thread that asks the router and the closing that reads
// it. NAT-PMP and the pinhole hold one entry each (a NAT-PMP forward is removed by the game's
// port, whatever external port it got); UPnP one for each external port asked.
class Holdings {
public:
    // Just before a request goes out.
    void asked(Held::Kind kind, unsigned short port, sf::Uint32 lease);
    // The router granted what was asked on `asked`: on external port `port`, for `lease`
    // seconds (a pinhole named `id`).
    void granted(Held::Kind kind, unsigned short asked, unsigned short port, sf::Uint32 lease,
                 const std::string& id = "");
    // It said no: what was only asked is not held (what it granted before keeps its lease).
    void refused(Held::Kind kind, unsigned short port);
    // It holds it no more (taken down, or forgotten, or another computer's now).
    void gone(Held::Kind kind, unsigned short port);
    // The outcome of its removal at the end: Removed, or Left when unanswered.
    void closed(Held::Kind kind, unsigned short port, bool removed);

    std::vector<Held> list() const;

private:
    // The entry for `kind` and `port`, or held.size().
    std::size_t find(Held::Kind kind, unsigned short port) const;

    mutable std::mutex mutex;
    std::vector<Held> held;
};
