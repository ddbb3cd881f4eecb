// Header readers, the received-file name, the owner look-up and the copy
// into a mailbox, on real files.
#include <gtest/gtest.h>

#include "common/common.h"
#include "fixture.h"
#include "routing/internal.h"
#include "routing/routing.h"
#include "testsupport.h"

namespace ravenpost {
namespace {

// Each test gets its own folder and a new installation in it. The order of the members matters:
// inst is built from dir's path, and it is destroyed before dir.
class HeadersTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::Installation inst{dir.path()};
  // The name is fixed, so a call replaces the mail of the call before and an older returned path
  // then leads to the newer bytes. A test must finish reading one mail before it writes the next.
  std::string File(const std::string& bytes) {
    std::string path = dir / "mail.d";
    test::WriteBytes(path, bytes);
    return path;
  }
};

TEST_F(HeadersTest, SenderLines) {
  struct Case {
    const char* text;
    const char* sender;
  } cases[] = {
      {"From: <anna@example.com>\r\n\r\n", "anna@example.com"},
      {"From: anna@example.com\r\n\r\n", "anna@example.com"},
      {"From: Anna Smith <anna@example.com>\r\n\r\n", "anna@example.com"},
      {"From: anna@example.com (Anna Smith)\r\n\r\n", "anna@example.com"},
      {"From: (Anna) anna@example.com\r\n\r\n", "anna@example.com"},
      {"Reply-From: other@x.org\r\nFrom: anna@example.com\r\n\r\n", "other@x.org"},
      {"from:   bob@b.org   \r\n\r\n", "bob@b.org"},
      {"Subject: none\r\n\r\n", ""},
      {"From: >odd< <a@b.c>\r\n", ">odd< <a@b.c>"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetSenderFromMail(File(c.text)), c.sender) << c.text;
}

TEST_F(HeadersTest, SubjectHeaderAndDate) {
  // The lone LF between A and B ends no line, so the header reader must return it unchanged. The
  // empty line stops the reader before "body".
  std::string path = File("Received: by x; Tue, 07 Jan 1997 10:00:00 GMT\r\nSubject:Gone\r\nA\nB: c\r\n\r\nbody\r\n");
  EXPECT_EQ(GetSubjectFromMailFile(path), "one");  // no blank behind the colon: first character lost
  EXPECT_EQ(GetHeaderFromMail(path), "Received: by x; Tue, 07 Jan 1997 10:00:00 GMT\r\nSubject:Gone\r\nA\nB: c\r\n");
  EXPECT_EQ(GetReceivedDateFromMail(path), "Tue, 07 Jan 1997 10:00:00 GMT");
  // Without an empty line there is no end of the header, and the reader answers with this fixed
  // text, not with an empty string.
  EXPECT_EQ(GetHeaderFromMail(File("Subject: x\r\nno end")), "No Header found");
  EXPECT_EQ(GetReceivedDateFromMail(File("Received: by nobody at all\r\n\r\n")), "");
  EXPECT_EQ(GetSubjectFromMailFile(File("Subject: [anna#pw]\r\n\r\n")), "[anna#pw]");
  EXPECT_EQ(GetSenderFromMail(dir / "missing.d"), "");
  // The slash binds tighter than the plus: the path is joined first and then follows the log text
  // with no blank between them.
  EXPECT_NE(inst.Log("ravenpost.log").find("Cant open mailfile" + dir / "missing.d"), std::string::npos);
}

TEST_F(HeadersTest, ExecuteFileReaders) {
  std::string lf = dir / "a.xqt", crlf = dir / "b.x";
  test::WriteBytes(lf, "U Daemon beta\nZ\nF D.betaX1\nI D.betaX1\nC rmail anna@example.com bob@b.org\n");
  test::WriteBytes(crlf, "U Daemon beta\r\nZ\r\nF D.betaX1\r\nI D.betaX1\r\nC rmail anna@example.com\r\n");
  // The blank behind "rmail" stays at the front of the result, while the line end is cut off.
  EXPECT_EQ(GetRecipients(lf), " anna@example.com bob@b.org");
  EXPECT_EQ(GetRecipients(crlf), " anna@example.com");
  // The name on the "I" line is D.betaX1. What follows the host name beta is "X1", and its bytes
  // in hex are 58 and 31.
  EXPECT_EQ(GetMailFileName(crlf, "alpha", "beta"), "5831");
  EXPECT_EQ(GetMailFileName(lf, "alpha", "beta"), "");  // LF alone ends no line: no "I" line
}

// The result is the hex form of the bytes behind the host name. In the third row, dropping only
// "alpha" would leave "bX1" and give 625831. The last row has no host names and fewer than five
// bytes, so all of "abc" is used.
TEST_F(HeadersTest, ReceivedFileNames) {
  struct Case {
    const char *local, *remote, *name, *result;
  } cases[] = {
      {"alpha", "beta", "betaX1", "5831"},
      {"alpha", "beta", "alphaX1", "5831"},
      {"alpha", "alphab", "alphabX1", "5831"},          // both occur: the longer name is dropped
      {"alpha", "beta", "D.gammaA0001", "4130303031"},  // neither: the last five bytes
      {"", "", "abc", "616263"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReceivedFileName(c.local, c.remote, c.name), c.result) << c.name;
}

TEST_F(HeadersTest, CopyPutsReceivedLineFirstAndNeverOverwrites) {
  for (std::size_t size : {std::size_t{100}, std::size_t{10000}}) {
    std::string body(size, 'x');
    std::string source = File(body);
    std::string target = dir / ("m" + std::to_string(size) + ".dat");
    // The return value is the path really written, which equals the wish only while that name is
    // free. The reads below need the file, hence the assert.
    ASSERT_EQ(CopyMailAddReceived(source, target), target);
    // The line carries the time of the copy, so NoDates puts a fixed mark in its place before the
    // comparison.
    EXPECT_EQ(test::NoDates(test::ReadBytes(target)),
              "Received: by ravenpost.test (Ravenpost V2.0a) via UUCP; <DATE>\r\n" + body);
    // The copy is a move in effect: the source is gone once the target is written.
    EXPECT_FALSE(test::Exists(source));
  }
  std::string existing = dir / "m100.dat";
  std::string before = test::ReadBytes(existing);
  // m100.dat was made by the loop above, so the copy has to go to the next name, m100-1.dat, and
  // report it.
  std::string second = CopyMailAddReceived(File("new"), existing);
  EXPECT_EQ(second, dir / "m100-1.dat");
  EXPECT_EQ(test::ReadBytes(existing), before);
  EXPECT_EQ(test::NoDates(test::ReadBytes(second)),
            "Received: by ravenpost.test (Ravenpost V2.0a) via UUCP; <DATE>\r\nnew");
  // A name taken in another case is taken, also when another program made
  // it just after a copy into the same folder.
  for (const char* other : {"M100-2.DAT", "m100-4.Dat"}) {
    test::WriteBytes(dir / other, "other");
    std::string copy = CopyMailAddReceived(File("more"), existing);
    // Both sides are upper-cased because a file system that tells case apart would accept
    // m100-2.dat beside M100-2.DAT, and a plain comparison would not notice.
    EXPECT_NE(UpperCase(copy), UpperCase(dir / other));
    EXPECT_EQ(test::ReadBytes(dir / other), "other");
  }
}

TEST_F(HeadersTest, OwnerOfAnAlias) {
  inst.AddHost("beta", "example.com", true);
  std::int32_t anna = inst.AddUser(test::Person("Anna", "example.com"));
  inst.AddAlias(anna, "sales", "example.com");
  UserDb db;
  // The search hits through the alias although both parts differ in case. It leaves its find in
  // db, which is where GetOwner takes the name from.
  EXPECT_EQ(db.SearchUser("SALES", "Example.COM"), -1);
  EXPECT_EQ(GetOwner(db), "Anna");
  // An object that has not searched yet has no owner to give.
  UserDb fresh;
  EXPECT_EQ(GetOwner(fresh), "");
}

TEST_F(HeadersTest, LongLinesArePassedOnInPieces) {
  const std::size_t head = routing::kLineHeadLength, block = 1 << 16;
  std::string longLine(300000, 'x');
  // clang-format off
  std::vector<std::string> texts = {
      "a\r\nb\rc\nd\r\n\r\nlast",
      std::string(block - 1, 'a') + "\r\n" + "b\r\n",        // CR ends a block, its LF begins the next
      std::string(head, 'h') + "\r\n" + std::string(head + 1, 'i') + "\r",
      "X: " + longLine + "\r\nFrom: <a@b.org>\r\n\r\n" + longLine,
  };
  // clang-format on
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    std::string path = File(text);
    std::vector<std::string> lines, heads;
    std::string current;
    // A long line arrives in several pieces. The piece marked first is the line's head, and the
    // one marked last closes it, so joining them must give back the whole line.
    routing::ForEachLinePiece(path, [&](std::string_view piece, bool first, bool last) {
      EXPECT_LE(piece.size(), std::max(head, block));
      if (first) heads.emplace_back(piece);
      current += piece;
      // Taking the text and emptying current in one step lets the next line start from nothing.
      if (last) lines.push_back(std::exchange(current, {}));
      return true;
    });
    EXPECT_EQ(lines, TextLines(text));
    // The loop below uses one index for both lists, so their sizes must agree before it runs.
    ASSERT_EQ(heads.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(heads[i], lines[i].substr(0, head));
  }
  // The readers look at each line's head and find what follows a long one.
  std::string path = File(texts.back());
  EXPECT_EQ(GetSenderFromMail(path), "a@b.org");
  // "X: " takes three bytes of the head, which leaves head - 3 of the x's. The rest of the long
  // line is missing from the result, but the line after it is complete.
  EXPECT_EQ(GetHeaderFromMail(path), "X: " + longLine.substr(0, head - 3) + "\r\nFrom: <a@b.org>\r\n");
  EXPECT_EQ(GetHeaderFromMail(File(longLine)), "No Header found");
}

TEST_F(HeadersTest, AutomaticMail) {
  inst.AddHost("beta", "example.com", true);
  EXPECT_TRUE(IsAutomaticMail(File("Auto-Submitted: auto-generated\r\n\r\n"), "a@b.org"));
  EXPECT_TRUE(IsAutomaticMail(File("Auto-Submitted: auto-replied\r\n\r\n"), "a@b.org"));
  EXPECT_FALSE(IsAutomaticMail(File("Auto-Submitted: no\r\n\r\n"), "a@b.org"));
  // The field stands behind the empty line, so it is body text and must not count.
  EXPECT_FALSE(IsAutomaticMail(File("X: 1\r\n\r\nAuto-Submitted: auto-generated\r\n"), "a@b.org"));
  // A person may write from the postmaster's address; an empty sender is
  // a report of some other system.
  EXPECT_FALSE(IsAutomaticMail(File("X: 1\r\n\r\n"), "PostMaster@EXAMPLE.com"));
  // A sender of one blank is treated as empty.
  EXPECT_TRUE(IsAutomaticMail(File("X: 1\r\n\r\n"), " "));
}

}  // namespace
}  // namespace ravenpost
