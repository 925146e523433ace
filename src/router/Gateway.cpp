#include "router/Gateway.hpp"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <natpmp.h>

#include <chrono>
#include <string>

#include <arpa/inet.h>
#include <sys/select.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* description = "Gravelock";
constexpr int removeWithin = 1000; // ms: at the end of the game, not to hold the exit up

// NAT-PMP's failures in the router's words; "" for those that mean no answer at all.
std::string natPmpRefusal(int code) {
    switch (code) {
    case NATPMP_ERR_NOTAUTHORIZED:
        return "not authorized";
    case NATPMP_ERR_OUTOFRESOURCES:
        return "out of resources";
    case NATPMP_ERR_UNDEFINEDERROR:
        return "unsupported request";
    default:
        return "";
    }
}

} // namespace

struct NatPmpGateway::Handle {
    natpmp_t natpmp{};
    int opened = -1; // initnatpmp's result
    sf::IpAddress router = sf::IpAddress::None;

    // readnatpmpresponseorretry until an answer, `limit` ms, or `stopping`; the library resends
    // on its own schedule in between.
    int await(natpmpresp_t& response, int limit, const std::atomic<bool>* stopping) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
        for (;;) {
            const int result = readnatpmpresponseorretry(&natpmp, &response);
            if (result != NATPMP_TRYAGAIN)
                return result;
            const Clock::time_point now = Clock::now();
            if (now >= deadline || (stopping && *stopping))
                return NATPMP_TRYAGAIN;
            timeval wait{};
            getnatpmprequesttimeout(&natpmp, &wait);
            // Looks at `stopping` at least every 100 ms.
            const auto left =
                std::min(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now),
                         std::chrono::microseconds(100000));
            if (wait.tv_sec < 0 ||
                std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec) >
                    left) {
                wait.tv_sec = static_cast<time_t>(left.count() / 1000000);
                wait.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
            }
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(natpmp.s, &readable);
            select(natpmp.s + 1, &readable, nullptr, nullptr, &wait);
        }
    }

    // An answer from a result that is not a success.
    RouterAnswer failed(int result) const {
        RouterAnswer answer;
        answer.protocol = "NAT-PMP";
        answer.router = router;
        if (result == NATPMP_ERR_NETWORKFAILURE) {
            answer.kind = RouterAnswer::Kind::NotPublic; // not connected, no address
            return answer;
        }
        answer.reason = natPmpRefusal(result);
        answer.kind =
            answer.reason.empty() ? RouterAnswer::Kind::NoAnswer : RouterAnswer::Kind::Refused;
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
    if (handle->opened != 0) {
        RouterAnswer answer;
        answer.protocol = "NAT-PMP";
        answer.kind = handle->opened == NATPMP_ERR_CANNOTGETGATEWAY ? RouterAnswer::Kind::NoRoute
                                                                    : RouterAnswer::Kind::NoAnswer;
        return answer;
    }
    natpmpresp_t response{};
    if (sendpublicaddressrequest(&handle->natpmp) < 0)
        return handle->failed(NATPMP_ERR_SENDERR);
    int result = handle->await(response, answerWithin, &stopping);
    if (result != 0)
        return handle->failed(result);
    RouterAnswer answer;
    answer.protocol = "NAT-PMP";
    answer.router = handle->router;
    answer.outside = sf::IpAddress(ntohl(response.pnu.publicaddress.addr.s_addr));
    if (classifyOutside(answer.outside) != OutsideAddress::Public) {
        answer.kind = RouterAnswer::Kind::NotPublic;
        return answer;
    }
    if (sendnewportmappingrequest(&handle->natpmp, NATPMP_PROTOCOL_UDP, port, externalPort, lease) <
        0)
        return handle->failed(NATPMP_ERR_SENDERR);
    result = handle->await(response, answerWithin, &stopping);
    if (result != 0)
        return handle->failed(result);
    answer.kind = RouterAnswer::Kind::Mapped;
    answer.externalPort = response.pnu.newportmapping.mappedpublicport;
    answer.lease = response.pnu.newportmapping.lifetime;
    return answer;
}

void NatPmpGateway::unmap(unsigned short port, unsigned short externalPort) {
    if (handle->opened != 0)
        return;
    if (sendnewportmappingrequest(&handle->natpmp, NATPMP_PROTOCOL_UDP, port, externalPort, 0) < 0)
        return;
    natpmpresp_t response{};
    handle->await(response, removeWithin, nullptr);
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

RouterAnswer UpnpGateway::map(unsigned short port, unsigned short externalPort, sf::Uint32 lease) {
    RouterAnswer answer;
    answer.protocol = "UPnP";
    if (!device) {
        int error = 0;
        // One search, for the device type every IGD answers: upnpDiscover would wait
        // answerWithin for each of four types in turn when nothing answers.
        UPNPDev* list =
            upnpDiscoverDevice("urn:schemas-upnp-org:device:InternetGatewayDevice:1", answerWithin,
                               nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
        if (!list)
            return answer;
        auto found = std::make_unique<Device>();
        found->found = UPNP_GetValidIGD(list, &found->urls, &found->data, found->lanAddress,
                                        sizeof found->lanAddress);
        freeUPNPDevlist(list);
        if (found->found == 0 || found->found == 3)
            return answer;
        device = std::move(found);
    }
    const char* control = device->urls.controlURL;
    const char* service = device->data.first.servicetype;
    answer.router = hostOfUrl(device->urls.rootdescURL ? device->urls.rootdescURL : "");
    char outside[40] = {};
    if (UPNP_GetExternalIPAddress(control, service, outside) == UPNPCOMMAND_SUCCESS &&
        outside[0] != '\0')
        answer.outside = sf::IpAddress(outside);
    if (device->found == 2 || classifyOutside(answer.outside) != OutsideAddress::Public) {
        answer.kind = RouterAnswer::Kind::NotPublic;
        return answer;
    }
    const std::string internal = std::to_string(port);
    const std::string duration = std::to_string(lease);
    for (const unsigned short candidate : externalPortCandidates(externalPort)) {
        const std::string external = std::to_string(candidate);
        const int result =
            UPNP_AddPortMapping(control, service, external.c_str(), internal.c_str(),
                                device->lanAddress, description, "UDP", nullptr, duration.c_str());
        if (result == UPNPCOMMAND_SUCCESS) {
            answer.kind = RouterAnswer::Kind::Mapped;
            answer.externalPort = candidate;
            answer.lease = lease;
            return answer;
        }
        if (result == 718) // ConflictInMappingEntry: taken by another computer
            continue;
        answer.kind = result < 0 ? RouterAnswer::Kind::NoAnswer : RouterAnswer::Kind::Refused;
        const char* words = strupnperror(result);
        answer.reason = std::to_string(result) + (words ? std::string(" ") + words : "");
        return answer;
    }
    answer.kind = RouterAnswer::Kind::Refused;
    answer.reason = "every external port from " + std::to_string(externalPort) + " on is taken";
    return answer;
}

void UpnpGateway::unmap(unsigned short externalPort) {
    if (!device)
        return;
    const std::string external = std::to_string(externalPort);
    UPNP_DeletePortMapping(device->urls.controlURL, device->data.first.servicetype,
                           external.c_str(), "UDP", nullptr);
}
