/*
 * Builds the sentences that the console and the window show, and returns them as strings: nothing
 * here prints or keeps state. Session news enters through eventLine(), which hands each kind to a
 * narrower function and leaves the plain comings and goings to peerLine(). Functions named for a
 * problem return a fragment without a closing full stop, which problemLine() can frame with the
 * program's name and a pointer to the help. Text that a player typed goes in through quote().
 * Failed system calls arrive as errno values and get advice where the cause is a known one, the
 * system's own words otherwise.
 */
#include "app/Words.hpp"

#include "app/JoinLine.hpp"
#include "app/NetworkPlay.hpp"
#include "router/Gateway.hpp"
#include "seal/Words.hpp"
#include "wire/Printable.hpp"

#include <cerrno>
#include <cstring>

#ifndef GRAVELOCK_VERSION
// Stands in when the build defines no version, so that versionLine() still compiles and says
// "gravelock unknown".
#define GRAVELOCK_VERSION "unknown"
#endif

namespace {

// The examples take their addresses from ranges reserved for documentation, so a player who copies
// one by mistake reaches nobody's machine.
const char* const linkExample = "gravelock://203.0.113.7:4444/K7QM-3XPA";
const char* const lineExample = "gravelock --join 203.0.113.7:4444 --code K7QM-3XPA";
const char* const ipv6Example = "[2001:db8::5]:4444";

// Outside text as the console may show it: quoted, without control characters.
std::string quote(const std::string& shown) {
    return "'" + printable(shown) + "'";
}

std::string where(const Endpoint& endpoint) {
    return endpoint.address.withPort(endpoint.port);
}

} // namespace

std::string waitingLine(const std::vector<NetAddress>& addresses, unsigned short port,
                        const std::string& codeOption) {
    // An empty list needs its own sentence: the loop below would leave "they can join with"
    // hanging with nothing after it.
    if (addresses.empty())
        return "Waiting for a player, but this machine has no network address other than "
               "loopback, so another machine cannot join it yet";
    // Each address gets a whole command, so any one of them can be copied alone: two addresses
    // give "... join with A, or B".
    std::string line = "Waiting for a player: they can join with";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        line +=
            std::string(i == 0 ? " " : ", or ") + homeJoinCommand(addresses[i], port, codeOption);
    return line;
}

std::string linkLine(const std::vector<NetAddress>& addresses, unsigned short port,
                     const std::string& code) {
    std::string line;
    // Without addresses the loop never runs and the result is empty, unlike waitingLine(), which
    // then explains why nobody can join.
    for (std::size_t i = 0; i < addresses.size(); ++i)
        line += (i == 0 ? "Or open the link " : ", or ") + joinLink(addresses[i], port, code);
    return line;
}

std::string copyHint(bool copied) {
    return copied ? "Copied: paste it to the other player"
                  : "Ctrl+C copies this line for the other player";
}

// `error` is the errno value of the failed bind, not 0, which portBindError() keeps for a port
// that can be had.
std::string cannotHostLine(unsigned short port, int error) {
    const std::string start = "Cannot host on UDP port " + std::to_string(port) + ": ";
    const std::string other = "host on another port with --port N";
    // The command is complete as shown: for port 4444 its filter reads 'sport = :4444'.
    if (error == EADDRINUSE)
        return start + "another copy of the game already hosts there, or another program " +
               "holds the port (see which with: ss -ulpn 'sport = :" + std::to_string(port) +
               "'); close it, or " + other;
    if (error == EACCES)
        return start + "ports below 1024 are kept for the system; " + other;
    // strerror() may reuse its buffer on a later call; the text is copied into the new string at
    // once, so the result stays valid.
    return start + std::strerror(error) + "; " + other;
}

// Ends without punctuation because peerLine() adds ": a new match starts" to it for a new peer.
std::string joinedLine(const Endpoint& client) {
    return "A player joined from " + client.address.withPort(client.port);
}

std::string roundTripString(sf::Int32 ms) {
    return "Round trip " + std::to_string(ms) + " ms";
}

// `isClient` is about the reader, not about `peer`: a client is told of its server, a server of
// its player.
std::string peerLine(bool isClient, PeerEvent::Kind news, const Endpoint& peer) {
    switch (news) {
    case PeerEvent::Kind::Joined:
        return isClient ? "Reached the server at " + where(peer) : joinedLine(peer);
    case PeerEvent::Kind::Back:
        return isClient ? "Reached the server at " + where(peer) + " again"
                        : "The player at " + where(peer) + " is back";
    case PeerEvent::Kind::NewPeer:
        return isClient ? "The server at " + where(peer) + " is a new one: a new match starts"
                        : joinedLine(peer) + ": a new match starts";
    case PeerEvent::Kind::NewMatch:
        return "The other player started a new match";
    // Left, NoAnswer and Link also end here as an empty string, since eventLine() words them
    // before it calls this function. Code that holds a whole event should call eventLine().
    default:
        return "";
    }
}

// The kind decides which part of the event is read: `news` for Link, `who` for NoAnswer and the
// peer kinds, and neither for Left.
std::string eventLine(bool isClient, const PeerEvent& event) {
    switch (event.kind) {
    case PeerEvent::Kind::Left:
        return leftLine(isClient);
    case PeerEvent::Kind::NoAnswer:
        return noAnswerLine(event.who);
    case PeerEvent::Kind::Link:
        // A failed send is worded here from its address and errno value; the rest of the link's
        // news goes to codeNewsLine().
        if (event.news.kind == LinkNews::Kind::SendFailed)
            return cannotSendLine(event.news.who, event.news.error);
        return codeNewsLine(event.news);
    default:
        return peerLine(isClient, event.kind, event.who);
    }
}

std::string cannotSendLine(const Endpoint& to, int error) {
    const std::string start = "This computer cannot send to " + where(to) + ": ";
    // This test has to stay ahead of the next one, because ENETUNREACH is in both. For an IPv6
    // server it gives the advice to ask for an IPv4 line; for an IPv4 server it falls through to
    // "no network of this computer leads there". EHOSTUNREACH gives that second line for either
    // family.
    if (!to.address.isIpv4() &&
        (error == EAFNOSUPPORT || error == ENETUNREACH || error == EADDRNOTAVAIL))
        return start + "it has no IPv6 to the internet; ask the host for a line with an IPv4 "
                       "address";
    if (error == ENETUNREACH || error == EHOSTUNREACH)
        return start + "no network of this computer leads there";
    return start + std::strerror(error);
}

std::string leftLine(bool isClient) {
    return isClient ? "The other player has left"
                    : "The other player has left; waiting for a player";
}

std::string noAnswerLine(const Endpoint& server) {
    // The base sentence is complete in itself and is returned alone unless the address explains
    // the silence.
    const std::string line = "No answer from " + where(server) +
                             " yet: is the server started there, and can UDP port " +
                             std::to_string(server.port) + " reach it?";
    // Begins with a colon because it continues the sentence about the address in the Private and
    // Shared cases.
    const std::string fromElsewhere =
        ": from another house, join with the host's line that gives its outside address "
        "(Players on the internet can join with ...)";
    // Comes before ipv4() is called below: only IPv4 addresses are classified, and an IPv6 server
    // gets the base sentence.
    if (!server.address.isIpv4())
        return line;
    switch (classifyOutside(server.address.ipv4())) {
    case OutsideAddress::Private:
        return line + " " + server.address.toString() + " is an address inside somebody's home" +
               fromElsewhere;
    case OutsideAddress::Shared:
        return line + " " + server.address.toString() +
               " is an address inside an internet provider's network" + fromElsewhere;
    default:
        return line;
    }
}

// `display` may be null, as getenv() returns for an unset variable, so the null test must come
// before the first character is read.
std::string noDisplayMessage(const char* display) {
    const std::string start =
        "gravelock needs a graphical desktop, but no X display could be opened";
    // X reads an empty DISPLAY as an unset one.
    if (display == nullptr || *display == '\0')
        return start + ": DISPLAY is not set";
    return start + " at DISPLAY=" + display;
}

// Takes no errno value, unlike cannotHostLine(): the wording fits only a port that is already in
// use, so the caller must have established that.
std::string portTakenLine(unsigned short port) {
    const std::string p = std::to_string(port);
    return "Port " + p + " is taken, either by another copy of the game already serving" +
           " or by another program, so the client cannot reach this copy; see which with: ss " +
           "-ulpn 'sport = :" + p + "'";
}

// Only words the refusal; the range check is the caller's. `shown` stays text because it need not
// be a number at all.
std::string notAPortProblem(const std::string& shown) {
    return quote(shown) + " is not a port number (1 to 65535)";
}

// Option names go in as they are, without quote(), here and in the next few functions: pass the
// option's own name, not raw input.
std::string givenTwiceProblem(const std::string& option) {
    return "option " + option + " is given twice";
}

std::string takesNoValueProblem(const std::string& option) {
    return "option " + option + " takes no value";
}

std::string needsValueProblem(const std::string& option) {
    return "option " + option + " needs a value";
}

// For example, "--code" and "--join" give "--code goes with --join".
std::string goesWithProblem(const std::string& option, const std::string& with) {
    return option + " goes with " + with;
}

std::string unknownOptionProblem(const std::string& shown) {
    return "unknown option " + quote(shown);
}

std::string unexpectedArgumentProblem(const std::string& shown) {
    return "unexpected argument " + quote(shown);
}

// Meant for text such as ":4444", where nothing stands before the colon.
std::string hostBeforePortProblem(const std::string& shown) {
    return "option --join needs a host before the port in " + quote(shown);
}

std::string notIpv6Problem(const std::string& shown) {
    return quote(shown) + " is not an IPv6 address, like " + ipv6Example;
}

// An interface name in an IPv6 address (the part after %) means something only on the machine that
// has the interface, hence the request for an address that reaches further.
std::string namesInterfaceProblem(const std::string& shown) {
    return quote(shown) + " names an interface: give the host's IPv6 address that reaches " +
           "beyond this network, like " + ipv6Example;
}

// The brackets keep the address's own colons apart from the one before the port. ipv6Example shows
// both, so it serves this message too.
std::string notIpv6InBracketsProblem(const std::string& shown) {
    return quote(shown) + " is not an IPv6 address in brackets, like " + ipv6Example;
}

// The examples are written out here without a port, since the complaint is about the address
// alone.
std::string notAnIpProblem(const std::string& shown) {
    return quote(shown) + " is not an IP address: the host's line gives one, like " +
           "203.0.113.7 or [2001:db8::5]";
}

std::string notOneMachineProblem(const std::string& shown) {
    return quote(shown) + " is not the address of one machine";
}

std::string cannotFindHostProblem(const std::string& shown) {
    return "cannot find the host " + quote(shown);
}

// Takes no text to quote, so an overlong paste is not echoed back; lineTooLongProblem() does the
// same.
std::string linkTooLongProblem() {
    // One side must be a std::string: a literal and a const char* cannot be added. The same holds
    // for the other messages that end in an example.
    return std::string("That link is too long to be a Gravelock link, like ") + linkExample;
}

std::string notALinkProblem(const std::string& shown) {
    return quote(shown) + " is not a Gravelock link, like " + linkExample;
}

std::string lineTooLongProblem() {
    return std::string("That is too long to be a join line: paste only the line that the host "
                       "sent, like ") +
           lineExample;
}

std::string joinNeedsAddressProblem() {
    return std::string("--join needs the host's address after it, like ") + lineExample;
}

// Names both ports in the order they are passed, so that the player can find them in the line;
// neither is chosen for them.
std::string twoPortsProblem(unsigned short first, unsigned short second) {
    return "That line gives two ports, " + std::to_string(first) + " and " +
           std::to_string(second) + ": paste the host's line as it is";
}

std::string noAddressProblem() {
    return std::string("No address in that: paste the line that the host's game shows, like ") +
           lineExample;
}

// Fixed text, ending in its own newline, so the caller prints it without adding one. Nothing in it
// is taken from the parser: a changed option, default port or key has to be changed here by hand.
std::string usageText() {
    return "Usage:\n"
           "  gravelock                       play on this desktop: asks whether this copy is\n"
           "                                  the server or the client (both on 127.0.0.1)\n"
           "  gravelock --server [--port N]   host a game that a player on another computer\n"
           "                                  can join\n"
           "  gravelock --server --internet [--port N]\n"
           "                                  host a game that a player on the internet can\n"
           "                                  join, through the home router\n"
           "  gravelock --join HOST[:PORT] [--port N] [--code CODE]\n"
           "                                  join the game hosted on HOST (an IPv4 address,\n"
           "                                  an IPv6 address as [2001:db8::5]:4444, or a name)\n"
           "  gravelock --join                join from the window: paste (Ctrl+V) or type the\n"
           "                                  line that the host sent, then Enter\n"
           "  gravelock gravelock://ADDRESS:PORT/CODE\n"
           "                                  join through the link that the host printed (the\n"
           "                                  desktop opens such links with the game)\n"
           "\n"
           "Options:\n"
           "  --server      be the server, open to other machines (UDP, every IPv4 and IPv6\n"
           "                address)\n"
           "  --join HOST   be the client of the server on HOST; HOST:PORT is HOST --port PORT\n"
           "                (alone, --join asks in the window for the host's line)\n"
           "  --internet    with --server: ask the home router (NAT-PMP, then UPnP) to open\n"
           "                the port to the internet while the game runs, over IPv6 too (a\n"
           "                UPnP IGD 2 pinhole), and print the commands that join from there\n"
           "  --code CODE   with --join: the code that the host's window shows, for a server\n"
           "                started with --internet (spaces and dashes in it are ignored)\n"
           "  --port N      use UDP port N instead of 4444 (with --server or --join)\n"
           "  -h, --help    show this help and exit\n"
           "  --version     show the version and exit\n"
           "\n"
           "Controls: arrow keys or W, A, S, D walk; the mouse aims; the left button fires;\n"
           "across a network, R starts a new match once a soldier has fallen.\n"
           "The host's window shows the line that joins it; Ctrl+C there copies it to send.\n"
           "Anyone who can reach the server's port first becomes its client: play on a network\n"
           "you trust. With --internet only a player who has the code can join, and nobody\n"
           "else can steer or hurt a soldier.\n";
}

std::string versionLine() {
    // GRAVELOCK_VERSION must expand to a string, so a build that defines it has to pass the quotes
    // as well.
    return std::string("gravelock ") + GRAVELOCK_VERSION;
}

// An empty `what` drops the colon too, so the line does not end in ": ". Otherwise the text passes
// through printable(), since it may carry characters that the console should not get.
std::string unexpectedErrorLine(const std::string& what) {
    return "gravelock: stopped by an unexpected error" +
           (what.empty() ? std::string() : ": " + printable(what));
}

// "unknown option '--foo'" becomes "gravelock: unknown option '--foo'; see gravelock --help", so
// `problem` should bring neither the program's name nor a full stop.
std::string problemLine(const std::string& problem) {
    return "gravelock: " + problem + "; see gravelock --help";
}
