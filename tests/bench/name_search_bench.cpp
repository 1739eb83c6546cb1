// The name search's matcher on 100 000 names: ordinary patterns and ones on
// which a backtracking matcher takes exponential time. For each pattern it
// prints the time over all names and the standard library's ECMAScript
// matcher beside it: on the same names with the ratio for the ordinary
// patterns, on single runs of growing length for the pathological ones. Names are 24 to 40 characters of letters, with
// a few long runs of one letter (the input the pathological patterns need).
// The goal: every pattern over every name in well under a second.
#include <chrono>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/name_pattern.h"
#include "common/text.h"

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

bool pathological(const char* p) { return std::string(p).find(")*") != std::string::npos || std::string(p).find(")+") != std::string::npos || std::string(p).find("){") != std::string::npos; }

}  // namespace

int main() {
    using halvern::NamePattern;
    std::mt19937 random(7);
    std::vector<std::u16string> names;
    std::vector<std::wstring> wideNames;
    for (int i = 0; i < 100000; ++i) {
        std::u16string n;
        if (i % 100 == 0) {
            n.assign(40, u'a');  // the run the nested repeats choke on
        } else {
            const int length = 24 + int(random() % 17);
            for (int k = 0; k < length; ++k) n.push_back(char16_t(u'a' + random() % 26));
            n += (i % 3 == 0) ? u".jpg" : u".txt";
        }
        wideNames.emplace_back(n.begin(), n.end());
        names.push_back(std::move(n));
    }
    const char* patterns[] = {"jpg|png", "^[a-m]+\\.txt$", "(a|aa)*b", "(a*)*b", "(a+)+$x", "(x+x+)+y",
                              "(.*a){12}"};
    std::printf("%-16s %12s %12s %10s %8s\n", "pattern", "matcher s", "std::regex s", "ratio", "hits");
    for (const char* p : patterns) {
        const auto pattern = NamePattern::compile(halvern::fromAscii(p));
        if (!pattern) {
            std::printf("%-16s refused\n", p);
            continue;
        }
        auto t = std::chrono::steady_clock::now();
        size_t hits = 0;
        for (const auto& n : names) hits += pattern->matchesName(n);
        const double mine = seconds(t);

        // The standard matcher: on the ordinary names (for the ordinary
        // patterns), or on one run of n letters "a", n growing until a single
        // call takes over 2 s (for the pathological ones: it cannot be cut off
        // inside a call).
        const std::wregex oracle(std::wstring(p, p + std::char_traits<char>::length(p)),
                                 std::regex_constants::ECMAScript | std::regex_constants::icase);
        if (pathological(p)) {
            std::printf("%-16s %12.3f %8zu hits; std::regex on one run of n letters:", p, mine, hits);
            for (int n = 10; n <= 40; n += 2) {
                const std::wstring run(size_t(n), L'a');
                t = std::chrono::steady_clock::now();
                try {
                    (void)std::regex_search(run, oracle);
                } catch (const std::regex_error&) {
                    std::printf(" n=%d gave up;", n);
                    break;
                }
                const double one = seconds(t);
                if (n % 4 == 2 || one > 2) std::printf(" n=%d %.3fs;", n, one);
                if (one > 2) break;
            }
            std::printf("\n");
            std::fflush(stdout);
            continue;
        }
        t = std::chrono::steady_clock::now();
        for (const auto& n : wideNames) (void)std::regex_search(n, oracle);
        const double theirs = seconds(t);
        std::printf("%-16s %12.3f %12.3f %9.1fx %8zu\n", p, mine, theirs, theirs / mine, hits);
        std::fflush(stdout);
    }
    return 0;
}
