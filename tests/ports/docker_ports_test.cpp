// The containers behind published ports: the parser of `docker ps` lines,
// and the one run of a `docker` script placed first on PATH.
#include "ports/docker_ports.h"

#include <gtest/gtest.h>

#include "ports/port_entry.h"
#include "test_support.h"

namespace clarn {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

using Names = std::vector<std::string>;

TEST(DockerPortMap, ReadsPublishedTcpPorts) {
  const auto map = docker_port_map(
      "web\t0.0.0.0:8080->80/tcp, [::]:8080->80/tcp\n"
      "api\t0.0.0.0:9000-9002->9000-9002/tcp\r\n"
      "\n"
      "dns\t0.0.0.0:53->53/udp\n"
      "cache\t6379/tcp\n"
      "db,replica\t127.0.0.1:5432->5432/tcp,  :::+5433->5432/tcp  \r\r\n"
      "proxy\t0.0.0.0:8080->8080/tcp\n"
      "notab 0.0.0.0:1234->1/tcp\n"
      "quiet\t\n");
  const ContainerPortMap expected = {
      {8080, {"web", "proxy"}}, {9000, {"api"}}, {9001, {"api"}}, {9002, {"api"}},
      {5432, {"db,replica"}},   {5433, {"db,replica"}},
  };
  EXPECT_EQ(map, expected);
}

TEST(DockerPortMap, SkipsItemsThatAreNotPublishedTcpPorts) {
  struct Case {
    const char* why;
    const char* ports;
  };
  const std::vector<Case> cases = {
      {"exposed only", "80/tcp"},
      {"udp", "0.0.0.0:53->53/udp"},
      {"no protocol", "0.0.0.0:80->80"},
      {"no host colon", "8080->80/tcp"},
      {"empty host port", "0.0.0.0:->80/tcp"},
      {"backwards range", "0.0.0.0:9002-9000->9000/tcp"},
      {"range end beyond 16 bits", "0.0.0.0:65530-65536->1/tcp"},
      {"port beyond 16 bits", "0.0.0.0:70000->1/tcp"},
      {"negative", "0.0.0.0:-1->1/tcp"},
      {"not a number", "0.0.0.0:http->80/tcp"},
      {"double sign", "0.0.0.0:++80->80/tcp"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(docker_port_map(std::string("x\t") + c.ports).empty()) << c.why;
  }
}

TEST(DockerPortMap, BoundsRangesAndNeverWrapsAtTheTopPort) {
  auto map = docker_port_map("big\t0.0.0.0:7000-7999->7000-7999/tcp");
  ASSERT_EQ(map.size(), 257u);
  EXPECT_EQ(map.begin()->first, 7000);
  EXPECT_EQ(map.rbegin()->first, 7256);

  // A range that reaches 65535 ends there: a 16-bit counter would wrap to 0
  // and never stop.
  map = docker_port_map("top\t0.0.0.0:65500-65535->1/tcp");
  ASSERT_EQ(map.size(), 36u);
  EXPECT_EQ(map.rbegin()->first, 65535);
  EXPECT_EQ(docker_port_map("one\t:::65535->1/tcp"), (ContainerPortMap{{65535, {"one"}}}));
}

// A hostile engine prints 200,000 lines: every container's name is new to
// the one port they all publish, and each line also repeats names already
// seen. Each name is kept once, in printed order. (How long this takes is
// measured by bench/docker-ports-bench.sh.)
TEST(DockerPortMap, ManyContainersOnOnePortEachOnceInPrintedOrder) {
  constexpr int kLines = 200000;
  std::string text;
  Names expected;
  for (int i = 0; i < kLines; ++i) {
    const std::string name = "c" + std::to_string(i);
    expected.push_back(name);
    text += name + "\t0.0.0.0:8080->80/tcp, [::]:8080->80/tcp, 0.0.0.0:7000-7002->1/tcp\n";
    if (i % 2 == 1) text += "c" + std::to_string(i / 2) + "\t0.0.0.0:8080->80/tcp\n";
  }
  const auto all = docker_port_map(text);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.at(8080), expected);
  EXPECT_EQ(all.at(7001), expected);
  // Asked for some ports only, the map holds those alone, the same way.
  const auto some = docker_port_map(text, {8080, 7002, 9999});
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some.at(8080), expected);
  EXPECT_EQ(some.at(7002), expected);
}

// A `docker` script first on PATH, with what it was asked recorded.
class FakeDocker : public ::testing::Test {
 protected:
  void install(const std::string& body) {
    test::write_script(bin_ / "docker", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args").string() + "'\n" + body);
  }
  std::string args() const { return fs::exists(dir_ / "args") ? test::read_file(dir_ / "args") : ""; }

  static std::vector<PortEntry> entries() {
    std::vector<PortEntry> list(3);
    list[0].kind = ServerKind::Docker, list[0].port = 8080;
    list[1].kind = ServerKind::Node, list[1].port = 8080;
    list[2].kind = ServerKind::Docker, list[2].port = 2375;  // the engine's own port
    return list;
  }

  TempDir dir_;
  fs::path bin_ = dir_ / "bin";
  ScopedEnv path_{"PATH", bin_.string() + ":/usr/bin:/bin"};
};

// The engine's answer is waited for as long as the tests wait for anything:
// a busy machine cannot make a fake engine that answers look like one that
// hangs. Only the engine that hangs meets a short limit.
TEST_F(FakeDocker, NamesTheContainersOfDockerEntriesOnly) {
  install("printf 'web\\t0.0.0.0:8080->80/tcp\\nproxy\\t[::]:8080->80/tcp\\n'\n");
  auto list = entries();
  fill_docker_containers(list, test::kPatience);
  EXPECT_EQ(list[0].containers, (Names{"web", "proxy"}));
  EXPECT_TRUE(list[1].containers.empty());
  EXPECT_TRUE(list[2].containers.empty());
  EXPECT_EQ(args(), "ps\n--format\n{{.Names}}\t{{.Ports}}\n");
}

TEST_F(FakeDocker, AFailingHangingOrMissingEngineNamesNothing) {
  struct Case {
    const char* why;
    const char* body;
    std::chrono::milliseconds limit = test::kPatience;
  };
  const std::vector<Case> cases = {
      {"exit 1", "printf 'web\\t0.0.0.0:8080->80/tcp\\n'; exit 1\n"},
      {"killed by a signal", "printf 'web\\t0.0.0.0:8080->80/tcp\\n'; kill -9 $$\n"},
      {"hangs past the limit", "printf 'web\\t0.0.0.0:8080->80/tcp\\n'; exec sleep 30\n", std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    install(c.body);
    // The engine must have been asked before the limit ends the run: on a
    // busy machine a short limit may come first, so it grows until then.
    fs::remove(dir_ / "args");
    for (auto limit = c.limit;; limit *= 2) {
      auto list = entries();
      list[0].containers = {"stale"};
      fill_docker_containers(list, limit);
      EXPECT_TRUE(list[0].containers.empty()) << c.why;
      if (!args().empty() || limit >= test::kPatience) break;
    }
    EXPECT_FALSE(args().empty()) << c.why;
  }

  fs::remove(bin_ / "docker");
  auto list = entries();
  fill_docker_containers(list);
  EXPECT_TRUE(list[0].containers.empty());
}

}  // namespace
}  // namespace clarn
