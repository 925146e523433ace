/*
 * Keeps the list of what the router may hold open, under one mutex, so that one thread can change
 * it while another reads a copy. An entry is added before its request, settled by granted() or
 * refused(), and dropped by gone() or marked by closed(). Lookups see only Asked and Granted
 * entries, so a closed one stays as a record that later calls do not change.
 */
#include "router/Holdings.hpp"

namespace {

bool open(Held::State state) {
    return state == Held::State::Asked || state == Held::State::Granted;
}

} // namespace

// The caller must hold the mutex, which cannot be locked twice by one thread. The port counts only
// for Upnp; other kinds have at most one open entry.
std::size_t Holdings::find(Held::Kind kind, unsigned short port) const {
    for (std::size_t i = 0; i < held.size(); ++i)
        if (held[i].kind == kind && open(held[i].state) &&
            (kind != Held::Kind::Upnp || held[i].port == port))
            return i;
    return held.size();
}

void Holdings::asked(Held::Kind kind, unsigned short port, sf::Uint32 lease) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t at = find(kind, port);
    if (at < held.size()) {
        if (held[at].state == Held::State::Asked)
            held[at].lease = lease;
        return; // a renewal: what was granted stays so until the answer
    }
    Held entry;
    entry.kind = kind;
    entry.port = port;
    entry.lease = lease;
    held.push_back(entry);
}

void Holdings::granted(Held::Kind kind, unsigned short asked, unsigned short port, sf::Uint32 lease,
                       const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex);
    // Looked up by the port asked, then moved to the port granted: asked on 5000 and granted 5001,
    // a Upnp entry is found under 5001 from then on.
    std::size_t at = find(kind, asked);
    if (at == held.size()) {
        held.push_back({});
        held.back().kind = kind;
    }
    Held& entry = held[at];
    entry.state = Held::State::Granted;
    // Kept apart from `state`, which closed() overwrites.
    entry.granted = true;
    entry.port = port;
    entry.lease = lease;
    entry.id = id;
}

void Holdings::refused(Held::Kind kind, unsigned short port) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t at = find(kind, port);
    if (at < held.size() && held[at].state == Held::State::Asked)
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
}

void Holdings::gone(Held::Kind kind, unsigned short port) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t at = find(kind, port);
    if (at < held.size())
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
}

void Holdings::closed(Held::Kind kind, unsigned short port, bool removed) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t at = find(kind, port);
    if (at < held.size())
        held[at].state = removed ? Held::State::Removed : Held::State::Left;
}

std::vector<Held> Holdings::list() const {
    std::lock_guard<std::mutex> lock(mutex);
    return held;
}
