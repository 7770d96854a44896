#pragma once
// Handing a new message to the desktop's mail client. The program only
// hands it over: the user sees the message in the client and sends it. The
// hand-over either succeeds or raises an Exception whose message says why.
//
// TCommandMailer runs a command with xdg-email's arguments (xdg-email by
// default, another program of the same arguments as a setting, a fake one in
// tests). The command is started directly, never through a shell, so no
// text of the message is ever read as a command. A client that stays in the
// foreground past the wait counts as handed over; it is reaped later.

#include <cstdint>
#include <string>
#include <vector>

struct TMailMessage {
  std::string To;                        // may be empty: the client asks for it
  std::string Subject;                   // ANSI text
  std::string Body;                      // ANSI text; empty: none
  std::vector<std::string> Attachments;  // ANSI paths
};

class TMailer {
 public:
  virtual ~TMailer() = default;
  // Raises Exception when the client cannot take the message.
  virtual void SendMail(const TMailMessage& message) = 0;
};

// xdg-email's arguments: "--utf8", "--subject", "--body", one "--attach"
// per file, then the recipient; texts in UTF-8.
std::vector<std::string> MailArguments(const TMailMessage& message);

class TCommandMailer : public TMailer {
 public:
  explicit TCommandMailer(std::string program = "xdg-email", int32_t waitMs = 10000);
  void SendMail(const TMailMessage& message) override;

 private:
  std::string program_;  // ANSI: a name on PATH or a path
  int32_t waitMs_;
};
