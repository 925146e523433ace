// Prints every line that the Words modules can make, one a line: where it shows, the function
// and case it comes from, and the line with its variable parts marked:
//
//   console <TAB> leftLine(server) <TAB> The other player has left; waiting for a player
//   console <TAB> joinedLine(IPv4) <TAB> A player joined from {IPV4}:{PORT}
//
// Each function is called with a value of its own for every variable part (an address of each
// kind that the words depend on, a port, a number, a code, outside text), and each value is then
// replaced by its mark. tests/tools/check_quotes.py holds the documents to this catalog.
#include "app/NetworkPlay.hpp"
#include "app/Words.hpp"
#include "match/Words.hpp"
#include "router/Words.hpp"
#include "seal/Words.hpp"
#include "view/Words.hpp"
#include "wire/Printable.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// The values given for the variable parts. An address whose class changes the words has a
// value of that class, and a mark of its own.
const sf::IpAddress anyV4(11, 22, 33, 44), otherV4(11, 22, 33, 55);
const sf::IpAddress outsideV4(11, 22, 33, 66); // neither a home's nor a provider's
// Each address lies in a block with a known use: a private network, the range shared behind a
// provider's NAT, a reserved range, and another private network for the router. Moving one out of
// its block would make the words functions take another case.
const sf::IpAddress homeV4(10, 222, 33, 44), sharedV4(100, 99, 33, 44);
const sf::IpAddress reservedV4(198, 18, 33, 44), routerV4(172, 31, 33, 44);
// Dereferenced at once, before main runs, so the literal must be one that parse accepts. The two
// differ only in the last group, enough to fill a list of two addresses.
const NetAddress anyV6 = *NetAddress::parse("2001:db8:3344::44");
const NetAddress otherV6 = *NetAddress::parse("2001:db8:3344::55");
// No value here is a part of another, so replacing one cannot eat into another. A new value must
// keep to that, and must not turn up in the fixed wording either.
constexpr unsigned short port = 43210, otherPort = 43211;
constexpr int number = 987654, otherNumber = 876543;
const std::string text = "TEXTSENTINEL";
const std::string option = "--optionsentinel";
// Looked for both plain and with a hyphen after the fourth character, since a line may show it
// either way.
const std::string code = "WXYZ2345";
const std::string problem = "PROBLEMSENTINEL";

// Replaces every occurrence, going on after the inserted text, so a replacement that contains its
// own pattern ends: "a" to "aa" turns "aba" into "aabaa".
void replaceAll(std::string& in, const std::string& from, const std::string& to) {
    // An empty pattern is found at every position and would keep the loop going. sealWords relies
    // on this return for its rows with nothing to mark.
    if (from.empty())
        return;
    for (std::size_t at = in.find(from); at != std::string::npos;
         at = in.find(from, at + to.size()))
        in.replace(at, from.size(), to);
}

// Turns a finished line into its catalog form. The pairs in `more` go first, so they can match
// wording that still holds the raw values, and may put in a sentinel such as `text`, which the
// common marks then turn into {TEXT}.
std::string marked(std::string line,
                   const std::vector<std::pair<std::string, std::string>>& more = {}) {
    for (const auto& [from, to] : more)
        replaceAll(line, from, to);
    // Applied from top to bottom. The version stays last: a short one such as 1.2 could otherwise
    // match inside a dotted address or a number that has not been marked yet.
    const std::vector<std::pair<std::string, std::string>> marks = {
        {text, "{TEXT}"},
        {problem, "{PROBLEM}"},
        {option, "{OPTION}"},
        {"WXYZ-2345", "{CODE}"},
        {code, "{CODE}"},
        {anyV6.toString(), "{IPV6}"},
        {otherV6.toString(), "{IPV6}"},
        {anyV4.toString(), "{IPV4}"},
        {otherV4.toString(), "{IPV4}"},
        {routerV4.toString(), "{IPV4}"},
        {outsideV4.toString(), "{IPV4_OUTSIDE}"},
        {homeV4.toString(), "{IPV4_HOME}"},
        {sharedV4.toString(), "{IPV4_SHARED}"},
        {reservedV4.toString(), "{IPV4_RESERVED}"},
        {std::to_string(port), "{PORT}"},
        {std::to_string(otherPort), "{PORT}"},
        {std::to_string(number), "{N}"},
        {std::to_string(otherNumber), "{N}"},
        {GRAVELOCK_VERSION, "{VERSION}"},
    };
    for (const auto& [from, to] : marks)
        replaceAll(line, from, to);
    // Blanks at the end are dropped, so two lines that differ only there count as one.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Place and marked line of what has been printed. The name is not part of the key: when two calls
// give the same line in the same place, only the first call's name reaches the catalog, so the
// order of the calls matters.
std::set<std::pair<std::string, std::string>> printed;

// Where the line shows: console (standard output), error (standard error), window, problem
// (what is wrong with a command line or a pasted line: on standard error after "gravelock: ",
// or in the window that asks for the host's line), reason (a part of a router's line), help.
void say(const char* where, const std::string& name, const std::string& line) {
    // Empty lines are turned away before the insert. The insert itself tells whether the line is
    // new for its place; the same words shown elsewhere are still printed.
    if (line.empty() || !printed.insert({where, line}).second)
        return;
    std::cout << where << '\t' << name << '\t' << line << '\n';
}

// An endpoint for the functions that take one; the port defaults to the one that gets the {PORT}
// mark.
Endpoint at(const NetAddress& address, unsigned short p = port) {
    return {address, p};
}

// Goes through the words of the app module. Where the wording depends on an argument, the function
// is called once for each case, and say() drops the calls that turn out alike.
void appWords() {
    // A null pointer and a given display name are separate cases; the name is outside text and so
    // comes out as {TEXT}.
    say("error", "noDisplayMessage", marked(noDisplayMessage(nullptr)));
    say("error", "noDisplayMessage", marked(noDisplayMessage(text.c_str())));
    say("console", "rolePrompt", marked(rolePrompt));
    say("console", "exitPrompt", marked(exitPrompt));
    say("window", "windowTitle", marked(windowTitle));
    say("console", "portTakenLine", marked(portTakenLine(port)));
    // The errno value picks the wording. EADDRNOTAVAIL serves here for the errors without a case
    // of their own.
    say("console", "cannotHostLine(in use)", marked(cannotHostLine(port, EADDRINUSE)));
    say("console", "cannotHostLine(privileged)", marked(cannotHostLine(port, EACCES)));
    // The system's own message varies with the C library and the locale, so it is first swapped
    // for `text`, which then becomes {TEXT}. Without this the catalog would differ between
    // machines.
    say("console", "cannotHostLine(other)",
        marked(cannotHostLine(port, EADDRNOTAVAIL), {{std::strerror(EADDRNOTAVAIL), text}}));
    say("error", "codeNotMadeLine", marked(codeNotMadeLine));

    const std::string codeOption = codeOptionFor(code);
    // One address and two of each family, as both the count and the family can matter to the
    // words.
    const std::vector<std::vector<NetAddress>> addressLists = {
        {anyV4}, {anyV4, otherV4}, {anyV6}, {anyV6, otherV6}};
    say("console", "waitingLine(no address)", marked(waitingLine({}, port)));
    // Four lists, two ports and two code choices make 16 rounds. 4444 has no mark, so a line that
    // prints it keeps the digits, while the other port shows as {PORT}. The cast gives both ports
    // one type, which a braced list in a range-for needs.
    for (const std::vector<NetAddress>& addresses : addressLists)
        for (const unsigned short p : {static_cast<unsigned short>(4444), port})
            for (const std::string& withCode : {std::string(), codeOption}) {
                say("console", "waitingLine", marked(waitingLine(addresses, p, withCode)));
                // linkLine takes the bare code, not the option text that waitingLine takes, so the
                // empty choice has to be carried over by hand.
                say("console", "linkLine",
                    marked(linkLine(addresses, p, withCode.empty() ? "" : code)));
                // Only the first address is used, so the lists of two repeat the lines of the
                // lists of one, and say() drops them.
                say("window", "homeJoinCommand",
                    marked(homeJoinCommand(addresses[0], p, withCode)));
            }
    say("window", "copyHint(not copied)", marked(copyHint(false)));
    say("window", "copyHint(copied)", marked(copyHint(true)));
    say("window", "joinPromptTitle", marked(joinPromptTitle));
    say("window", "joinPromptHelp", marked(joinPromptHelp));

    // One call for each class of address that did not answer: outside IPv4, IPv6, home and
    // provider's.
    say("console", "noAnswerLine", marked(noAnswerLine(at(outsideV4))));
    say("console", "noAnswerLine", marked(noAnswerLine(at(anyV6))));
    say("console", "noAnswerLine(home address)", marked(noAnswerLine(at(homeV4))));
    say("console", "noAnswerLine(provider's address)", marked(noAnswerLine(at(sharedV4))));

    // The pair of address family and errno decides the case: an IPv6 address with EAFNOSUPPORT is
    // named as a machine without IPv6.
    say("console", "cannotSendLine(IPv6, no IPv6)",
        marked(cannotSendLine(at(anyV6), EAFNOSUPPORT)));
    say("console", "cannotSendLine(no route)", marked(cannotSendLine(at(anyV4), ENETUNREACH)));
    say("console", "cannotSendLine(refused)", marked(cannotSendLine(at(anyV4), EACCES)));

    // The names are spelt out because an enumerator cannot print itself. Left is not in the table,
    // since leftLine has the words for it. A new kind of event needs a row here to reach the
    // catalog.
    const std::pair<PeerEvent::Kind, const char*> news[] = {
        {PeerEvent::Kind::Joined, "Joined"},
        {PeerEvent::Kind::Back, "Back"},
        {PeerEvent::Kind::NewPeer, "NewPeer"},
        {PeerEvent::Kind::NewMatch, "NewMatch"}};
    // The explicit NetAddress gives both elements one type; without it the braced list would mix
    // sf::IpAddress and NetAddress and not compile.
    for (const NetAddress& address : {NetAddress(anyV4), anyV6}) {
        say("console", "joinedLine", marked(joinedLine(at(address))));
        for (const bool isClient : {true, false})
            for (const auto& [kind, name] : news)
                say("console",
                    std::string("peerLine(") + (isClient ? "client, " : "server, ") + name + ")",
                    marked(peerLine(isClient, kind, at(address))));
    }
    say("console", "leftLine(client)", marked(leftLine(true)));
    say("console", "leftLine(server)", marked(leftLine(false)));
    say("window", "nextMatchHint", marked(nextMatchHint));
    say("console", "newMatchLine", marked(newMatchLine));
    say("window", "roundTripString", marked(roundTripString(number)));

    // Pairs each problem with the name it gets in the catalog, constants and function results
    // alike. A function with two variable parts may get the same sentinel twice, or two values
    // with one mark: twoPortsProblem shows {PORT} for both ports.
    const std::pair<const char*, std::string> problems[] = {
        {"notAPortProblem", notAPortProblem(text)},
        {"givenTwiceProblem", givenTwiceProblem(option)},
        {"takesNoValueProblem", takesNoValueProblem(option)},
        {"needsValueProblem", needsValueProblem(option)},
        {"goesWithProblem", goesWithProblem(option, option)},
        {"unknownOptionProblem", unknownOptionProblem(text)},
        {"unexpectedArgumentProblem", unexpectedArgumentProblem(text)},
        {"serverAndJoinProblem", serverAndJoinProblem},
        {"joinNeedsHostProblem", joinNeedsHostProblem},
        {"linkAloneProblem", linkAloneProblem},
        {"bareJoinProblem", bareJoinProblem},
        {"hostBeforePortProblem", hostBeforePortProblem(text)},
        {"notIpv6Problem", notIpv6Problem(text)},
        {"namesInterfaceProblem", namesInterfaceProblem(text)},
        {"notIpv6InBracketsProblem", notIpv6InBracketsProblem(text)},
        {"notAnIpProblem", notAnIpProblem(text)},
        {"notOneMachineProblem", notOneMachineProblem(text)},
        {"cannotFindHostProblem", cannotFindHostProblem(text)},
        {"linkTooLongProblem", linkTooLongProblem()},
        {"notALinkProblem", notALinkProblem(text)},
        {"lineTooLongProblem", lineTooLongProblem()},
        {"nothingToReadProblem", nothingToReadProblem},
        {"joinNeedsAddressProblem", joinNeedsAddressProblem()},
        {"twoPortsProblem", twoPortsProblem(port, otherPort)},
        {"noAddressProblem", noAddressProblem()},
        {"codeNeedsValueProblem", codeNeedsValueProblem},
    };
    for (const auto& [name, line] : problems)
        say("problem", name, marked(line));
    // Given a sentinel instead of a real problem, so the catalog shows the frame around it once,
    // with {PROBLEM} inside, and not once for each row above.
    say("error", "problemLine", marked(problemLine(problem)));
    say("error", "unexpectedErrorLine", marked(unexpectedErrorLine(text)));
    // Empty text is a case of its own: there is no detail to quote.
    say("error", "unexpectedErrorLine", marked(unexpectedErrorLine("")));

    // The help is one string of many lines and the catalog holds one a line, so it is split here.
    // Blank and repeated lines are dropped by say().
    std::istringstream usage(usageText());
    for (std::string line; std::getline(usage, line);)
        say("help", "usageText", marked(line));
    say("console", "versionLine", marked(versionLine()));
}

// Numbers come out as {N}; each match result is asked for by name, so a new MatchResult needs a
// line here.
void viewAndMatchWords() {
    say("window", "yourHealthString", marked(yourHealthString(number)));
    say("window", "enemyHealthString", marked(enemyHealthString(number)));
    say("console", "loadFailedLine", marked(loadFailedLine));
    say("console", "pauseLine", marked(pauseLine));
    say("console", "noSoundLine", marked(noSoundLine));
    say("window", "resultString(Won)", marked(resultString(MatchResult::Won)));
    say("window", "resultString(Lost)", marked(resultString(MatchResult::Lost)));
    say("window", "resultString(Draw)", marked(resultString(MatchResult::Draw)));
    // Two different numbers, both marked {N}, so the catalog shows where the scores stand but not
    // whose is whose.
    say("window", "scoreString", marked(scoreString({number, otherNumber})));
}

// Words about the code, each with an IPv4 and an IPv6 endpoint, then the ways a typed code can be
// wrong.
void sealWords() {
    for (const NetAddress& address : {NetAddress(anyV4), anyV6}) {
        say("console", "wrongCodeLine", marked(wrongCodeLine(at(address))));
        say("console", "restartedLine", marked(restartedLine(at(address))));
        say("console", "codeNeededLine", marked(codeNeededLine(at(address))));
        say("console", "triedWrongCodeLine", marked(triedWrongCodeLine(at(address))));
        say("console", "triedWithoutCodeLine", marked(triedWithoutCodeLine(at(address))));
    }
    // One and many are tried apart in case the wording differs. 1 has no mark, so it stays a digit
    // if the line prints it, while the larger number becomes {N}.
    say("console", "moreTriesLine", marked(moreTriesLine(1, otherNumber)));
    say("console", "moreTriesLine", marked(moreTriesLine(number, otherNumber)));

    // Each of the ways a typed code is named wrong: the typed text and the character are
    // outside text; the count is a number.
    struct Typed {
        const char* name;
        // The escapes \x01 and \xA9 end where they do only because Q is not a hexadecimal digit; a
        // letter from A to F after them would be read into the escape.
        std::string typed;
        // The piece of the message that varies in this row and what replaces it; both empty when
        // there is nothing to mark. The words around it are included because a lone O or 6 could
        // match elsewhere. "QQQQ-QQ" has six characters without its hyphen, hence "it has 6 ".
        std::string part, mark;
    } typed[] = {
        {"a stranger", "QQQQ-QQQ!", "never has '!'", "never has '{TEXT}'"},
        {"a look-alike", "QQQQ-QQQO", "never has 'O'", "never has '{TEXT}'"},
        {"a tab", "QQQQ\tQQQ", "", ""},
        {"a control character", "QQQQ\x01QQQ", "0x01", "{TEXT}"},
        {"not plain", "QQQQ\xC3\xA9QQQ", "", ""},
        {"too few", "QQQQ-QQ", "it has 6 ", "it has {N} "},
    };
    // The message is searched for the typed text as printable() renders it, since a raw tab or
    // control byte would not match its printed form. That quote is replaced before the row's own
    // part.
    for (const Typed& t : typed)
        say("problem", std::string("joinCodeProblem(") + t.name + ")",
            marked(joinCodeProblem(t.typed),
                   {{"'" + printable(t.typed) + "'", "'{TEXT}'"}, {t.part, t.mark}}));
}

// Words about opening the way in from the internet: join lines, the router's answer for IPv4, the
// reasons it gives, the IPv6 pinhole, and what becomes of both at the end.
void routerWords() {
    const std::string codeOption = codeOptionFor(code);
    for (const NetAddress& address : {NetAddress(anyV4), anyV6})
        for (const std::string& withCode : {std::string(), codeOption}) {
            say("console", "internetJoinLine", marked(internetJoinLine(address, port, withCode)));
            say("window", "internetJoinCommand",
                marked(internetJoinCommand(address, port, withCode)));
        }

    // Whether the router is named (it answered, or it is the default route's) changes no
    // case; whether IPv6 lets players in changes what the line says to try.
    const sf::IpAddress routers[] = {routerV4, sf::IpAddress::None};
    // For an answer of kind NotPublic the class of the outside address picks the explanation; None
    // is the case of a router that has no connection.
    const std::pair<sf::IpAddress, const char*> outsides[] = {
        {sf::IpAddress::None, "not connected"},
        {sharedV4, "shared"},
        {homeV4, "private"},
        {reservedV4, "reserved"}};
    for (const bool ipv6Opens : {false, true})
        for (const sf::IpAddress& router : routers) {
            // Closes the parenthesis that the names below leave open, giving "routerLine(no
            // route)" or "routerLine(no route, IPv6 opens)".
            const std::string opens = ipv6Opens ? ", IPv6 opens)" : ")";
            // One answer is reused for all the kinds of a round, so fields set for one stay for
            // the next: the reason and the protocol come in at Refused and are still there at
            // NotPublic. The kinds before it see them unset.
            RouterAnswer answer;
            answer.router = router;
            answer.kind = RouterAnswer::Kind::NoRoute;
            say("console", "routerLine(no route" + opens,
                marked(routerLine(answer, port, "", ipv6Opens)));
            answer.kind = RouterAnswer::Kind::NoAnswer;
            say("console", "routerLine(no answer" + opens,
                marked(routerLine(answer, port, "", ipv6Opens)));
            answer.kind = RouterAnswer::Kind::Refused;
            answer.reason = text;
            // Protocol names have no mark, so a line that names the protocol appears in the
            // catalog once for each.
            for (const char* protocol : {"NAT-PMP", "UPnP"}) {
                answer.protocol = protocol;
                say("console", "routerLine(refused" + opens,
                    marked(routerLine(answer, port, "", ipv6Opens)));
            }
            answer.kind = RouterAnswer::Kind::NotPublic;
            for (const auto& [outside, kind] : outsides) {
                answer.outside = outside;
                say("console", std::string("routerLine(not public: ") + kind + opens,
                    marked(routerLine(answer, port, "", ipv6Opens)));
            }
        }

    // Left as constructed for the first call, which is the malformed case; only then is it made a
    // failure with a result code.
    NatPmpAnswer natPmp;
    say("reason", "natPmpReason(malformed)", marked(natPmpReason(natPmp)));
    natPmp.kind = NatPmpAnswer::Kind::Failed;
    // NAT-PMP defines the result codes 0 to 5. Each is asked for by itself, and `number`, far
    // outside that range, gives the wording for an unknown code.
    for (int result = 0; result <= 5; ++result) {
        natPmp.result = result;
        say("reason", "natPmpReason(" + std::to_string(result) + ")", marked(natPmpReason(natPmp)));
    }
    natPmp.result = number;
    say("reason", "natPmpReason(other)", marked(natPmpReason(natPmp)));
    say("reason", "everyPortTakenReason", marked(everyPortTakenReason(port)));
    say("reason", "unnamedPinholeReason", marked(unnamedPinholeReason));

    using Kind = PinholeAnswer::Kind;
    const std::pair<Kind, const char*> pinholes[] = {
        {Kind::NoRoute, "no route"},   {Kind::NoAddress, "no address"},
        {Kind::NoAnswer, "no answer"}, {Kind::NoService, "no service"},
        {Kind::Refused, "refused"},    {Kind::Opened, "opened"}};
    // Two states of IPv4, two routers and six kinds make 24 calls. The name leaves out the router,
    // so lines that differ only by it share a name.
    for (const bool ipv4Works : {false, true})
        for (const sf::IpAddress& router : routers)
            for (const auto& [kind, name] : pinholes) {
                // A fresh answer each time, with every field filled whatever the kind, so no case
                // depends on what an earlier one left behind.
                PinholeAnswer answer;
                answer.kind = kind;
                answer.address = anyV6;
                answer.router = router;
                answer.reason = text;
                say("console",
                    std::string("pinholeLine(") + name + (ipv4Works ? ", IPv4 works)" : ")"),
                    marked(pinholeLine(answer, port, ipv4Works, codeOption)));
            }

    // The lease is in seconds: 987654 * 60 = 59259240 is a whole number of minutes, so a line that
    // counts in minutes prints 987654 and gets {N}. A lease of 0 has no end and is worded apart.
    for (const sf::Uint32 lease : {static_cast<sf::Uint32>(number * 60), sf::Uint32(0)}) {
        const std::string l = lease == 0 ? "(no end)" : "(a lease)";
        say("console", "forwardStaysLine" + l, marked(forwardStaysLine(port, lease)));
        say("console", "forwardMayStayLine" + l, marked(forwardMayStayLine(port, lease)));
        say("console", "pinholeStaysLine" + l, marked(pinholeStaysLine(port, lease)));
        say("console", "pinholeMayStayLine" + l, marked(pinholeMayStayLine(port, lease)));
    }
    say("console", "forwardRemovedLine", marked(forwardRemovedLine(port)));
    say("console", "pinholeClosedLine", marked(pinholeClosedLine(port)));
    // With a detail and without, as for unexpectedErrorLine.
    say("console", "routerErrorLine", marked(routerErrorLine(text)));
    say("console", "routerErrorLine", marked(routerErrorLine("")));
}

} // namespace

// The order of the calls is the order of the catalog, and it settles which function is named for a
// line that two of them make.
int main() {
    appWords();
    viewAndMatchWords();
    sealWords();
    routerWords();
    return 0;
}
