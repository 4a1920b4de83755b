// Reads and writes the inclusions file the way a run does, for throughput and
// peak-memory figures. Usage:
//   json_io generate FILE RECORDS   synthetic inclusion records, ~150 fields each
//   json_io read FILE               parse_json_file; prints seconds, MB/s, peak RSS
//   json_io check FILE              JsonArrayFile::open (checked, no values); the same figures
//   json_io write FILE OUT          read, then write_json_file_atomically; prints the write
//                                   and the peak RSS before and after it
//   json_io read-nlohmann FILE      the former way, whole text then nlohmann's parser
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "foundations/atomic_file.h"
#include "foundations/json.h"
#include "foundations/json_array_file.h"
#include "foundations/json_reader.h"

using kalvora::foundations::Json;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User plus system CPU seconds of the process so far: on a shared machine,
// less disturbed by other load than the elapsed time.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

Json make_record(std::mt19937& rng, int index) {
  static const char* GROUPS[] = {"Patient_Identification", "Inclusion", "Demographics",
                                 "Medical_History", "Questionnaire_Baseline", "Biology",
                                 "Six_Month_Visit", "Treatments", "Scores", "Extended_Fields"};
  static const char* WORDS[] = {"Hôpital Nord", "incluse", "Pré-incluse", "undefined", "N/A",
                                "Oui", "Non", "douleur modérée", "Paris", "Lyon Sud"};
  std::uniform_int_distribution<int> pick(0, 9), number(0, 100000);
  Json record = Json::object();
  int field = 0;
  for (const char* group : GROUPS) {
    Json& g = record[group];
    for (int i = 0; i < 15; ++i, ++field) {
      std::string name = "Field_" + std::to_string(field) + "_" + group;
      switch (field % 5) {
        case 0: g[name] = WORDS[pick(rng)]; break;
        case 1: g[name] = number(rng); break;
        case 2: g[name] = number(rng) / 7.0; break;
        case 3: g[name] = pick(rng) % 2 == 0; break;
        default:
          g[name] = std::to_string(1 + pick(rng)) + "/0" + std::to_string(1 + pick(rng) % 9) +
                    "/2024 - patient " + std::to_string(index);
      }
    }
  }
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: json_io generate FILE N | read FILE | write FILE OUT\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "generate" && argc == 4) {
    std::mt19937 rng(42);
    Json all = Json::array();
    int n = std::stoi(argv[3]);
    for (int i = 0; i < n; ++i) all.push_back(make_record(rng, i));
    kalvora::foundations::write_json_file_atomically(argv[2], all, "\n");
    return 0;
  }
  double mb = static_cast<double>(std::filesystem::file_size(argv[2])) / 1e6;
  auto start = std::chrono::steady_clock::now();
  double cpu_start = cpu_seconds();
  if (mode == "check") {
    // The check alone, as the quality checks read their record files.
    kalvora::foundations::JsonArrayFile file = kalvora::foundations::JsonArrayFile::open(argv[2]);
    double check_s = seconds_since(start);
    std::printf("check %.1f MB (%zu elements) in %.3f s (%.3f s CPU): %.1f MB/s, peak RSS %ld MB\n",
                mb, file.size(), check_s, cpu_seconds() - cpu_start, mb / check_s, peak_rss_mb());
    return 0;
  }
  Json value = mode == "read-nlohmann" ? Json::parse(kalvora::foundations::read_file(argv[2]))
                                       : kalvora::foundations::parse_json_file(argv[2]);
  double read_s = seconds_since(start);
  double read_cpu = cpu_seconds() - cpu_start;
  if (mode == "read" || mode == "read-nlohmann") {
    std::printf("read %.1f MB in %.3f s (%.3f s CPU): %.1f MB/s, peak RSS %ld MB\n", mb, read_s,
                read_cpu, mb / read_s, peak_rss_mb());
    std::fflush(stdout);
    // The value is not taken apart: exiting is enough.
    std::_Exit(0);
  }
  if (mode == "write" && argc == 4) {
    long peak_before = peak_rss_mb();
    start = std::chrono::steady_clock::now();
    cpu_start = cpu_seconds();
    kalvora::foundations::write_json_file_atomically(argv[3], value, "\n");
    double write_s = seconds_since(start);
    std::printf("write %.1f MB in %.3f s (%.3f s CPU): %.1f MB/s, peak RSS %ld MB before the "
                "write, %ld MB after\n",
                mb, write_s, cpu_seconds() - cpu_start, mb / write_s, peak_before, peak_rss_mb());
    return 0;  // taking the value apart counts in the process CPU time, as in Python's
  }
  return 2;
}
