#pragma once

#include <string>
#include <vector>

// The network conditions, here for the soak and for the end-to-end tests and the measuring
// tools alike (gravelab/impair.py reads this table, with the comment of each row as its
// description; keep one row a line). In both directions:
// a fraction `loss` of the datagrams never arrives, a fraction `dup` of the others arrives
// twice, and every datagram (copies too) is held for delay ± uniform jitter, so that datagrams
// closer together than the jitter's spread may swap places.
struct Condition {
    std::string name;
    double lossPct;
    double dupPct;
    double delayMs;
    double jitterMs;
};

inline const std::vector<Condition>& conditions() {
    static const std::vector<Condition> table = {
        {"clean", 0, 0, 0, 0},       // no impairment
        {"wifi", 5, 1, 20, 10},      // home Wi-Fi
        {"bad", 20, 5, 50, 20},      // bad network
        {"awful", 25, 25, 250, 100}, // awful network
    };
    return table;
}

inline const Condition* findCondition(const std::string& name) {
    for (const Condition& c : conditions())
        if (c.name == name)
            return &c;
    return nullptr;
}
