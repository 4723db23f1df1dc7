// Times GET requests against a running server, as the list page of a
// table makes them: each path asked `requests` times, the paths taken in
// turn so that a busy moment of the machine falls on all of them alike,
// over one kept-alive connection.  Prints per path the median, the 90th
// percentile and the fastest answer in milliseconds.
//
//   list_page HOST PORT REQUESTS PATH...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <httplib.h>

namespace {

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s HOST PORT REQUESTS PATH...\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const int requests = std::atoi(argv[3]);
  std::vector<std::string> paths(argv + 4, argv + argc);
  httplib::Client client(host, port);
  client.set_keep_alive(true);
  std::vector<std::vector<double>> ms(paths.size());
  size_t bytes = 0;
  // The first rounds warm the server's connections and caches.
  const int warm = std::max(5, requests / 10);
  for (int round = 0; round < warm + requests; ++round) {
    for (size_t p = 0; p < paths.size(); ++p) {
      auto start = std::chrono::steady_clock::now();
      httplib::Result res = client.Get(paths[p]);
      auto took =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
      if (!res || res->status != 200) {
        std::fprintf(stderr, "%s: %s\n", paths[p].c_str(),
                     res ? res->body.substr(0, 200).c_str() : "no answer");
        return 1;
      }
      if (round >= warm) ms[p].push_back(took.count());
      if (round == 0) bytes += res->body.size();
    }
  }
  std::printf("%-62s %9s %9s %9s\n", "request", "median", "p90", "min");
  for (size_t p = 0; p < paths.size(); ++p)
    std::printf("%-62s %7.2fms %7.2fms %7.2fms\n", paths[p].c_str(), Percentile(ms[p], 0.5),
                Percentile(ms[p], 0.9), Percentile(ms[p], 0.0));
  std::printf("(%d requests each after %d to warm up; %zu bytes in one round of answers)\n",
              requests, warm, bytes);
  return 0;
}
