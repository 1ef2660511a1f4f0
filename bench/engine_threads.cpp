// The engine's own scaling on threads, with no Python in the way:
//
//   engine_threads MODELS SAMPLES ROUNDS K...
//
// SAMPLES holds the samples one after another, each a little-endian u32
// length and its bytes (bench_threads.py writes it). For each K, K
// std::threads detect their shares of the samples (thread i takes samples
// i, i + K, ...) with one Engine shared by all, and then with an Engine of
// their own each; a round lasts from the release of all of them to the end
// of the slowest. Where fork exists, K forked processes detect the same
// shares too: they share no allocator and no memory but the mapped models,
// so they show what this machine allows this work. Prints one line per K:
// "K shared_seconds own_seconds process_seconds" (process_seconds 0 where
// there is no fork), each the best of ROUNDS rounds, all three timed in
// turn in every round; K = 1 is one thread.
#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>
#define ENGINE_THREADS_FORK 1
#endif

#include "engine/decide.hpp"
#include "engine/model_file.hpp"

using namespace sable::engine;

namespace {

std::vector<std::vector<uint8_t>> read_samples(const char* path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::vector<uint8_t>> samples;
    size_t at = 0;
    while (at + 4 <= all.size()) {
        const uint32_t size = le::u32(all.data() + at);
        at += 4;
        if (size > all.size() - at) break;
        samples.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                             all.begin() + static_cast<ptrdiff_t>(at + size));
        at += size;
    }
    return samples;
}

// Seconds of one round: k threads, each detecting its share with engines[i].
double round_seconds(const std::vector<const Engine*>& engines, const std::vector<std::vector<uint8_t>>& samples) {
    const size_t k = engines.size();
    std::barrier start(static_cast<std::ptrdiff_t>(k + 1));
    std::vector<std::thread> threads;
    // Keeps the answers alive past the timed part, so that the work cannot
    // be left out and their freeing is timed as a caller's would be.
    std::vector<size_t> seen(k * 8);
    for (size_t t = 0; t < k; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            size_t named = 0;
            for (size_t i = t; i < samples.size(); i += k) {
                const Answer answer = engines[t]->detect(samples[i]);
                named += answer.best.encoding != nullptr;
            }
            seen[t * 8] = named;  // a cache line of its own: written once
        });
    }
    start.arrive_and_wait();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::thread& thread : threads) thread.join();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

#ifdef ENGINE_THREADS_FORK
// k forked processes, each detecting its share once it reads a byte from
// its start pipe, then writing a byte to the done pipe and exiting.
double processes_seconds(const Engine& engine, const std::vector<std::vector<uint8_t>>& samples, size_t k) {
    int start[2], done[2];
    if (pipe(start) != 0 || pipe(done) != 0) return 0.0;
    std::vector<pid_t> children;
    for (size_t t = 0; t < k; ++t) {
        const pid_t pid = fork();
        if (pid == 0) {
            char byte;
            if (read(start[0], &byte, 1) != 1) _exit(1);
            size_t named = 0;
            for (size_t i = t; i < samples.size(); i += k) named += engine.detect(samples[i]).best.encoding != nullptr;
            byte = static_cast<char>(named & 1);
            _exit(write(done[1], &byte, 1) == 1 ? 0 : 1);
        }
        if (pid > 0) children.push_back(pid);
    }
    // Children up and waiting: give them a moment to reach their read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<char> go(children.size(), 'g');
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = write(start[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
    for (size_t i = 0; ok && i < children.size(); ++i) {
        char byte;
        ok = read(done[0], &byte, 1) == 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    for (const pid_t pid : children) waitpid(pid, nullptr, 0);
    for (const int fd : {start[0], start[1], done[0], done[1]}) close(fd);
    return ok && children.size() == k ? std::chrono::duration<double>(t1 - t0).count() : 0.0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: engine_threads MODELS SAMPLES ROUNDS K...\n");
        return 2;
    }
    LoadError error;
    const std::unique_ptr<ModelFile> models = ModelFile::open(argv[1], error);
    if (!models) {
        std::fprintf(stderr, "engine_threads: cannot load %s: %s\n", argv[1], error.detail);
        return 2;
    }
    const std::vector<std::vector<uint8_t>> samples = read_samples(argv[2]);
    if (samples.empty()) {
        std::fprintf(stderr, "engine_threads: no samples in %s\n", argv[2]);
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[3]));
    std::vector<size_t> ks;
    for (int a = 4; a < argc; ++a) ks.push_back(static_cast<size_t>(std::max(1, std::atoi(argv[a]))));
    const size_t most = *std::max_element(ks.begin(), ks.end());

    std::string why;
    const std::unique_ptr<Engine> shared = Engine::make(*models, why);
    if (!shared) {
        std::fprintf(stderr, "engine_threads: %s\n", why.c_str());
        return 2;
    }
    std::vector<std::unique_ptr<Engine>> own;
    for (size_t i = 0; i < most; ++i) own.push_back(Engine::make(*models, why));

    for (const auto& s : samples) (void)shared->detect(s);  // every page touched once
    std::vector<double> best_shared(ks.size(), std::numeric_limits<double>::infinity());
    std::vector<double> best_own(ks.size(), std::numeric_limits<double>::infinity());
    std::vector<double> best_processes(ks.size(), std::numeric_limits<double>::infinity());
    // Every K in turn in each round, so that all see the machine alike.
    for (int r = 0; r < rounds; ++r) {
        for (size_t j = 0; j < ks.size(); ++j) {
            const std::vector<const Engine*> one_engine(ks[j], shared.get());
            best_shared[j] = std::min(best_shared[j], round_seconds(one_engine, samples));
            std::vector<const Engine*> engines;
            for (size_t i = 0; i < ks[j]; ++i) engines.push_back(own[i].get());
            best_own[j] = std::min(best_own[j], round_seconds(engines, samples));
#ifdef ENGINE_THREADS_FORK
            std::fflush(stdout);
            best_processes[j] = std::min(best_processes[j], processes_seconds(*shared, samples, ks[j]));
#else
            best_processes[j] = 0.0;
#endif
        }
    }
    for (size_t j = 0; j < ks.size(); ++j) std::printf("%zu %.6f %.6f %.6f\n", ks[j], best_shared[j], best_own[j], best_processes[j]);
    return 0;
}
