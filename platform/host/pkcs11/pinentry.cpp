// A minimal Assuan client for pinentry: the greeting, a few OPTION and SET commands, GETPIN and
// BYE. Lines are at most 1000 bytes; %, CR and LF travel as %XX. Every read waits a bounded time,
// so a pinentry that stops answering cannot hang the signing.
#include "platform/host/pkcs11/pinentry.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace zmr_token {

void Secret::Wipe() {
  OPENSSL_cleanse(bytes_, sizeof bytes_);
  size_ = 0;
}

bool Secret::Append(char c) {
  if (size_ + 1 >= kCapacity) return false;
  bytes_[size_++] = c;
  return true;
}

namespace {

// How long pinentry may take: the user's own time to type is SETTIMEOUT's, plus a margin.
constexpr int kUserSeconds = 120;
constexpr int kReplyMillis = 15000;
constexpr size_t kMaxLine = 1000;

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() { OPENSSL_cleanse(buf_, sizeof buf_); }

  bool Send(const std::string& line) {
    std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // The next line, without its LF, into line[0..*length); false on EOF, error or timeout.
  bool Read(char* line, size_t capacity, size_t* length, int millis) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      for (size_t i = 0; i < used_; ++i) {
        if (buf_[i] != '\n') continue;
        if (i >= capacity) return false;
        std::memcpy(line, buf_, i);
        *length = i;
        std::memmove(buf_, buf_ + i + 1, used_ - i - 1);
        used_ -= i + 1;
        OPENSSL_cleanse(buf_ + used_, i + 1);
        return true;
      }
      if (used_ == sizeof buf_) return false;
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (elapsed >= millis) return false;
      pollfd p{fd_, POLLIN, 0};
      int r = poll(&p, 1, static_cast<int>(millis - elapsed));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      ssize_t n = recv(fd_, buf_ + used_, sizeof buf_ - used_, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      used_ += static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  char buf_[2 * kMaxLine + 2] = {};
  size_t used_ = 0;
};

enum class Reply { kOk, kErr, kBroken };

// Reads up to OK or ERR; D lines go to pin when it is given, other data is refused.
Reply Await(Channel& ch, int millis, Secret* pin, unsigned long* errCode) {
  char line[kMaxLine + 1];
  size_t n = 0;
  Reply result = Reply::kBroken;
  while (ch.Read(line, kMaxLine, &n, millis)) {
    line[n] = 0;
    if (n >= 2 && line[0] == 'O' && line[1] == 'K' && (n == 2 || line[2] == ' ')) {
      result = Reply::kOk;
      break;
    }
    if (n >= 3 && std::strncmp(line, "ERR", 3) == 0 && (n == 3 || line[3] == ' ')) {
      *errCode = n > 4 ? std::strtoul(line + 4, nullptr, 10) : 0;
      result = Reply::kErr;
      break;
    }
    if (n >= 2 && line[0] == 'D' && line[1] == ' ') {
      if (pin == nullptr) break;
      bool ok = true;
      for (size_t i = 2; i < n && ok; ++i) {
        char c = line[i];
        if (c == '%' && i + 2 < n && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(line[i + 2]))) {
          char hex[3] = {line[i + 1], line[i + 2], 0};
          c = static_cast<char>(std::strtol(hex, nullptr, 16));
          i += 2;
        }
        ok = pin->Append(c);
      }
      if (!ok) break;
      continue;
    }
    if (n >= 7 && std::strncmp(line, "INQUIRE", 7) == 0) {
      if (!ch.Send("CAN")) break;
      continue;
    }
    // Status lines (S) and comments (#) carry nothing we need.
  }
  OPENSSL_cleanse(line, sizeof line);
  return result;
}

std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c == '%' || c < 0x20) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  // A command line holds at most 1000 bytes; keep a cut out of the middle of an escape.
  if (out.size() > 900) {
    out.resize(900);
    size_t pct = out.rfind('%');
    if (pct != std::string::npos && pct + 3 > out.size()) out.resize(pct);
  }
  return out;
}

// The user said no, or let the prompt time out: GPG_ERR_CANCELED (99), GPG_ERR_TIMEOUT (62) in
// the low bits of the Assuan error code.
bool IsCancel(unsigned long code) { return (code & 0xFFFF) == 99 || (code & 0xFFFF) == 62; }

}  // namespace

PinAnswer AskPin(const PinPrompt& prompt, Secret* pin) {
  pin->Wipe();
  const char* program = std::getenv("ZEMRIK_PINENTRY");
  if (program == nullptr || *program == 0) program = "pinentry";
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return PinAnswer::kUnavailable;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return PinAnswer::kUnavailable;
  }

  PinAnswer answer = PinAnswer::kUnavailable;
  {
    Channel ch(fds[0]);
    unsigned long code = 0;
    auto command = [&](const std::string& line) {
      return ch.Send(line) && Await(ch, kReplyMillis, nullptr, &code) != Reply::kBroken;
    };
    bool ok = Await(ch, kReplyMillis, nullptr, &code) == Reply::kOk;
    // A terminal pinentry needs to know which terminal; a desktop one ignores it.
    if (ok && isatty(0)) {
      const char* tty = ttyname(0);
      if (tty != nullptr) ok = command("OPTION ttyname=" + Escape(tty));
      const char* term = std::getenv("TERM");
      if (ok && term != nullptr) ok = command("OPTION ttytype=" + Escape(term));
    }
    ok = ok && command("SETTITLE Token PIN") && command("SETPROMPT PIN:") &&
         command("SETDESC " + Escape(prompt.description)) &&
         command("SETTIMEOUT " + std::to_string(kUserSeconds));
    if (ok && !prompt.error.empty()) ok = command("SETERROR " + Escape(prompt.error));
    if (ok && ch.Send("GETPIN")) {
      Reply r = Await(ch, (kUserSeconds + 15) * 1000, pin, &code);
      if (r == Reply::kOk)
        answer = PinAnswer::kGiven;
      else if (r == Reply::kErr && IsCancel(code))
        answer = PinAnswer::kCancelled;
      if (ch.Send("BYE")) Await(ch, 1000, nullptr, &code);
    }
  }
  if (answer != PinAnswer::kGiven) pin->Wipe();
  close(fds[0]);
  // It has had its BYE or lost its line; one that lingers is not waited for.
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return answer;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return answer;
}

}  // namespace zmr_token
