// The NMEA parser on every real capture, in reads of kReadBytes as gpsfeed
// feeds it, against a baseline measured in the same loop: the same bytes
// scanned for "$" only. Counters:
//   parse_MBps, scan_MBps   throughput of each
//   parse_vs_scan           parse time / scan time
//   ns_per_sentence         parse time per framed sentence
//   instr_per_sentence      retired instructions per sentence, where the
//                           machine exposes a hardware counter
//   instr_per_byte          the same per input byte
// Without a hardware counter, count instructions with callgrind:
// `bench_gps --callgrind` under valgrind parses every capture once between
// callgrind's zero and dump requests; bench/gps/nmea_ir.sh runs it and
// prints instructions per input byte.
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>
#include <dirent.h>
#include <linux/perf_event.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "gps/gps_port.h"
#include "gps/nmea_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string loadCaptures()
{
    std::string all;
    DIR* d = opendir(DVR_NMEA_DIR);
    if (d == nullptr)
        return all;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() <= 5 || n.substr(n.size() - 5) != ".nmea")
            continue;
        std::ifstream in(std::string(DVR_NMEA_DIR) + "/" + n, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    closedir(d);
    return all;
}

class Counting : public GpsParser {
public:
    void HAL_RESET() override { framed++; }
    long framed = 0;
};

// The size of gpsfeed's reads from the serial line (a read takes what is
// waiting, up to this).
constexpr size_t kReadBytes = GPS_READ_SIZE;

__attribute__((noinline)) void ParseAll(GpsParser& p, const std::string& bytes)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t done = 0; done < bytes.size(); done += kReadBytes)
        p.feed(at + done, bytes.size() - done < kReadBytes ? bytes.size() - done : kReadBytes);
}

// The same bytes one by one through the current state (tests and the fuzz
// target feed so).
__attribute__((noinline)) void ParseByByte(GpsParser& p, const std::string& bytes)
{
    for (unsigned char c : bytes)
        p.currentState->put_char(c);
}

__attribute__((noinline)) long ScanAll(const std::string& bytes)
{
    long n = 0;
    for (unsigned char c : bytes) {
        n += c == '$';
        benchmark::DoNotOptimize(n);
    }
    return n;
}

// Retired user-space instructions, or -1 when there is no such counter.
class Instructions {
public:
    Instructions()
    {
        struct perf_event_attr a;
        memset(&a, 0, sizeof a);
        a.type = PERF_TYPE_HARDWARE;
        a.size = sizeof a;
        a.config = PERF_COUNT_HW_INSTRUCTIONS;
        a.exclude_kernel = 1;
        a.exclude_hv = 1;
        fd_ = (int)syscall(SYS_perf_event_open, &a, 0, -1, -1, 0);
    }
    ~Instructions()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    long long read_count() const
    {
        long long v = -1;
        if (fd_ < 0 || read(fd_, &v, sizeof v) != (ssize_t)sizeof v)
            return -1;
        return v;
    }

private:
    int fd_ = -1;
};

void BM_ParseCaptures(benchmark::State& state)
{
    static const std::string bytes = loadCaptures();
    if (bytes.empty()) {
        state.SkipWithError("no NMEA captures at " DVR_NMEA_DIR);
        return;
    }
    long sentences;
    {
        Counting c;
        ParseAll(c, bytes);
        sentences = c.framed;
    }
    MyGpsParser p;
    Instructions instr;
    double parseNs = 0, scanNs = 0;
    long long parseInstr = 0;
    for (auto _ : state) {
        long long i0 = instr.read_count();
        auto t0 = Clock::now();
        ParseAll(p, bytes);
        auto t1 = Clock::now();
        long long i1 = instr.read_count();
        benchmark::DoNotOptimize(ScanAll(bytes));
        auto t2 = Clock::now();
        parseNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        scanNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        parseInstr += i1 - i0;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["parse_MBps"] = bytes.size() * runs / parseNs * 1e3;
    state.counters["scan_MBps"] = bytes.size() * runs / scanNs * 1e3;
    state.counters["parse_vs_scan"] = parseNs / scanNs;
    state.counters["ns_per_sentence"] = parseNs / runs / sentences;
    if (instr.read_count() >= 0) {
        state.counters["instr_per_sentence"] = parseInstr / runs / sentences;
        state.counters["instr_per_byte"] = parseInstr / runs / bytes.size();
    }
    state.SetLabel(std::to_string(bytes.size()) + " bytes, " + std::to_string(sentences) + " sentences");
}
BENCHMARK(BM_ParseCaptures)->Unit(benchmark::kMillisecond);

// Under callgrind: every capture once each way, in dumps of their own; the
// byte count on the standard error.
int callgrind_cases()
{
    const std::string bytes = loadCaptures();
    if (bytes.empty())
        return 1;
    fprintf(stderr, "bytes %zu\n", bytes.size());
    MyGpsParser fed, byByte;
    CALLGRIND_ZERO_STATS;
    ParseAll(fed, bytes);
    CALLGRIND_DUMP_STATS_AT("feed");
    ParseByByte(byByte, bytes);
    CALLGRIND_DUMP_STATS_AT("put_char");
    return 0;
}

} // namespace

// The corrupt capture's checksum errors are printed on the standard output
// at every run; the results go to the original standard output instead.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--callgrind") == 0) {
            if (freopen("/dev/null", "w", stdout) == nullptr)
                return 1;
            return callgrind_cases();
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fflush(stdout);
    std::ofstream results("/proc/self/fd/" + std::to_string(dup(STDOUT_FILENO)));
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&results);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
