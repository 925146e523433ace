/*
 * Asks the home router to let UDP datagrams in from the internet: by a NAT-PMP mapping, by a UPnP
 * port mapping, or by a pinhole in the IPv6 firewall of a UPnP device. HomeRouter passes each
 * request to its one NatPmpGateway or UpnpGateway. The UPnP side finds and checks a device on the
 * first request that needs one and keeps the result for each address family; removing, renewing
 * and checking use the kept device and do not search. A Holdings object travels with each request
 * that opens something.
 */
#include "router/Gateway.hpp"

#include "router/Words.hpp"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* description = "Gravelock";
constexpr int natPmpPort = 5351;

// A file that cannot be opened gives an empty text, which defaultGateway reads as no router.
std::string readText(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

// What NatPmpGateway owns: the library's state, whether it opened, and the router's address.
// Unless opened is 0, router stays None and natpmp must be neither used nor closed.
struct NatPmpGateway::Handle {
    natpmp_t natpmp{}; // its socket, connected to the router's NAT-PMP port
    int opened = -1;   // initnatpmp's result
    sf::IpAddress router = sf::IpAddress::None;

    // Sends `request` and reads until an answer to it comes, `limit` ms pass or `stopping` is
    // set, sending again after 250 ms, 500 ms ... (RFC 6886). Answers to other requests that
    // come meanwhile are passed over. Nothing when no answer to it came.
    std::optional<NatPmpAnswer> exchange(const RouterBytes& request, int opcode,
                                         unsigned short port, sf::Uint32 lease, int limit,
                                         const std::atomic<bool>* stopping) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
        // Due at once, so the first pass of the loop sends. With the doubling below, the sends
        // fall at about 0, 250, 750, 1750 and 3750 ms, as far as the limit lets them.
        auto resendAt = Clock::now();
        auto resendAfter = std::chrono::milliseconds(250);
        for (;;) {
            const Clock::time_point now = Clock::now();
            // A null stopping means that there is no flag to watch; unmap passes null so that a
            // stop does not cut its removal short.
            if (now >= deadline || (stopping && *stopping))
                return std::nullopt;
            if (now >= resendAt) {
                if (send(natpmp.s, request.data(), request.size(), 0) < 0)
                    return std::nullopt;
                resendAt = now + resendAfter;
                resendAfter *= 2;
            }
            // Looks at `stopping` at least every 100 ms.
            const auto wait = std::min({std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::min(deadline, resendAt) - now),
                                        std::chrono::microseconds(100000)});
            // timeval wants whole seconds and the rest in microseconds: the longest wait, 100000
            // microseconds, gives 0 and 100000.
            timeval timeout{static_cast<time_t>(wait.count() / 1000000),
                            static_cast<suseconds_t>(wait.count() % 1000000)};
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(natpmp.s, &readable);
            if (select(natpmp.s + 1, &readable, nullptr, nullptr, &timeout) <= 0)
                continue;
            RouterBytes datagram(1100);
            const ssize_t got = recv(natpmp.s, datagram.data(), datagram.size(), 0);
            // A connected UDP socket can report here that an earlier datagram was refused. That
            // does not end the exchange, as the next send may still be answered.
            if (got < 0)
                continue;
            datagram.resize(static_cast<std::size_t>(got));
            const NatPmpAnswer answer = readNatPmpAnswer(datagram, opcode, port, lease);
            if (answer.kind != NatPmpAnswer::Kind::NotThisRequest)
                return answer;
        }
    }

    // Turns an exchange that did not give what was wanted into the answer for the caller. No
    // answer at all, a router that is itself offline, and a refusal with its reason are kept
    // apart.
    RouterAnswer failed(const std::optional<NatPmpAnswer>& got) const {
        RouterAnswer answer;
        answer.protocol = "NAT-PMP";
        answer.router = router;
        if (!got) {
            answer.kind = RouterAnswer::Kind::NoAnswer;
        } else if (got->kind == NatPmpAnswer::Kind::Failed && got->result == 3) {
            answer.kind = RouterAnswer::Kind::NotPublic; // network failure: not connected
        } else {
            answer.kind = RouterAnswer::Kind::Refused;
            answer.reason = natPmpReason(*got);
        }
        return answer;
    }
};

NatPmpGateway::NatPmpGateway() : handle(std::make_unique<Handle>()) {
    // The zeros leave it to libnatpmp to find the default router. A failure is not thrown but kept
    // in opened, and map and unmap look at it before they touch the socket.
    handle->opened = initnatpmp(&handle->natpmp, 0, 0);
    if (handle->opened == 0) {
        in_addr gateway{};
        gateway.s_addr = handle->natpmp.gateway;
        handle->router = sf::IpAddress(ntohl(gateway.s_addr));
    }
}

NatPmpGateway::~NatPmpGateway() {
    if (handle->opened == 0)
        closenatpmp(&handle->natpmp);
}

// Asks for the outside address first and for the mapping second: behind an outside address that is
// not public the mapping could not be reached from the internet, so none is asked for. Each of the
// two exchanges may take up to answerWithin.
RouterAnswer NatPmpGateway::map(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                                const std::atomic<bool>& stopping, Holdings& held) {
    static_assert(natPmpPort == NATPMP_PORT, "the router's NAT-PMP port");
    if (handle->opened != 0) {
        RouterAnswer answer;
        answer.protocol = "NAT-PMP";
        answer.kind = handle->opened == NATPMP_ERR_CANNOTGETGATEWAY ? RouterAnswer::Kind::NoRoute
                                                                    : RouterAnswer::Kind::NoAnswer;
        return answer;
    }
    const std::optional<NatPmpAnswer> address =
        handle->exchange(natPmpAddressRequest(), 0, 0, 0, answerWithin, &stopping);
    if (!address || address->kind != NatPmpAnswer::Kind::Address)
        return handle->failed(address);
    RouterAnswer answer;
    answer.protocol = "NAT-PMP";
    answer.router = handle->router;
    answer.outside = address->outside;
    if (classifyOutside(answer.outside) != OutsideAddress::Public) {
        answer.kind = RouterAnswer::Kind::NotPublic;
        return answer;
    }
    // Noted before the request goes out, because the router may make the mapping while its answer
    // is lost or stopping ends the wait.
    held.asked(Held::Kind::NatPmp, externalPort, lease);
    const std::optional<NatPmpAnswer> mapping = handle->exchange(
        natPmpMappingRequest(port, externalPort, lease), 1, port, lease, answerWithin, &stopping);
    if (!mapping || mapping->kind != NatPmpAnswer::Kind::Mapping) {
        // Without an answer the mapping may exist after all, so it is reported as refused only
        // when the router did answer.
        if (mapping)
            held.refused(Held::Kind::NatPmp, externalPort);
        return handle->failed(mapping);
    }
    // The router may grant another port or lifetime than was asked, so both are taken from its
    // answer: asked for port 47000 it may give 47001, and that is the one the other side must use.
    held.granted(Held::Kind::NatPmp, externalPort, mapping->externalPort, mapping->lifetime);
    answer.kind = RouterAnswer::Kind::Mapped;
    answer.externalPort = mapping->externalPort;
    answer.lease = mapping->lifetime;
    return answer;
}

// A lifetime of 0 is NAT-PMP's request to delete the mapping of this inside port, and the router
// confirms it with an ordinary mapping answer. removeWithin bounds the wait.
bool NatPmpGateway::unmap(unsigned short port) {
    if (handle->opened != 0)
        return false;
    const std::optional<NatPmpAnswer> got =
        handle->exchange(natPmpMappingRequest(port, 0, 0), 1, port, 0, removeWithin, nullptr);
    return got && got->kind == NatPmpAnswer::Kind::Mapping;
}

// A router found over UPnP, as describe fills it in. The call classes below keep pointers into
// services, so a Device must outlive them.
struct UpnpGateway::Device {
    RouterServices services;
    NetAddress router;      // where its description came from, and every call goes
    std::string lanAddress; // this computer's address towards it
    bool connected = false; // it says that it is connected to the internet
};

// Defined here, where Device is complete, because destroying a unique_ptr to it needs the whole
// type.
UpnpGateway::UpnpGateway() = default;
UpnpGateway::~UpnpGateway() = default;

namespace {

// What libminiupnpc says of an error code of a UPnP call (nothing for one it does not know).
std::string upnpWords(int error) {
    const char* said = strupnperror(error);
    return said ? said : "";
}

// libminiupnpc's calls to the device found.
class MiniUpnpCalls : public UpnpCalls {
public:
    // control and service are kept as pointers, not copies, so the caller's strings must outlive
    // this object; lanAddress is copied.
    MiniUpnpCalls(const char* controlUrl, const char* serviceType, const char* ourAddress)
        : control(controlUrl), service(serviceType), lanAddress(ourAddress) {}

    int add(unsigned short externalPort, unsigned short port, sf::Uint32 lease) override {
        const std::string external = std::to_string(externalPort);
        const std::string internal = std::to_string(port);
        const std::string duration = std::to_string(lease);
        return UPNP_AddPortMapping(control, service, external.c_str(), internal.c_str(),
                                   lanAddress.c_str(), description, "UDP", nullptr,
                                   duration.c_str());
    }
    int remove(unsigned short externalPort) override {
        const std::string external = std::to_string(externalPort);
        return UPNP_DeletePortMapping(control, service, external.c_str(), "UDP", nullptr);
    }
    std::optional<bool> forwardsToUs(unsigned short externalPort, unsigned short port) override {
        const std::string external = std::to_string(externalPort);
        // The library writes into these without being told their sizes, so they must not be made
        // smaller than it expects.
        char client[40] = {}, internal[6] = {}, what[80] = {}, enabled[4] = {}, duration[16] = {};
        const int result =
            UPNP_GetSpecificPortMappingEntry(control, service, external.c_str(), "UDP", nullptr,
                                             client, internal, what, enabled, duration);
        // Three outcomes: a negative result means that the call itself failed and nothing is
        // known; a UPnP error from the router, such as no such entry, gives false; success gives
        // true when both the address and the port are ours.
        if (result < 0)
            return std::nullopt;
        return result == UPNPCOMMAND_SUCCESS && std::string(client) == lanAddress &&
               std::string(internal) == std::to_string(port);
    }
    std::string words(int error) override { return upnpWords(error); }

private:
    const char* control;
    const char* service;
    std::string lanAddress;
};

} // namespace

UpnpGateway::Device* UpnpGateway::found(bool ipv6) {
    bool& done = ipv6 ? searched6 : searched;
    std::unique_ptr<Device>& kept = ipv6 ? device6 : device;
    if (done)
        return kept.get();
    // Set before the search, so that a failure is remembered as well: with no router found, the
    // next call returns null at once instead of waiting again.
    done = true;
    NetAddress gateway;
    // Stays 0 over IPv4. A link-local IPv6 address means something only together with its
    // interface, whose index this holds.
    unsigned scope = 0;
    if (ipv6) {
        const std::optional<Ipv6Router> router = defaultRouter6(readText("/proc/net/ipv6_route"));
        if (!router)
            return nullptr;
        gateway = router->address;
        scope = if_nametoindex(router->interface.c_str());
    } else {
        const std::optional<NetAddress> router = defaultGateway(readText("/proc/net/route"));
        if (!router)
            return nullptr;
        gateway = *router;
    }
    searchRouter(ipv6, gateway, scope, answerWithin, [&](const HttpUrl& url) {
        kept = describe(url, scope, ipv6);
        return kept != nullptr;
    });
    return kept.get();
}

std::optional<RouterServices> readDescription(const std::string& text, const HttpUrl& url,
                                              unsigned scope) {
    IGDdatas data{};
    parserootdesc(text.data(), static_cast<int>(text.size()), &data);
    if (!data.first.servicetype[0])
        return std::nullopt; // not an Internet Gateway Device
    // libminiupnpc adds the zone of a link-local address itself.
    const std::string location = "http://" + url.host.withPort(url.port) + url.path;
    UPNPUrls urls{};
    GetUPNPUrls(&urls, &data, location.c_str(), scope);
    // A control URL may be missing, or may point at another host than the one the description came
    // from. Either makes this false, which keeps the later calls on the host that was checked.
    const auto on = [&url](const char* control) {
        return control && control[0] && urlOnHost(control, url.host);
    };
    std::optional<RouterServices> services;
    // Without a usable control URL for the connection nothing is returned. The IPv6 firewall
    // service is optional: without it control6 stays empty, which openPinhole reports as
    // NoService.
    if (on(urls.controlURL)) {
        services.emplace();
        services->control = urls.controlURL;
        services->service = data.first.servicetype;
        if (data.IPv6FC.servicetype[0] && on(urls.controlURL_6FC)) {
            services->control6 = urls.controlURL_6FC;
            services->service6 = data.IPv6FC.servicetype;
        }
    }
    FreeUPNPUrls(&urls);
    return services;
}

std::unique_ptr<UpnpGateway::Device> UpnpGateway::describe(const HttpUrl& url, unsigned scope,
                                                           bool ipv6) {
    NetAddress local;
    const std::optional<std::string> text = fetchDescription(url, scope, describeWithin, &local);
    const std::optional<RouterServices> services =
        text ? readDescription(*text, url, scope) : std::nullopt;
    if (!services)
        return nullptr;
    auto device = std::make_unique<Device>();
    device->services = *services;
    device->router = url.host;
    device->lanAddress = local.toString();
    // The IPv6 device only opens pinholes, which work whatever the IPv4 side says.
    if (!ipv6) {
        char status[64] = {};
        unsigned int uptime = 0;
        UPNP_GetStatusInfo(services->control.c_str(), services->service.c_str(), status, &uptime,
                           nullptr);
        // If the call fails, status holds neither word and connected is false, so map answers
        // NotPublic without asking for a mapping.
        device->connected = std::string(status) == "Connected" || std::string(status) == "Up";
    }
    return device;
}

// The device found over IPv6 comes first; otherwise the IPv4 one serves, as its description may
// list the IPv6 firewall service too. Either call may run a search the first time.
UpnpGateway::Device* UpnpGateway::pinholeDevice() {
    if (Device* six = found(true))
        return six;
    return found(false);
}

RouterAnswer UpnpGateway::map(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                              Holdings& held) {
    RouterAnswer answer;
    answer.protocol = "UPnP";
    // True from the second call on, when a device is kept. Read before found runs, so a device
    // that an earlier openPinhole found does not make the first map a renewal.
    const bool renewing = mappedBefore && device != nullptr;
    mappedBefore = true;
    if (!found(false))
        return answer;
    const char* control = device->services.control.c_str();
    const char* service = device->services.service.c_str();
    answer.router = device->router.ipv4();
    char outside[40] = {};
    if (UPNP_GetExternalIPAddress(control, service, outside) == UPNPCOMMAND_SUCCESS)
        answer.outside = numericAddress(outside);
    if (!device->connected || classifyOutside(answer.outside) != OutsideAddress::Public) {
        answer.kind = RouterAnswer::Kind::NotPublic;
        return answer;
    }
    MiniUpnpCalls calls(control, service, device->lanAddress.c_str());
    RouterAnswer mapped = mapOverUpnp(calls, port, externalPort, lease, renewing, held);
    mapped.router = answer.router;
    mapped.outside = answer.outside;
    return mapped;
}

int UpnpGateway::remove(unsigned short externalPort) {
    if (!device)
        return -1;
    MiniUpnpCalls calls(device->services.control.c_str(), device->services.service.c_str(),
                        device->lanAddress.c_str());
    return calls.remove(externalPort);
}

std::optional<bool> UpnpGateway::forwardsToUs(unsigned short externalPort, unsigned short port) {
    if (!device)
        return std::nullopt;
    MiniUpnpCalls calls(device->services.control.c_str(), device->services.service.c_str(),
                        device->lanAddress.c_str());
    return calls.forwardsToUs(externalPort, port);
}

namespace {

// libminiupnpc's calls to the device's IPv6 firewall control.
class MiniPinholeCalls : public PinholeCalls {
public:
    MiniPinholeCalls(const char* controlUrl, const char* serviceType)
        : control(controlUrl), service(serviceType) {}

    int add(const NetAddress& address, unsigned short port, sf::Uint32 lease,
            std::string& id) override {
        const std::string client = address.toString();
        const std::string internal = std::to_string(port);
        const std::string duration = std::to_string(lease);
        const std::string udp = std::to_string(IPPROTO_UDP);
        char unique[16] = {};
        // The empty remote host and the port "0" let any sender in; the protocol goes as its
        // number, "17" for UDP.
        const int result = UPNP_AddPinhole(control, service, "", "0", client.c_str(),
                                           internal.c_str(), udp.c_str(), duration.c_str(), unique);
        id = unique;
        return result;
    }
    int update(const std::string& id, sf::Uint32 lease) override {
        const std::string duration = std::to_string(lease);
        return UPNP_UpdatePinhole(control, service, id.c_str(), duration.c_str());
    }
    int remove(const std::string& id) override {
        return UPNP_DeletePinhole(control, service, id.c_str());
    }
    std::string words(int error) override { return upnpWords(error); }

private:
    const char* control;
    const char* service;
};

} // namespace

namespace {

// The address this computer speaks from to `to` (the system's choice, as a connection to it
// would make it), found without sending anything.
std::optional<NetAddress> sourceTowards(const NetAddress& to) {
    const int probe = ::socket(AF_INET6, SOCK_DGRAM, 0);
    if (probe < 0)
        return std::nullopt;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(9);
    std::copy(to.bytes().begin(), to.bytes().end(), address.sin6_addr.s6_addr);
    std::optional<NetAddress> source;
    socklen_t size = sizeof address;
    // Connecting a UDP socket sends nothing but makes the system choose a route and a source
    // address, so the port number does not matter. getsockname then overwrites address, which held
    // the target, with that source.
    if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        NetAddress::Bytes bytes;
        std::copy(address.sin6_addr.s6_addr, address.sin6_addr.s6_addr + 16, bytes.begin());
        source = NetAddress(bytes);
    }
    ::close(probe);
    return source;
}

constexpr int upnpNotAuthorized = 606;

} // namespace

PinholeAnswer UpnpGateway::openPinhole(const NetAddress& address, unsigned short port,
                                       sf::Uint32 lease, Holdings& held) {
    PinholeAnswer answer;
    answer.address = address;
    Device* at = pinholeDevice();
    if (!at)
        return answer; // NoAnswer
    answer.router = device ? device->router.ipv4() : at->router.ipv4();
    if (at->services.control6.empty()) {
        answer.kind = PinholeAnswer::Kind::NoService;
        return answer;
    }
    MiniPinholeCalls calls(at->services.control6.c_str(), at->services.service6.c_str());
    // The leading :: calls the free function, not this member of the same name.
    PinholeAnswer opened = ::openPinhole(calls, address, port, lease, held);
    // A router lets a computer open its own address only: where the system speaks to it from
    // another global one (a temporary address it prefers), that one is asked for instead.
    if (opened.kind == PinholeAnswer::Kind::Refused &&
        opened.reason.rfind(std::to_string(upnpNotAuthorized), 0) == 0) {
        // Reached when the reason text begins with 606. The source is looked up towards the host
        // of the control URL, as that is where the calls go; an IPv4 host would not tell which
        // IPv6 address the system prefers.
        const std::optional<HttpUrl> control = numericUrl(at->services.control6);
        const std::optional<NetAddress> source =
            control && !control->host.isIpv4() ? sourceTowards(control->host) : std::nullopt;
        // One more try, and just with an address that could work: the same one would be refused
        // again, and a link-local or unique local one cannot be reached from the internet.
        if (source && *source != address && source->isGlobalIpv6() && !source->isUniqueLocal())
            opened = ::openPinhole(calls, *source, port, lease, held);
    }
    opened.router = answer.router;
    return opened;
}

PinholeAnswer UpnpGateway::renewPinhole(const PinholeAnswer& open, unsigned short port,
                                        sf::Uint32 lease, Holdings& held) {
    // The same preference as pinholeDevice but without a search, because a pinhole's id means
    // something just to the device that gave it. With no device, open comes back unchanged.
    Device* at = device6 ? device6.get() : device.get();
    if (!at)
        return open;
    MiniPinholeCalls calls(at->services.control6.c_str(), at->services.service6.c_str());
    return ::renewPinhole(calls, open, port, lease, held);
}

int UpnpGateway::closePinhole(const std::string& id) {
    Device* at = device6 ? device6.get() : device.get();
    if (!at)
        return -1;
    MiniPinholeCalls calls(at->services.control6.c_str(), at->services.service6.c_str());
    return calls.remove(id);
}

namespace {

// Where this computer could be opened over IPv6: its global address, when it has one and a
// route to use it; otherwise the answer that says which is missing.
PinholeAnswer ipv6Address() {
    PinholeAnswer answer;
    if (!hasDefaultRoute(readText("/proc/net/ipv6_route"))) {
        answer.kind = PinholeAnswer::Kind::NoRoute;
        return answer;
    }
    const std::optional<NetAddress> address =
        addressToOffer(readInterfaceAddresses(readText("/proc/net/if_inet6")));
    if (!address) {
        answer.kind = PinholeAnswer::Kind::NoAddress;
        return answer;
    }
    answer.address = *address;
    return answer; // NoAnswer until the router is asked
}

// Holds one gateway of each kind for its whole life, so that a mapping is removed or checked
// through the same router state that made it. Creating it opens the NAT-PMP socket at once, while
// the UPnP search waits for the first request that needs it.
class HomeRouter : public RouterDevices {
public:
    PinholeAnswer ipv6Here() override { return ipv6Address(); }
    void searchOverIpv6() override { upnp.searchOverIpv6(); }
    RouterAnswer mapNatPmp(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                           const std::atomic<bool>& stopping, Holdings& held) override {
        return natPmp.map(port, externalPort, lease, stopping, held);
    }
    RouterAnswer mapUpnp(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                         Holdings& held) override {
        return upnp.map(port, externalPort, lease, held);
    }
    PinholeAnswer openPinhole(const NetAddress& address, unsigned short port, sf::Uint32 lease,
                              Holdings& held) override {
        return upnp.openPinhole(address, port, lease, held);
    }
    PinholeAnswer renewPinhole(const PinholeAnswer& open, unsigned short port, sf::Uint32 lease,
                               Holdings& held) override {
        return upnp.renewPinhole(open, port, lease, held);
    }
    bool unmapNatPmp(unsigned short port) override { return natPmp.unmap(port); }
    int removeUpnp(unsigned short externalPort) override { return upnp.remove(externalPort); }
    std::optional<bool> upnpForwardsToUs(unsigned short externalPort,
                                         unsigned short port) override {
        return upnp.forwardsToUs(externalPort, port);
    }
    int closePinhole(const std::string& id) override { return upnp.closePinhole(id); }

private:
    NatPmpGateway natPmp;
    UpnpGateway upnp;
};

} // namespace

std::unique_ptr<RouterDevices> homeRouter() {
    return std::make_unique<HomeRouter>();
}
