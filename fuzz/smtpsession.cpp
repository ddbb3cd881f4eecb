// The SMTP session without a socket: the input is what a client sends, in
// two pieces (cut at its first byte's value); a job handed over at the
// final "." is committed into the spool (or, by the input's second byte,
// reported as failed) before the next piece arrives.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "smtpd/smtpdfixture.h"
#include "smtpd/smtpsession.h"

using namespace ravenpost;

namespace {

class Host : public SmtpSessionHost {
 public:
  void SendReply(int, const std::string& text) override { replies += text + "\r\n"; }
  void EndSession(int) override { ended = true; }
  void StoreMessage(int, std::unique_ptr<SmtpMailJob> job, bool) override { waiting = std::move(job); }

  std::string replies;
  bool ended = false;
  std::unique_ptr<SmtpMailJob> waiting;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static test::SmtpInstallation* install = new test::SmtpInstallation();
  for (const auto& entry : std::filesystem::directory_iterator(install->SpoolRoot()))
    std::filesystem::remove_all(entry.path());

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size == 0 ? 0 : std::min<std::size_t>(data[0], size);
  const bool failStore = size > 1 && data[1] % 3 == 0;
  Host host;
  SmtpSession session(1, host, "office.example", size > 1 && data[1] % 2 == 0);
  auto store = [&] {
    // Each "." waits for its answer; the input behind it waits meanwhile.
    while (host.waiting) {
      std::unique_ptr<SmtpMailJob> job = std::move(host.waiting);
      const int result = failStore ? 28 : job->Commit();
      if (failStore) job->Abort();
      session.StoreDone(result);
    }
  };
  for (const std::string& piece : {bytes.substr(0, cut), bytes.substr(cut)}) {
    session.Receive(piece);
    store();
    if (host.ended) return 0;
  }
  if (session.State() != SmtpState::Closed) session.CloseMail();
  return 0;
}
