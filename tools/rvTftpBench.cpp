// The firmware upload's transfer: a 110,080-byte image written as "boot.img"
// to in.tftpd on 127.0.0.1 by our client and by tftp-hpa's client (the
// anchor, "tftp -m binary 127.0.0.1 <port> -c put <file> boot.img"), in turns
// in the same run. The anchor is a program started per transfer, so our
// client is timed both inside this process and as a program started the same
// way (this program with --send). Every transfer's stored bytes are checked.
//   rvTftpBench [rounds=30]

#include "UKM_Firmware.h"
#include "UKM_Tftp.h"
#include "UKM_TftpTestSupport.h"
#include "rvToolHelp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
constexpr const char kTftpPath[] = "/usr/bin/tftp";

void SendOnce(uint16_t port, const std::string& file) {
  TKM_Tftp tftp;
  tftp.TFTPServer = "127.0.0.1";
  tftp.TFTPPort = port;
  tftp.LocalFile = file;
  tftp.RemoteFile = KM_FIRMWARE_REMOTE_FILE;
  tftp.Send();
}

// Runs a program to its end; false unless it exits with 0.
bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolHelpRequested(
          argc, argv,
          "usage: rvTftpBench [rounds=30]\n"
          "Sends a 110,080-byte image as boot.img to in.tftpd on 127.0.0.1 with our\n"
          "TFTP client and with tftp-hpa's tftp in turns and prints the median times\n"
          "and their ratio to tftp's.\n"))
    return 0;
  if (argc == 4 && std::string(argv[1]) == "--send") {
    try {
      SendOnce(static_cast<uint16_t>(std::atoi(argv[2])), argv[3]);
    } catch (const EKM_Tftp& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    return 0;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  TKMTempFolder folder;
  std::filesystem::create_directory(folder / "srv");
  TKMTftpd server(folder / "srv", true);
  if (server.Port() == 0) {
    std::fprintf(stderr, "%s did not start (package tftpd-hpa)\n", kKMTftpdPath);
    return 1;
  }
  const std::string port = std::to_string(server.Port());
  const std::string image = KMRandomBytes(KM_FIRMWARE_SIZE, 1);
  const std::string file = folder / "firmware.ifw";
  const std::string stored = folder / ("srv/" + std::string(KM_FIRMWARE_REMOTE_FILE));
  KMWriteFile(file, image);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  struct TSide {
    const char* name;
    std::function<bool()> send;
    std::vector<double> ms;
  } sides[] = {
      {"ours, in this process",
       [&] {
         SendOnce(server.Port(), file);
         return true;
       },
       {}},
      {"ours, a program per transfer",
       [&] {
         return Run({self, "--send", port, file});
       },
       {}},
      {"tftp-hpa's tftp (anchor)",
       [&] {
         return Run({kTftpPath, "-m", "binary", "127.0.0.1", port, "-c", "put", file,
                     KM_FIRMWARE_REMOTE_FILE});
       },
       {}},
  };
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with the next side, so no side always follows the same one.
    for (size_t k = 0; k < std::size(sides); ++k) {
      TSide& side = sides[(round + k) % std::size(sides)];
      std::filesystem::remove(stored);
      const auto started = TClock::now();
      const bool ok = side.send();
      side.ms.push_back(std::chrono::duration<double, std::milli>(TClock::now() - started).count());
      if (!ok || KMReadFile(stored) != image) {
        std::fprintf(stderr, "%s: the stored file differs from the image\n", side.name);
        return 1;
      }
    }
  }
  const double anchor = Median(sides[2].ms);
  std::printf("110,080 bytes to in.tftpd on 127.0.0.1, %d rounds, median per transfer:\n", rounds);
  for (const auto& side : sides) {
    const double ms = Median(side.ms);
    std::printf("  %-30s %8.2f ms   ratio to the anchor %.2f\n", side.name, ms, ms / anchor);
  }
  return 0;
}
