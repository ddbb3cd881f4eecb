// The POP3 session against real user files and mailbox folders: the state
// rules, the replies of every command, deletion at QUIT, and the sending of
// message files (blocks, pending blocks, doubled dots, the final ".").
// Transcripts are rows "C: ..." (a line sent with CR LF) and "S: ..." (a
// line the server sends).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/fileio.h"
#include "common/loginguard.h"
#include "popfixture.h"

namespace ravenpost {
namespace {

using test::PopInstallation;
using test::ReadBytes;
using test::RecordingChannel;
using test::WriteBytes;
using Transcript = std::vector<std::string>;

// Gives each test a fresh installation with a mailbox of three messages and a session that writes
// to a recording channel. The sizes 38, 22 and 24 bytes, 84 in all, come back in the STAT and LIST
// replies, so changing a message here changes many expected rows.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    box = inst.AddUser("anna", "anna.b", "secret");
    inst.AddUser("open", "open", "");
    // The last argument makes this account use the global password: its own, "ignored", is refused
    // in EmptyAndGlobalPasswords, and "global pw" is accepted.
    inst.AddUser("team", "team", "ignored", true);
    Settings().GlobalPassword = "global pw";
    WriteBytes(box + "/A0001.dat", "Subject: one\r\n\r\nfirst\r\nsecond\r\nthird\r\n");
    // The upper-case extension must be found like the others, while notes.txt must never be
    // offered or deleted.
    WriteBytes(box + "/A0002.DAT", "Subject: two\r\n\r\nbody\r\n");
    WriteBytes(box + "/A0003.dat", "Subject: three\r\n\r\n.dot\r\n");
    WriteBytes(box + "/notes.txt", "not a message");
  }

  // Feeds the "C:" rows and returns the whole exchange as rows.
  Transcript Play(const Transcript& clientRows) {
    Transcript out;
    for (const std::string& row : clientRows) {
      out.push_back(row);
      // The row loses its "C: " and gains the line end. RETR and TOP only start a transfer, so it
      // is run to its end before the answers are collected; otherwise the message rows would be
      // missing from this command's answer.
      if (session.Receive(row.substr(3) + "\r\n") == SessionStep::Close) closed = true;
      while (session.TransferRunning()) session.SendFileBlocks(1000);
      AppendServerRows(out);
    }
    return out;
  }
  void AppendServerRows(Transcript& out) {
    std::string bytes = channel.Take();
    for (std::size_t start = 0; start < bytes.size();) {
      std::size_t end = bytes.find("\r\n", start);
      // Bytes without a final CR LF still become a row; start then lands past the end and stops
      // the loop.
      if (end == std::string::npos) end = bytes.size();
      out.push_back("S: " + bytes.substr(start, end - start));
      start = end + 2;
    }
  }
  // A failing ASSERT leaves only this helper, not the test that called it, so later failures in
  // that test may just follow from a failed login.
  void Login() {
    ASSERT_EQ(Play({"C: USER anna", "C: PASS secret"}),
              (Transcript{"C: USER anna", "S: +OK User", "C: PASS secret", "S: +OK Welcome to Ravenpost POP3 server"}));
  }

  PopInstallation inst;
  std::string box;
  RecordingChannel channel;
  // The session works on the channel by reference and is declared after it, so it is destroyed
  // first. The 3 is the number shown as "(3)" in the session log, and 50 is the most messages the
  // mailbox offers.
  Pop3Session session{3, channel, 50};
  bool closed = false;
};

// A command that does not fit the state is refused without changing it: after "user anna", neither
// a second USER nor RETR stops the next PASS from being checked. A wrong password does change it,
// back to waiting for USER, so the PASS after "PASS Secret" is unrecognized. Command words match
// in any case and are echoed in upper case; names and passwords must match exactly.
TEST_F(SessionTest, StateRulesBeforeLogin) {
  // clang-format off
  Transcript t = {
      "C: STAT", "S: -ERR Unrecognized command:STAT",
      "C: PASS secret", "S: -ERR Unrecognized command:PASS",
      // Every name is taken, so USER tells nobody which accounts exist;
      // the account's name must match in case, and none matches no name.
      "C: USER Anna", "S: +OK User",
      "C: PASS secret", "S: -ERR Incorrect authorization!",
      "C: USER", "S: +OK User",
      "C: PASS secret", "S: -ERR Incorrect authorization!",
      "C: user anna", "S: +OK User",
      "C: USER anna", "S: -ERR Unrecognized command:USER",
      "C: RETR 1", "S: -ERR Unrecognized command:RETR",
      "C: PASS Secret", "S: -ERR Incorrect authorization!",
      "C: PASS secret", "S: -ERR Unrecognized command:PASS",
      "C: USER anna", "S: +OK User",
      "C: pass secret", "S: +OK Welcome to Ravenpost POP3 server",
      "C: USER anna", "S: -ERR Unrecognized command:USER",
      "C: CAPA", "S: -ERR Unrecognized command:CAPA",
      "C: xy", "S: -ERR Unrecognized command:XY",
  };
  // clang-format on
  Transcript clientRows;
  // Only the client rows are fed in. Play puts the server rows back between them, so comparing
  // with the full table checks both the answers and which command drew them.
  for (const std::string& row : t)
    if (row.starts_with("C: ")) clientRows.push_back(row);
  EXPECT_EQ(Play(clientRows), t);
  EXPECT_EQ(session.State(), PopState::LoggedIn);
}

TEST_F(SessionTest, EmptyAndGlobalPasswords) {
  // An empty password never logs in: neither a user's own nor an unset
  // global one.
  EXPECT_EQ(Play({"C: USER open", "C: PASS", "C: USER open", "C: PASS "}),
            (Transcript{"C: USER open", "S: +OK User", "C: PASS", "S: -ERR Incorrect authorization!", "C: USER open",
                        "S: +OK User", "C: PASS ", "S: -ERR Incorrect authorization!"}));
  // This session shares the channel with the others, so Take returns the answers of all of them in
  // the order they were sent. That is why the QUIT answer of this one shows up in the check on the
  // next session.
  Pop3Session team(4, channel, 50);
  team.Receive("USER team\r\nPASS ignored\r\nUSER team\r\nPASS global pw\r\n");
  EXPECT_EQ(channel.Take(),
            "+OK User\r\n-ERR Incorrect authorization!\r\n+OK User\r\n+OK Welcome to Ravenpost POP3 server\r\n");
  Settings().GlobalPassword.clear();
  team.Receive("QUIT\r\n");
  Pop3Session unset(5, channel, 50);
  unset.Receive("USER team\r\nPASS\r\n");
  EXPECT_EQ(channel.Take(), "+OK POP3 Closing...\r\n+OK User\r\n-ERR Incorrect authorization!\r\n");
}

// Guarded sessions share the record of wrong passwords: after a failure
// every answer to PASS for that address or account waits, right or wrong,
// lines behind it wait too, and a hang-up before the answer is a failure.
TEST_F(SessionTest, GuardedPassWaitsTheSameRightOrWrong) {
  using std::chrono::milliseconds;
  // Failures are counted per account under this position as well as per address, and
  // LoginStandingOf reads both counts for a given pair.
  std::int32_t anna = UserDb().FindPop3Account("anna");
  Pop3Session first(4, channel, 50, true, "192.0.2.9");
  first.Receive("USER anna\r\nPASS nope\r\n");  // nothing recent: answered at once
  EXPECT_EQ(channel.Take(), "+OK User\r\n-ERR Incorrect authorization!\r\n");
  EXPECT_NE(ReadBytes(Settings().HostSpoolDir + "/events.log")
                .find(" ; POP3 - Failed login from 192.0.2.9, account: anna\r\n"),
            std::string::npos);

  // The right password from another address waits as long as a wrong one.
  Pop3Session::Clock::time_point start = Pop3Session::Clock::now();
  // The one failure so far came from another address, so it is the account's record that makes
  // these two sessions wait. The STAT behind the right password must stay unanswered too, since an
  // early answer would give the result away.
  Pop3Session right(5, channel, 50, true, "192.0.2.10");
  Pop3Session wrong(6, channel, 50, true, "192.0.2.10");
  right.Receive("USER anna\r\nPASS secret\r\nSTAT\r\n");
  wrong.Receive("USER anna\r\nPASS nope\r\n");
  EXPECT_EQ(channel.Take(), "+OK User\r\n+OK User\r\n");
  // The time is handed in, so no test has to sleep: at the start moment neither answer is due, and
  // 600 ms later both are.
  right.HandleHeldLines(start);
  wrong.HandleHeldLines(start);
  EXPECT_EQ(channel.Take(), "");
  right.HandleHeldLines(start + milliseconds(600));
  EXPECT_EQ(channel.Take(), "+OK Welcome to Ravenpost POP3 server\r\n+OK 3 84\r\n");
  wrong.HandleHeldLines(start + milliseconds(600));
  EXPECT_EQ(channel.Take(), "-ERR Incorrect authorization!\r\n");
  // The two wrong passwords so far make 2. The successful login in between neither added to the
  // account's count nor cleared it.
  EXPECT_EQ(LoginStandingOf("192.0.2.10", anna).AccountFailures, 2);

  // Hanging up while a right password waits counts as a failure.
  Pop3Session quitter(7, channel, 50, true, "192.0.2.11");
  quitter.Receive("USER anna\r\nPASS secret\r\n");
  // Without this count, a client could drop the connection whenever the answer is slow in coming
  // and try again at no cost. The right password given here still adds one failure to the address
  // and one to the account.
  quitter.HungUp();
  EXPECT_EQ(channel.Take(), "+OK User\r\n");
  LoginStanding after = LoginStandingOf("192.0.2.11", anna);
  EXPECT_EQ(after.AddressFailures, 1);
  EXPECT_EQ(after.AccountFailures, 3);

  // A name without an account counts for the address only.
  Pop3Session stranger(8, channel, 50, true, "192.0.2.12");
  stranger.Receive("USER nobody\r\nPASS x\r\n");
  // The moment lies beyond the longest delay, so the answer must be out however long this session
  // was made to wait.
  stranger.HandleHeldLines(start + kLoginMaxDelay + milliseconds(100));
  EXPECT_EQ(channel.Take(), "+OK User\r\n-ERR Incorrect authorization!\r\n");
  EXPECT_EQ(LoginStandingOf("192.0.2.12", anna).AddressFailures, 1);
  EXPECT_EQ(LoginStandingOf("192.0.2.12", anna).AccountFailures, 3);
}

TEST_F(SessionTest, PastTheAccountsBudgetEvenTheRightPasswordIsRefused) {
  std::int32_t anna = UserDb().FindPop3Account("anna");
  // Each failure comes from a different address, so only the account reaches its limit and no
  // address collects more than one failure.
  for (int i = 0; i < kLoginAccountBudget; ++i) CountLoginFailure("198.51.100." + std::to_string(i), anna);
  Pop3Session owner(4, channel, 50, true, "192.0.2.20");
  owner.Receive("USER anna\r\nPASS secret\r\n");
  owner.HandleHeldLines(Pop3Session::Clock::now() + kLoginMaxDelay + std::chrono::milliseconds(100));
  EXPECT_EQ(channel.Take(), "+OK User\r\n-ERR Incorrect authorization!\r\n");
  // The refusal puts the session back to waiting for a name, just as a wrong password does, so the
  // client cannot tell the two apart.
  EXPECT_EQ(owner.State(), PopState::WaitingForUser);
  // Unchecked, the attempt is not counted; the line still goes to the log.
  EXPECT_EQ(LoginStandingOf("192.0.2.20", anna).AddressFailures, 0);
  EXPECT_NE(ReadBytes(Settings().HostSpoolDir + "/events.log")
                .find(" ; POP3 - Failed login from 192.0.2.20, account: anna\r\n"),
            std::string::npos);
  // Other accounts from other addresses are not touched.
  Pop3Session other(5, channel, 50, true, "192.0.2.21");
  // The empty password is refused in any case; what counts is that the answer comes at once,
  // without HandleHeldLines, because neither this account nor this address has failures.
  other.Receive("USER open\r\nPASS \r\n");
  EXPECT_EQ(channel.Take(), "+OK User\r\n-ERR Incorrect authorization!\r\n");
}

// The account vanishes between USER and PASS. PASS must therefore check the account as it is now
// and not rely on what was true when the name was given.
TEST_F(SessionTest, DeletedUserCannotLogIn) {
  UserDb db;
  std::int32_t position = 0;
  for (const UserDb::Listed& l : db.ActiveEntries(false))
    if (l.Entry.Pop3Account == "anna") position = l.Position;
  session.Receive("USER anna\r\n");
  db.DeleteUser(position);
  session.Receive("PASS secret\r\nUSER anna\r\n");
  EXPECT_EQ(channel.Take(), "+OK User\r\n-ERR Incorrect authorization!\r\n+OK User\r\n");
}

// Message numbers stay fixed for the session: after DELE 2 the list shows 1 and 3, and STAT drops
// to 84 - 22 = 62 bytes. LIST with 0 or a non-number lists everything as if it had no argument,
// whereas DELE 0 is an error. RSET brings message 2 back under its old number.
TEST_F(SessionTest, ListStatDeleteReset) {
  Login();
  // clang-format off
  Transcript t = {
      "C: STAT", "S: +OK 3 84",
      "C: LIST", "S: +OK list follows", "S: 1 38", "S: 2 22", "S: 3 24", "S: .",
      "C: LIST 2", "S: +OK 2 22",
      "C: LIST 4", "S: -ERR No such message",
      "C: LIST x", "S: +OK list follows", "S: 1 38", "S: 2 22", "S: 3 24", "S: .",
      "C: LIST 0", "S: +OK list follows", "S: 1 38", "S: 2 22", "S: 3 24", "S: .",
      "C: DELE 2", "S: +OK deleted",
      "C: DELE 2", "S: -ERR Message already deleted",
      "C: DELE 4", "S: -ERR no such message",
      "C: DELE 0", "S: -ERR no such message",
      "C: STAT", "S: +OK 2 62",
      "C: LIST", "S: +OK list follows", "S: 1 38", "S: 3 24", "S: .",
      "C: LIST 2", "S: -ERR No such message",
      "C: RETR 2", "S: -ERR no such message",
      "C: TOP 2 1", "S: -ERR no such message",
      "C: RSET", "S: +OK Reset",
      "C: LIST 2", "S: +OK 2 22",
      "C: UIDL", "S: -ERR Command not supported yet",
      "C: NOOP", "S: +OK Noop recieved",
  };
  // clang-format on
  Transcript clientRows;
  for (const std::string& row : t)
    if (row.starts_with("C: ")) clientRows.push_back(row);
  EXPECT_EQ(Play(clientRows), t);
}

// A missing line count means 0, which sends the header and the empty line behind it. A count
// beyond the body, as in "TOP 3 5", sends what there is. The line ".dot" goes out as "..dot" in
// TOP and RETR alike, so that no message line can pass for the final dot.
TEST_F(SessionTest, TopAndRetr) {
  Login();
  // clang-format off
  Transcript t = {
      "C: TOP 1 0", "S: +OK Sending Top of mail", "S: Subject: one", "S: ", "S: .",
      "C: TOP 1", "S: +OK Sending Top of mail", "S: Subject: one", "S: ", "S: .",
      "C: TOP 1 2", "S: +OK Sending Top of mail", "S: Subject: one", "S: ", "S: first", "S: second", "S: .",
      "C: TOP 3 5", "S: +OK Sending Top of mail", "S: Subject: three", "S: ", "S: ..dot", "S: .",
      "C: TOP 0 1", "S: -ERR no such message",
      "C: TOP 9", "S: -ERR no such message",
      "C: RETR 1", "S: +OK message follows", "S: Subject: one", "S: ", "S: first", "S: second", "S: third", "S: .",
      "C: RETR 3", "S: +OK message follows", "S: Subject: three", "S: ", "S: ..dot", "S: .",
      "C: RETR 4", "S: -ERR no such message",
      "C: RETR", "S: -ERR no such message",
  };
  // clang-format on
  Transcript clientRows;
  for (const std::string& row : t)
    if (row.starts_with("C: ")) clientRows.push_back(row);
  EXPECT_EQ(Play(clientRows), t);
}

TEST_F(SessionTest, QuitRemovesOnlyMarkedFiles) {
  Login();
  // RSET drops the first three marks, so only the marks set after it count. Message 2 was marked
  // before RSET and not again, so its file survives.
  Play({"C: DELE 1", "C: DELE 3", "C: DELE 2", "C: RSET", "C: DELE 3", "C: DELE 1"});
  EXPECT_EQ(Play({"C: QUIT"}), (Transcript{"C: QUIT", "S: +OK POP3 Closing..."}));
  EXPECT_TRUE(closed);
  EXPECT_EQ(session.State(), PopState::WaitingForUser);
  EXPECT_EQ(ListFolder(box, "*"), (std::vector<std::string>{"A0002.DAT", "notes.txt"}));
}

TEST_F(SessionTest, FileThatCannotBeDeletedAtQuitTakesTheServersEpilogue) {
  Login();
  Play({"C: DELE 1", "C: DELE 2"});
  DeleteFile(box + "/A0001.dat");
  // The path still exists but can no longer be removed as a file, which makes the first deletion
  // at QUIT fail.
  CreateFolders(box + "/A0001.dat");  // unlink fails on a folder
  // The failure takes the place of the closing reply: the client gets no answer, the session stays
  // open, and the deletion stops before it reaches the second marked file.
  EXPECT_EQ(Play({"C: QUIT"}), (Transcript{"C: QUIT"}));
  EXPECT_FALSE(closed);
  EXPECT_TRUE(FileExists(box + "/A0002.DAT"));  // the files behind it stay
  std::string log = ReadBytes(Settings().HostSpoolDir + "/ravenpost.log");
  EXPECT_NE(log.find(" Pickgate_Receive -  ; "), std::string::npos) << log;
  EXPECT_NE(log.find(" ; Unknown error ; Ravenpost continues after OK\r\n"), std::string::npos) << log;
}

TEST_F(SessionTest, SessionEndingWithoutQuitDeletesNothing) {
  {
    Pop3Session other(5, channel, 50);
    other.Receive("USER anna\r\nPASS secret\r\nDELE 1\r\nDELE 2\r\n");
  }
  // Three matches include A0002.DAT, since the pattern ignores case. The marks lived only in the
  // session and went with it.
  EXPECT_EQ(ListFolder(box, "*.dat").size(), 3u);
}

TEST_F(SessionTest, QuitBeforeLoginCloses) {
  EXPECT_EQ(Play({"C: USER anna", "C: QUIT"}),
            (Transcript{"C: USER anna", "S: +OK User", "C: QUIT", "S: +OK POP3 Closing..."}));
  EXPECT_TRUE(closed);
}

// With a limit of 2 the third message is left out of the count, the sizes and the list: 38 + 22 =
// 60 bytes.
TEST_F(SessionTest, MailboxLimitOffersTheFirstFilesByName) {
  Pop3Session limited(6, channel, 2);
  limited.Receive("USER anna\r\nPASS secret\r\nSTAT\r\nLIST\r\n");
  EXPECT_EQ(channel.Take(), "+OK User\r\n+OK Welcome to Ravenpost POP3 server\r\n+OK 2 60\r\n"
                            "+OK list follows\r\n1 38\r\n2 22\r\n.\r\n");
  ASSERT_EQ(limited.Mailbox().size(), 2u);
  EXPECT_EQ(limited.Mailbox()[1].Path, box + "/A0002.DAT");
}

TEST_F(SessionTest, SnapshotAtLoginIgnoresLaterMail) {
  Login();
  // This name sorts before all the others. If the folder were read again, the new file would
  // become message 1 and shift the numbers the client already holds.
  WriteBytes(box + "/A0000.dat", "Subject: late\r\n\r\n");
  EXPECT_EQ(Play({"C: STAT"}), (Transcript{"C: STAT", "S: +OK 3 84"}));
}

TEST_F(SessionTest, ChunksAreCutIntoLinesAtCrLf) {
  session.Receive("US");
  session.Receive("ER an");
  // The CR alone does not complete the line; its LF arrives in the next chunk, and only then is
  // USER answered.
  session.Receive("na\r");
  EXPECT_EQ(channel.Take(), "");
  session.Receive("\nPASS secret\r\nSTAT\r\nNOOP\r\nNO");
  EXPECT_EQ(channel.Take(), "+OK User\r\n+OK Welcome to Ravenpost POP3 server\r\n+OK 3 84\r\n+OK Noop recieved\r\n");
  // The held "NO" and this chunk form the single line "NOOP\nstill", which draws one answer. Were
  // the LF a line end, there would be a second answer for "still".
  session.Receive("OP\nstill\r\n");  // a LF alone does not end a line
  EXPECT_EQ(channel.Take(), "+OK Noop recieved\r\n");
}

// The excess of an overlong line is dropped as it arrives, and the error is sent once, when the
// line end comes. The NOOP behind it is then handled normally, so the session stays usable.
TEST_F(SessionTest, OverlongLineGetsAnErrorAndMemoryStaysBounded) {
  Login();
  std::string big(1 << 16, 'x');
  for (int i = 0; i < 64; ++i) session.Receive(big);  // 4 MiB without a line end
  EXPECT_EQ(channel.Take(), "");
  session.Receive("\r\nNOOP\r\n");
  EXPECT_EQ(channel.Take(), "-ERR Line too long\r\n+OK Noop recieved\r\n");
  // 4096 bytes are still a line.
  session.Receive("NOOP " + std::string(4091, 'y') + "\r\n");
  EXPECT_EQ(channel.Take(), "+OK Noop recieved\r\n");
  // The word and its space take 5 bytes: 5 + 4091 = 4096 is accepted and 5 + 4092 = 4097 is not.
  // The CR LF is not counted.
  session.Receive("NOOP " + std::string(4092, 'y') + "\r\n");
  EXPECT_EQ(channel.Take(), "-ERR Line too long\r\n");
}

// A client that only sends pieces of a line cannot keep its session alive, because the counter
// goes back to 0 only when a line is complete.
TEST_F(SessionTest, IdleTimeRunsFromTheLastCompleteLine) {
  session.IdleSeconds = 400;
  session.Receive("NO");
  session.Receive("OP");
  EXPECT_EQ(session.IdleSeconds, 400);
  session.Receive("\r\n");
  EXPECT_EQ(session.IdleSeconds, 0);
}

TEST(PopLineBufferTest, HeldInputIsCapped) {
  PopLineBuffer buffer;
  // This offers 600000 bytes that nobody takes out. Input beyond the cap is not kept, yet the
  // first line must still come out whole, with its line end.
  for (int i = 0; i < 100000; ++i) buffer.Append("NOOP\r\n");
  EXPECT_LE(buffer.Size(), PopLineBuffer::kMaxHeldBytes + PopLineBuffer::kMaxLineLength);
  ASSERT_TRUE(buffer.HasLine());
  EXPECT_EQ(buffer.Next()->Text, "NOOP\r\n");
}

// The channel carries one ordered stream, so an answer sent during the transfer would land inside
// the message. The call that sends the final dot also handles the waiting lines, including the
// STAT that came later, which already sees the deletion.
TEST_F(SessionTest, LinesBehindRetrWaitForTheFinalDot) {
  Login();
  session.Receive("RETR 2\r\nNOOP\r\nDELE 2\r\n");
  EXPECT_EQ(channel.Take(), "+OK message follows\r\n");
  EXPECT_TRUE(session.TransferRunning());
  session.Receive("STAT\r\n");  // arrives while the message is sent
  EXPECT_EQ(channel.Take(), "");
  session.SendFileBlocks(1000);
  EXPECT_EQ(channel.Take(), "Subject: two\r\n\r\nbody\r\n.\r\n+OK Noop recieved\r\n+OK deleted\r\n+OK 2 62\r\n");
}

// RSET ends the handling of the current chunk even though no transfer runs. The lines behind it
// need a HandleHeldLines call before they are answered.
TEST_F(SessionTest, LinesBehindRsetWaitUntilHandledAgain) {
  Login();
  session.Receive("RSET\r\nNOOP\r\n");
  EXPECT_EQ(channel.Take(), "+OK Reset\r\n");
  session.HandleHeldLines();
  EXPECT_EQ(channel.Take(), "+OK Noop recieved\r\n");
}

TEST_F(SessionTest, SessionLogNeverShowsThePassword) {
  Settings().SmtpPop3Logging = true;
  // AUTH is not offered; credentials sent with it, or behind it to answer
  // its challenges, are kept out like the password.
  session.Receive("AUTH PLAIN AGHfcuTJi9GvlwG4\r\nAUTH LOGIN\r\nYW5uYQ==\r\nc2VjcmV0\r\n");
  // The second PASS comes after the login and is refused as unrecognized. It has to be masked in
  // the log as well, so masking cannot depend on the state.
  session.Receive("USER anna\r\nPASS secret\r\nPASS secret\r\nSTAT\r\n");
  std::string log = ReadBytes(Settings().HostSpoolDir + "/smtppop3.log");
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // The upper-case forms are searched too, because the "Unrecognized command:" reply repeats the
  // command word in upper case and is logged as well.
  for (const char* secret : {"AGHfcuTJi9GvlwG4", "YW5uYQ==", "c2VjcmV0", "YW5UYQ==", "C2VJCMV0"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  for (const char* shown :
       {"client: AUTH PLAIN <credentials><--", "answer: -ERR Unrecognized command:AUTH-->", "client: AUTH LOGIN<--",
        "client: <credentials><--", "answer: -ERR Unrecognized command:<credentials>-->"})
    EXPECT_NE(log.find(shown), std::string::npos) << shown << "\n" << log;
  EXPECT_NE(log.find(" ; (3) ; POP3 - request from client: PASS <password>   <--\r\n"), std::string::npos);
  EXPECT_NE(log.find(" ; (3) ; POP3 - request from client: USER anna<--\r\n"), std::string::npos);
  EXPECT_NE(log.find(" ; (3) ; POP3 - answer: +OK 3 84-->\r\n"), std::string::npos);
}

// Message files of several shapes, fetched with RETR.
class TransferTest : public SessionTest {
 protected:
  // Returns the sends of a RETR of a mailbox holding only `bytes`.
  std::vector<std::string> Retr(const std::string& bytes) {
    for (const std::string& name : ListFolder(box, "*")) DeleteFile(box + "/" + name);
    WriteBytes(box + "/B0001.dat", bytes);
    session.Receive("USER anna\r\nPASS secret\r\n");
    channel.sends.clear();
    session.Receive("RETR 1\r\n");
    while (session.TransferRunning()) session.SendFileBlocks(1);
    // The first send is the "+OK message follows" reply, which is not part of the message.
    std::vector<std::string> sends(channel.sends.begin() + 1, channel.sends.end());
    return sends;
  }
};

// A file of exactly two blocks (8190 + 2 = 8192 bytes) must not produce an empty third one, and
// 5000 bytes split into 4096 and 904. An empty file sends just the final dot, and a file without a
// line end gets one in front of the dot. Each case needs its own session, because the mailbox is
// read at login.
TEST_F(TransferTest, BlockShapes) {
  struct Case {
    std::string file;
    std::vector<std::string> sends;
  };
  std::string eight(8190, 'a');
  eight += "\r\n";
  std::string rest(5000, 'b');
  rest.replace(4998, 2, "\r\n");
  std::vector<Case> cases = {
      {"", {".\r\n"}},
      {eight, {eight.substr(0, 4096), eight.substr(4096), ".\r\n"}},
      {rest, {rest.substr(0, 4096), rest.substr(4096), ".\r\n"}},
      {"no line end", {"no line end", "\r\n.\r\n"}},
  };
  for (const Case& c : cases) {
    Pop3Session fresh(7, channel, 50);
    SCOPED_TRACE(c.file.size());
    for (const std::string& name : ListFolder(box, "*")) DeleteFile(box + "/" + name);
    WriteBytes(box + "/B0001.dat", c.file);
    fresh.Receive("USER anna\r\nPASS secret\r\n");
    channel.sends.clear();
    fresh.Receive("RETR 1\r\n");
    while (fresh.TransferRunning()) fresh.SendFileBlocks(1);
    std::vector<std::string> sends(channel.sends.begin() + 1, channel.sends.end());
    EXPECT_EQ(sends, c.sends);
  }
}

TEST_F(TransferTest, LeadingDotsAreDoubledAcrossBlocks) {
  // A line starting right at the second block, and dots inside lines.
  std::string file = ".first\r\n" + std::string(4086, 'x') + "\r\n.second.\r\n..\r\n.\r\na.b\r\n";
  // Guards the arithmetic the test rests on: 8 + 4086 + 2 = 4096, so the dot of ".second" is the
  // first byte of the second block. It is doubled only if the line-start state is carried from one
  // block to the next.
  ASSERT_EQ(file.find(".second"), 4096u);
  std::vector<std::string> sends = Retr(file);
  ASSERT_EQ(sends.size(), 3u);
  // Blocks are cut from the file before dots are doubled, so the first send is 4097 bytes long.
  EXPECT_TRUE(sends[0] == "." + file.substr(0, 4096));
  EXPECT_EQ(sends[1], "..second.\r\n...\r\n..\r\na.b\r\n");
  EXPECT_EQ(sends[2], ".\r\n");
}

TEST_F(TransferTest, DotAfterBareCrIsDoubledAcrossBlocks) {
  // The CR ends the first block, its "." opens the second.
  std::string file = std::string(4095, 'x') + "\r.\nmid\r.x\r\n";
  std::vector<std::string> sends = Retr(file);
  EXPECT_EQ(sends, (std::vector<std::string>{file.substr(0, 4096), "..\nmid\r..x\r\n", ".\r\n"}));
}

// TOP's cut and line ends, the file fed in pieces of every size so that
// each CR LF, CR and "." falls on a block boundary once.
TEST(TopLinesTest, SameLinesWhateverTheBlocks) {
  // A negative count acts like 0. Each line end comes out as CR LF, and a last line without an end
  // gets one. Dots stay single here, as in the row with a lone "." in the body, because doubling
  // them is a separate step.
  struct Case {
    std::int64_t lineCount;
    std::string file, expected;
  };
  // clang-format off
  const Case cases[] = {
      {0, "Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\n"},
      {-3, "Subject: a\r\n\r\nbody\r\n", "Subject: a\r\n\r\n"},
      {1, "Subject: a\r\n\r\nb1\r\nb2\r\n", "Subject: a\r\n\r\nb1\r\n"},
      {2, "h\r\n\r\n\r\n.\r\nx\r\n", "h\r\n\r\n\r\n.\r\n"},  // an empty body line counts
      {9, "h\r\n\r\nb1\r\n", "h\r\n\r\nb1\r\n"},
      {0, "no empty line\r\nlast without end", "no empty line\r\nlast without end\r\n"},
      {1, "bare\rcr\r\rb1\rb2\r", "bare\r\ncr\r\n\r\nb1\r\n"},     // a CR alone ends a line
      {0, "lf\nalone\r\n\r\nbody", "lf\nalone\r\n\r\n"},            // a LF alone does not
      {1, "h\r\n\r\n\r.\nx\r\n", "h\r\n\r\n\r\n"},
      {0, "", ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Starts at one byte per piece, where a CR is always cut off from the LF behind it. The max
    // gives the empty file a round too, so that Finish is checked with nothing taken.
    for (std::size_t piece = 1; piece <= std::max<std::size_t>(1, c.file.size()); ++piece) {
      SCOPED_TRACE(testing::Message() << c.lineCount << " " << testing::PrintToString(c.file) << " by " << piece);
      TopLines top(c.lineCount);
      std::string got;
      for (std::size_t at = 0; at < c.file.size() && !top.Done(); at += piece)
        got += top.Take(std::string_view(c.file).substr(at, piece));
      got += top.Finish();
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(TransferTest, TopIsSentInBlocksAndLoggedAsAnExcerpt) {
  Settings().SmtpPop3Logging = true;
  // No empty line: TOP sends the whole file, one block at a time.
  std::string file;
  // The lines end in a bare CR, so the text grows on its way out, and some begin with a dot so
  // that doubling is covered as well.
  for (int i = 0; file.size() < 3 * kBlockSize; ++i)
    file += (i % 7 == 0 ? ".line " : "line ") + std::to_string(i) + "\r";
  std::string expected = file;
  // Builds the expected text by adding a LF behind each CR; the step of 2 passes the pair just
  // completed.
  for (std::size_t at = 0; (at = expected.find('\r', at)) != std::string::npos; at += 2) expected.insert(at + 1, "\n");
  bool atLineStart = true;
  expected = DotStuff(expected, atLineStart);
  WriteBytes(box + "/B0001.dat", file);
  for (const std::string& name : ListFolder(box, "A*")) DeleteFile(box + "/" + name);
  session.Receive("USER anna\r\nPASS secret\r\nTOP 1 0\r\nNOOP\r\n");
  channel.sends.clear();
  while (session.TransferRunning()) session.SendFileBlocks(1);
  ASSERT_GE(channel.sends.size(), 4u);
  std::string text;
  // The last two sends are the final dot and the NOOP answer, so they are left out of the text. A
  // block may grow when line ends are completed and dots doubled, but never past twice its size.
  for (std::size_t i = 0; i + 2 < channel.sends.size(); ++i) {
    EXPECT_LE(channel.sends[i].size(), 2 * kBlockSize);
    text += channel.sends[i];
  }
  EXPECT_EQ(text, expected);
  EXPECT_EQ(channel.sends.end()[-2], ".\r\n");
  EXPECT_EQ(channel.sends.back(), "+OK Noop recieved\r\n");
  std::string log = ReadBytes(Settings().HostSpoolDir + "/smtppop3.log");
  EXPECT_NE(log.find(" ; (3) ; POP3 - request from client: TOP 1 0<--\r\n"), std::string::npos);
  // The log keeps only the beginning of the text, escaped, along with the full size as sent, so a
  // large message cannot swell the log.
  EXPECT_NE(log.find(" ; (3) ; POP3 - answer: " + EscapeLogText(expected.substr(0, kTopLogExcerpt)) + "... (" +
                     std::to_string(expected.size()) + " bytes in all)-->\r\n"),
            std::string::npos);
  EXPECT_EQ(log.find("Sending Top"), std::string::npos);
  EXPECT_LT(log.size(), 2 * kTopLogExcerpt + 1000);
}

TEST_F(TransferTest, RefusedBlockIsOfferedAgainUnchanged) {
  // The first block ends exactly after the CR LF (4094 + 2 = 4096), leaving ten letters without a
  // line end for the second.
  std::string file = std::string(4094, 'p') + "\r\n" + std::string(10, 'q');
  WriteBytes(box + "/B0001.dat", file);
  for (const std::string& name : ListFolder(box, "A*")) DeleteFile(box + "/" + name);
  session.Receive("USER anna\r\nPASS secret\r\nRETR 1\r\n");
  channel.Take();
  channel.refuse = 1;
  session.SendFileBlocks(1);  // the first block is refused
  EXPECT_EQ(channel.Take(), "");
  session.IdleSeconds = 400;
  session.SendFileBlocks(1);
  EXPECT_EQ(session.IdleSeconds, 400);  // offering blocks is no activity; the server sees what moved
  EXPECT_EQ(channel.Take(), file.substr(0, 4096));
  channel.refuse = 3;
  // Three calls are refused and the fourth delivers the ten letters once. With the refusal before,
  // that makes 4. The final piece must not have moved yet; it brings the missing line end along
  // with the dot.
  for (int i = 0; i < 4; ++i) session.SendFileBlocks(1);
  EXPECT_EQ(channel.refused, 4);
  EXPECT_EQ(channel.Take(), std::string(10, 'q'));
  session.SendFileBlocks(5);
  EXPECT_EQ(channel.Take(), "\r\n.\r\n");
  EXPECT_FALSE(session.TransferRunning());
}

// Allowed several blocks, a transfer sends them (and the final ".") as one
// piece; a refused piece is offered again whole and unchanged.
TEST_F(TransferTest, SeveralBlocksGoAsOnePieceAndARefusedPieceComesAgain) {
  std::string file;
  for (int i = 0; file.size() < 3 * kBlockSize; ++i) file += (i % 3 ? "line " : ".line ") + std::to_string(i) + "\r\n";
  bool atLineStart = true;
  // The file ends in CR LF, so the dot follows directly with no extra line end.
  std::string wire = DotStuff(file, atLineStart) + ".\r\n";
  WriteBytes(box + "/B0001.dat", file);
  for (const std::string& name : ListFolder(box, "A*")) DeleteFile(box + "/" + name);
  session.Receive("USER anna\r\nPASS secret\r\nRETR 1\r\n");
  channel.Take();
  channel.sends.clear();
  channel.refuse = 1;
  // 64 blocks are far more than the file holds, so the whole message fits into one piece. After
  // the refusal the same bytes must come again, with no dot doubled twice.
  session.SendFileBlocks(64);
  EXPECT_EQ(channel.Take(), "");
  session.SendFileBlocks(64);
  EXPECT_EQ(channel.sends, std::vector<std::string>{wire});
  EXPECT_FALSE(session.TransferRunning());
}

TEST_F(TransferTest, FileIsLockedWhileSentAndALockedFileIsRefused) {
  session.Receive("USER anna\r\nPASS secret\r\nRETR 1\r\n");
  // The file stays locked from the RETR reply until the final dot is sent, and not until the
  // session ends.
  EXPECT_TRUE(FileInUse(box + "/A0001.dat"));
  session.SendFileBlocks(100);
  EXPECT_FALSE(FileInUse(box + "/A0001.dat"));
  // A flock lock belongs to the open file, so this second descriptor conflicts with the session's
  // own open even within one process.
  int fd = ::open((box + "/A0002.DAT").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  channel.Take();
  session.Receive("RETR 2\r\nNOOP\r\n");
  EXPECT_EQ(channel.Take(), "-ERR Message is in use, try again later\r\n+OK Noop recieved\r\n");
  ::close(fd);
}

TEST_F(TransferTest, LostConnectionClosesTheSession) {
  session.Receive("USER anna\r\nPASS secret\r\nRETR 1\r\n");
  channel.fail = kErrNotConnected;
  // Unlike a refused send, which is tried again, a lost connection gives up the transfer and must
  // release the file's lock as well.
  EXPECT_EQ(session.SendFileBlocks(10), SessionStep::Close);
  EXPECT_FALSE(session.TransferRunning());
  EXPECT_FALSE(FileInUse(box + "/A0001.dat"));
  EXPECT_NE(ReadBytes(Settings().HostSpoolDir + "/ravenpost.log").find("POP3 server ; SendFileBlock ; 21057"),
            std::string::npos);
}

TEST_F(SessionTest, RepliesRefusedTooOftenEndTheChunk) {
  // Exactly as many refusals as the session makes attempts for one reply, so the answer to USER is
  // given up and the NOOP behind it stays unhandled.
  channel.refuse = kReplyRetries;
  session.Receive("USER anna\r\nNOOP\r\n");
  EXPECT_EQ(channel.Take(), "");
  EXPECT_NE(ReadBytes(Settings().HostSpoolDir + "/ravenpost.log").find("Pickgate_Receive -  ; 21035"),
            std::string::npos);
  // The reply was lost with its chunk; the state change stands and the
  // waiting line is handled with the next data.
  session.Receive("PASS secret\r\n");
  // The held NOOP comes first and is refused because the session now waits for a password. That
  // refusal leaves the state alone, so the PASS behind it still logs in.
  EXPECT_EQ(channel.Take(), "-ERR Unrecognized command:NOOP\r\n+OK Welcome to Ravenpost POP3 server\r\n");
}

}  // namespace
}  // namespace ravenpost
