/*
 * Builds an identifier by writing five numbers side by side in base 36, each at a fixed width.
 * New() collects the numbers and passes them to Compose(), whose result depends on its argument
 * alone. Threads share the counter and the cached addresses, while each has its own random
 * generator.
 */
#include "platform/guid/guid.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace velmora::guid {
namespace {

struct Field {
  int width;
  // The number of values the field can hold, 36^width. Width 12 gives about 4.7e18, which fits in
  // 64 bits; width 13 would overflow.
  uint64_t Limit() const {
    uint64_t limit = 1;
    for (int i = 0; i < width; ++i) limit *= 36;
    return limit;
  }
};

// The widths must add up to kLength: 7 + 4 + 12 + 3 + 6 = 32.
constexpr Field kAddressField{7}, kPidField{4}, kTimeField{12}, kCounterField{3}, kRandomField{6};

// Keeps the lowest digits, so a value too large for its field wraps: in width 3, 46657 becomes
// "001". Digits are filled in from the right over a string of zeros, which leaves the padding.
void AppendBase36(std::string& out, uint64_t value, Field field) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  value %= field.Limit();
  std::string digits(field.width, '0');
  for (int i = field.width - 1; i >= 0 && value != 0; --i, value /= 36)
    digits[i] = kDigits[value % 36];
  out += digits;
}

// FNV-1a over the addresses, never 0 so that "0000000" stays reserved for
// hosts without any.
uint64_t HashAddresses(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return 0;
  uint64_t h = 1469598103934665603ull;
  for (const std::string& a : addresses) {
    // The newline ends each address, so the lists {"ab", "c"} and {"a", "bc"} feed different bytes
    // to the hash.
    for (unsigned char c : a + "\n") {
      h ^= c;
      h *= 1099511628211ull;
    }
  }
  uint64_t value = h % kAddressField.Limit();
  return value == 0 ? 1 : value;
}

std::vector<std::string> ReadHardwareAddresses() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    std::ifstream in(entry.path() / "address");
    std::string address;
    if (!(in >> address)) continue;
    bool all_zero =
        std::all_of(address.begin(), address.end(), [](char c) { return c == '0' || c == ':'; });
    if (!all_zero) found.push_back(address);
  }
  // Directory order is unspecified; sorting gives the same hash for the same set of addresses, and
  // std::unique drops only neighbouring duplicates.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace

std::string Compose(const Sources& s) {
  std::string id;
  id.reserve(kLength);
  AppendBase36(id, HashAddresses(s.hardware_addresses), kAddressField);
  AppendBase36(id, s.process_id, kPidField);
  AppendBase36(id, s.unix_nanos, kTimeField);
  AppendBase36(id, s.counter, kCounterField);
  AppendBase36(id, s.random, kRandomField);
  return id;
}

const std::vector<std::string>& HardwareAddresses() {
  static const std::vector<std::string> addresses = ReadHardwareAddresses();
  return addresses;
}

std::string New() {
  static std::atomic<uint64_t> counter{0};
  // The generator has no locking of its own, so each thread seeds one.
  thread_local std::mt19937_64 random{std::random_device{}()};
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return Compose(Sources{
      .hardware_addresses = HardwareAddresses(),
      .process_id = static_cast<uint64_t>(getpid()),
      .unix_nanos = static_cast<uint64_t>(nanos.count()),
      .counter = counter.fetch_add(1),
      .random = random(),
  });
}

}  // namespace velmora::guid
