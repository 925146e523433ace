#pragma once

#include "wire/NetAddress.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Finding the home router for UPnP, decided apart from the sockets (router/Gateway.cpp): only
// this computer's default router is taken for the router. Its search answer must come from
// that router, name its description by a numeric address of that router, and the description
// is read only so far (descriptionLimit) and so long (Gateway.cpp's describeWithin) that a
// device of the home cannot hold the game up or fill its memory by answering first.

// The IPv4 default router in /proc/net/route's text (the first default route that is up and
// goes through a router, of the lowest metric); nothing when there is none.
std::optional<NetAddress> defaultGateway(const std::string& procNetRoute);

// (The IPv6 default router: defaultRouter6, router/Pinhole.hpp.)

// A number in hex as /proc writes it, of at most 8 digits; nothing for anything else (never
// an exception, whatever /proc gives).
std::optional<std::uint32_t> hexNumber(const std::string& text);

// An http URL with a numeric host, never a name to look up: "http://192.168.7.1:5000/rootDesc.xml",
// "http://[2001:db8:7::1]:5000/ctl" (a zone after %25 or % is allowed and set aside).
struct HttpUrl {
    NetAddress host;
    unsigned short port = 80;
    std::string path = "/";
};
std::optional<HttpUrl> numericUrl(const std::string& url);

// Whether `url` is an http URL on `host` (numeric).
bool urlOnHost(const std::string& url, const NetAddress& host);

// The search every Internet Gateway Device answers (IGD 2 answers a search for 1 too).
constexpr const char* gatewayType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
std::string ssdpSearch(bool ipv6);

// Where the router's description is, read from an answer to ssdpSearch that came from `from`:
// only an answer of an Internet Gateway Device with a numeric LOCATION. Over IPv4 the answer
// must come from the default router `gateway` and name it in LOCATION; over IPv6 (where the
// router answers from its link-local address and names another of its own, or the other way
// round) one of the two must be `gateway`. Nothing for any other answer.
std::optional<HttpUrl> routerDescription(const std::string& answer, const NetAddress& from,
                                         const NetAddress& gateway, bool ipv6);

// The most of a description read: a router's is a few kilobytes.
constexpr std::size_t descriptionLimit = 64 * 1024;

// An HTTP reply read as its bytes come, `limit` bytes at most in all: its body once whole (by
// Content-Length, chunks, or the server closing), or a failure for any status but 200, a
// malformed reply, or one longer than the limit.
class HttpReply {
public:
    enum class State { Reading, Done, Failed };

    explicit HttpReply(std::size_t most) : limit(most) {}
    State add(const char* data, std::size_t size);
    State closed(); // the server closed the connection
    State state() const { return now; }
    const std::string& body() const { return content; }

private:
    State readHead();
    State readBody(bool closed);

    std::size_t limit;
    State now = State::Reading;
    std::string raw;
    std::size_t bodyAt = 0; // 0: the head is not whole yet
    std::optional<std::size_t> length;
    bool chunked = false;
    std::string content;
};
