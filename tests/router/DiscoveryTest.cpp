/*
 * Follows the search for the home's router from end to end: the default route gives its address, a
 * multicast search is answered with a URL, that URL is fetched over HTTP, and the XML behind it
 * yields the control URLs. Up to the fetch the steps are functions over strings, tested with
 * tables in which a null pointer stands for "nothing found". The address found first limits the
 * later steps, since an answer or a control URL that leads to another host is dropped. Fetching is
 * tested against a small TCP server on loopback that runs in its own thread, one server for each
 * case.
 */
#include "router/Discovery.hpp"
#include "router/Gateway.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The result of parse is unwrapped unchecked, so pass only literals that are valid addresses.
NetAddress at(const char* text) {
    return NetAddress::parse(text).value();
}

TEST(Discovery, FindsTheDefaultRouter) {
    // As /proc/net/route lists them: each address the number its bytes make on this (little-
    // endian) machine; flags 0x1 up, 0x2 through a router.
    const std::string head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
                             "\tWindow\tIRTT\n";
    // Read from its low byte up, 0007A8C0 is C0 A8 07 00, or 192.168.7.0. The destination is a
    // network and not zero, so this is no default route.
    const std::string link = "hm0\t0007A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
    const std::string viaRouter = "hm0\t00000000\t0107A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    // Its metric of 50 beats the 100 of viaRouter, although it is listed after it.
    const std::string cheaper = "wl0\t00000000\t0108A8C0\t0003\t0\t0\t50\t00000000\t0\t0\t0\n";
    // Up, but without flag 0x2 and with a gateway of zero, as on a point-to-point link: there is
    // no router to ask.
    const std::string noRouter = "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n";
    // Flags 0002 name a router but lack 0x1, so even the only default route in the list does not
    // count.
    const std::string down = "hm0\t00000000\t0107A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n";
    // The gateway has twenty hex digits where an address takes eight. The line must be skipped
    // without ending the search, since a good route follows it in the table.
    const std::string garbled = "hm0\t00000000\t0107A8C0FFFFFFFFFFFF\t0003\t0\t0\t0\t00000000\n";
    struct Case {
        const char* name;
        std::string text;
        const char* router; // nullptr: none
    } cases[] = {
        {"nothing", "", nullptr},
        {"the home's link alone", head + link, nullptr},
        {"a default route through the router", head + link + viaRouter, "192.168.7.1"},
        {"the one of the lowest metric", head + viaRouter + cheaper, "192.168.8.1"},
        {"a default route with no router", head + noRouter, nullptr},
        {"a route that is down", head + down, nullptr},
        {"lines that do not read are passed over", head + garbled + viaRouter, "192.168.7.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NetAddress> got = defaultGateway(c.text);
        // Has to be an ASSERT: a row that expects no router has a null pointer, which must not
        // reach at() below.
        ASSERT_EQ(got.has_value(), c.router != nullptr);
        if (got) {
            EXPECT_EQ(*got, at(c.router));
        }
    }
}

// The accepted rows fix the defaults: no port means 80, no path means "/", and the scheme may be
// in capitals. The refused rows cover names, user info, https, short or unclosed addresses, an
// IPv4 address in brackets, ports that are zero, empty, too large or not all digits, the
// unspecified and a multicast address, and paths with a space or a line break.
TEST(Discovery, ReadsOnlyNumericUrls) {
    struct Case {
        const char* url;
        const char* host; // nullptr: not taken
        unsigned short port;
        const char* path;
    } cases[] = {
        {"http://192.168.7.1:5000/rootDesc.xml", "192.168.7.1", 5000, "/rootDesc.xml"},
        {"http://10.0.0.138/ctl/IPConn", "10.0.0.138", 80, "/ctl/IPConn"},
        {"http://192.168.7.1", "192.168.7.1", 80, "/"},
        {"HTTP://192.168.7.1:80/", "192.168.7.1", 80, "/"},
        {"http://[2001:db8:7::1]:44373/rootDesc.xml", "2001:db8:7::1", 44373, "/rootDesc.xml"},
        {"http://[fe80::1%25hm0]:5000/ctl", "fe80::1", 5000, "/ctl"},
        {"http://[fe80::1%hm0]/ctl", "fe80::1", 80, "/ctl"},
        // A name is never looked up: the router names itself by its address.
        {"http://router.home:80/desc.xml", nullptr, 0, ""},
        {"http://192.168.7.1.nip.io/desc.xml", nullptr, 0, ""},
        {"http://user@192.168.7.1/desc.xml", nullptr, 0, ""},
        {"https://192.168.7.1/desc.xml", nullptr, 0, ""},
        {"http://192.168.7/desc.xml", nullptr, 0, ""},
        {"http://[2001:db8::1/desc.xml", nullptr, 0, ""},
        {"http://[192.168.7.1]/desc.xml", nullptr, 0, ""},
        {"http://192.168.7.1:0/", nullptr, 0, ""},
        {"http://192.168.7.1:70000/", nullptr, 0, ""},
        {"http://192.168.7.1:50a0/", nullptr, 0, ""},
        {"http://192.168.7.1:/", nullptr, 0, ""},
        {"http://0.0.0.0/", nullptr, 0, ""},
        {"http://239.255.255.250:1900/", nullptr, 0, ""},
        // The path goes into the request line as it is.
        {"http://192.168.7.1/a b", nullptr, 0, ""},
        {"http://192.168.7.1/desc\r\nHost: elsewhere", nullptr, 0, ""},
        {"", nullptr, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<HttpUrl> got = numericUrl(c.url);
        ASSERT_EQ(got.has_value(), c.host != nullptr);
        if (got) {
            // Hosts are compared as parsed addresses and not as text. The rows with a zone,
            // written %25hm0 or %hm0, expect plain fe80::1.
            EXPECT_EQ(got->host, at(c.host));
            EXPECT_EQ(got->port, c.port);
            EXPECT_EQ(got->path, c.path);
        }
    }
    // The host must be numeric and equal to the given address. A name is no match, whatever it
    // might resolve to.
    EXPECT_TRUE(urlOnHost("http://192.168.7.1:5000/ctl", at("192.168.7.1")));
    EXPECT_FALSE(urlOnHost("http://192.168.7.3:5000/ctl", at("192.168.7.1")));
    EXPECT_FALSE(urlOnHost("http://gateway:5000/ctl", at("192.168.7.1")));
}

// Builds an answer that is acceptable by default, so that a row can spoil one part of it: the
// LOCATION, the device type or the status line.
std::string ssdpAnswer(const std::string& location,
                       const std::string& type = "urn:schemas-upnp-org:device:"
                                                 "InternetGatewayDevice:1",
                       const std::string& status = "HTTP/1.1 200 OK") {
    return status + "\r\nCACHE-CONTROL: max-age=120\r\nST: " + type +
           "\r\nUSN: uuid:3c8b2a1e::" + type + "\r\nEXT:\r\nLOCATION: " + location + "\r\n\r\n";
}

// Only the default router is taken for the router: a device of the home that answers first
// with its own address, or names the router's by a name, is passed over.
TEST(Discovery, TakesOnlyTheDefaultRoutersOwnAnswer) {
    const NetAddress router = at("192.168.7.1");
    const NetAddress device = at("192.168.7.3");
    const std::string own = "http://192.168.7.1:44373/rootDesc.xml";
    // An IPv4 answer counts when it is sent by the default router, has status 200, names a gateway
    // device and has a LOCATION on the router's own address. The refused rows break these
    // conditions, mostly one at a time. The second accepted row also shows that header names match
    // in any case, that extra spaces before the value are dropped and that device version 2 is
    // taken as well as 1.
    struct Case {
        const char* name;
        std::string answer;
        NetAddress from;
        bool taken;
    } cases[] = {
        {"the router's own", ssdpAnswer(own), router, true},
        {"headers named in another case",
         "HTTP/1.1 200 OK\r\nst: urn:schemas-upnp-org:device:InternetGatewayDevice:2\r\n"
         "Location:  " +
             own + "\r\n\r\n",
         router, true},
        {"another address of the home, with its own LOCATION",
         ssdpAnswer("http://192.168.7.3:5000/desc.xml"), device, false},
        {"another address of the home, naming the router's LOCATION", ssdpAnswer(own), device,
         false},
        {"from the router, a LOCATION elsewhere", ssdpAnswer("http://192.168.7.3:5000/desc.xml"),
         router, false},
        {"a name in LOCATION", ssdpAnswer("http://router.home:44373/rootDesc.xml"), router, false},
        {"no LOCATION",
         "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:"
         "InternetGatewayDevice:1\r\n\r\n",
         router, false},
        {"not a gateway", ssdpAnswer(own, "upnp:rootdevice"), router, false},
        {"not a 200",
         ssdpAnswer(own, "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                    "HTTP/1.1 404 Not Found"),
         router, false},
        {"a search, not an answer", ssdpSearch(false), router, false},
        {"an IPv6 LOCATION over IPv4", ssdpAnswer("http://[2001:db8:7::1]:44373/rootDesc.xml"),
         router, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<HttpUrl> got = routerDescription(c.answer, c.from, router, false);
        EXPECT_EQ(got.has_value(), c.taken);
        if (got) {
            // Fixed values will do because both accepted rows carry the same LOCATION, held in
            // own.
            EXPECT_EQ(got->host, router);
            EXPECT_EQ(got->port, 44373);
            EXPECT_EQ(got->path, "/rootDesc.xml");
        }
    }

    // Over IPv6 the router answers from its link-local address and names another of its own,
    // or the default route names it by the one its LOCATION has.
    const std::string global6 = "http://[2001:db8:7::1]:44373/rootDesc.xml";
    // Here the gateway may match either the sender or the host in LOCATION. In the second row the
    // sender is fe80::fce4:19ff:fe50:521d, but LOCATION names 2001:db8:7::1 as the route does, so
    // it is taken. In the fourth row neither matches fe80::1, so it is not.
    struct Case6 {
        const char* name;
        std::string location;
        const char* from;
        const char* gateway;
        bool taken;
    } cases6[] = {
        {"the default route names its link-local address", global6, "fe80::1", "fe80::1", true},
        {"the default route names its LOCATION's", global6, "fe80::fce4:19ff:fe50:521d",
         "2001:db8:7::1", true},
        {"another device, its own address", "http://[2001:db8:7::99]:5000/desc.xml", "fe80::99",
         "fe80::1", false},
        {"another device's answer naming another address", global6, "fe80::99", "fe80::1", false},
        {"an IPv4 LOCATION over IPv6", "http://192.168.7.1:44373/rootDesc.xml", "fe80::1",
         "fe80::1", false},
    };
    for (const Case6& c : cases6) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            routerDescription(ssdpAnswer(c.location), at(c.from), at(c.gateway), true).has_value(),
            c.taken);
    }

    // Compared byte for byte, since the line ends and the closing blank line are part of the
    // message.
    EXPECT_EQ(ssdpSearch(false), "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                 "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                 "MAN: \"ssdp:discover\"\r\nMX: 2\r\n\r\n");
    // The 46 characters are 21 for the request line with its line end, 22 for the HOST line with
    // its own, and 3 for "ST:".
    EXPECT_EQ(ssdpSearch(true).substr(0, 46), "M-SEARCH * HTTP/1.1\r\nHOST: [FF02::C]:1900\r\nST:");
}

// Feeds replies to the reader without a socket. A body can end by its length, by a last chunk of
// size zero or by the close, and one cut short must fail and not pass as whole.
TEST(Discovery, ReadsADescriptionOnlySoFar) {
    using State = HttpReply::State;
    // Small enough for a row to overrun with 120 filler bytes after its head, yet roomy enough for
    // the good replies, the longest of which is the chunked one at 72 bytes.
    constexpr std::size_t limit = 120;
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        // Rows that fail while this is false must fail on the bytes alone. A Content-Length of
        // 1073741824 or a chunk size of ffffff is refused as soon as it is read, without waiting
        // for the body.
        bool closes; // the server closes after the bytes
        State state;
        std::string body;
    } cases[] = {
        {"by its length", ok + "Content-Length: 5\r\n\r\n<xml>", false, State::Done, "<xml>"},
        {"by its length, more after it", ok + "Content-Length: 2\r\n\r\n<xml>", false, State::Done,
         "<x"},
        {"to the close", ok + "Connection: close\r\n\r\n<xml/>", true, State::Done, "<xml/>"},
        {"not closed yet", ok + "\r\n<xml/>", false, State::Reading, ""},
        {"in chunks",
         ok + "Transfer-Encoding: chunked\r\n\r\n3\r\n<xm\r\n3;x=1\r\nl/>\r\n0\r\n\r\n", false,
         State::Done, "<xml/>"},
        {"chunks cut off", ok + "Transfer-Encoding: chunked\r\n\r\n3\r\n<xm\r\n", true,
         State::Failed, ""},
        {"a chunk size past the limit", ok + "Transfer-Encoding: chunked\r\n\r\nffffff\r\n", false,
         State::Failed, ""},
        {"a length past the limit", ok + "Content-Length: 1073741824\r\n\r\n", false, State::Failed,
         ""},
        {"a length that is no number", ok + "Content-Length: 12x\r\n\r\n", false, State::Failed,
         ""},
        {"more than the limit", ok + "\r\n" + std::string(limit, 'x'), false, State::Failed, ""},
        {"a head that never ends", ok + "X: " + std::string(limit, 'x'), false, State::Failed, ""},
        {"shorter than its length", ok + "Content-Length: 50\r\n\r\n<xml>", true, State::Failed,
         ""},
        {"closed before its head ended", ok, true, State::Failed, ""},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, State::Failed,
         ""},
        {"a 2000", "HTTP/1.1 2000 OK\r\n\r\n", true, State::Failed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each reply is fed whole and then byte by byte, because a socket may split it anywhere,
        // even inside a line end or a chunk size.
        for (const std::size_t piece : {c.bytes.size(), std::size_t{1}}) {
            SCOPED_TRACE(piece == 1 ? "a byte at a time" : "at once");
            HttpReply reply(limit);
            // The loop goes on feeding after the reply is Done or Failed, so both states must
            // hold. With a Content-Length of 2 the body is whole at "<x", and the "ml>" that
            // follows must not change it.
            for (std::size_t i = 0; i < c.bytes.size(); i += piece)
                reply.add(c.bytes.data() + i, std::min(piece, c.bytes.size() - i));
            if (c.closes)
                reply.closed();
            EXPECT_EQ(reply.state(), c.state);
            // The body is compared for finished replies only; in the other rows that column is
            // just a filler.
            if (c.state == State::Done) {
                EXPECT_EQ(reply.body(), c.body);
            }
        }
    }
    EXPECT_GE(descriptionLimit, 16u * 1024) << "a router's description is a few kilobytes";
    EXPECT_LE(descriptionLimit, 64u * 1024);
}

// A description as the router would write it, with the URLs that the cases change.
std::string description(const std::string& control, const std::string& control6 = "/ctl/IP6FCtl",
                        const std::string& base = "", const char* wan = "WANIPConnection:1") {
    // An empty base leaves the URLBase element out altogether. Both services sit in the innermost
    // of three nested devices, so a reader has to go down through the device lists to find them.
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
           (base.empty() ? "" : "<URLBase>" + base + "</URLBase>") +
           "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2</deviceType>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:2</deviceType>"
           "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:2"
           "</deviceType><serviceList><service><serviceType>urn:schemas-upnp-org:service:" +
           wan + "</serviceType><controlURL>" + control +
           "</controlURL></service><service><serviceType>urn:schemas-upnp-org:service:"
           "WANIPv6FirewallControl:1</serviceType><controlURL>" +
           control6 +
           "</controlURL></service></serviceList></device></deviceList></device></deviceList>"
           "</device></root>";
}

// Every call goes to the address the description came from: a control URL elsewhere, or by
// name, is never called.
TEST(Discovery, ReadsOnlyTheRoutersOwnControlUrls) {
    // The address the description is said to come from: relative control URLs are completed with
    // it and absolute ones are held against it.
    const HttpUrl from = *numericUrl("http://192.168.7.1:44373/rootDesc.xml");
    const std::string there = "http://192.168.7.1:44373";
    struct Case {
        const char* name;
        std::string text;
        const char* control;  // nullptr: the description is not taken
        const char* control6; // "": no pinholes
    } cases[] = {
        {"relative", description("/ctl/IPConn"), "/ctl/IPConn", "/ctl/IP6FCtl"},
        {"absolute, on the router", description(there + "/ctl/IPConn", there + "/ctl/IP6"),
         "/ctl/IPConn", "/ctl/IP6"},
        {"a WAN connection controlled elsewhere", description("http://192.168.7.3:80/ctl"), nullptr,
         ""},
        {"a base elsewhere", description("/ctl/IPConn", "/ctl/IP6FCtl", "http://192.168.7.3:80/"),
         nullptr, ""},
        {"a name", description("http://router.home:44373/ctl/IPConn"), nullptr, ""},
        {"the firewall controlled elsewhere",
         description("/ctl/IPConn", "http://192.168.7.3/ctl/IP6"), "/ctl/IPConn", ""},
        {"not a gateway's", description("/ctl/IPConn", "/ctl/IP6FCtl", "", "Layer3Forwarding:1"),
         nullptr, ""},
        {"garbage", "<root><device><serviceList><service>", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RouterServices> got = readDescription(c.text, from);
        ASSERT_EQ(got.has_value(), c.control != nullptr);
        if (!got)
            continue;
        EXPECT_EQ(got->control, there + c.control);
        EXPECT_EQ(got->service, "urn:schemas-upnp-org:service:WANIPConnection:1");
        // An empty control6 does not spoil the rest: when only the firewall's URL leads elsewhere,
        // the IPv4 control URL is still given.
        EXPECT_EQ(got->control6, *c.control6 ? there + c.control6 : "");
    }
    // An IPv6 host must get its brackets back when the URL is put together, or its colons would
    // run into the port.
    const std::optional<RouterServices> six = readDescription(
        description("/ctl/IPConn"), *numericUrl("http://[2001:db8:7::1]:44373/rootDesc.xml"));
    ASSERT_TRUE(six);
    EXPECT_EQ(six->control6, "http://[2001:db8:7::1]:44373/ctl/IP6FCtl");
}

// A stand-in for a device on this machine's loopback that serves one connection as `serve`
// says, until the reader closes it.
class Server {
public:
    // The socket listens before the thread starts, so a reader may connect as soon as the
    // constructor returns and waits in the queue until accept. The address starts out zeroed, so
    // the bind asks for port 0, the system picks a free port and getsockname tells which.
    explicit Server(std::function<void(int)> serve) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no loopback listener";
        port = ntohs(address.sin_port);
        // serve is captured by copy because the parameter is gone once the constructor returns,
        // while the thread may still need it. The thread also holds this, so the object must stay
        // where it is.
        thread = std::thread([this, serve] {
            const int connection = ::accept(listener, nullptr, nullptr);
            // Reached when the server is destroyed before anyone connected: the shutdown in the
            // destructor makes accept fail.
            if (connection < 0)
                return;
            serve(connection);
            ::close(connection);
        });
    }
    // The order matters. The shutdown wakes a thread still waiting in accept, the join waits for
    // it to end, and only then is the descriptor closed, so the thread never works with a number
    // the system may have given out again.
    ~Server() {
        ::shutdown(listener, SHUT_RDWR);
        // Waits for serve to return, so a serve function that loops has to stop once its reader is
        // gone, or the test hangs here.
        thread.join();
        ::close(listener);
    }
    // The path is only there to complete the URL, since the serve functions in these tests write
    // their reply without reading the request.
    HttpUrl url() const { return {at("127.0.0.1"), port, "/rootDesc.xml"}; }

private:
    int listener = -1;
    unsigned short port = 0;
    std::thread thread;
};

// Writes `text` (again and again while `forever`); stops once the reader has gone.
void write(int connection, const std::string& text, bool forever = false,
           std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    do {
        // MSG_NOSIGNAL turns writing to a closed connection into an error. Without it SIGPIPE
        // would end the whole test program when a reader gives up early.
        if (::send(connection, text.data(), text.size(), MSG_NOSIGNAL) < 0)
            return;
        std::this_thread::sleep_for(pause);
    } while (forever);
}

TEST(Discovery, GivesUpOnADescriptionTooLongOrTooSlow) {
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
    const std::string body = description("/ctl/IPConn");
    {
        SCOPED_TRACE("a description as a router serves it");
        // Capturing by reference is fine here: head and body are declared outside this block, and
        // the server joins its thread when the block ends.
        Server server([&](int c) {
            write(c, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        NetAddress local;
        EXPECT_EQ(fetchDescription(server.url(), 0, 2000, &local), body);
        EXPECT_EQ(local, at("127.0.0.1")) << "the address its forwards are asked for";
    }
    {
        SCOPED_TRACE("a megabyte, by its length");
        // 1048576 is 1 << 20, well over the 64 KiB that descriptionLimit may be at most, so the
        // length alone is reason enough to give up.
        Server server([&](int c) {
            write(c, head + "Content-Length: 1048576\r\n\r\n" + std::string(1 << 20, ' '));
        });
        EXPECT_EQ(fetchDescription(server.url(), 0, 2000), std::nullopt);
    }
    {
        SCOPED_TRACE("one that never ends");
        // Without a length the body would run to a close that never comes, so the size limit has
        // to end it. At 4096 bytes a write, 64 KiB is passed within seventeen writes.
        Server server([&](int c) {
            write(c, head + "\r\n");
            write(c, std::string(4096, ' '), true);
        });
        EXPECT_EQ(fetchDescription(server.url(), 0, 2000), std::nullopt);
    }
    {
        SCOPED_TRACE("a byte now and then, never whole");
        // At one byte every 20 ms even 16 KiB would take over five minutes, so the size limit is
        // no help and the 300 given to the fetch has to end it.
        Server server([&](int c) {
            write(c, head + "\r\n");
            write(c, " ", true, std::chrono::milliseconds(20));
        });
        EXPECT_EQ(fetchDescription(server.url(), 0, 300), std::nullopt);
    }
    {
        SCOPED_TRACE("nothing listening");
        HttpUrl nowhere;
        {
            // Borrows a port the system has just given out. Once this server is destroyed nothing
            // listens there, and the copied URL leads to a closed port.
            Server closed([](int) {});
            nowhere = closed.url();
        }
        EXPECT_EQ(fetchDescription(nowhere, 0, 300), std::nullopt);
    }
}

} // namespace
