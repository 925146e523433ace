// Who won a match and the score against the other copy: what each copy reads from the two
// soldiers, and both copies' real steps agreeing on it across R and a new other copy.
#include "match/Score.hpp"
#include "match/Words.hpp"
#include "session/MatchNumbers.hpp"
#include "support/PairFixture.hpp"

#include <gtest/gtest.h>

#include <ostream>

std::ostream& operator<<(std::ostream& out, Score score) {
    return out << score.won << " - " << score.lost;
}

namespace {

TEST(Score, TheResultComesFromWhichSoldierFell) {
    struct Case {
        const char* name;
        sf::Int32 ourHealth, theirHealth;
        bool weDead, theyDead;
        MatchResult result;
        const char* said;
    } cases[] = {
        {"both standing", 50, 50, false, false, MatchResult::Open, ""},
        {"theirs at 0", 500, 0, false, false, MatchResult::Won, "You won"},
        {"theirs below 0", 500, -50, false, false, MatchResult::Won, "You won"},
        {"ours at 0", 0, 500, false, false, MatchResult::Lost, "You lost"},
        {"ours recorded dead, its count since reported higher", 500, 500, true, false,
         MatchResult::Lost, "You lost"},
        {"both", 0, 0, false, false, MatchResult::Draw, "Both fell: nobody won"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player ours, theirs;
        ours.health = c.ourHealth;
        theirs.health = c.theirHealth;
        ours.dead = c.weDead;
        theirs.dead = c.theyDead;
        EXPECT_EQ(resultOf(ours, theirs), c.result);
        EXPECT_EQ(resultString(c.result), c.said);
        // The other copy, with the two soldiers the other way round, sees the mirror result.
        const MatchResult mirror[] = {MatchResult::Open, MatchResult::Lost, MatchResult::Won,
                                      MatchResult::Draw};
        EXPECT_EQ(resultOf(theirs, ours), mirror[static_cast<int>(c.result)]);
    }
}

TEST(Score, CountsWinsAndLossesOnly) {
    const Score start{3, 2};
    EXPECT_EQ(withResult(start, MatchResult::Won), (Score{4, 2}));
    EXPECT_EQ(withResult(start, MatchResult::Lost), (Score{3, 3}));
    EXPECT_EQ(withResult(start, MatchResult::Draw), start);
    EXPECT_EQ(withResult(start, MatchResult::Open), start);
    EXPECT_EQ(scoreString(start), "You 3 \xE2\x80\x93 2 Them");
    EXPECT_EQ(scoreString(Score{12, 0}), "You 12 \xE2\x80\x93 0 Them");
}

// Each copy's score with the match being played, from its own side.
Score serverScore(Pair& pair) {
    return scoreNow(pair.server->session, pair.server->player1, pair.server->player2);
}
Score clientScore(Pair& pair) {
    return scoreNow(pair.client->session, pair.client->player1, pair.client->player2);
}

// Both copies agree, each from its own side: the server's "You" is the client's "Them".
void expectAgree(Pair& pair, Score server) {
    EXPECT_EQ(serverScore(pair), server);
    EXPECT_EQ(clientScore(pair), (Score{server.lost, server.won}));
}

TEST(Score, BothCopiesAgreeAfterEachFallAcrossRAndStartAgainWithANewCopy) {
    Pair pair(Play::Network);
    pair.play(4000);
    expectAgree(pair, {0, 0});

    // The client's bullets take the server's soldier down: its copy counts it.
    pair.client->player2.health = 0;
    pair.play(300);
    ASSERT_TRUE(pair.server->player1.dead) << "the server heard the count";
    EXPECT_EQ(resultOf(pair.client->player1, pair.client->player2), MatchResult::Won);
    EXPECT_EQ(resultOf(pair.server->player1, pair.server->player2), MatchResult::Lost);
    expectAgree(pair, {0, 1});

    // R in the server's window: the match stays in the score in both copies.
    startNewMatch(pair.server->field(), pair.server->session);
    pair.play(300);
    ASSERT_FALSE(pair.client->player2.dead) << "the client took the new match";
    expectAgree(pair, {0, 1});

    // The server wins the next one; R in the client's window.
    pair.server->player2.health = -50;
    pair.play(300);
    expectAgree(pair, {1, 1});
    startNewMatch(pair.client->field(), pair.client->session);
    pair.play(300);
    ASSERT_FALSE(pair.server->player2.dead);
    expectAgree(pair, {1, 1});

    // Both fall before either hears of the other's fall: nobody wins it.
    pair.server->player2.health = 0;
    pair.client->player2.health = 0;
    pair.play(300);
    EXPECT_EQ(resultOf(pair.server->player1, pair.server->player2), MatchResult::Draw);
    EXPECT_EQ(resultOf(pair.client->player1, pair.client->player2), MatchResult::Draw);
    startNewMatch(pair.server->field(), pair.server->session);
    pair.play(300);
    expectAgree(pair, {1, 1});

    // A new client: both start again at 0 - 0.
    pair.restartClient(clientPort + 1);
    pair.play(4000);
    ASSERT_TRUE(pair.server->session.other.speaksNetPlay);
    expectAgree(pair, {0, 0});
    pair.client->player2.health = 0;
    pair.play(300);
    expectAgree(pair, {0, 1});

    // A new server: the client starts again too.
    pair.restartServer();
    pair.play(4000);
    ASSERT_TRUE(pair.client->session.other.speaksNetPlay);
    expectAgree(pair, {0, 0});
}

TEST(Score, AnotherCopyLeavingAndComingBackKeepsTheScore) {
    Pair pair(Play::Network);
    pair.play(4000);
    pair.server->player2.health = 0;
    pair.play(300);
    startNewMatch(pair.server->field(), pair.server->session);
    pair.play(300);
    expectAgree(pair, {1, 0});
    pair.stop(pair.clientCopy, 3000); // silent past silenceMs: it left, then it is back
    pair.play(4000);
    ASSERT_TRUE(pair.server->session.other.present());
    expectAgree(pair, {1, 0});
}

} // namespace
