#pragma once
// The figures a program logs after a fixed head ("bitrate factor ",
// ", asked of the encoder ", "Player: "), in the order of its lines, from
// byte `from` of its log on: what the program tests read of a streamer's or
// player's once-a-second lines.

#include <cstdlib>
#include <string>
#include <vector>

namespace Kavo::test {

inline std::vector<double> figures_after(const std::string& log, size_t from, const std::string& head) {
    std::vector<double> figures;
    for (size_t at = log.find(head, from); at != std::string::npos; at = log.find(head, at + 1)) {
        figures.push_back(std::atof(log.c_str() + at + head.size()));
    }
    return figures;
}

} // namespace Kavo::test
