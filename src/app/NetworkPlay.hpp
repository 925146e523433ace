#pragma once

#include "wire/NetAddress.hpp"

#include <string>
#include <vector>

// Network play's setup: where a network server may be joined from at home, and whether it can
// have its port.

// This machine's IPv4 addresses other than loopback, of the interfaces that are up (its
// IPv6 ones where it has none).
std::vector<NetAddress> networkAddresses();

// What ends every join command: " --code K7QM-3XPA" for a host with a code (`code` as
// parseJoinCode keeps it), nothing for one without.
std::string codeOptionFor(const std::string& code);

// The command that joins the host at `address` on its home network:
// "gravelock --join 192.168.1.5 --port 5000 --code K7QM-3XPA".
std::string homeJoinCommand(const NetAddress& address, unsigned short port,
                            const std::string& codeOption = "");

// The errno of binding UDP `port` on every address as the server's socket does, or 0 when it
// can be bound; the socket is closed again. Says nothing anywhere.
int portBindError(unsigned short port);
