#pragma once
// The containers behind ports that the container engine publishes: asked of
// `docker` once per listing, only to name them in the ports view. What the
// tool prints only ever fills texts; nothing of it becomes an argument or a
// path.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

struct PortEntry;

// Host port to the names of the containers that publish it, each once, in
// printed order.
using ContainerPortMap = std::map<std::uint16_t, std::vector<std::string>>;

// Reads the lines of `docker ps --format "{{.Names}}\t{{.Ports}}"`. Linear
// in the text (times the ports of a published range), however many
// containers it names and however often a name repeats.
ContainerPortMap docker_port_map(std::string_view text);
// The same for the host ports in `only` alone: what a listing asks of it,
// so that wide published ranges cannot swell the map with ports nobody
// listed.
ContainerPortMap docker_port_map(std::string_view text, const std::set<std::uint16_t>& only);

// How long one run of `docker ps` may take.
inline constexpr std::chrono::nanoseconds kDockerLimit = std::chrono::seconds(3);

// Sets the containers of every entry of kind docker from one run of
// `docker ps` (within `limit`; tests choose their own); an engine that is
// missing, fails or hangs leaves their lists empty.
void fill_docker_containers(std::vector<PortEntry>& entries, std::chrono::nanoseconds limit = kDockerLimit);

}  // namespace clarn
