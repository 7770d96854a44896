#pragma once
// A card reader on loopback, for tests and for trying the program without hardware.
//
// It listens on a loopback address (127.0.0.x; port 7373 by default, 0 picks a
// free one), serves one connection at a time, and speaks the frame protocol of
// the readers: every request gets its reply (the command with bit 15 set, the
// request's PacketID, the reader's address). It holds a clock, a type, a
// firmware text, staging and active card and key lists, and a store of
// off-line records.
//
// Assumptions where the protocol leaves things open:
//   - Uploaded cards and keys go to a staging table at the frame's Offset; a
//     bank switch makes the first `count` staged entries the active list and
//     empties the staging table. Active lists are decoded with trailing blanks
//     of their texts removed.
//   - After PassRequest the reader replies, then sends its stored records in
//     OffLineRecord frames of at most 63 records (configurable), one frame at a
//     time: the next frame follows only the acknowledgement (0x9000) of the
//     previous one, whose records are then deleted. A frame not acknowledged
//     before the connection ends stays stored and is sent first at the next
//     reading. Records carry Pozice = serial number * 32; a frame's Offset is
//     the serial number of its first record (its low 16 bits). The frames are
//     numbered by the reader's own counter (SetNextPacketID).
//   - The firmware reply (command 10) is: text length, text, 1, 0, type high
//     byte, type low byte.
//   - ResetBuffer deletes every stored record. A request of an unknown
//     command, or one whose payload is shorter than its layout, is answered
//     with ErrorByte 3 and changes nothing. Acknowledgements that match no
//     frame in flight are ignored.
//   - The address of a request is not checked.
//
// Fault switches (TReaderSimFaults) let a test, or the program's options,
// delay, drop, double or corrupt replies (all, or those to one command), send
// data before a reply, put garbage before a reply, announce more records than
// it sends, refuse or close connections, split frames across sends or join a
// reply and the next frame in one send; and for record frames: send one again
// while it is not acknowledged, damage, lose or shorten one, or disturb them
// all at random from a seed. Raw bytes can be queued as the next reply or
// pushed to the client at once.
//
// Discovery (EnableDiscovery): the reader unit answers the 11-byte UDP request
// ("Mervatok09", 0) sent to the loopback broadcast address 127.255.255.255 or
// to its own address, on a port the test chooses, from its own address: the
// ten characters, a status byte (bit 7: in use) and, per reader behind the
// unit, its address and its type high byte first. Replies go to the sender of
// the request only when it is on 127.x.x.x. Extra datagrams (short, foreign,
// with a broken last group) can be sent before the reply.
//
// All members are thread-safe; the server runs on its own thread.

#include "UKM_Core.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

struct TReaderSimFaults {
  uint32_t ReplyDelayMs = 0;      // every reply waits this long before it is sent
  int32_t DropReplies = 0;        // the next N replies are not sent
  int32_t DoubleReplies = 0;      // the next N replies are sent twice
  uint32_t DoubleGapMs = 0;       // the second copy follows this long after (0: in the same send)
  int32_t CorruptCrc = 0;         // the next N replies carry a wrong CRC byte
  uint16_t FaultCommand = 0;      // not 0: the four switches above act only on replies to it
  size_t GarbageBeforeReply = 0;  // bytes of noise (no 0x02) before every reply
  bool DataBeforeReply = false;   // PassRequest: the first record frame goes before the reply
  bool Coalesce = false;          // a reply and the record frame after it go in one send
  size_t SplitSize = 0;           // every send goes in pieces of this many bytes
  int32_t AnnounceExtra = 0;      // GetPassCount reports this many more records than stored
  bool CloseOnAccept = false;     // a connection is closed as soon as it is accepted
  // Record frames are numbered from 0 in each connection; each of these acts
  // on the first sending of that frame, once.
  int32_t CloseInFrame = -1;  // sent half, and the connection closed
  int32_t CorruptFrame = -1;  // sent with a wrong CRC
  int32_t LoseFrame = -1;     // not sent (only ResendMs sends it)
  int32_t ShortFrame = -1;    // sent without its last record, the CRC made right
  uint32_t ResendMs = 0;      // a record frame not acknowledged this long is sent again (0: never)
  // Not 0: record frames and sends are disturbed at random, seeded by it. A
  // record frame is damaged, lost, sent twice, or damaged and then sent right
  // (damage and loss only with ResendMs); any send is split; a reply is joined
  // with the record frame after it. Each with the chance RandomPercent.
  uint32_t RandomSeed = 0;
  uint32_t RandomPercent = 10;
};

struct TReaderSimUnitReader {
  uint8_t Adresa = 0;
  uint16_t Typ = 0;
};

struct TReaderSimDiscovery {
  bool Answer = true;                         // the reply is sent (false: only the Extra datagrams)
  uint8_t Status = 0;                         // bit 7: the unit is in use
  std::vector<TReaderSimUnitReader> Readers;  // empty: this reader's address and type
  std::vector<TKMBytes> Extra;                // sent before the reply, at every request
};

// The discovery request and a reply as a reader unit builds them.
TKMBytes ReaderSimDiscoveryRequest();
TKMBytes ReaderSimDiscoveryReply(uint8_t status, const std::vector<TReaderSimUnitReader>& readers);

struct TReaderSimRequest {
  uint16_t PacketID = 0;
  uint16_t Command = 0;
  uint8_t Adresa = 0;
  uint8_t Pocet = 0;
  uint16_t Offset = 0;
  TKMBytes Data;
};

class TReaderSimulator {
 public:
  // Raises Exception when the host is not a 127.x.x.x address or cannot be bound.
  explicit TReaderSimulator(const std::string& host = "127.0.0.1", uint16_t port = 7373,
                            uint8_t address = 1);
  ~TReaderSimulator();
  TReaderSimulator(const TReaderSimulator&) = delete;
  TReaderSimulator& operator=(const TReaderSimulator&) = delete;

  const std::string& Host() const { return host_; }
  uint16_t Port() const { return port_; }
  uint8_t Address() const { return address_; }

  // Closes the listening socket (connections are refused) or opens it again.
  void SetRefuse(bool refuse);

  void SetFaults(const TReaderSimFaults& faults);
  TReaderSimFaults Faults() const;
  void SetRecordsPerFrame(int32_t count);
  // The PacketID of the next record frame the reader sends.
  void SetNextPacketID(uint16_t id);
  void SetFirmware(const std::string& text);
  void SetType(uint16_t type);
  uint16_t Type() const;

  // Stores valid records for cards first, first + 1, ... at times one second apart.
  void AddRecords(int32_t count, int64_t firstCard = 1000);
  // Stores one record as given (Pozice is assigned).
  void AddRecord(const TKMOffLineWire& record);
  size_t StoredCount() const;
  // Deletes the stored records, as ResetBuffer does.
  void ClearRecords();
  std::vector<TKMOffLineWire> Stored() const;

  TSnimacKarty ActiveCards() const;
  TSnimacKlavesy ActiveKeys() const;
  size_t StagedCards() const;
  // The last SetTime payload, empty when none came.
  TKMBytes ClockBytes() const;

  std::vector<TReaderSimRequest> Requests() const;
  void ClearRequests();
  // Acknowledgements of record frames received, and record frames sent (each
  // frame once, however often it went again).
  int32_t AcksReceived() const;
  int32_t FramesSent() const;
  int32_t Connections() const;
  // A client is connected: what it sent may not all be read yet.
  bool Serving() const { return serving_.load(); }

  // Answers discovery requests on this UDP port (0 picks a free one; several
  // simulators share one port) and returns the port. Raises Exception when
  // the port cannot be bound.
  uint16_t EnableDiscovery(uint16_t port = 0);
  void SetDiscovery(const TReaderSimDiscovery& discovery);
  // Discovery requests received, and replies sent (Extra datagrams not counted).
  int32_t DiscoveryRequests() const;
  int32_t DiscoveryReplies() const;

  // Sent instead of the next reply.
  void QueueRawReply(const TKMBytes& bytes);
  // Sent to the connected client at once (dropped when none is connected).
  void SendRaw(const TKMBytes& bytes);
  // Closes the current connection.
  void CloseClient();

 private:
  using TClock = std::chrono::steady_clock;
  struct TOut {
    TKMBytes Bytes;
    uint32_t DelayMs = 0;
    bool CloseAfter = false;
    std::vector<size_t> Cuts;  // sent in pieces at these offsets
  };

  void Run();
  // Opens the listening socket; the errno of a failure, else 0.
  int Listen();
  void Wake();
  void OnFrame(const TKMBytes& frame, std::vector<TOut>& out);
  TKMBytes Reply(const TReaderSimRequest& request, const TKMBytes& data, uint8_t errorByte);
  // Appends the next record frame to out, when records are stored and none is in flight.
  void NextRecordFrame(std::vector<TOut>& out);
  // Appends the frame in flight (again), shaped by the fault switches.
  void SendRecordFrame(std::vector<TOut>& out, bool first);
  bool Chance();
  // Cuts each send into pieces as SplitSize or chance says.
  void Shape(std::vector<TOut>& out);
  void Send(const std::vector<TOut>& out);
  void DropClient();
  // Answers what waits on a discovery socket.
  void ServeDiscovery(int fd);

  std::string host_;
  uint16_t port_;
  uint8_t address_;

  mutable std::mutex mutex_;
  std::condition_variable refuseApplied_;
  TReaderSimFaults faults_;
  int32_t recordsPerFrame_ = 63;
  std::string firmware_ = "RDR v2.05";
  uint16_t type_ = 0x0265;
  std::deque<TKMOffLineWire> store_;
  uint32_t nextSerial_ = 0;
  std::vector<TKMBytes> stagedCards_;
  std::vector<TKMBytes> stagedKeys_;
  TSnimacKarty activeCards_;
  TSnimacKlavesy activeKeys_;
  TKMBytes clock_;
  std::vector<TReaderSimRequest> requests_;
  std::deque<TKMBytes> rawReplies_;
  std::vector<TKMBytes> rawPushes_;
  bool closeRequested_ = false;
  bool refuse_ = false;
  bool streaming_ = false;
  bool inFlight_ = false;
  uint16_t inFlightId_ = 0;
  size_t inFlightCount_ = 0;
  TKMBytes inFlightBytes_;
  TClock::time_point resendAt_;
  std::mt19937 random_;
  uint16_t ownCounter_ = 0;
  int32_t framesThisConnection_ = 0;
  int32_t acks_ = 0;
  int32_t framesSent_ = 0;
  int32_t connections_ = 0;

  TReaderSimDiscovery discovery_;
  int32_t discoveryRequests_ = 0;
  int32_t discoveryReplies_ = 0;
  // Bound to the broadcast address and to the host, on the same port.
  int udpBroadcastFd_ = -1;
  int udpHostFd_ = -1;
  uint16_t discoveryPort_ = 0;

  int listenFd_ = -1;
  int clientFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{false};
  std::thread thread_;
};
