// Job counter, job files, client notes, date stamps, conversion and mailbox
// folders.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "common/hostdb.h"
#include "common/spool.h"
#include "installation.h"

namespace ravenpost {
namespace {

using test::Installation;
using test::ReadBytes;
using test::WriteBytes;

// Writes the counter as four bytes, lowest first: 9998 is 0x270E and becomes 0E 27 00 00.
void SetCounter(const Installation& inst, int value) {
  std::string raw(4, '\0');
  for (int i = 0; i < 4; ++i) raw[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  WriteBytes(inst.Path("MAILNUM.DBS"), raw);
}

TEST(Spool, CounterSequence) {
  Installation inst;
  // Starts at -1 so that the 0 checked below must have been set by the call.
  int error = -1;
  EXPECT_EQ(GetNewMailFileNumber(error), "A0001");  // missing file
  EXPECT_EQ(error, 0);
  WriteBytes(inst.Path("MAILNUM.DBS"), "");
  EXPECT_EQ(GetNewMailFileNumber(error), "A0001");  // empty file
  // The file holds the last number given out, not the next one. From 9998 the draws give 9999,
  // wrap to 0 and go on with 1, which is what the file holds at the end.
  SetCounter(inst, 9998);
  EXPECT_EQ(GetNewMailFileNumber(error), "A9999");
  EXPECT_EQ(GetNewMailFileNumber(error), "A0000");
  EXPECT_EQ(GetNewMailFileNumber(error), "A0001");
  EXPECT_EQ(ReadBytes(inst.Path("MAILNUM.DBS")), std::string("\x01\0\0\0", 4));
}

TEST(Spool, IdentifiersStillQueuedAreSkipped) {
  Installation inst;
  std::string folder = inst.Spool("beta");
  CreateFolders(folder);
  // One file of a job is enough to block its identifier, whatever the extension or its case: the
  // lower-case .cmd takes A0001 and the .X takes A0002.
  WriteBytes(folder + "/A0001.cmd", "old");
  WriteBytes(folder + "/A0002.X", "old");
  int error = 0;
  EXPECT_EQ(GetFreeJobIdentifier(folder, error), "A0003");
}

TEST(Spool, AFullFolderIsRefusedAtOnceAndOthersGoOn) {
  Installation inst;
  std::string full = inst.Spool("beta"), other = inst.Spool("gamma");
  CreateFolders(full);
  CreateFolders(other);
  // Takes the names A0000 up to one below upTo and leaves existing files alone, so the steps can
  // build on each other in the same folder.
  auto fill = [&](int upTo) {
    for (int n = 0; n < upTo; ++n) {
      std::string digits = std::to_string(n);
      std::string path = full + "/A" + std::string(4 - digits.size(), '0') + digits + ".CMD";
      if (!FileExists(path)) WriteBytes(path, "");
    }
  };
  auto events = [&] { return FileExists(inst.Spool("events.log")) ? ReadBytes(inst.Spool("events.log")) : ""; };
  // The logged count includes the name being handed out. With 7998 files the draw makes 7999, just
  // under 80 %, and logs nothing; with 7999 files it makes 8000 and logs the line.
  struct Step {
    int filled;
    const char* line;  // written by the draw that takes the next name
  } steps[] = {
      {7998, nullptr},
      {7999, " uses 80 % of its job names (8000 of 10000)\r\n"},
      {9499, " uses 95 % of its job names (9500 of 10000)\r\n"},
      {9999, " uses 100 % of its job names (10000 of 10000): queue full, new mail for it is refused\r\n"},
  };
  int error = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.filled);
    fill(step.filled);
    // The log grows over the steps, so only the text added by this draw is compared. A line
    // repeated from an earlier threshold would show up here.
    std::string before = events();
    std::string id = GetFreeJobIdentifier(full, error);
    ASSERT_EQ(id.size(), 5u);
    EXPECT_EQ(std::stoi(id.substr(1)), step.filled);  // the first free name the counter reaches
    // The draw returns a name without taking it in the folder; the file written here does that.
    // After the last step it is the one that fills the folder.
    WriteBytes(full + "/" + id + ".CMD", "");
    std::string added = events().substr(before.size());
    if (step.line) EXPECT_NE(added.find("Spool folder " + full + step.line), std::string::npos) << added;
    else EXPECT_EQ(added, "");
  }
  // Full: refused without a single draw, while another folder still gets names.
  std::string counter = ReadBytes(inst.Path("MAILNUM.DBS"));
  EXPECT_EQ(GetFreeJobIdentifier(full, error), "");
  EXPECT_EQ(error, kErrQueueFull);
  // The counter is shared by the folders, so a refused draw that moved it would use up numbers for
  // the others.
  EXPECT_EQ(ReadBytes(inst.Path("MAILNUM.DBS")), counter);
  EXPECT_EQ(GetFreeJobIdentifier(other, error).size(), 5u);
  DeleteFile(full + "/A0042.CMD");
  // The counter stands at 0 after the draw for the other folder, so the search passes over the
  // taken names 1 to 41 and ends at the single free one.
  EXPECT_EQ(GetFreeJobIdentifier(full, error), "A0042");
}

TEST(Spool, PassingOverTakenNamesWritesTheCounterOnce) {
  Installation inst;
  std::string folder = inst.Spool("beta");
  CreateFolders(folder);
  for (int n = 1; n <= 9000; ++n) {
    std::string digits = std::to_string(n);
    WriteBytes(folder + "/A" + std::string(4 - digits.size(), '0') + digits + ".CMD", "");
  }
  // Set before the watch is added: the file has to exist to be watched, and this write must not be
  // counted among the events.
  SetCounter(inst, 0);
  // Each update of the counter file is an open and a close after writing
  // (watching both keeps the events from being merged).
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, inst.Path("MAILNUM.DBS").c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
  int error = 0;
  EXPECT_EQ(GetFreeJobIdentifier(folder, error), "A9001");
  int writes = 0;
  // The events are read in place as inotify_event structures, so the buffer needs their alignment.
  alignas(inotify_event) char buffer[64 * 1024];
  // The descriptor does not block, so read fails once the queue is empty and the loop ends. An
  // event is a header plus len bytes of name, hence the step from one to the next.
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
      writes += (reinterpret_cast<inotify_event*>(p)->mask & IN_CLOSE_WRITE) != 0;
  ::close(watch);
  // 9000 names were passed over, but the counter was stored once, with its final value.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(ReadBytes(inst.Path("MAILNUM.DBS")), std::string("\x29\x23\0\0", 4));  // 9001
}

TEST(Spool, TwoProcessesNeverDrawTheSameIdentifier) {
  Installation inst;
  int fds[2][2];
  pid_t pids[2];
  for (int p = 0; p < 2; ++p) {
    ASSERT_EQ(pipe(fds[p]), 0);
    // The child inherits the installation's paths, so both processes draw from the same counter
    // file.
    pids[p] = fork();
    if (pids[p] == 0) {
      std::string out;
      for (int i = 0; i < 1000; ++i) {
        int error = 0;
        // An empty identifier means that no number was drawn this time, so the child waits briefly
        // and tries again instead of recording a gap.
        std::string id;
        while ((id = GetNewMailFileNumber(error)).empty()) usleep(100);
        out += id;
      }
      // The 5000 bytes go out in one write at the end. They fit in a pipe's default buffer on
      // Linux, so the second child need not wait while the parent still reads from the first.
      ssize_t ignored = write(fds[p][1], out.data(), out.size());
      (void)ignored;
      // Leaves at once, without returning into the test runner or running the exit handlers copied
      // from the parent.
      _exit(0);
    }
    // The parent has to close its copy of the write end, or the read below would never see the end
    // of the data.
    close(fds[p][1]);
  }
  std::set<std::string> seen;
  for (int p = 0; p < 2; ++p) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[p][0], buf, sizeof buf)) > 0) all.append(buf, static_cast<std::size_t>(n));
    close(fds[p][0]);
    waitpid(pids[p], nullptr, 0);
    // A thousand identifiers of five characters. The 2000 draws of both children stay far below
    // the 10000 at which numbers repeat, so a duplicate can only come from two draws of the same
    // number.
    ASSERT_EQ(all.size(), 5000u);
    for (std::size_t i = 0; i < all.size(); i += 5)
      EXPECT_TRUE(seen.insert(all.substr(i, 5)).second) << all.substr(i, 5);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Spool, DateStampForm) {
  Installation inst;
  std::tm t{};
  // Years in std::tm count from 1900 and months from 0, so this is January 1997.
  t.tm_year = 97;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_wday = 0;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  EXPECT_EQ(DateStampAt(t), "Sun, 05 Jan 1997 09:05:07 GMT+0000");
  Settings().TimeZone = "CET";
  Settings().LocalDifferential = "+1";
  t.tm_hour = 8;
  t.tm_min = 9;
  // The differential is padded with blanks to five characters, so the stamp keeps its length: "+1"
  // takes as much room as "+0000".
  EXPECT_EQ(DateStampAt(t), "Sun, 05 Jan 1997 08:09:07 CET+1   ");
}

TEST(Spool, CreateMailWritesTheJobTriplet) {
  Installation inst;
  Settings().MachineDomain = "example.com";
  std::string folder = inst.Spool("beta");
  CreateFolders(folder);
  // The row for this folder supplies the names in the job: "alpha" appears in D.alphaA0001 and in
  // the U line.
  DomainTable().push_back({false, "Main", "example.com", folder, "alpha", "beta", 1});
  std::string id = CreateMail("", "postmaster@example.com", "", "anna@else.org bob@else.org", "Body", folder, false,
                              true);
  ASSERT_EQ(id, "A0001");
  // The .CMD file ends its lines with CR LF, while the .XQT file below uses LF alone.
  EXPECT_EQ(ReadBytes(folder + "/A0001.CMD"), "S A0001.DAT D.alphaA0001 daemon - A0001.DAT 0555\r\n"
                                              "S A0001.XQT X.alphaA0001 daemon - A0001.XQT 0555\r\n");
  EXPECT_EQ(ReadBytes(folder + "/A0001.XQT"),
            "U Daemon alpha\nZ\nF D.alphaA0001\nI D.alphaA0001\nC rmail anna@else.org bob@else.org\n");
  std::string data = ReadBytes(folder + "/A0001.DAT");
  std::string stamp = DateStamp().substr(0, 5);  // weekday is enough to line up
  std::vector<std::string> lines = TextLines(data);
  // Seven lines, because the empty comment and subject leave out their headers altogether instead
  // of writing them without a value.
  ASSERT_EQ(lines.size(), 7u) << data;
  EXPECT_EQ(lines[0].rfind("From postmaster@example.com ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("Received: by example.com (Ravenpost V2.0a) via SMTP; ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("Date: ", 0), 0u);
  EXPECT_EQ(lines[3], "From: postmaster@example.com");
  EXPECT_EQ(lines[4], "To: anna@else.org bob@else.org");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "Body");
  EXPECT_EQ(data.substr(data.size() - 8), "\r\nBody\r\n");
  EXPECT_EQ(data.find("Subject:"), std::string::npos);
  EXPECT_EQ(data.find("Comments:"), std::string::npos);

  std::string second = CreateMail("note", "a@b.c", "Hi", "x@y.z", "B", folder, false, false);
  std::string d2 = ReadBytes(folder + "/" + second + ".DAT");
  EXPECT_NE(d2.find("\r\nComments: note\r\nDate: "), std::string::npos);
  // With the last argument false no blank line separates the headers from the body; the first call
  // passed true and got one.
  EXPECT_NE(d2.find("\r\nSubject: Hi\r\nTo: x@y.z\r\nB\r\n"), std::string::npos);
  CreateMail("", "a@b.c", "", "x@y.z", "", folder, true, false);
  // The third call draws A0003. Its seventh argument is true, which leaves out the .DAT file but
  // still writes the .XQT.
  EXPECT_FALSE(test::Exists(folder + "/A0003.DAT"));
  EXPECT_TRUE(test::Exists(folder + "/A0003.XQT"));
}

TEST(Spool, ConvertKeepsCrLfAcrossBlockBoundaries) {
  Installation inst;
  std::string path = inst.Path("job.x");
  struct Case {
    std::string in, out;
  } cases[] = {
      {"U a\nZ\nC rmail x\n", "U a\r\nZ\r\nC rmail x\r\n"},
      {"U a\r\nZ\r\n", "U a\r\nZ\r\n"},
      // CR ends a block, LF starts the next (the file is read in 64 KiB blocks).
      {std::string(65535, 'a') + "\r\nb", std::string(65535, 'a') + "\r\nb"},
      {std::string(65536, 'a') + "\nb\n", std::string(65536, 'a') + "\r\nb\r\n"},
      {"tail without end", "tail without end"},
  };
  for (const Case& c : cases) {
    WriteBytes(path, c.in);
    ConvertUUCPFile(path);
    EXPECT_EQ(ReadBytes(path), c.out);
  }
  // The conversion leaves no temporary file beside the job.
  EXPECT_EQ(ListFolder(inst.dir.path(), "*.tmp").size(), 0u);

  // The stream form gives the same bytes whatever the chunks.
  std::string text = "a\nb\r\nc\r\n\nd\re\n";
  // The cut visits each position, both ends included. At 4 the first piece ends in CR and the
  // second starts with LF, which must not gain another CR. The lone CR before "e" stays as it is.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    // A new converter for each cut, since it remembers across calls how the previous piece ended.
    LineEndConverter converter;
    std::string out;
    converter.Convert(std::string_view(text).substr(0, cut), out);
    converter.Convert(std::string_view(text).substr(cut), out);
    EXPECT_EQ(out, "a\r\nb\r\nc\r\n\r\nd\re\r\n") << cut;
  }
}

TEST(Spool, MailboxFolders) {
  Installation inst;
  CreateClientMailDirectory("anna", "d.org");
  EXPECT_TRUE(FolderExists(inst.Path("clients/d.org/anna")));
  CreateClientMailDirectory("anna", "d.org");  // existing is fine
  // Upper-case arguments lead to the folder made from the lower-case ones.
  EXPECT_TRUE(FolderExists(MailboxFolder("D.ORG", "ANNA")));
}

// The note of a job's client: what it cannot prove reads as unknown and
// outside the allowed networks.
TEST(Spool, ClientNotesSayOnlyWhatTheyCanProve) {
  // The address is taken whole or not at all: a trailing word makes it unknown, and an overlong
  // first line spoils the valid lines after it. Where the address is unknown the network counts as
  // not allowed, even if the note says yes.
  struct Case {
    std::string text;
    const char* address;
    bool allowed;
  } cases[] = {
      {ClientNoteText({"192.168.1.7", true}), "192.168.1.7", true},
      {ClientNoteText({"2001:db8::7", false}), "2001:db8::7", false},
      {"Client-Address: 10.0.0.1\r\n", "10.0.0.1", false},  // no word on the network: outside
      {"Allowed-Network: yes\r\n", "", false},              // no address: unknown
      {"Client-Address: ../../etc\r\nAllowed-Network: yes\r\n", "", false},
      {"Client-Address: 10.0.0.1 x\r\nAllowed-Network: yes\r\n", "", false},
      {std::string(300, 'x') + "\r\nClient-Address: 10.0.0.1\r\nAllowed-Network: yes\r\n", "", false},
      {std::string("\0\xff\r\n", 4), "", false},
  };
  for (const Case& c : cases) {
    JobClient client = ParseClientNote(c.text);
    EXPECT_EQ(client.Address, c.address) << c.text;
    EXPECT_EQ(client.AllowedNetwork, c.allowed) << c.text;
  }
  EXPECT_EQ(ClientNoteText({"127.0.0.2", false}), "Client-Address: 127.0.0.2\r\nAllowed-Network: no\r\n");
  Installation inst;
  // A missing note file gives an empty address, not an error.
  EXPECT_EQ(ReadClientNote(inst.Path("none.a")).Address, "");
}

}  // namespace
}  // namespace ravenpost
