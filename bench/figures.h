// Shared by the measuring programs: statistics over repetitions and the one
// line each figure is printed as.
//
// A figure line holds the figure's name, value and unit, the floor or peer it
// is compared with (measured in the same run), the ratio value / peer, the
// target and whether it is met:
//
//   start-to-coloured-page  0.48 s  | floor read-file-bytes  0.04 s  | ratio 12.0 | target <= 1.5 s | met
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The median; for an even count the mean of the two middle values.
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The nearest-rank percentile (p in 0..100).
inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
    rank = std::max<size_t>(1, std::min(rank, v.size()));
    return v[rank - 1];
}

struct Figure
{
    std::string name;
    double value = 0;
    std::string unit;
    std::string peerName;  // empty: the figure has no floor or peer
    double peer = 0;
    std::string target;    // as printed, e.g. "<= 1.5 s" or "ratio <= 2"; "-": none
    bool met = false;
};

// How a program's size is named in figures: "100MB", "1GB".
inline std::string SizeLabel(double bytes)
{
    char label[32];
    if (bytes >= 1e9)
        std::snprintf(label, sizeof label, "%.3gGB", bytes / 1e9);
    else
        std::snprintf(label, sizeof label, "%.3gMB", bytes / 1e6);
    return label;
}

// The recovery journals a program killed at the end of a run left in the
// bench's state folder (bench/run.sh names it): the next start would ask
// about them instead of showing the program.
inline void ForgetJournals()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (!state || !*state)
        return;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(std::string(state) + "/veldo", ignored))
        if (e.path().extension() == ".journal")
            std::filesystem::remove(e.path(), ignored);
}

inline void Print(const Figure& f)
{
    char peer[96] = "";
    char ratio[32] = "ratio -";
    if (!f.peerName.empty()) {
        std::snprintf(peer, sizeof peer, "%s %.4g %s", f.peerName.c_str(), f.peer, f.unit.c_str());
        if (f.peer != 0)
            std::snprintf(ratio, sizeof ratio, "ratio %.3g", f.value / f.peer);
    } else {
        std::snprintf(peer, sizeof peer, "no floor");
    }
    std::printf("%-26s %10.4g %-5s | %-34s | %-11s | target %-16s | %s\n", f.name.c_str(), f.value,
                f.unit.c_str(), peer, ratio, f.target.c_str(), f.target == "-" ? "-" : f.met ? "met" : "NOT MET");
    std::fflush(stdout);
}

}  // namespace bench
