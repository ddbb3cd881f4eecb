// The spool tree's files: job identifiers from MAILNUM.DBS, outgoing job
// triplets (.CMD, .XQT, .DAT), the date stamp of generated header lines,
// line-end conversion of execute files and the users' mailbox folders.
//
// The counter is locked whole with flock for its read-increment-write; a
// refusal is error 70 and retried by CreateMail. An identifier that is
// still queued in the target folder is skipped, so a new job never merges
// into an old one after the counter wraps.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "common/commit.h"
#include "common/fileio.h"

namespace ravenpost {

inline constexpr const char* kMailNumberFile = "MAILNUM.DBS";

// `GetNewMailFileNumber`: the next identifier ("A0001" ... "A9999", then
// "A0000"), or empty text with `error` set when the counter file could not
// be opened or locked (70 while another program holds it).
std::string GetNewMailFileNumber(int& error);
// Job identifiers one folder can hold.
inline constexpr int kJobIdentifiers = 10000;
// The error of GetFreeJobIdentifier when every identifier of the folder is
// taken: the host's queue is full.
inline constexpr int kErrQueueFull = kErrFileExists;
// Draws identifiers until none of folder's files is named by it (any
// extension, ignoring case), looking the names up in memory (one watched
// set per folder and process). A full folder gives kErrQueueFull at once;
// the draw that takes a folder past 80 %, 95 % and 100 % of its
// identifiers writes a line to events.log.
std::string GetFreeJobIdentifier(const std::string& folder, int& error);

// The two command lines (CR LF) and five execute lines (LF) of a job.
std::string JobCommandText(const std::string& id, const std::string& host);
std::string JobExecuteText(const std::string& id, const std::string& host, const std::string& recipients);
// First seven characters of a host name, as UUCP spool names carry.
std::string Host7(const std::string& host);

// `CreateMail`: writes a complete outgoing job into `folder` and returns
// its identifier; empty text when no identifier could be had.
std::string CreateMail(const std::string& comments, const std::string& from, const std::string& subject,
                       const std::string& to, const std::string& body, const std::string& folder, bool noData,
                       bool blankLine);
// The job of CreateMail with its data file written by `writeData` (none
// when empty); joins the current FileCommit when one is open. Throws
// FileError; no files are left behind.
class File;
std::string CreateJob(const std::string& folder, const std::string& to, const std::function<void(File&)>& writeData);
// The local UUCP name of the host whose spool folder is `folder`.
std::string LocalUucpNameOfFolder(const std::string& folder);

// `DateStamp`: "Sun, 05 Jan 1997 09:05:07 GMT+0000".
std::string DateStamp();
std::string DateStampAt(const std::tm& local);

// `ConvertUUCPFile`: every line end made CR LF, in place.
void ConvertUUCPFile(const std::string& path);
// The same conversion on a stream of chunks: a LF not preceded by CR
// becomes CR LF, also when the CR ended the previous chunk.
class LineEndConverter {
 public:
  void Convert(std::string_view chunk, std::string& out);

 private:
  bool lastWasCr_ = false;
};

// The client a job came from, noted beside it: Dropgate writes <id>.ADR in
// the commit of the job's files (before its execute file) for mail to a
// mail command, sorting carries it to <id>.a beside the incoming job, and
// delivery reads it and removes it with the job. It is never named by the
// command file, so no neighbour ever receives it. Without a note (mail that
// came by UUCP) the client is unknown and outside the allowed networks.
inline constexpr const char* kClientNoteEnding = ".ADR";
inline constexpr const char* kIncomingClientNoteEnding = ".a";
struct JobClient {
  std::string Address;          // empty: unknown
  bool AllowedNetwork = false;  // in SmtpAllowedNetworks when the mail came
};
std::string ClientNoteText(const JobClient& client);
// What a note says; anything unreadable is an unknown client outside.
JobClient ParseClientNote(std::string_view text);
// The note at `path`; a missing or unreadable one is an unknown client.
JobClient ReadClientNote(const std::string& path);

// `CreateClientMailDirectory`: ClientsDir/domain/mailname.
void CreateClientMailDirectory(const std::string& mailName, const std::string& domain);

}  // namespace ravenpost
