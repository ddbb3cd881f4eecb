// The allowed networks and the local-recipient test of Dropgate.
#include "smtpd/relay.h"

#include <QNetworkInterface>
#include <sys/stat.h>

#include "common/fileio.h"
#include "common/hostdb.h"
#include "common/logs.h"
#include "common/reserved.h"
#include "common/settings.h"
#include "routing/routing.h"

namespace ravenpost {

namespace {

// Age limit for the parsed list; a new interface address may go unnoticed for about this long.
constexpr auto kInterfacesAge = std::chrono::minutes(1);

constexpr const char* kLoopback[] = {"127.0.0.0/8", "::1/128"};
constexpr const char* kPrivateRanges[] = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"};

QHostAddress Unmapped(const QHostAddress& address) {
  bool isV4 = false;
  quint32 v4 = address.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4) : address;
}

bool InPrivateRange(const Network& network) {
  for (const char* text : kPrivateRanges) {
    Network range = QHostAddress::parseSubnet(text);
    // A shorter prefix than the range's would reach beyond it.
    if (network.second >= range.second && network.first.isInSubnet(range.first, range.second)) return true;
  }
  return false;
}

// What the host files were when the domain table was read.
struct HostFilesStamp {
  // Part of the comparison, so a changed install folder forces a reload even if times and sizes
  // agree.
  std::string folder;
  struct timespec time[2]{};
  off_t size[2]{};
  bool operator==(const HostFilesStamp& o) const {
    if (folder != o.folder) return false;
    for (int i = 0; i < 2; ++i)
      if (time[i].tv_sec != o.time[i].tv_sec || time[i].tv_nsec != o.time[i].tv_nsec || size[i] != o.size[i])
        return false;
    return true;
  }
};

HostFilesStamp StampHostFiles() {
  HostFilesStamp stamp;
  stamp.folder = Settings().InstallDir;
  const char* files[] = {kHostFile, kHostIndexFile};
  for (int i = 0; i < 2; ++i) {
    // A file that stat cannot reach keeps zero time and size, so its appearing or vanishing also
    // counts as a change.
    struct stat st {};
    if (::stat(JoinPath(Settings().InstallDir, files[i]).c_str(), &st) == 0) {
      stamp.time[i] = st.st_mtim;
      stamp.size[i] = st.st_size;
    }
  }
  return stamp;
}

}  // namespace

std::vector<Network> InterfaceNetworks() {
  std::vector<Network> out;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    for (const QNetworkAddressEntry& e : i.addressEntries())
      if (!e.ip().isNull() && e.prefixLength() >= 0) out.emplace_back(Unmapped(e.ip()), e.prefixLength());
  return out;
}

std::vector<Network> LocalNetworks(const std::vector<Network>& interfaces) {
  std::vector<Network> out;
  for (const char* text : kLoopback) out.push_back(QHostAddress::parseSubnet(text));
  for (const Network& network : interfaces)
    if (InPrivateRange(network)) out.push_back(network);
  return out;
}

std::vector<Network> ParseNetworks(const std::string& text, std::vector<std::string>* unreadable,
                                   const std::vector<Network>* interfaces) {
  std::vector<Network> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = text.find_first_not_of(" \t,;", pos);
    if (start == std::string::npos) break;
    std::size_t end = text.find_first_of(" \t,;", start);
    std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    pos = end == std::string::npos ? text.size() : end;
    if (EqualsNoCase(word, kLocalNetworks)) {
      std::vector<Network> local = LocalNetworks(interfaces != nullptr ? *interfaces : InterfaceNetworks());
      out.insert(out.end(), local.begin(), local.end());
      continue;
    }
    Network network = QHostAddress::parseSubnet(QString::fromStdString(word));
    // parseSubnet signals failure with a null address; one bad word does not cost the others.
    if (network.first.isNull()) {
      if (unreadable) unreadable->push_back(word);
      continue;
    }
    out.emplace_back(Unmapped(network.first), network.second);
  }
  return out;
}

bool AllowedNetworks::Allows(const QHostAddress& client) {
  const std::string& text = Settings().SmtpAllowedNetworks;
  auto now = std::chrono::steady_clock::now();
  // The steady clock keeps the age right when the system time is set.
  if (!read_ || text != text_ || now - readAt_ > kInterfacesAge) {
    std::vector<std::string> unreadable;
    networks_ = ParseNetworks(text, &unreadable);
    // Said once per change of the setting, not once a minute.
    if (!read_ || text != text_)
      for (const std::string& word : unreadable)
        LogEvent("SMTP - SmtpAllowedNetworks: '" + word + "' is no network (address/prefix), left out");
    // Stored only after the test above, which needs the previous text to see a change.
    text_ = text;
    readAt_ = now;
    read_ = true;
  }
  QHostAddress address = Unmapped(client);
  if (address.isNull()) return false;
  for (const Network& network : networks_)
    if (address.isInSubnet(network.first, network.second)) return true;
  return false;
}

RecipientPlace PlaceOfRecipient(const std::string& address) {
  // The host files change while Dropgate runs; read them again only then.
  static HostFilesStamp known;
  static bool loaded = false;
  // Stamped before the table is loaded: a change made during loading then differs from the stamp
  // at the next call and is read again.
  HostFilesStamp now = StampHostFiles();
  if (!loaded || !(now == known)) {
    // The stamp stays as it was, so the next call tries again; until a load succeeds, recipients
    // count as remote.
    if (LoadDomainTable() != 0) return RecipientPlace::Remote;
    known = now;
    loaded = true;
  }
  // Built like the execute file's recipient line, so that one address must parse to exactly one
  // recipient that is not external.
  std::vector<Recipient> parsed = ParseReceivers("C rmail " + address);
  if (parsed.size() != 1 || parsed[0].External) return RecipientPlace::Remote;
  // So are the reserved names, which the setup window edits.
  static FileStamp reserved;
  std::string reservedPath = DataFilePath(kReservedFile);
  if (FileStamp stamp = StampOf(reservedPath); !(stamp == reserved)) {
    if (!LoadReservedNames()) ReservedNameTable().clear();  // none: the built-in names
    // Kept even after a failed load, so the file is not tried again until its stamp changes.
    reserved = stamp;
  }
  UserDb db;
  return FindRecipient(db, parsed[0]).Unknown() ? RecipientPlace::LocalUnknown : RecipientPlace::Local;
}

}  // namespace ravenpost
