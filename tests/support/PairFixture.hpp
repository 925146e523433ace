#pragma once

#include "entities/Shooting.hpp"
#include "session/OtherCopy.hpp"
#include "support/ClientFixture.hpp"
#include "support/ServerFixture.hpp"
#include "wire/ClockSync.hpp"

#include <cmath>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// Both copies' real steps in one test, a frame every 16 ms each, joined by a wire that hands
// each datagram to the other copy's socket queue at once (a queue holds socketQueue datagrams,
// as a loopback socket does; the rest are dropped). Each soldier walks to and fro, and a frame
// records deaths as the frame loop does. The test stops a copy (its process: no frames, its
// clocks run on), puts its machine to sleep (no frames, clocks standing still, nothing
// received), restarts one, or slips datagrams of its own onto the wire. A copy may fire: its
// soldier shoots along +x every so many frames, and its bullets move after its step, as the
// frame loop moves them. Someone on the path may copy each of the client's datagrams to the
// server at once from another address (`copierAt`) while the real path holds it `lateMs`, and
// hand on to the client, as from the server, what the server sends the copier
// (`copierRelays`). Each copy's news and silences are kept.
struct Pair {
    static constexpr std::size_t socketQueue = 256;
    static constexpr sf::Int32 frameMs = 16;

    struct Copy {
        sf::Int32 stoppedUntil = 0; // the test's time
        bool asleep = false;
        sf::Int32 lastFrameAt = 0;
        int frames = 0;
        bool running(sf::Int32 now) const { return now >= stoppedUntil; }
    };

    explicit Pair(Play play) : how(play) {
        restartServer();
        restartClient(clientPort);
    }

    // A copy started afresh: its clock from 0, a new match of its own; a client on `port`.
    void restartServer() {
        server = std::make_unique<Server>(how);
        server->player1.sprite.setPosition(100, 100);
        serverCopy = Copy{now, false, now, 0};
    }
    void restartClient(unsigned short port) {
        client = std::make_unique<Client>(how);
        client->player1.sprite.setPosition(400, 100);
        clientCopy = Copy{now, false, now, 0};
        portOfClient = port;
    }

    void play(sf::Int32 ms) {
        for (const sf::Int32 end = now + ms; now < end; now += frameMs / 2) {
            while (!late.empty() && late.front().first <= now) {
                deliver(serverCopy, server->link, late.front().second, portOfClient);
                late.pop_front();
            }
            if ((now / (frameMs / 2)) % 2 == 0)
                step(serverCopy, server->clocks, [&] { serverFrame(); });
            else
                step(clientCopy, client->clocks, [&] { clientFrame(); });
        }
    }

    void stop(Copy& copy, sf::Int32 ms) { copy.stoppedUntil = now + ms, copy.asleep = false; }
    void sleep(Copy& copy, sf::Int32 ms) { copy.stoppedUntil = now + ms, copy.asleep = true; }

    // A datagram on its way to a copy, as if the other copy had sent it.
    void toClient(const Bytes& bytes) { deliver(clientCopy, client->link, bytes, 4444); }
    void toServer(const Bytes& bytes) { deliver(serverCopy, server->link, bytes, portOfClient); }

    // How far a window draws the other soldier from where its player has it; -1 when it is not
    // drawn.
    static float gap(const Player& drawn, const Player& truth) {
        if (!drawn.placed || drawn.health <= 0)
            return -1;
        const sf::Vector2f d = drawn.getPosition() - truth.getPosition();
        return std::hypot(d.x, d.y);
    }
    float clientGap() const { return gap(client->player2, server->player1); }
    float serverGap() const { return gap(server->player2, client->player1); }

    // The wire drops the BulletClock section from the datagrams it carries, as from a copy
    // of an earlier version of the game.
    bool withoutBulletClock = false;

    // Frames between two shots of each copy's soldier; 0: it does not fire.
    int serverFiresEvery = 0, clientFiresEvery = 0;

    Play how;
    std::unique_ptr<Server> server;
    std::unique_ptr<Client> client;
    Copy serverCopy, clientCopy;
    unsigned short portOfClient = clientPort;
    sf::Int32 now = 0;
    std::vector<Bytes> sentByServer, sentByClient; // every datagram, in order
    // The frame (of the copy's own count) in which each of those was sent.
    std::vector<int> serverSentInFrame, clientSentInFrame;
    // Each shot: the frame it was fired in, and where its bullet stood at the end of that frame.
    struct Shot {
        int frame = 0;
        sf::Vector2f at;
    };
    std::vector<Shot> serverShots, clientShots;
    std::vector<Endpoint> sentByServerTo;
    std::optional<Endpoint> copierAt;
    sf::Int32 lateMs = 0;
    bool copierRelays = false;
    std::vector<Bytes> sentToCopier;
    // What each copy's link to the other told, in order: every kind of event but Left, and how
    // many Left (each copy's latest frame: its frameEvents).
    std::vector<PeerEvent::Kind> serverNews, clientNews;
    int serverLeft = 0, clientLeft = 0;

private:
    template <typename Frame> void step(Copy& copy, FakeClocks& clocks, Frame frame) {
        const sf::Int32 since = now - copy.lastFrameAt;
        if (!copy.running(now)) {
            if (copy.asleep)
                copy.lastFrameAt = now; // the machine's clocks stand still
            return;
        }
        if (since < frameMs)
            return;
        copy.lastFrameAt = now;
        clocks.game = wrappingSum(clocks.game, since);
        clocks.send += since;
        clocks.timeSync += static_cast<float>(since) / 1000.0f;
        ++copy.frames;
        frame();
    }

    // The server's soldier walks along x, the client's along y, 2 px a frame.
    static void walk(Player& soldier, int frame, bool alongX) {
        const int leg = frame % 200;
        const float offset = 2.0f * static_cast<float>(leg < 100 ? leg : 200 - leg);
        const sf::Vector2f at = soldier.getPosition();
        soldier.sprite.setPosition(alongX ? 100 + offset : at.x, alongX ? at.y : 100 + offset);
    }

    // Between the halves of the copy's network work, as the frame loop shoots: a shot now and
    // then, and every bullet moved 20 px. Whether it fired.
    static bool shootAndMove(StepFixture& copy, Session& session, int frame, int firesEvery,
                             std::vector<Shot>& shots) {
        const bool fires = firesEvery > 0 && frame % firesEvery == 0;
        if (fires) {
            Bullet bullet;
            bullet.sprite.setPosition(copy.player1.getPosition());
            bullet.sprite.setRotation(90);
            bullet.displacement = {bullet.speed, 0};
            copy.bullets.push_back(bullet);
        }
        moveBullets(copy.bullets, {500, 500});
        noteBulletsMoved(session, copy.clocks.game);
        if (fires)
            shots.push_back({frame, copy.bullets.back().getPosition()});
        return fires;
    }

    void serverFrame() {
        walk(server->player1, serverCopy.frames, true);
        server->frame([&] {
            return shootAndMove(*server, server->session, serverCopy.frames, serverFiresEvery,
                                serverShots);
        });
        recordDeath(server->player1);
        recordDeath(server->player2);
        note(server->frameEvents, serverNews, serverLeft);
        for (const FakeLink::Datagram& d : server->link.sent) {
            sentByServer.push_back(d.bytes);
            serverSentInFrame.push_back(serverCopy.frames);
            sentByServerTo.push_back({d.address, d.port});
            if (copierAt && d.address == copierAt->address && d.port == copierAt->port) {
                sentToCopier.push_back(d.bytes);
                if (copierRelays)
                    deliver(clientCopy, client->link, d.bytes, 4444);
            } else if (d.port == portOfClient) {
                deliver(clientCopy, client->link, d.bytes, 4444);
            }
        }
        server->link.sent.clear();
    }

    void clientFrame() {
        walk(client->player1, clientCopy.frames, false);
        client->frame([&] {
            return shootAndMove(*client, client->session, clientCopy.frames, clientFiresEvery,
                                clientShots);
        });
        recordDeath(client->player1);
        recordDeath(client->player2);
        note(client->frameEvents, clientNews, clientLeft);
        for (const FakeLink::Datagram& d : client->link.sent) {
            sentByClient.push_back(d.bytes);
            clientSentInFrame.push_back(clientCopy.frames);
            if (copierAt) {
                deliver(serverCopy, server->link, d.bytes, copierAt->port, copierAt->address);
                late.emplace_back(now + lateMs, d.bytes);
            } else {
                deliver(serverCopy, server->link, d.bytes, portOfClient);
            }
        }
        client->link.sent.clear();
    }

    static void note(const std::vector<PeerEvent::Kind>& frameNews,
                     std::vector<PeerEvent::Kind>& news, int& left) {
        for (PeerEvent::Kind kind : frameNews) {
            if (kind == PeerEvent::Kind::Left)
                ++left;
            else
                news.push_back(kind);
        }
    }

    void deliver(const Copy& to, FakeLink& link, const Bytes& bytes, unsigned short fromPort,
                 const NetAddress& fromAddress = sf::IpAddress::LocalHost) {
        const bool machineAwake = to.running(now) || !to.asleep;
        if (!machineAwake || link.incoming.size() >= socketQueue)
            return;
        Bytes carried = bytes;
        constexpr std::size_t bulletClockBytes = 10; // code 6 | moved at | frame time
        if (withoutBulletClock && carried.size() >= bulletClockBytes &&
            carried[carried.size() - bulletClockBytes] == 0 &&
            carried[carried.size() - bulletClockBytes + 1] == BulletClock)
            carried.resize(carried.size() - bulletClockBytes);
        link.incoming.push_back({carried, fromPort, fromAddress});
    }

    std::deque<std::pair<sf::Int32, Bytes>> late; // the real path's, due at
};
