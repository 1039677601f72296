#include "ports/docker_ports.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <unordered_set>
#include <utility>

#include "base/parse_number.h"
#include "base/process_runner.h"
#include "base/program_lookup.h"
#include "base/text_trim.h"
#include "ports/port_entry.h"

namespace clarn {

namespace {

// A published range names at most this many ports after its first, so a
// range of thousands cannot swell one listing.
constexpr std::uint32_t kMaxRangeSpan = 256;

struct PortRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// The host ports of one published mapping such as "0.0.0.0:9000-9002->9000-9002/tcp".
std::optional<PortRange> host_ports(std::string_view item) {
  const auto arrow = item.find("->");
  if (arrow == std::string_view::npos) return std::nullopt;
  if (item.size() - (arrow + 2) < 4 || !item.ends_with("/tcp")) return std::nullopt;
  const std::string_view host = item.substr(0, arrow);
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view ports = host.substr(colon + 1);
  const auto dash = ports.find('-');
  const std::string_view first_text = ports.substr(0, dash);
  const std::string_view last_text = dash == std::string_view::npos ? ports : ports.substr(dash + 1);
  const auto first = parse_unsigned<std::uint16_t>(first_text, 10, PlusSign::Accepted);
  const auto last = parse_unsigned<std::uint16_t>(last_text, 10, PlusSign::Accepted);
  if (!first || !last || *last < *first) return std::nullopt;
  return PortRange{*first, std::min<std::uint32_t>(*last, std::uint32_t{*first} + kMaxRangeSpan)};
}

// The map being built, with every (port, names) pair seen so far, so that
// a name costs one lookup however long its port's list has grown. The
// names are views into the printed text, which outlives the builder.
class PortMapBuilder {
 public:
  // Room for about two mappings per printed line, so the set of pairs is
  // not rebuilt again and again as a long listing comes in.
  explicit PortMapBuilder(std::string_view text) {
    seen_.reserve(2 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 16);
  }
  void add(std::uint16_t port, std::string_view names) {
    if (seen_.insert({port, names}).second) map_[port].emplace_back(names);
  }
  ContainerPortMap take() { return std::move(map_); }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint16_t, std::string_view>& p) const {
      return std::hash<std::string_view>{}(p.second) ^ (std::size_t{p.first} * 0x9E3779B97F4A7C15ull);
    }
  };
  ContainerPortMap map_;
  std::unordered_set<std::pair<std::uint16_t, std::string_view>, PairHash> seen_;
};

// Calls `each(range, names)` for every published TCP range of the text, in
// printed order.
template <typename Each>
void for_each_mapping(std::string_view text, Each&& each) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto tab = line.find('\t');
    if (line.empty() || tab == std::string_view::npos) continue;
    const std::string_view names = line.substr(0, tab);
    std::string_view ports = line.substr(tab + 1);
    for (;;) {
      const auto comma = ports.find(',');
      if (const auto range = host_ports(trim_unicode_space(ports.substr(0, comma)))) each(*range, names);
      if (comma == std::string_view::npos) break;
      ports.remove_prefix(comma + 1);
    }
  }
}

}  // namespace

ContainerPortMap docker_port_map(std::string_view text) {
  PortMapBuilder map(text);
  for_each_mapping(text, [&](const PortRange& range, std::string_view names) {
    // A 32-bit counter: a range that ends at 65535 must not wrap.
    for (std::uint32_t port = range.first; port <= range.last; ++port) map.add(static_cast<std::uint16_t>(port), names);
  });
  return map.take();
}

ContainerPortMap docker_port_map(std::string_view text, const std::set<std::uint16_t>& only) {
  PortMapBuilder map(text);
  for_each_mapping(text, [&](const PortRange& range, std::string_view names) {
    for (auto port = only.lower_bound(static_cast<std::uint16_t>(range.first)); port != only.end() && *port <= range.last;
         ++port)
      map.add(*port, names);
  });
  return map.take();
}

void fill_docker_containers(std::vector<PortEntry>& entries, std::chrono::nanoseconds limit) {
  ContainerPortMap map;
  if (find_program("docker")) {
    const auto run = run_with_timeout({"docker", "ps", "--format", "{{.Names}}\t{{.Ports}}"}, limit);
    if (const auto* out = std::get_if<CommandOutput>(&run); out && out->code == 0) {
      std::set<std::uint16_t> ports;
      for (const auto& entry : entries)
        if (entry.kind == ServerKind::Docker) ports.insert(entry.port);
      map = docker_port_map(out->stdout_text, ports);
    }
  }
  for (auto& entry : entries) {
    if (entry.kind != ServerKind::Docker) continue;
    const auto it = map.find(entry.port);
    entry.containers = it == map.end() ? std::vector<std::string>{} : it->second;
  }
}

}  // namespace clarn
