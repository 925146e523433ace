#pragma once

#include <string>
#include <vector>

// The network conditions of the end-to-end tests (gravelab/impair.py), in both directions:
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
        {"clean", 0, 0, 0, 0},
        {"wifi", 5, 1, 20, 10},
        {"bad", 20, 5, 50, 20},
        {"awful", 25, 25, 250, 100},
    };
    return table;
}

inline const Condition* findCondition(const std::string& name) {
    for (const Condition& c : conditions())
        if (c.name == name)
            return &c;
    return nullptr;
}
