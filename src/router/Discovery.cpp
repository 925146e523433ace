/*
 * Decides from text and bytes alone which router to talk to and what its answers mean; no socket
 * is opened here. defaultGateway picks the router out of the routing table, ssdpSearch words the
 * question, and routerDescription checks an answer against that router before it gives the URL of
 * the description. HttpReply then takes the reply to that URL piece by piece, and readHead must
 * have found the end of the head before readBody runs. Numbers are checked for digits and length
 * before std::stoul, which would throw.
 */
#include "router/Discovery.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>
#include <vector>

#include <arpa/inet.h>

namespace {

// The flags of /proc/net/route (linux/route.h).
constexpr std::uint32_t routeUp = 0x0001;
constexpr std::uint32_t routeGateway = 0x0002;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The lines of an HTTP head (the status line first), without their line ends.
std::vector<std::string> headLines(const std::string& head) {
    std::vector<std::string> lines;
    std::istringstream in(head);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool isStatus200(const std::string& statusLine) {
    // In "HTTP/1.1 200 OK" the version fills characters 0 to 7 and " 200" characters 8 to 11;
    // character 12 must be a space or missing, so "HTTP/1.1 2000" does not pass.
    return statusLine.rfind("HTTP/1.", 0) == 0 && statusLine.size() >= 12 &&
           statusLine.compare(8, 4, " 200") == 0 &&
           (statusLine.size() == 12 || statusLine[12] == ' ');
}

// The value of header `name` (lower case) among `lines`; nothing when it is not there.
std::optional<std::string> header(const std::vector<std::string>& lines, const std::string& name) {
    // Starts at 1 to pass over the status line. The first colon splits name from value, so a value
    // that is itself a URL keeps its colons; of two headers with the same name the first counts.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon != std::string::npos && lower(trimmed(lines[i].substr(0, colon))) == name)
            return trimmed(lines[i].substr(colon + 1));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> hexNumber(const std::string& text) {
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    std::uint32_t value = 0;
    // Each digit moves the value up four bits: "1F4" goes 1, 31, 500. Eight digits fill the 32
    // bits exactly, so the length check above keeps any digit from being shifted out.
    for (const char c : text)
        value = value << 4 | static_cast<std::uint32_t>(
                                 std::isdigit(static_cast<unsigned char>(c))
                                     ? c - '0'
                                     : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    return value;
}

std::optional<NetAddress> defaultGateway(const std::string& procNetRoute) {
    std::istringstream lines(procNetRoute);
    std::string line;
    std::optional<NetAddress> best;
    std::uint32_t bestMetric = std::numeric_limits<std::uint32_t>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, references, use, metric, mask;
        if (!(fields >> interface >> destination >> gateway >> flags >> references >> use >>
              metric >> mask))
            continue;
        const auto to = hexNumber(destination), via = hexNumber(gateway), bits = hexNumber(flags),
                   netmask = hexNumber(mask);
        // The table's heading line is dropped here, as its words are not hex numbers. A metric of
        // at most nine digits fits 32 bits and cannot make std::stoul throw.
        if (!to || !via || !bits || !netmask || !allDigits(metric) || metric.size() > 9)
            continue;
        // A destination and mask of zero make a default route. Both flags must be set: 0003
        // passes, while 0001, a route without a router, does not.
        if (*to != 0 || *netmask != 0 ||
            (*bits & (routeUp | routeGateway)) != (routeUp | routeGateway))
            continue;
        // The kernel writes the address as the number its bytes make on this machine.
        in_addr address{};
        address.s_addr = *via;
        const auto cost = static_cast<std::uint32_t>(std::stoul(metric));
        if (address.s_addr != 0 && (!best || cost < bestMetric)) {
            best = NetAddress(sf::IpAddress(ntohl(address.s_addr)));
            bestMetric = cost;
        }
    }
    return best;
}

std::optional<HttpUrl> numericUrl(const std::string& url) {
    constexpr std::size_t schemeSize = 7; // "http://"
    if (url.size() <= schemeSize || lower(url.substr(0, schemeSize)) != "http://")
        return std::nullopt;
    const std::size_t slash = url.find('/', schemeSize);
    // Without a slash the length is npos less 7, still far beyond any URL, so substr takes
    // everything to the end; the path then keeps its default "/".
    const std::string authority = url.substr(schemeSize, slash - schemeSize);
    HttpUrl out;
    if (slash != std::string::npos)
        out.path = url.substr(slash);
    // It goes into the request line as it is.
    for (const char c : out.path)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return std::nullopt;
    std::string host, port;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::size_t zone = host.find('%');
        if (zone != std::string::npos)
            host.erase(zone);
        if (host.find(':') == std::string::npos)
            return std::nullopt;
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return std::nullopt;
        if (!rest.empty())
            port = rest.substr(1);
        else
            port = "80";
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
        // Digits and dots alone are let through, so a host name is refused here rather than looked
        // up.
        if (host.empty() || host.find_first_not_of("0123456789.") != std::string::npos)
            return std::nullopt;
    }
    // Five digits at most keep std::stoul within range before the check against 65535. A URL that
    // ends in a bare colon leaves the port empty and is refused.
    if (!allDigits(port) || port.size() > 5 || std::stoul(port) == 0 || std::stoul(port) > 65535)
        return std::nullopt;
    const std::optional<NetAddress> address = NetAddress::parse(host);
    if (!address || address->isUnspecified() || address->isMulticast())
        return std::nullopt;
    out.host = *address;
    out.port = static_cast<unsigned short>(std::stoul(port));
    return out;
}

bool urlOnHost(const std::string& url, const NetAddress& host) {
    const std::optional<HttpUrl> parsed = numericUrl(url);
    return parsed && parsed->host == host;
}

std::string ssdpSearch(bool ipv6) {
    return std::string("M-SEARCH * HTTP/1.1\r\nHOST: ") +
           (ipv6 ? "[FF02::C]:1900" : "239.255.255.250:1900") + "\r\nST: " + gatewayType +
           "\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n\r\n";
}

std::optional<HttpUrl> routerDescription(const std::string& answer, const NetAddress& from,
                                         const NetAddress& gateway, bool ipv6) {
    const std::vector<std::string> lines = headLines(answer);
    if (lines.empty() || !isStatus200(lines[0]))
        return std::nullopt;
    const std::optional<std::string> type = header(lines, "st");
    // The version after the last colon is left open, so a version 2 device passes too.
    if (!type || type->rfind("urn:schemas-upnp-org:device:InternetGatewayDevice:", 0) != 0)
        return std::nullopt;
    const std::optional<std::string> location = header(lines, "location");
    const std::optional<HttpUrl> url = location ? numericUrl(*location) : std::nullopt;
    if (!url || url->host.isIpv4() == ipv6)
        return std::nullopt;
    const bool fromRouter = from == gateway;
    const bool atRouter = url->host == gateway;
    if (ipv6 ? !(fromRouter || atRouter) : !(fromRouter && atRouter))
        return std::nullopt;
    return url;
}

// Done and Failed are final: later bytes change nothing. A piece that would pass the limit is
// refused before it is stored, so raw stays within the limit.
HttpReply::State HttpReply::add(const char* data, std::size_t size) {
    if (now != State::Reading)
        return now;
    if (raw.size() + size > limit)
        return now = State::Failed;
    raw.append(data, size);
    if (bodyAt == 0)
        now = readHead();
    // The piece that ends the head may hold body bytes too, even the whole body, so the body is
    // looked at in the same call.
    if (now == State::Reading && bodyAt != 0)
        now = readBody(false);
    return now;
}

HttpReply::State HttpReply::closed() {
    if (now != State::Reading)
        return now;
    // Closing before the head is whole is a failure; after it, closing may be what ends the body.
    now = bodyAt == 0 ? State::Failed : readBody(true);
    if (now == State::Reading)
        now = State::Failed;
    return now;
}

HttpReply::State HttpReply::readHead() {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return State::Reading;
    bodyAt = end + 4;
    const std::vector<std::string> lines = headLines(raw.substr(0, end));
    if (lines.empty() || !isStatus200(lines[0]))
        return State::Failed;
    if (const std::optional<std::string> size = header(lines, "content-length")) {
        if (!allDigits(*size) || size->size() > 9 || std::stoul(*size) > limit)
            return State::Failed;
        length = std::stoul(*size);
    }
    const std::optional<std::string> coding = header(lines, "transfer-encoding");
    chunked = coding && lower(*coding).find("chunked") != std::string::npos;
    return State::Reading;
}

// Tries three framings in order: chunks, then Content-Length, then the closing of the connection;
// a reply with both of the first two is read as chunks. While bytes that the framing calls for are
// missing the result is Reading, or Failed once the connection is closed.
HttpReply::State HttpReply::readBody(bool closed) {
    if (chunked) {
        // Decoded afresh from the start each time: a description is small.
        std::string decoded;
        std::size_t at = bodyAt;
        for (;;) {
            const std::size_t lineEnd = raw.find("\r\n", at);
            if (lineEnd == std::string::npos)
                return closed ? State::Failed : State::Reading;
            std::string sizeText = raw.substr(at, lineEnd - at);
            sizeText = trimmed(sizeText.substr(0, sizeText.find(';')));
            const std::optional<std::uint32_t> size = hexNumber(sizeText);
            if (!size || *size > limit)
                return State::Failed;
            // The chunk of size 0 ends the body; trailing lines after it are not waited for.
            if (*size == 0) {
                content = std::move(decoded);
                return State::Done;
            }
            const std::size_t dataAt = lineEnd + 2;
            // Needs the data and the line end after it. For "5\r\nhello\r\n" at offset 100,
            // lineEnd is 101, dataAt is 103, and the next size line starts at 110.
            if (raw.size() < dataAt + *size + 2)
                return closed ? State::Failed : State::Reading;
            decoded.append(raw, dataAt, *size);
            at = dataAt + *size + 2;
        }
    }
    if (length) {
        if (raw.size() - bodyAt < *length)
            return closed ? State::Failed : State::Reading;
        content = raw.substr(bodyAt, *length);
        return State::Done;
    }
    if (!closed)
        return State::Reading;
    content = raw.substr(bodyAt);
    return State::Done;
}
