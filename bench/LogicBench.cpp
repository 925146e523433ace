// One frame of the game's logic without drawing, phase by phase and whole, with 0, 3, 10 and
// 30 of our own bullets in flight.
//
//   input step     player1.update(FrameInput) with a fixed input (all four directions held, so
//                  the soldier walks four times and ends where it started; cursor inside)
//   network step   clientStep on a client UdpConnection and serverStep on a server one bound
//                  to port 4444: one real datagram each way over the loopback per frame
//   shooting       shoot(...) with the button held: a shot every 20 frames, bullets moved and
//                  hit-tested against the other soldier (never touching it)
//   health texts   yourHealthString / enemyHealthString set on the two texts, as every frame
//
// The bullets in flight are steady: they have zero displacement, so they stay where they are
// and are never dropped, and the one fired every 20 frames is taken off again at once. The
// network clock lets every frame send (the game sends on every second frame, so this costs
// more than a real frame), and asks for the server's clock every 3 s of frame time.
//
// BM_MatchFrame runs the frame of both copies, client then server; its items are copy-frames,
// so 1 / items_per_second is the cost of one copy's frame. BM_ReadInput is not part of the
// logic: it reads the X server's keyboard and pointer state the way the game does every frame
// (InputDevices on a real window), next to BM_ReadInputThroughSfml, the same through SFML.
//
// Needs an X display (textures) and a private port 4444, from the project root:
//     scripts/in-sandbox.sh build/bench/logic_bench
#include "entities/Bullet.hpp"
#include "entities/FrameInput.hpp"
#include "entities/Player.hpp"
#include "entities/Shooting.hpp"
#include "match/Field.hpp"
#include "session/Peer.hpp"
#include "view/Art.hpp"
#include "view/HealthDisplay.hpp"
#include "view/InputDevices.hpp"
#include "view/Words.hpp"
#include "wire/NetClocks.hpp"
#include "wire/PeerLink.hpp"
#include "wire/UdpConnection.hpp"

#include <SFML/Graphics/View.hpp>
#include <SFML/Window/Window.hpp>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

namespace {

constexpr unsigned short gamePort = 4444;

// Frame time instead of wall time: every frame lasts 1/60 s, and sending is always allowed.
class FrameClocks : public NetClocks {
public:
    void nextFrame() { ++frame; }
    sf::Int32 gameMilliseconds() override { return static_cast<sf::Int32>(frame * 1000 / 60); }
    float timeSyncSeconds() override { return static_cast<float>(frame - syncStart) / 60.0f; }
    void restartTimeSync() override { syncStart = frame; }
    sf::Int32 sendMilliseconds() override { return sendIntervalMs; }
    void restartSend() override {}

private:
    long long frame = 0;
    long long syncStart = 0;
};

FrameInput fixedInput() {
    FrameInput input;
    input.mouse = {420.0f, 130.0f};
    input.leftButton = true;
    input.left = input.right = input.up = input.down = true;
    input.fieldSize = {500, 500};
    return input;
}

// What one copy of the game keeps for its logic, built as the match builds it.
struct Copy {
    // Each soldier stands at its home, the other copy's at the other home; the bullets in
    // flight stay in the upper part of the window, clear of both.
    Copy(bool asClient, sf::Vector2f home, sf::Vector2f otherHome)
        : client(asClient),
          udp(client ? static_cast<unsigned short>(sf::Socket::AnyPort) : gamePort),
          link(udp,
               {sf::IpAddress::LocalHost, client ? gamePort : static_cast<unsigned short>(0)}) {
        if (!client && udp.socket.getLocalPort() != gamePort) {
            std::cerr << "cannot bind port " << gamePort
                      << ": run inside a private namespace (scripts/in-sandbox.sh)\n";
            std::exit(1);
        }
        // Dressed as setup dresses them.
        art::dressSoldier(player1, art::survivor);
        art::dressSoldier(player2, art::survivor);
        art::changeLook(player2, art::soldier);
        art::dressBullet(bullet1);
        art::dressBullet(bullet2);
        if (player2.texture->getSize().x == 0 || bullet1.artSize().x == 0) {
            std::cerr << "run from the project root: the game's art is missing\n";
            std::exit(1);
        }
        player1.sprite.setPosition(home);
        player2.sprite.setPosition(otherHome);
        player2.placed = true; // as by the other copy's datagrams, so the hit test runs
        input = fixedInput();
    }

    Field field() { return {player1, player2, bullet2, bullet2Visible, bullets}; }

    // n bullets in flight, spread over the upper part of the window, standing still.
    void setBullets(std::size_t n) {
        bullets.clear();
        bullets.reserve(n + 1);
        const sf::Vector2u size = bullet1.artSize();
        for (std::size_t i = 0; i < n; ++i) {
            Bullet bullet(bullet1);
            bullet.sprite.setOrigin(static_cast<float>(size.x) * 0.5f,
                                    static_cast<float>(size.y) * 0.5f);
            bullet.sprite.setPosition(150.0f + static_cast<float>((i * 53) % 330),
                                      20.0f + static_cast<float>((i * 97) % 300));
            bullet.sprite.setRotation(static_cast<float>((i * 37) % 360));
            bullet.displacement = {0, 0};
            bullets.push_back(bullet);
        }
        count = n;
    }

    void inputStep() { player1.update(input); }

    void networkStep() { peer.beforeShooting(field()); } // one desktop's whole step

    void shootingStep() {
        const ShootingOutcome outcome =
            shoot(framesSinceShot, player1, player2, bullet1, bullets, input);
        benchmark::DoNotOptimize(outcome);
        if (bullets.size() > count) // keep the count steady: take the new shot off again
            bullets.erase(bullets.begin() + static_cast<std::ptrdiff_t>(count), bullets.end());
    }

    void healthStep() {
        ui.yourHealthText.setString(yourHealthString(player1.health));
        ui.enemyHealthText.setString(enemyHealthString(player2.health));
    }

    void frame() {
        clocks.nextFrame();
        inputStep();
        networkStep();
        shootingStep();
        healthStep();
    }

    bool client;
    HealthDisplay ui;
    UdpConnection udp;
    SocketLink link;
    Player player1;
    Player player2;
    Bullet bullet1;
    Bullet bullet2;
    bool bullet2Visible = false;
    std::vector<Bullet> bullets;
    std::size_t count = 0;
    int framesSinceShot = shotCooldown;
    FrameClocks clocks;
    Peer peer{client ? Role::Client : Role::Server,
              Play::Desktop,
              link,
              clocks,
              {sf::IpAddress::LocalHost, gamePort}};
    FrameInput input;
};

// The two copies of one match, made once: textures need the display, the server the port.
struct Pair {
    Copy server{false, {440, 440}, {60, 440}};
    Copy client{true, {60, 440}, {440, 440}};

    void setBullets(std::size_t n) {
        server.setBullets(n);
        client.setBullets(n);
        // A few frames so that the server knows the client's port and each side has a
        // datagram of the other waiting, as in a running match.
        for (int i = 0; i < 4; ++i) {
            client.clocks.nextFrame();
            server.clocks.nextFrame();
            client.networkStep();
            server.networkStep();
        }
    }
};

Pair& pair() {
    static Pair instance;
    return instance;
}

void BM_InputStep(benchmark::State& state) {
    Copy& copy = pair().server;
    for (auto _ : state) {
        copy.inputStep();
        benchmark::DoNotOptimize(copy.player1.sprite);
    }
}
BENCHMARK(BM_InputStep);

// clientStep then serverStep: one datagram each way, both carrying n bullets.
void BM_NetworkStep(benchmark::State& state) {
    Pair& match = pair();
    match.setBullets(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        match.client.clocks.nextFrame();
        match.server.clocks.nextFrame();
        match.client.networkStep();
        match.server.networkStep();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_NetworkStep)->Arg(0)->Arg(3)->Arg(10)->Arg(30);

void BM_ShootingPhase(benchmark::State& state) {
    Copy& copy = pair().server;
    copy.setBullets(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        copy.shootingStep();
}
BENCHMARK(BM_ShootingPhase)->Arg(0)->Arg(3)->Arg(10)->Arg(30);

void BM_HealthTexts(benchmark::State& state) {
    Copy& copy = pair().server;
    for (auto _ : state)
        copy.healthStep();
}
BENCHMARK(BM_HealthTexts);

// Both copies' whole frame logic; items are copy-frames.
void BM_MatchFrame(benchmark::State& state) {
    Pair& match = pair();
    match.setBullets(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        match.client.frame();
        match.server.frame();
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MatchFrame)->Arg(0)->Arg(3)->Arg(10)->Arg(30);

// Not logic: the game's per-frame read of the keyboard and pointer from the X server, as the
// game does it (two queries on its own connection) and through SFML alone (ten round trips),
// side by side on one window.
sf::Window& benchWindow() {
    static sf::Window window(sf::VideoMode(500, 500), "Gravelock logic bench");
    return window;
}

const sf::View& benchView() {
    static const sf::View view(sf::FloatRect(0, 0, 500, 500));
    return view;
}

void BM_ReadInput(benchmark::State& state) {
    InputDevices devices;
    for (auto _ : state) {
        const FrameInput input = devices.read(benchWindow(), benchView());
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_ReadInput)->UseRealTime();

void BM_ReadInputThroughSfml(benchmark::State& state) {
    for (auto _ : state) {
        const FrameInput input = readThroughSfml(benchWindow(), benchView());
        benchmark::DoNotOptimize(input);
    }
}
BENCHMARK(BM_ReadInputThroughSfml)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
