// soak: both copies' network steps on virtual time over a simulated network, checked at every
// frame (see Soak.cpp). A broken check prints the frame, the condition and the seed; the same
// seed replays it.
//
//   soak [--condition clean|wifi|bad|awful|all] [--hours H] [--seed S] [--network-play]
//        [--strict-clock] [--sealed]
#include "Soak.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Hands back exit status 2, so a bad command line can be refused with one return and a script can
// tell it from status 1, a broken check. The text goes to stderr, apart from the reports on
// stdout.
int usage() {
    std::fprintf(stderr, "usage: soak [--condition clean|wifi|bad|awful|all] [--hours H] "
                         "[--seed S] [--network-play] [--strict-clock] [--sealed]\n");
    return 2;
}

} // namespace

// Reads the whole command line before any soak starts, then plays the chosen conditions one after
// another, each with its own report. The exit status is 0 when all of them passed, 1 when at least
// one broke and 2 for a bad command line.
int main(int argc, char** argv) {
    std::string condition = "all";
    SoakOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in usage():
        // for "soak --seed", argc is 2 and i is 1, so this is false. Where a value is there, ++i
        // takes it, so the loop doesn't read it as an option.
        const bool hasValue = i + 1 < argc;
        if (arg == "--condition" && hasValue)
            condition = argv[++i];
        else if (arg == "--hours" && hasValue)
            options.hours = std::atof(argv[++i]);
        else if (arg == "--seed" && hasValue)
            options.seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--network-play")
            options.networkPlay = true;
        else if (arg == "--strict-clock")
            options.strictClock = true;
        else if (arg == "--sealed")
            options.sealed = options.networkPlay = true;
        else
            return usage();
    }
    // "all" is handled here and never looked up as a name. A name that findCondition doesn't know
    // gives a null pointer and so the usage text.
    std::vector<Condition> chosen;
    if (condition == "all")
        chosen = conditions();
    else if (const Condition* c = findCondition(condition))
        chosen.push_back(*c);
    else
        return usage();
    // atof gives 0 for text that isn't a number, which stops here. Written as a negation, the test
    // also refuses NaN, which hours <= 0 would let through.
    if (!(options.hours > 0))
        return usage();

    int status = 0;
    // Only the condition changes between rounds. Each one starts from the same seed and hours, so
    // it can be replayed alone without those before it.
    for (const Condition& c : chosen) {
        options.condition = c;
        // Real time, used just for the speed in the report: 100 virtual hours in 4 s print as 25
        // virtual hours a second.
        const auto started = std::chrono::steady_clock::now();
        const SoakReport r = runSoak(options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The casts match %llu and %lld, since the type behind std::uint64_t and std::int64_t
        // differs between platforms.
        std::printf("soak %s seed %llu: %.2f virtual hours in %.1f s (%.0f virtual hours a "
                    "second); %lld + %lld frames\n",
                    c.name.c_str(), static_cast<unsigned long long>(options.seed), r.virtualHours,
                    seconds, r.virtualHours / seconds, static_cast<long long>(r.serverFrames),
                    static_cast<long long>(r.clientFrames));
        std::printf("  datagrams %llu sent, %llu lost, %llu duplicated, %llu from a stray; "
                    "largest socket queue %zu\n",
                    static_cast<unsigned long long>(r.datagramsSent),
                    static_cast<unsigned long long>(r.lost),
                    static_cast<unsigned long long>(r.duplicated),
                    static_cast<unsigned long long>(r.strayDatagrams), r.largestInbox);
        std::printf("  stalls %llu (stopped or asleep), datagrams sent again 1.2 s late %llu, "
                    "forged from the server's port %llu\n",
                    static_cast<unsigned long long>(r.stalls),
                    static_cast<unsigned long long>(r.lateDatagrams),
                    static_cast<unsigned long long>(r.forgedDatagrams));
        // --sealed turns network play on too, so a sealed run prints this line and the network
        // play line further down.
        if (options.sealed)
            std::printf("  sealed: %llu datagrams that prove nothing sprayed, %llu answers, at "
                        "most %d in a second\n",
                        static_cast<unsigned long long>(r.sprayed),
                        static_cast<unsigned long long>(r.sprayAnswers), r.mostAnswersInASecond);
        std::printf("  requests read %llu, answered %llu; %lld clean seconds checked; hits taken "
                    "%d (server's count) and %d (client's)\n",
                    static_cast<unsigned long long>(r.requestsDelivered),
                    static_cast<unsigned long long>(r.requestsAnswered),
                    static_cast<long long>(r.cleanSecondsChecked), r.serverHits, r.clientHits);
        // Both margins start at 1 << 30 in SoakReport, so 1073741824 here means that nothing
        // narrowed them.
        std::printf(
            "  replies applied %llu: estimate %d to %d ms ahead of the server's clock, "
            "allowed %d to %d plus the waits in the sockets, closest %d ms above the "
            "least and %d below the most; %llu within the written bound of %d ms\n",
            static_cast<unsigned long long>(r.repliesApplied), r.clockErrorMin, r.clockErrorMax,
            r.clockLower, r.clockUpper, r.clockMarginBelow, r.clockMarginAbove,
            static_cast<unsigned long long>(r.repliesWithinWrittenBound), r.clockWrittenBound);
        if (options.networkPlay)
            std::printf("  network play: the other copy's clock off by at most %d ms; the other "
                        "soldier moved at most %.1f px between frames\n",
                        r.linkClockErrorMax, static_cast<double>(r.largestOtherMove));
        // The replay line names this one condition even when the run was for "all". It gives
        // --sealed alone because that already implies --network-play.
        if (!r.passed) {
            std::printf(
                "  BROKEN at %s\n  replay: soak --condition %s --seed %llu --hours %g%s%s\n",
                r.failure.c_str(), c.name.c_str(), static_cast<unsigned long long>(options.seed),
                options.hours,
                options.sealed        ? " --sealed"
                : options.networkPlay ? " --network-play"
                                      : "",
                options.strictClock ? " --strict-clock" : "");
            // The loop goes on, so one broken condition doesn't hide the results of the rest, and
            // a later pass doesn't reset the status.
            status = 1;
        }
        // Output to a pipe or file is usually held in a buffer; flushing shows each report before
        // the next long run and keeps it if that run crashes.
        std::fflush(stdout);
    }
    return status;
}
