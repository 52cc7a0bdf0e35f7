#pragma once
// Paired benchmarks: our code and its anchor measured in the same program on
// the same inputs. Each pair prints one line:
//     name  ours  anchor  ratio
// where ours and anchor are median nanoseconds per operation and
// ratio = anchor / ours (above 1: ours is faster). The repetitions of all
// sides run in random interleaved order (Google Benchmark's interleaving).
#include <functional>
#include <string>

namespace benchpair {

// Registers a pair whose two sides each perform one operation per call.
void add(const std::string& name, std::function<void()> ours, std::function<void()> anchor);

// Prints a pair measured by the program itself (load tests and the like).
void report(const std::string& name, double ours_ns, double anchor_ns);

// Runs every registered pair and prints its line. Returns the exit status.
int run(int argc, char** argv);

}  // namespace benchpair
