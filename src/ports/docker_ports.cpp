#include "ports/docker_ports.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/parse_number.h"
#include "base/process_runner.h"
#include "base/program_lookup.h"
#include "base/text_trim.h"
#include "ports/port_entry.h"

namespace clarn {

namespace {

constexpr auto kDockerLimit = std::chrono::seconds(3);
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

void add_name(ContainerPortMap& map, std::uint16_t port, const std::string& names) {
  auto& list = map[port];
  if (std::find(list.begin(), list.end(), names) == list.end()) list.push_back(names);
}

}  // namespace

ContainerPortMap docker_port_map(std::string_view text) {
  ContainerPortMap map;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto tab = line.find('\t');
    if (line.empty() || tab == std::string_view::npos) continue;
    const std::string names(line.substr(0, tab));
    std::string_view ports = line.substr(tab + 1);
    for (;;) {
      const auto comma = ports.find(',');
      if (const auto range = host_ports(trim_unicode_space(ports.substr(0, comma)))) {
        // A 32-bit counter: a range that ends at 65535 must not wrap.
        for (std::uint32_t port = range->first; port <= range->last; ++port) {
          add_name(map, static_cast<std::uint16_t>(port), names);
        }
      }
      if (comma == std::string_view::npos) break;
      ports.remove_prefix(comma + 1);
    }
  }
  return map;
}

void fill_docker_containers(std::vector<PortEntry>& entries) {
  ContainerPortMap map;
  if (find_program("docker")) {
    const auto run = run_with_timeout({"docker", "ps", "--format", "{{.Names}}\t{{.Ports}}"}, kDockerLimit);
    if (const auto* out = std::get_if<CommandOutput>(&run); out && out->code == 0) {
      map = docker_port_map(out->stdout_text);
    }
  }
  for (auto& entry : entries) {
    if (entry.kind != ServerKind::Docker) continue;
    const auto it = map.find(entry.port);
    entry.containers = it == map.end() ? std::vector<std::string>{} : it->second;
  }
}

}  // namespace clarn
