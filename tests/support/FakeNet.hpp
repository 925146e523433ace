#pragma once

#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"

#include <SFML/Network/Packet.hpp>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline Bytes bytesOf(const sf::Packet& packet) {
    const auto* data = static_cast<const unsigned char*>(packet.getData());
    return Bytes(data, data + packet.getDataSize());
}

inline sf::Packet packetOf(const Bytes& bytes) {
    sf::Packet packet;
    if (!bytes.empty())
        packet.append(bytes.data(), bytes.size());
    return packet;
}

// A peer that hands over scripted datagrams and records what is sent to it.
class FakeLink : public PeerLink {
public:
    // Where a datagram came from or went to: a port on 127.0.0.1 unless the test says otherwise.
    struct Datagram {
        Bytes bytes;
        unsigned short port;
        NetAddress address = sf::IpAddress::LocalHost;
    };

    void sendToPeer(sf::Packet& packet, const Endpoint& to) override {
        sent.push_back({bytesOf(packet), to.port, to.address});
    }
    bool receiveFromPeer(sf::Packet& packet, Endpoint& from) override {
        ++receives;
        if (incoming.empty())
            return false;
        packet = packetOf(incoming.front().bytes);
        from = {incoming.front().address, incoming.front().port};
        incoming.pop_front();
        return true;
    }

    std::deque<Datagram> incoming;
    std::vector<Datagram> sent;
    int receives = 0; // calls of receiveFromPeer
};

// Clocks that read what the test says. Game-clock readings are taken from the queue while
// it lasts, then `game` is returned.
class FakeClocks : public NetClocks {
public:
    sf::Int32 gameMilliseconds() override {
        if (gameReadings.empty())
            return game;
        const sf::Int32 reading = gameReadings.front();
        gameReadings.pop_front();
        return reading;
    }
    float timeSyncSeconds() override { return timeSync; }
    void restartTimeSync() override {
        timeSync = 0;
        ++timeSyncRestarts;
    }
    sf::Int32 sendMilliseconds() override { return send; }
    void restartSend() override {
        send = 0;
        ++sendRestarts;
    }

    sf::Int32 game = 0;
    std::deque<sf::Int32> gameReadings;
    float timeSync = 0;
    sf::Int32 send = 30;
    int timeSyncRestarts = 0;
    int sendRestarts = 0;
};

// Big-endian integers and little-endian floats, written by hand so that the tests do not lean
// on the game's own writers.
class Wire {
public:
    Wire& i16(int value) {
        bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
        bytes.push_back(static_cast<unsigned char>(value & 0xFF));
        return *this;
    }
    Wire& i32(long long value) {
        const auto v = static_cast<unsigned int>(value);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>((v >> shift) & 0xFF));
        return *this;
    }
    Wire& f32(float value) {
        unsigned char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
        return *this;
    }
    Bytes bytes;
};
