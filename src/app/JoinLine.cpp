#include "app/JoinLine.hpp"

#include "app/CommandLine.hpp"
#include "app/Words.hpp"
#include "seal/JoinCode.hpp"
#include "seal/Words.hpp"
#include "wire/Printable.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Text as a player reads it back in a message: cut short when long, without control
// characters.
std::string shown(const std::string& text) {
    constexpr std::size_t longest = 40;
    return printable(text.size() > longest ? text.substr(0, longest) + "..." : text);
}

bool readPort(const std::string& text, unsigned short& port) {
    const std::optional<unsigned short> read = parsePort(text);
    if (read)
        port = *read;
    return read.has_value();
}

std::string portProblem(const std::string& text) {
    return notAPortProblem(shown(text));
}

JoinReading failed(std::string problem) {
    return {std::nullopt, std::move(problem)};
}

// "ADDRESS", "ADDRESS:PORT", "[IPV6]", "[IPV6]:PORT" or a bare IPV6 into the target; a problem
// when it is none of them.
std::string readAddressAndPort(const std::string& text, JoinTarget& target, bool& portGiven) {
    const HostAndPort split = splitHostAndPort(text);
    if (split.bracketed && (!split.closed || !readIpv6(split.host)))
        return notIpv6InBracketsProblem(shown(text));
    std::optional<NetAddress> address = readIpv6(split.host);
    if (!address)
        if (const std::optional<sf::IpAddress> ipv4 = readIpv4(split.host))
            address = NetAddress(*ipv4);
    if (!address)
        return notAnIpProblem(shown(split.host));
    const std::string problem = addressProblem(*address, split.host);
    if (!problem.empty())
        return problem;
    target.address = *address;
    if (!split.port)
        return "";
    if (!readPort(*split.port, target.port))
        return portProblem(*split.port);
    portGiven = true;
    return "";
}

// Whether a word is meant as an address: IPv4 with or without a port, IPv6 bare or in brackets.
bool looksLikeAddress(const std::string& word) {
    return readIpv4(word.substr(0, word.find(':'))) || readIpv6(word) ||
           (!word.empty() && word.front() == '[');
}

// Words split at spaces, without the quotes around them or the punctuation that ends a word in
// a sentence ("--code K7QM-3XPA," in the host's line). A code quoted with a space in it comes
// as two words, which the reader puts together.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end]))
            ++end;
        std::string word = text.substr(at, end - at);
        at = end;
        const std::string before = "'\"(", after = ",;.)'\"";
        while (!word.empty() && before.find(word.front()) != std::string::npos)
            word.erase(0, 1);
        while (!word.empty() && after.find(word.back()) != std::string::npos)
            word.pop_back();
        if (!word.empty())
            out.push_back(word);
    }
    return out;
}

bool looksLikeCode(const std::string& word) {
    // Two groups of four letters or digits: meant as a code, even with a wrong character.
    if (word.size() != 9 || word[4] != '-')
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (i != 4 && !std::isalnum(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

// The value of an option at words[i]: "--code=X" or "--code X" (i moves past it).
std::optional<std::string> optionValue(const std::vector<std::string>& all, std::size_t& i,
                                       const std::string& name) {
    const std::string& word = all[i];
    if (lower(word).rfind(name + "=", 0) == 0) {
        std::string value = word.substr(name.size() + 1); // --code='K7QM 3XPA'
        while (!value.empty() && (value.front() == '\'' || value.front() == '"'))
            value.erase(0, 1);
        return value;
    }
    if (lower(word) == name && i + 1 < all.size())
        return all[++i];
    if (lower(word) == name)
        return std::string();
    return std::nullopt;
}

} // namespace

std::optional<NetAddress> readIpv6(const std::string& text) {
    if (text.find(':') == std::string::npos)
        return std::nullopt;
    return NetAddress::parse(text);
}

std::optional<sf::IpAddress> readIpv4(const std::string& text) {
    sf::Uint8 bytes[4];
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
               digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return std::nullopt;
        bytes[part] = static_cast<sf::Uint8>(value);
    }
    if (at != text.size())
        return std::nullopt;
    return sf::IpAddress(bytes[0], bytes[1], bytes[2], bytes[3]);
}

bool isJoinLink(const std::string& text) {
    const std::string scheme = std::string(linkScheme) + ":";
    return lower(text.substr(0, scheme.size())) == scheme;
}

JoinReading readJoinLink(const std::string& link) {
    if (link.size() > longestJoinText)
        return failed(linkTooLongProblem());
    const std::string notALink = notALinkProblem(shown(link));
    if (!isJoinLink(link))
        return failed(notALink);
    std::string rest = link.substr(std::string(linkScheme).size() + 1);
    if (rest.rfind("//", 0) == 0)
        rest = rest.substr(2);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.empty() || rest.find_first_of("?#@%\\ \t\r\n") != std::string::npos)
        return failed(notALink);
    const std::size_t slash = rest.find('/');
    JoinTarget target;
    bool portGiven = false;
    const std::string problem = readAddressAndPort(rest.substr(0, slash), target, portGiven);
    if (!problem.empty())
        return failed(problem);
    if (slash != std::string::npos) {
        const std::string code = rest.substr(slash + 1);
        if (code.find('/') != std::string::npos)
            return failed(notALink);
        const std::optional<std::string> canonical = parseJoinCode(code);
        if (!canonical)
            return failed(joinCodeProblem(code));
        target.code = *canonical;
    }
    return {target, ""};
}

namespace {

// What the words of a pasted line read so far give: the target, and which of its parts came.
struct TextReading {
    JoinTarget target;
    bool haveAddress = false;
    bool portGiven = false;
    bool haveCode = false;
    bool codeOption = false; // --code came: its value is read at the end
    std::string codeText;
};

// --port P: a port, or the same port again.
std::string takePortOption(const std::string& port, TextReading& reading) {
    unsigned short given = 0;
    if (!readPort(port, given))
        return portProblem(port);
    if (reading.portGiven && given != reading.target.port)
        return twoPortsProblem(reading.target.port, given);
    reading.target.port = given;
    reading.portGiven = true;
    return "";
}

// --code C: its value, taken with the next word when the code was typed with a space and no
// quotes ("--code K7QM 3XPA").
void takeCodeOption(const std::string& code, const std::vector<std::string>& all, std::size_t& i,
                    TextReading& reading) {
    reading.codeText = code;
    if (!parseJoinCode(code) && code.size() == 4 && i + 1 < all.size() &&
        parseJoinCode(code + all[i + 1]))
        reading.codeText += all[++i];
    reading.codeOption = true;
}

// An address on its own, and the port right after it where one follows ("203.0.113.7 4444").
std::string takeAddress(const std::vector<std::string>& all, std::size_t& i, TextReading& reading) {
    const std::string problem = readAddressAndPort(all[i], reading.target, reading.portGiven);
    if (!problem.empty())
        return problem;
    reading.haveAddress = true;
    unsigned short next = 0;
    if (!reading.portGiven && i + 1 < all.size() && readPort(all[i + 1], next)) {
        reading.target.port = next;
        reading.portGiven = true;
        ++i;
    }
    return "";
}

// A code on its own, or typed in two words of four; a word that is plainly meant as a code
// and is not one is a problem, any other word is passed over.
std::string takeBareCode(const std::vector<std::string>& all, std::size_t& i,
                         TextReading& reading) {
    const std::string& word = all[i];
    std::optional<std::string> code = parseJoinCode(word);
    if (!code && word.size() == 4 && i + 1 < all.size() && all[i + 1].size() == 4) {
        code = parseJoinCode(word + all[i + 1]);
        if (code)
            ++i;
    }
    if (code) {
        reading.target.code = *code;
        reading.haveCode = true;
        return "";
    }
    return looksLikeCode(word) ? joinCodeProblem(word) : "";
}

// What the words gave, once they are all read.
JoinReading finish(TextReading& reading) {
    if (!reading.haveAddress)
        return failed(noAddressProblem());
    if (reading.codeOption) {
        const std::optional<std::string> code = parseJoinCode(reading.codeText);
        if (!code)
            return failed(reading.codeText.empty() ? codeNeedsValueProblem
                                                   : joinCodeProblem(reading.codeText));
        reading.target.code = *code;
    }
    return {reading.target, ""};
}

} // namespace

JoinReading readJoinText(const std::string& text) {
    if (text.size() > longestJoinText)
        return failed(lineTooLongProblem());
    const std::vector<std::string> all = words(text);
    if (all.empty())
        return failed(nothingToReadProblem);

    TextReading reading;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string problem;
        if (isJoinLink(all[i])) {
            if (reading.haveAddress)
                break; // the next host's
            return readJoinLink(all[i]);
        }
        if (std::optional<std::string> value = optionValue(all, i, "--join")) {
            if (reading.haveAddress)
                break; // "..., or gravelock --join ANOTHER": the first is taken
            if (value->empty())
                return failed(joinNeedsAddressProblem());
            problem = readAddressAndPort(*value, reading.target, reading.portGiven);
            reading.haveAddress = true;
        } else if (std::optional<std::string> port = optionValue(all, i, "--port")) {
            problem = takePortOption(*port, reading);
        } else if (std::optional<std::string> code = optionValue(all, i, "--code")) {
            takeCodeOption(*code, all, i, reading);
        } else if (!reading.haveAddress && looksLikeAddress(all[i])) {
            problem = takeAddress(all, i, reading);
        } else if (!reading.haveCode && !reading.codeOption) {
            problem = takeBareCode(all, i, reading);
        }
        if (!problem.empty())
            return failed(problem);
    }
    return finish(reading);
}

std::string joinLink(const NetAddress& address, unsigned short port, const std::string& code) {
    std::string link = std::string(linkScheme) + "://" + address.withPort(port);
    if (!code.empty())
        link += "/" + shownCode(code);
    return link;
}
