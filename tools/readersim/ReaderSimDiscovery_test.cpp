/*
 * Starts simulators on loopback, sends them discovery datagrams and compares the answers byte for
 * byte and by sender address. A small UDP client does both halves: it sends to the broadcast
 * address or to one unit, then collects datagrams until the line falls quiet. Each test collects
 * before it reads the request and reply counters, since the simulators count on their own threads.
 */
#include "ReaderSim.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A client socket on 127.0.0.1 that may broadcast, as the scheduler's is in tests.
class TUdpClient {
 public:
  TUdpClient() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one. The address must be on 127.x.x.x, because
    // the simulator sends its reply to no other sender.
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Without this option the system refuses a send to a broadcast address, and as the result of
    // sendto is not looked at, the test would see nothing but missing replies.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  }
  ~TUdpClient() { ::close(fd_); }

  void Send(const std::string& host, uint16_t port, const TKMBytes& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

  // Every datagram that arrives within the time, with its sender.
  std::vector<std::pair<std::string, TKMBytes>> Receive(int ms) {
    std::vector<std::pair<std::string, TKMBytes>> got;
    pollfd p{fd_, POLLIN, 0};
    // The wait starts anew after each datagram: ms is the silence that ends the collection, so
    // Receive(300) returns about 300 ms after the last arrival.
    while (::poll(&p, 1, ms) > 0) {
      uint8_t buffer[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) break;
      char ip[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      got.emplace_back(ip, TKMBytes(buffer, buffer + n));
    }
    return got;
  }

 private:
  int fd_ = -1;
};

TEST(KMReaderSimDiscovery, UnitsAnswerTheLoopbackBroadcastFromTheirOwnAddress) {
  TReaderSimulator two("127.0.0.2", 0, 1);
  TReaderSimulator three("127.0.0.3", 0, 4);
  const uint16_t port = two.EnableDiscovery();
  EXPECT_EQ(three.EnableDiscovery(port), port);
  TReaderSimDiscovery inUse;
  inUse.Status = 0x80;
  // Types travel high byte first: 0x8403 of reader 2 becomes 2, 0x84, 0x03. The other unit gets no
  // Readers list and so answers with its own address 4 and type 0x0301.
  inUse.Readers = {{1, 0x0265}, {2, 0x8403}};
  two.SetDiscovery(inUse);
  three.SetType(0x0301);

  TUdpClient client;
  client.Send("127.255.255.255", port, ReaderSimDiscoveryRequest());
  std::map<std::string, TKMBytes> replies;
  // Keyed by sender, because the two units answer from separate threads in no fixed order.
  for (auto& [ip, bytes] : client.Receive(300)) replies[ip] = bytes;
  ASSERT_EQ(replies.size(), 2u);
  const TKMBytes magic = {'M', 'e', 'r', 'v', 'a', 't', 'o', 'k', '0', '9'};
  TKMBytes expectTwo = magic;
  expectTwo.insert(expectTwo.end(), {0x80, 1, 0x02, 0x65, 2, 0x84, 0x03});
  TKMBytes expectThree = magic;
  expectThree.insert(expectThree.end(), {0x00, 4, 0x03, 0x01});
  EXPECT_EQ(replies["127.0.0.2"], expectTwo);
  EXPECT_EQ(replies["127.0.0.3"], expectThree);

  // A request to one unit's own address is answered by that unit alone; what
  // is not the request gets no answer.
  client.Send("127.0.0.3", port, ReaderSimDiscoveryRequest());
  // Twelve bytes here and ten in the bare magic below: neither has the eleven of a request.
  TKMBytes longer = ReaderSimDiscoveryRequest();
  longer.push_back(0);
  client.Send("127.255.255.255", port, longer);
  client.Send("127.255.255.255", port, magic);
  const auto direct = client.Receive(300);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].first, "127.0.0.3");
  // The first broadcast reached both units and the direct request just one, hence 1 and 2; the two
  // malformed broadcasts are not counted.
  EXPECT_EQ(two.DiscoveryRequests(), 1);
  EXPECT_EQ(three.DiscoveryRequests(), 2);
}

TEST(KMReaderSimDiscovery, ExtraDatagramsGoFirstAndTheReplyCanBeWithheld) {
  TReaderSimulator sim("127.0.0.3", 0, 1);
  const uint16_t port = sim.EnableDiscovery();
  TReaderSimDiscovery d;
  d.Extra = {TKMBytes{'M', 'e', 'r', 'v'}, TKMBytes(14, 'X')};
  sim.SetDiscovery(d);
  TUdpClient client;
  client.Send("127.255.255.255", port, ReaderSimDiscoveryRequest());
  auto got = client.Receive(300);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].second, d.Extra[0]);
  EXPECT_EQ(got[1].second, d.Extra[1]);
  // Ten characters, the status byte and three bytes for one reader make 14. The second extra
  // datagram has the same length, so its content alone tells it from a reply.
  EXPECT_EQ(got[2].second.size(), 14u);

  d.Answer = false;
  sim.SetDiscovery(d);
  client.Send("127.255.255.255", port, ReaderSimDiscoveryRequest());
  got = client.Receive(300);
  EXPECT_EQ(got.size(), 2u);
  // Still the reply to the first request; the second brought just the two extra datagrams.
  EXPECT_EQ(sim.DiscoveryReplies(), 1);
}

}  // namespace
