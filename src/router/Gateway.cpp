#include "router/Gateway.hpp"

#include "router/Words.hpp"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* description = "Gravelock";
constexpr int removeWithin = 1000; // ms: at the end of the game, not to hold the exit up
constexpr int natPmpPort = 5351;

} // namespace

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
        auto resendAt = Clock::now();
        auto resendAfter = std::chrono::milliseconds(250);
        for (;;) {
            const Clock::time_point now = Clock::now();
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
            timeval timeout{static_cast<time_t>(wait.count() / 1000000),
                            static_cast<suseconds_t>(wait.count() % 1000000)};
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(natpmp.s, &readable);
            if (select(natpmp.s + 1, &readable, nullptr, nullptr, &timeout) <= 0)
                continue;
            RouterBytes datagram(1100);
            const ssize_t got = recv(natpmp.s, datagram.data(), datagram.size(), 0);
            if (got < 0)
                continue;
            datagram.resize(static_cast<std::size_t>(got));
            const NatPmpAnswer answer = readNatPmpAnswer(datagram, opcode, port, lease);
            if (answer.kind != NatPmpAnswer::Kind::NotThisRequest)
                return answer;
        }
    }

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

RouterAnswer NatPmpGateway::map(unsigned short port, unsigned short externalPort, sf::Uint32 lease,
                                const std::atomic<bool>& stopping) {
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
    const std::optional<NatPmpAnswer> mapping = handle->exchange(
        natPmpMappingRequest(port, externalPort, lease), 1, port, lease, answerWithin, &stopping);
    if (!mapping || mapping->kind != NatPmpAnswer::Kind::Mapping)
        return handle->failed(mapping);
    answer.kind = RouterAnswer::Kind::Mapped;
    answer.externalPort = mapping->externalPort;
    answer.lease = mapping->lifetime;
    return answer;
}

bool NatPmpGateway::unmap(unsigned short port, unsigned short externalPort) {
    if (handle->opened != 0)
        return true;
    const std::optional<NatPmpAnswer> got = handle->exchange(
        natPmpMappingRequest(port, externalPort, 0), 1, port, 0, removeWithin, nullptr);
    return got.has_value();
}

struct UpnpGateway::Device {
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    int found = 0; // UPNP_GetValidIGD's result: 1 connected, 2 not connected, 3 not an IGD

    ~Device() {
        if (found != 0)
            FreeUPNPUrls(&urls);
    }
};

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
    MiniUpnpCalls(const char* control, const char* service, const char* lanAddress)
        : control(control), service(service), lanAddress(lanAddress) {}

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
    bool forwardsToUs(unsigned short externalPort, unsigned short port) override {
        const std::string external = std::to_string(externalPort);
        char client[40] = {}, internal[6] = {}, what[80] = {}, enabled[4] = {}, duration[16] = {};
        return UPNP_GetSpecificPortMappingEntry(control, service, external.c_str(), "UDP", nullptr,
                                                client, internal, what, enabled,
                                                duration) == UPNPCOMMAND_SUCCESS &&
               std::string(client) == lanAddress && std::string(internal) == std::to_string(port);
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
    done = true;
    int error = 0;
    // One search, for the device type every IGD answers (IGD 2 answers a search for 1 too):
    // upnpDiscover would wait answerWithin for each of four types in turn when nothing answers.
    UPNPDev* list =
        upnpDiscoverDevice("urn:schemas-upnp-org:device:InternetGatewayDevice:1", answerWithin,
                           nullptr, nullptr, UPNP_LOCAL_PORT_ANY, ipv6 ? 1 : 0, 2, &error);
    if (!list)
        return nullptr;
    auto answered = std::make_unique<Device>();
    answered->found = UPNP_GetValidIGD(list, &answered->urls, &answered->data, answered->lanAddress,
                                       sizeof answered->lanAddress);
    freeUPNPDevlist(list);
    if (answered->found == 0 || answered->found == 3)
        return nullptr;
    kept = std::move(answered);
    return kept.get();
}

UpnpGateway::Device* UpnpGateway::pinholeDevice() {
    if (Device* six = found(true))
        return six;
    return found(false);
}

RouterAnswer UpnpGateway::map(unsigned short port, unsigned short externalPort, sf::Uint32 lease) {
    RouterAnswer answer;
    answer.protocol = "UPnP";
    const bool renewing = mappedBefore && device != nullptr;
    mappedBefore = true;
    if (!found(false))
        return answer;
    const char* control = device->urls.controlURL;
    const char* service = device->data.first.servicetype;
    answer.router = hostOfUrl(device->urls.rootdescURL ? device->urls.rootdescURL : "");
    char outside[40] = {};
    if (UPNP_GetExternalIPAddress(control, service, outside) == UPNPCOMMAND_SUCCESS)
        answer.outside = numericAddress(outside);
    if (device->found == 2 || classifyOutside(answer.outside) != OutsideAddress::Public) {
        answer.kind = RouterAnswer::Kind::NotPublic;
        return answer;
    }
    MiniUpnpCalls calls(control, service, device->lanAddress);
    RouterAnswer mapped = mapOverUpnp(calls, port, externalPort, lease, renewing);
    mapped.router = answer.router;
    mapped.outside = answer.outside;
    return mapped;
}

bool UpnpGateway::unmap(unsigned short externalPort) {
    if (!device)
        return true;
    const std::string external = std::to_string(externalPort);
    return UPNP_DeletePortMapping(device->urls.controlURL, device->data.first.servicetype,
                                  external.c_str(), "UDP", nullptr) == UPNPCOMMAND_SUCCESS;
}

namespace {

// libminiupnpc's calls to the device's IPv6 firewall control.
class MiniPinholeCalls : public PinholeCalls {
public:
    MiniPinholeCalls(const char* control, const char* service)
        : control(control), service(service) {}

    int add(const NetAddress& address, unsigned short port, sf::Uint32 lease,
            std::string& id) override {
        const std::string client = address.toString();
        const std::string internal = std::to_string(port);
        const std::string duration = std::to_string(lease);
        const std::string udp = std::to_string(IPPROTO_UDP);
        char unique[16] = {};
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

// "2001:db8:7::1" from "http://[2001:db8:7::1]:5000/ctl/IP6FCtl"; nothing for an IPv4 URL.
std::optional<NetAddress> ipv6HostOfUrl(const std::string& url) {
    const std::size_t open = url.find("://[");
    const std::size_t close = url.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open + 4)
        return std::nullopt;
    const std::string host = url.substr(open + 4, close - open - 4);
    if (host.find('%') != std::string::npos)
        return std::nullopt;
    return NetAddress::parse(host);
}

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
                                       sf::Uint32 lease) {
    PinholeAnswer answer;
    answer.address = address;
    Device* at = pinholeDevice();
    if (!at)
        return answer; // NoAnswer
    answer.router = hostOfUrl(device && device->urls.rootdescURL ? device->urls.rootdescURL : "");
    if (answer.router == sf::IpAddress::None)
        answer.router = hostOfUrl(at->urls.rootdescURL ? at->urls.rootdescURL : "");
    if (!at->urls.controlURL_6FC || !at->urls.controlURL_6FC[0] ||
        !at->data.IPv6FC.servicetype[0]) {
        answer.kind = PinholeAnswer::Kind::NoService;
        return answer;
    }
    MiniPinholeCalls calls(at->urls.controlURL_6FC, at->data.IPv6FC.servicetype);
    PinholeAnswer opened = ::openPinhole(calls, address, port, lease);
    // A router lets a computer open its own address only: where the system speaks to it from
    // another global one (a temporary address it prefers), that one is asked for instead.
    if (opened.kind == PinholeAnswer::Kind::Refused &&
        opened.reason.rfind(std::to_string(upnpNotAuthorized), 0) == 0) {
        const std::optional<NetAddress> control = ipv6HostOfUrl(at->urls.controlURL_6FC);
        const std::optional<NetAddress> source = control ? sourceTowards(*control) : std::nullopt;
        if (source && *source != address && source->isGlobalIpv6() && !source->isUniqueLocal())
            opened = ::openPinhole(calls, *source, port, lease);
    }
    opened.router = answer.router;
    return opened;
}

PinholeAnswer UpnpGateway::renewPinhole(const PinholeAnswer& open, unsigned short port,
                                        sf::Uint32 lease) {
    Device* at = device6 ? device6.get() : device.get();
    if (!at)
        return open;
    MiniPinholeCalls calls(at->urls.controlURL_6FC, at->data.IPv6FC.servicetype);
    return ::renewPinhole(calls, open, port, lease);
}

bool UpnpGateway::closePinhole(const PinholeAnswer& open) {
    Device* at = device6 ? device6.get() : device.get();
    if (!at || open.kind != PinholeAnswer::Kind::Opened)
        return true;
    MiniPinholeCalls calls(at->urls.controlURL_6FC, at->data.IPv6FC.servicetype);
    return calls.remove(open.id) >= 0;
}
