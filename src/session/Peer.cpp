#include "session/Peer.hpp"

#include "session/OtherCopy.hpp"
#include "session/Receive.hpp"
#include "session/Steps.hpp"
#include "wire/Protocol.hpp"

Peer::Peer(Role role, Play play, PeerLink& through, NetClocks& clocksRead, Endpoint server)
    : session(role, server),
      dialect(play == Play::Network ? Dialect::network() : Dialect::desktop()), as(role), how(play),
      link(through), clocks(clocksRead), serverAt(server), steps(stepsFor(play)) {}

Peer::~Peer() = default;

void Peer::beforeShooting(Field field) {
    sentThisFrame = heardThisFrame = false;
    steps->beforeShooting(*this, field);
}

void Peer::afterShooting(Field field, bool fired) {
    steps->afterShooting(*this, field, fired);
}

void Peer::beforeDrawing(Field field) {
    steps->beforeDrawing(*this, field);
    takeLinkNews();
}

void Peer::takeLinkNews() {
    std::vector<LinkNews> news;
    link.takeNews(news);
    for (const LinkNews& item : news)
        session.other.tell(item);
}

void Peer::read(Field field, bool every, sf::Int32 serverTime) {
    Connection& other = session.other;
    sf::Int32 now = serverTime;
    if (as == Role::Server) {
        sf::Packet serverRecievePacket;
        Endpoint sender;
        for (int read = 0;
             read < maxReadsPerFrame && link.receiveFromPeer(serverRecievePacket, sender); ++read) {
            const ClientDatagram datagram = dialect.readClient(serverRecievePacket);
            // The server takes only its client's datagrams, or a new client's (admits).
            if (!other.admits(sender, datagram.soldier.has_value(), serverTime))
                continue;
            // Reading on, each datagram is taken at the time it was read, so that a frame held
            // up while it reads makes no clock exchange look shorter than it was.
            const sf::Int32 readAt = every ? clocks.gameMilliseconds() : serverTime;
            receive(session, dialect, datagram, sender, readAt, clocks, field);
            if (!every)
                break;
        }
    } else {
        // The client's link lets through only what comes from its server.
        sf::Packet clientReceivePacket;
        Endpoint sender;
        bool received = link.receiveFromPeer(clientReceivePacket, sender);
        now = clocks.gameMilliseconds();
        for (int read = 1; received; ++read) {
            heardThisFrame = true;
            receive(session, dialect, dialect.readServer(clientReceivePacket), sender, now, clocks,
                    field);
            if (!every || read == maxReadsPerFrame)
                break;
            received = link.receiveFromPeer(clientReceivePacket, sender);
            if (received)
                now = clocks.gameMilliseconds(); // when this one was read, for its clock exchange
        }
    }
    if (other.lapse(now))
        leaveField(field, session);
    placeOther(field, session, now);
}

void Peer::send(Field field, bool atOnce, bool onlyWhileHeard, sf::Int32 serverTime) {
    Connection& other = session.other;
    if (as == Role::Server) {
        sf::Packet serverSendPacket;
        const bool sendDue = atOnce || clocks.sendMilliseconds() >= sendIntervalMs;
        const bool sends = sendDue && other.sendsTo(serverTime, onlyWhileHeard);
        // A request is answered at the front of the next datagram that goes out.
        if (sends && other.pendingRequest) {
            writeTimeReply(serverSendPacket, *other.pendingRequest, serverTime);
            other.pendingRequest.reset();
        }
        writeServerSoldier(serverSendPacket, serverTime, field.player1.getPosition(),
                           field.player1.sprite.getRotation(), field.player2.health);
        for (const Bullet& bullet : field.bullets)
            writeServerBullet(serverSendPacket, serverTime, bullet.getPosition(),
                              bullet.sprite.getRotation());
        dialect.end(serverSendPacket, session, clocks, serverTime);
        if (sendDue) {
            if (sends) {
                link.favour(other.peer());
                link.sendToPeer(serverSendPacket, other.peer());
                sentThisFrame = true;
            }
            clocks.restartSend();
        }
        return;
    }
    sf::Packet clientSendPacket;
    writeClientSoldier(clientSendPacket, field.player1.getPosition(),
                       field.player1.sprite.getRotation(), field.player2.health);
    writeClientBulletCount(clientSendPacket, static_cast<sf::Int32>(field.bullets.size()));
    for (const Bullet& bullet : field.bullets)
        writeClientBullet(clientSendPacket, bullet.getPosition(), bullet.sprite.getRotation());
    // A request rides only on a datagram that goes out, so that none is lost unsent.
    if (!atOnce && clocks.sendMilliseconds() < sendIntervalMs)
        return;
    if (static_cast<int>(clocks.timeSyncSeconds()) >= timeRequestIntervalS) {
        writeTimeRequest(clientSendPacket, clocks.gameMilliseconds());
        clocks.restartTimeSync();
    }
    dialect.end(clientSendPacket, session, clocks);
    link.sendToPeer(clientSendPacket, serverAt);
    sentThisFrame = true;
    clocks.restartSend();
}
