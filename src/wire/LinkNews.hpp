#pragma once

#include "wire/NetAddress.hpp"

#include <vector>

// What a link has to tell of the other side beside the datagrams it lets through: what came of
// the join code, and a datagram the system would not send. The session takes it once a frame
// into the other copy's events (session/Connection.hpp).
struct LinkNews {
    enum class Kind {
        TriedWithoutCode, // host: a player at `who` tried to join without the code
        TriedWrongCode,   // host: ... with a wrong one
        MoreTries,        // host: `count` more tries in the last `seconds` than were told
        CodeNeeded,       // player: the server at `who` wants the join code
        CodeRefused,      // player: the server did not accept our code
        HostStartedAgain, // player: the server, which took our code before, has a new one
        SendFailed,       // the system would not send to `who`; `error`: its errno
    };
    Kind kind = Kind::SendFailed;
    Endpoint who;
    int count = 0;
    int seconds = 0;
    int error = 0;

    friend bool operator==(const LinkNews& a, const LinkNews& b) {
        return a.kind == b.kind && a.who == b.who && a.count == b.count && a.seconds == b.seconds &&
               a.error == b.error;
    }
};

// A link's news, collected until the session takes it.
class LinkNewsQueue {
public:
    void tell(const LinkNews& news) { waiting.push_back(news); }
    std::vector<LinkNews> take() { return std::move(waiting); }

private:
    std::vector<LinkNews> waiting;
};
