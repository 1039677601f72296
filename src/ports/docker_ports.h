#pragma once
// The containers behind ports that the container engine publishes: asked of
// `docker` once per listing, only to name them in the ports view. What the
// tool prints only ever fills texts; nothing of it becomes an argument or a
// path.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace clarn {

struct PortEntry;

// Host port to the names of the containers that publish it, each once, in
// printed order.
using ContainerPortMap = std::map<std::uint16_t, std::vector<std::string>>;

// Reads the lines of `docker ps --format "{{.Names}}\t{{.Ports}}"`.
ContainerPortMap docker_port_map(std::string_view text);

// Sets the containers of every entry of kind docker from one run of
// `docker ps` (3 s limit); an engine that is missing, fails or hangs
// leaves their lists empty.
void fill_docker_containers(std::vector<PortEntry>& entries);

}  // namespace clarn
