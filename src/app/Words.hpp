#pragma once

// Everything the game says to its player on the console and in its windows, apart from what
// the rooms below say of their own work (view/Words.hpp, match/Words.hpp, seal/Words.hpp,
// router/Words.hpp), in one place.

#include "session/Connection.hpp"
#include "wire/PeerLink.hpp"

#include <SFML/Config.hpp>
#include <SFML/Network/IpAddress.hpp>

#include <string>
#include <vector>

// Starting: no window can be opened (`display` is the DISPLAY it tried, or null when DISPLAY
// is not set), the role question on one desktop, and the line before the program ends.
std::string noDisplayMessage(const char* display);
constexpr const char* rolePrompt = "Do you want to create a server (s) or join a game (c)? ";
constexpr const char* exitPrompt = "Press enter to exit...";

// The game window's title.
constexpr const char* windowTitle = "Gravelock : Multiplayer";

// One desktop: why a server copy cannot be reached.
std::string portTakenLine(unsigned short port);

// Hosting across a network.
// Why a network server cannot start: its port cannot be bound (`error`: the system's errno).
std::string cannotHostLine(unsigned short port, int error);
// Hosting over the internet without a code to offer.
constexpr const char* codeNotMadeLine =
    "gravelock: the join code could not be made (libsodium failed)";
// The network server's line for the other player: how to join it, or why nobody can.
// `codeOption` ends each command (" --code K7QM-3XPA" when hosting over the internet).
std::string waitingLine(const std::vector<NetAddress>& addresses, unsigned short port,
                        const std::string& codeOption = "");
// The line after a join line: the same as links that the desktop opens with the game.
// Empty without addresses.
std::string linkLine(const std::vector<NetAddress>& addresses, unsigned short port,
                     const std::string& code);
// The line over the join line in the host's window: how to copy it, or that it was copied.
std::string copyHint(bool copied);

// Joining: the window that asks for the host's line; the client heard nothing from the
// server (for an address inside a home network, or the provider's, also that it cannot be
// reached from another house).
constexpr const char* joinPromptTitle = "Join a game";
constexpr const char* joinPromptHelp =
    "Paste the line that the host sent you with Ctrl+V, or type it and press Enter. It looks "
    "like gravelock --join 203.0.113.7:4444 --code K7QM-3XPA";
std::string noAnswerLine(const Endpoint& server);

// During play: what a copy says of the other on its console as it comes, goes (`leftLine`:
// silent too long), or starts a new match (nothing for news that has no line).
std::string joinedLine(const Endpoint& client);
std::string peerLine(bool isClient, PeerEvent::Kind news, const Endpoint& peer);
std::string leftLine(bool isClient);
// Every event of the other copy's (session/Connection.hpp) as the console says it: the lines
// above, noAnswerLine, the join code's (seal/Words.hpp) and cannotSendLine.
std::string eventLine(bool isClient, const PeerEvent& event);
// The system would not send to `to` at all (`error`: its errno).
std::string cannotSendLine(const Endpoint& to, int error);
// The window's hint while a soldier lies fallen (network play), and the console's line when
// this copy starts the next match.
constexpr const char* nextMatchHint = "Press R for a new match";
constexpr const char* newMatchLine = "A new match starts";
// The corner's line on the link: "Round trip 104 ms".
std::string roundTripString(sf::Int32 ms);

// What is wrong with a command line or a pasted join line. `shown` is the player's text as the
// message shows it (a pasted line's cut short where it is long); each message quotes it.
std::string notAPortProblem(const std::string& shown);
std::string givenTwiceProblem(const std::string& option);
std::string takesNoValueProblem(const std::string& option);
std::string needsValueProblem(const std::string& option);
std::string goesWithProblem(const std::string& option, const std::string& with);
std::string unknownOptionProblem(const std::string& shown);
std::string unexpectedArgumentProblem(const std::string& shown);
constexpr const char* serverAndJoinProblem = "--server and --join cannot be used together";
constexpr const char* joinNeedsHostProblem = "option --join needs a host";
constexpr const char* linkAloneProblem = "a link carries its own port and code: give it alone";
constexpr const char* bareJoinProblem =
    "--join without a host asks for the host's line in the window, which gives the port and "
    "the code";
std::string hostBeforePortProblem(const std::string& shown);
std::string notIpv6Problem(const std::string& shown);
std::string namesInterfaceProblem(const std::string& shown);
std::string notIpv6InBracketsProblem(const std::string& shown);
std::string notAnIpProblem(const std::string& shown);
std::string notOneMachineProblem(const std::string& shown);
std::string cannotFindHostProblem(const std::string& shown);
std::string linkTooLongProblem();
std::string notALinkProblem(const std::string& shown);
std::string lineTooLongProblem();
constexpr const char* nothingToReadProblem =
    "Nothing to read yet: paste (Ctrl+V) or type the line that the host sent";
std::string joinNeedsAddressProblem();
std::string twoPortsProblem(unsigned short first, unsigned short second);
std::string noAddressProblem();
constexpr const char* codeNeedsValueProblem = "--code needs the code after it";
// "gravelock: <problem>; see gravelock --help"
std::string problemLine(const std::string& problem);

// The line when the game stops on an error it did not expect (`what` in its own words, shown
// as printable text; empty when it has none).
std::string unexpectedErrorLine(const std::string& what);

// --help and --version.
std::string usageText();
std::string versionLine();
